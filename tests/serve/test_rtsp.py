"""Each board as an RTSP stream: read with rtspsrc on loopback, from two boards at once, by a client that
goes away, and with the token as the password."""
import json
import shutil
import signal
import subprocess
import sys
import time

import gi
import pytest

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

import pellix  # noqa: E402
from conftest import attach, child_env  # noqa: E402
from pellix.serve import BoardWorker  # noqa: E402
from pellix.serve.rtsp import Pace, RtspServer, launch_line  # noqa: E402

Gst.init(None)
F = pellix.Format


@pytest.fixture
def rtsp(bus):
    """rtsp([(board spec, CameraConfig)...], token=None, fps=...) serves the boards over RTSP on a free port;
    the server's `workers` are its boards' BoardWorkers."""
    made = []

    def start(boards, token=None, **options):
        workers = []
        for spec, config in boards:
            board = attach(bus, spec)
            workers.append(BoardWorker(config, serial=board.config.serial.decode()))
        made.append((RtspServer(workers, port=0, token=token, **options).start(), workers))
        made[-1][0].workers = workers
        return made[-1][0]

    yield start
    for server, workers in made:
        server.close()
        for worker in workers:
            worker.close()


class Client:
    """An rtspsrc pipeline into an appsink of decoded grey frames."""

    def __init__(self, url):
        self.url = url
        self.pipeline = Gst.parse_launch(
            "rtspsrc location=%s latency=0 protocols=tcp ! rtph264depay ! avdec_h264 ! videoconvert ! "
            "video/x-raw,format=GRAY8 ! appsink name=sink sync=false max-buffers=4 drop=true" % url)
        self.sink = self.pipeline.get_by_name("sink")
        self.pipeline.set_state(Gst.State.PLAYING)

    def frame(self, timeout_s=10):
        sample = self.sink.emit("try-pull-sample", int(timeout_s * Gst.SECOND))
        if sample is None:
            message = self.pipeline.get_bus().pop_filtered(Gst.MessageType.ERROR)
            reason = message.parse_error()[0].message if message else "time-out"
            pytest.fail("no frame from %s: %s" % (self.url, reason))
        structure = sample.get_caps().get_structure(0)
        return structure.get_value("width"), structure.get_value("height")

    def error(self, timeout_s=10):
        message = self.pipeline.get_bus().timed_pop_filtered(int(timeout_s * Gst.SECOND), Gst.MessageType.ERROR)
        return message and message.parse_error()[0].message

    def close(self):
        self.pipeline.set_state(Gst.State.NULL)


BOARDS = [("usb2,width=320,height=240,format=mon,serial=RTSP-MON-000001",
           pellix.CameraConfig(width=320, height=240, format=F.MON)),
          ("usb3,width=160,height=120,format=yuv,serial=RTSP-YUV-000001",
           pellix.CameraConfig(width=160, height=120, format=F.YUV))]


def test_two_boards_are_read_at_once_by_serial_and_by_index(rtsp):
    server = rtsp(BOARDS)
    assert [url.rsplit("/", 1)[1] for url in server.urls()] == ["RTSP-MON-000001", "0", "RTSP-YUV-000001", "1"]
    clients = [Client(url) for url in server.urls()]
    try:
        for client, size in zip(clients, [(320, 240), (320, 240), (160, 120), (160, 120)]):
            assert client.frame() == size
            assert client.frame() == size
    finally:
        for client in clients:
            client.close()


