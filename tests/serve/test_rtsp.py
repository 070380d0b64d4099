"""Each board as an RTSP stream: read with rtspsrc on loopback, from two boards at once, by a client that
goes away, and with the token as the password."""
import signal
import subprocess

import gi
import pytest

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

import pellix  # noqa: E402
from conftest import attach, child_env  # noqa: E402
from pellix.serve import BoardWorker  # noqa: E402
from pellix.serve.rtsp import RtspServer, launch_line  # noqa: E402

Gst.init(None)
F = pellix.Format


@pytest.fixture
def rtsp(bus):
    """rtsp([(board spec, CameraConfig)...], token=None) serves the boards over RTSP on a free port."""
    made = []

    def start(boards, token=None):
        workers = []
        for spec, config in boards:
            board = attach(bus, spec)
            workers.append(BoardWorker(config, serial=board.config.serial.decode()))
        made.append((RtspServer(workers, port=0, token=token).start(), workers))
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


@pytest.mark.parametrize("config, elements", [
    (pellix.CameraConfig(format=F.JPG), ["image/jpeg", "rtpjpegpay"]),
    (pellix.CameraConfig(pattern="BGGR"), ["video/x-bayer,format=bggr", "bayer2rgb", "x264enc"]),
    (pellix.CameraConfig(format=F.YUV, pattern="UYVY"), ["format=UYVY", "x264enc"]),
    (pellix.CameraConfig(format=F.RGB), ["format=RGB16", "x264enc"]),
    (pellix.CameraConfig(format=F.MON, pixel_bytes=2), ["format=GRAY16_LE", "x264enc"]),
])
def test_each_format_has_its_pipeline(config, elements):
    line = launch_line(config)
    assert all(element in line for element in elements), line
    assert Gst.parse_launch(line.strip("() ")) is not None
