"""The live view of JPEG and Bayer boards on a running server: a JPEG board's own bytes in frame.jpg and
view.mjpg where no scaling is needed (scaled otherwise), and Bayer boards of every pattern and depth in colour,
in frame.jpg and in the page's picture as the browser shows it."""
import threading
import urllib.request

import cv2
import numpy
import pytest
from selenium.webdriver.support.ui import WebDriverWait

import pellix
from conftest import call
from pellix.serve import pictures
from pellix.serve.view import read_parts
from test_command import Address, end, start

# Which channels of the bars are lit, left to right: white, yellow, cyan, green, magenta, red, blue, black.
LIT = [[1, 1, 1], [1, 1, 0], [0, 1, 1], [0, 1, 0], [1, 0, 1], [1, 0, 0], [0, 0, 1], [0, 0, 0]]


def lit(rgb):
    """Which channels are lit in the middle of each of the picture's eight bars, a third of the way down."""
    height, width = rgb.shape[:2]
    middles = numpy.asarray(rgb)[height // 3, [width * (2 * bar + 1) // 16 for bar in range(8)]].astype(int)
    return (middles > 95).astype(int).tolist()


def decoded(data):
    return cv2.cvtColor(cv2.imdecode(numpy.frombuffer(data, numpy.uint8), cv2.IMREAD_COLOR), cv2.COLOR_BGR2RGB)


class BoardBytes:
    """The bytes of the frames a BoardWorker's board sent, by frame number (the last hundred)."""

    def __init__(self, worker):
        self._lock = threading.Lock()
        self._frames = {}  # guarded by _lock: written on the board's thread, read by the test
        self._first = threading.Event()
        self.first = None  # the first frame's number, set once before _first
        worker.add_listener(self)

    def __call__(self, frame):
        with self._lock:
            if self.first is None:
                self.first = frame.number
                self._first.set()
            self._frames[frame.number] = frame.tobytes()
            self._frames.pop(frame.number - 100, None)

    def wait(self):
        assert self._first.wait(10), "the board sent nothing"

    def of(self, number):
        with self._lock:
            return self._frames.get(number)


@pytest.mark.parametrize("board, width, height, passed", [("usb2", 640, 480, True), ("usb3", 1280, 720, False)])
def test_a_jpeg_boards_own_bytes_are_shown_unless_the_view_scales_them(serve, board, width, height, passed):
    server, _ = serve(["%s,format=jpg,width=%d,height=%d" % (board, width, height)],
                      config=pellix.CameraConfig(format=pellix.Format.JPG, width=width, height=height))
    sent = BoardBytes(server.workers[0])
    sent.wait()
    base = "http://%s:%d/api/boards/0/" % (server.host, server.port)
    shown = []
    with urllib.request.urlopen(base + "view.mjpg", timeout=10) as stream:
        parts = read_parts(stream)
        while len(shown) < 3:
            headers, data = next(parts)
            shown.append((int(headers["x-frame-number"]), data))
    with urllib.request.urlopen(base + "frame.jpg", timeout=10) as response:
        shown.append((int(response.headers["X-Frame-Number"]), response.read()))
    # Pictures of frames from before the bytes were kept are left out: later ones must be there.
    shown = [(number, data) for number, data in shown if number >= sent.first]
    assert len(shown) >= 2
    for number, data in shown:
        board_bytes = sent.of(number)
        if passed:
            assert data == board_bytes, number
        else:
            assert board_bytes is not None and data != board_bytes
        picture = decoded(data)
        assert picture.shape[1] == min(width, pictures.VIEW_WIDTH)
        assert lit(picture) == LIT


BAYER = [("raw", 8, pattern) for pattern in ("RGGB", "BGGR", "GRBG", "GBRG")] + [("raw_d", 12, "GRBG")]


@pytest.mark.parametrize("format, bits, pattern", BAYER)
def test_a_bayer_board_is_shown_in_colour_on_the_page(tmp_path, browser, format, bits, pattern):
    board = "usb2,width=160,height=96,format=%s,pattern=%s" % (format, pattern)
    options = ["--width", "160", "--height", "96", "--format", format, "--pattern", pattern]
    if bits > 8:
        board += ",pixel-bytes=2,pixel-bits=%d" % bits
        options += ["--pixel-bytes", "2", "--pixel-bits", str(bits)]
    process = start(tmp_path, "--virtual=" + board, *options)
    try:
        line = process.stdout.readline()
        assert line.startswith("serving 1 board(s) at http://"), (line, process.stderr.read())
        url = line.split(" at ")[1].strip()
        status, data = call(Address(url), "/api/boards/0/frame.jpg")
        assert status == 200
        picture = decoded(data)
        assert picture.shape == (96, 160 * (2 if format == "raw_d" else 1), 3)
        assert lit(picture) == LIT
        browser.get(url)
        # The picture as the wait first saw it: a later look may fall between two pictures of the stream.
        shown = WebDriverWait(browser, 10, poll_frequency=0.05).until(lambda _: picture_in_a_list(browser))
        assert lit(shown[0]) == LIT
    finally:
        assert end(process) == 0


def picture_in_a_list(browser):
    """[the page's picture], or None before it shows one (a list, which a wait takes as true)."""
    picture = page_picture(browser)
    return None if picture is None else [picture]


def page_picture(browser):
    """The page's live picture as the browser decoded it, (h, w, 3) RGB, or None before it shows one."""
    pixels = browser.execute_script("""
        const img = document.getElementById("live");
        if (!img.complete || !img.naturalWidth) return null;
        const c = document.createElement("canvas");
        c.width = img.naturalWidth; c.height = img.naturalHeight;
        const context = c.getContext("2d");
        context.drawImage(img, 0, 0);
        return [c.width, c.height, Array.from(context.getImageData(0, 0, c.width, c.height).data)];""")
    if not pixels:
        return None
    width, height, rgba = pixels
    return numpy.array(rgba, numpy.uint8).reshape(height, width, 4)[..., :3]