def test_a_client_that_goes_away_leaves_the_stream_to_the_others(rtsp):
    server = rtsp(BOARDS[:1])
    url = server.urls()[0]
    staying = Client(url)
    try:
        assert staying.frame() == (320, 240)
        # A client in another process that vanishes without a word once its first frame came...
        vanishing = subprocess.Popen(["gst-launch-1.0", "-v", "rtspsrc", "location=" + url, "latency=0", "!",
                                      "rtph264depay", "!", "fakesink", "silent=false"], env=child_env(),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            assert any("chain" in line for line in vanishing.stdout)
        finally:
            vanishing.send_signal(signal.SIGKILL)
            vanishing.wait(timeout=10)
            vanishing.stdout.close()
        # ... and one that leaves properly as soon as it has come.
        Client(url).close()
        for _ in range(5):
            assert staying.frame() == (320, 240)
        late = Client(url)
        assert late.frame() == (320, 240)
        late.close()
    finally:
        staying.close()


def test_with_a_token_the_stream_needs_it_as_the_password(rtsp):
    server = rtsp(BOARDS[:1], token="s3cret")
    url = server.urls()[0]
    assert url.startswith("rtsp://pellix:s3cret@127.0.0.1:")
    refused = Client(url.replace("pellix:s3cret@", ""))
    try:
        assert "Unauthorized" in (refused.error() or "")
    finally:
        refused.close()
    wrong = Client(url.replace("s3cret", "guess"))
    try:
        assert "Unauthorized" in (wrong.error() or "")
    finally:
        wrong.close()
    client = Client(url)
    try:
        assert client.frame() == (320, 240)
    finally:
        client.close()


@pytest.mark.parametrize("config, passes, elements", [
    (pellix.CameraConfig(format=F.JPG), True, ["image/jpeg", "rtpjpegpay"]),
    (pellix.CameraConfig(format=F.JPG), False, ["image/jpeg", "jpegdec", "format=I420", "x264enc"]),
    (pellix.CameraConfig(pattern="BGGR"), False, ["format=RGB,", "format=I420", "x264enc"]),
    (pellix.CameraConfig(format=F.RAW_D, pattern="GBRG", pixel_bytes=2, pixel_bits=12), False,
     ["format=RGB,width=1280", "x264enc"]),
    (pellix.CameraConfig(format=F.YUV, pattern="UYVY"), False, ["format=UYVY", "x264enc"]),
    (pellix.CameraConfig(format=F.RGB), False, ["format=RGB16", "x264enc"]),
    (pellix.CameraConfig(format=F.MON, pixel_bytes=2), False, ["format=GRAY8", "x264enc"]),
])
def test_each_format_has_its_pipeline(config, passes, elements):
    line = launch_line(config, passes)
    assert all(element in line for element in elements), line
    assert Gst.parse_launch(line.strip("() ")) is not None


@pytest.mark.parametrize("capture_fps, cap, expected", [(96, 30, 30), (130, 30, 30), (31, 30, 30), (60, 25, 25),
                                                        (20, 30, 20), (96, 96, 96)])
def test_the_rate_cap_paces_by_time(capture_fps, cap, expected):
    pace = Pace(cap)
    # Ten seconds of frames at capture_fps, each arriving up to 2 ms late (a USB stream is never even).
    times = [n / capture_fps + (n * 7919 % 2000) * 1e-6 for n in range(10 * capture_fps)]
    taken = [t for t in times if pace.take(t)]
    assert abs(len(taken) / 10 - expected) <= expected * 0.01 + 0.1
    assert min(b - a for a, b in zip(taken, taken[1:])) >= 1 / cap - 1 / capture_fps - 0.003


def probe(url, seconds):
    """(pts, dts) in seconds of the packets ffprobe reads from `url` in `seconds`."""
    result = subprocess.run(["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-read_intervals", "%%+%g" % seconds,
                             "-show_entries", "packet=pts_time,dts_time", "-of", "json", url], env=child_env(),
                            capture_output=True, text=True, timeout=seconds + 30)
    packets = json.loads(result.stdout or "{}").get("packets", [])
    # ffmpeg gives the stream's very first packet no time of its own (it has no RTP time to start from yet).
    if packets and not packets[0]:
        packets = packets[1:]
    assert packets, result.stderr
    return [float(p["pts_time"]) for p in packets], [float(p["dts_time"]) for p in packets]


@pytest.mark.skipif(not shutil.which("ffprobe"), reason="ffprobe (Debian: ffmpeg) reads the stream")
def test_a_clients_timestamps_rise_and_keep_the_cap(rtsp):
    server = rtsp(BOARDS[:1], fps=10)
    worker = server.workers[0]
    before, started = worker.call(lambda camera: camera.statistics()).result(), time.monotonic()
    pts, dts = probe(server.urls()[0], 3)
    capture_fps = (worker.call(lambda camera: camera.statistics()).result() - before).delivered / \
        (time.monotonic() - started)
    # Strictly rising, as a muxer needs them (ffmpeg warns "non monotonically increasing dts" otherwise).
    assert all(b > a for a, b in zip(pts, pts[1:])) and all(b > a for a, b in zip(dts, dts[1:]))
    rate = (len(pts) - 1) / (pts[-1] - pts[0])
    assert rate <= 10.5
    if capture_fps >= 20:
        assert rate >= 9.5, (rate, capture_fps)


@pytest.mark.parametrize("rate", ["0", "-5", "nan", "inf", "fast", "1e9"])
def test_serve_refuses_an_rtsp_rate_that_is_no_rate(rate):
    result = subprocess.run([sys.executable, "-m", "pellix", "serve", "--rtsp", "--rtsp-fps", rate],
                            capture_output=True, text=True, timeout=60, env=child_env())
    assert result.returncode == 2 and "--rtsp-fps" in result.stderr and not result.stdout, result.stderr
