"""JPEG and Bayer boards over RTSP, read by clients nobody here wrote: ffprobe and ffmpeg, gst-launch's rtspsrc
and decodebin, and OpenCV's FFmpeg backend. Each decodes frames of the configured size showing the chart's
eight 75 % bars in their colours."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy
import pytest

import pellix
from conftest import attach, child_env
from pellix.serve import BoardWorker
from pellix.serve.rtsp import RtspServer
from test_command import end, start

# Which channels of the bars are lit, left to right: white, yellow, cyan, green, magenta, red, blue, black.
LIT = [[1, 1, 1], [1, 1, 0], [0, 1, 1], [0, 1, 0], [1, 0, 1], [1, 0, 0], [0, 0, 1], [0, 0, 0]]

# name: (virtual board, the command's configuration options, the picture's size, the codec a client gets)
BOARDS = {
    "jpeg": ("usb2,format=jpg,width=320,height=240", "--format jpg --width 320 --height 240", (320, 240), "mjpeg"),
    # 236 rows are no whole number of RTP/JPEG's 8-row blocks: decoded and encoded as H.264.
    "jpeg-odd": ("usb2,format=jpg,width=320,height=236", "--format jpg --width 320 --height 236", (320, 236),
                 "h264"),
    "raw-rggb": ("usb2,width=160,height=96,pattern=RGGB", "--width 160 --height 96 --pattern RGGB", (160, 96),
                 "h264"),
    "raw_d-gbrg-12": ("usb2,width=160,height=96,format=raw_d,pattern=GBRG,pixel-bytes=2,pixel-bits=12",
                      "--width 160 --height 96 --format raw_d --pattern GBRG --pixel-bytes 2 --pixel-bits 12",
                      (320, 96), "h264"),
}


@pytest.fixture(scope="module", params=sorted(BOARDS))
def served(request, tmp_path_factory):
    """(the RTSP address of `pellix serve` of one board of BOARDS, the picture's size, the codec it is sent as)."""
    board, options, size, codec = BOARDS[request.param]
    process = start(tmp_path_factory.mktemp("serve"), "--rtsp", "0", "--rtsp-fps", "15", "--virtual=" + board, *options.split())
    try:
        lines = [process.stdout.readline() for _ in range(2)]
        assert lines[1].startswith("RTSP at rtsp://"), (lines, process.stderr.read())
        yield lines[1].split(" at ")[1].strip(), size, codec
    finally:
        assert end(process) == 0


def assert_bars(rgb, what):
    """The picture (h, w, 3) shows the chart's bars in their colours."""
    height, width = rgb.shape[:2]
    middles = rgb[height // 3, [width * (2 * bar + 1) // 16 for bar in range(8)]].astype(int)
    assert (middles > 95).astype(int).tolist() == LIT, (what, middles.tolist())


def run(command, timeout=60):
    done = subprocess.run(command, env=child_env(), capture_output=True, timeout=timeout)
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-2000:]
    return done.stdout


needs_ffmpeg = pytest.mark.skipif(not shutil.which("ffmpeg"), reason="ffmpeg (Debian: ffmpeg) reads the stream")


@needs_ffmpeg
def test_ffprobe_names_the_codec_and_size_and_ffmpeg_decodes_the_bars(served):
    url, (width, height), codec = served
    stream = json.loads(run(["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                             "stream=codec_name,width,height", "-of", "json", url]))["streams"][0]
    assert (stream["codec_name"], stream["width"], stream["height"]) == (codec, width, height)
    frames = 4
    out = run(["ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-frames:v", str(frames), "-f",
               "rawvideo", "-pix_fmt", "rgb24", "-"])
    assert len(out) == frames * width * height * 3
    pictures = numpy.frombuffer(out, numpy.uint8).reshape(frames, height, width, 3)
    for picture in pictures:
        assert_bars(picture, "ffmpeg")


@pytest.mark.skipif(not shutil.which("gst-launch-1.0"), reason="gst-launch-1.0 reads the stream")
def test_rtspsrc_and_decodebin_decode_the_bars(served):
    url, (width, height), _ = served
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "frames.rgb")
        run(["gst-launch-1.0", "-q", "rtspsrc", "location=" + url, "latency=0", "protocols=tcp", "!", "decodebin",
             "!", "videoconvert", "!", "video/x-raw,format=RGB", "!", "identity", "eos-after=4", "!", "filesink",
             "location=" + path])
        with open(path, "rb") as file:
            data = file.read()
    # RGB rows are padded to a multiple of 4 bytes.
    stride = (width * 3 + 3) // 4 * 4
    frames, rest = divmod(len(data), stride * height)
    assert frames >= 2 and not rest, len(data)
    rows = numpy.frombuffer(data, numpy.uint8).reshape(frames, height, stride)
    for rgb in rows[:, :, :width * 3].reshape(frames, height, width, 3):
        assert_bars(rgb, "rtspsrc")


OPENCV = """
import json, sys
import cv2
capture = cv2.VideoCapture(sys.argv[1], cv2.CAP_FFMPEG)
shown = []
for _ in range(3):
    ok, picture = capture.read()
    if not ok:
        sys.exit("no frame from OpenCV")
    shown.append(cv2.cvtColor(picture, cv2.COLOR_BGR2RGB).tolist())
print(json.dumps(shown))
"""


def test_opencv_reads_the_stream_through_ffmpeg(served):
    cv2 = pytest.importorskip("cv2")
    if "FFMPEG:" not in cv2.getBuildInformation().replace(" ", ""):
        pytest.skip("this OpenCV has no FFmpeg backend")
    url, (width, height), _ = served
    environment = dict(child_env(), OPENCV_FFMPEG_CAPTURE_OPTIONS="rtsp_transport;tcp")
    done = subprocess.run([sys.executable, "-c", OPENCV, url], env=environment, capture_output=True, timeout=60,
                          text=True)
    assert done.returncode == 0, done.stderr[-2000:]
    for picture in json.loads(done.stdout):
        rgb = numpy.array(picture, numpy.uint8)
        assert rgb.shape == (height, width, 3)
        assert_bars(rgb, "OpenCV")


@needs_ffmpeg
def test_a_board_that_sends_no_picture_holds_up_only_its_own_clients(bus):
    # The first board's JPEG frames hold no picture (SOI, a counting pattern, EOI): nothing of it can go out.
    config = pellix.CameraConfig(format=pellix.Format.JPG, width=320, height=240)
    workers = []
    for serial, extra in (("RTSPNOPIC0000001", ",jpeg-bytes=5000"), ("RTSPPIC000000001", "")):
        attach(bus, "usb2,format=jpg,width=320,height=240,serial=%s%s" % (serial, extra))
        workers.append(BoardWorker(config, serial=serial))
    server = RtspServer(workers, port=0).start()
    waiting = subprocess.Popen(["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-timeout", "20000000",
                                "-show_entries", "stream=codec_name", "-of", "csv=p=0", server.urls()[0]],
                               env=child_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        assert run(["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries", "stream=codec_name", "-of",
                    "csv=p=0", server.urls()[2]]).strip() == b"mjpeg"
        assert waiting.poll() is None  # still waiting for its board's first picture
    finally:
        waiting.kill()
        waiting.wait()
        waiting.stdout.close()
        server.close()
        for worker in workers:
            worker.close()
