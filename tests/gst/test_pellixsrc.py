"""pellixsrc on virtual boards: what it offers, the bytes it delivers, its buffers, clocks, faults and modes."""
import os
import subprocess
import threading
import time

import pytest

from conftest import Gst, attach, buffer_bytes, frame_number, packed

GST_ERROR = Gst.MessageType.ERROR
GST_EOS = Gst.MessageType.EOS


def child_env():
    """The environment of a second process: no emulated tree (only this process may use the boards)."""
    env = dict(os.environ)
    env.pop("UMOCKDEV_DIR", None)
    return env


def test_inspect_lists_the_properties_signal_and_caps():
    out = subprocess.run(["gst-inspect-1.0", "pellixsrc"], env=child_env(), capture_output=True, text=True,
                         timeout=60, check=True).stdout
    for name in ("serial", "index", "num-buffers", "trigger-mode", "transfer-level", "statistics",
                 "\"soft-trigger\"", "GstPushSrc", "video/x-raw", "image/jpeg"):
        assert name in out, name
    for fmt in ("GRAY8", "GRAY16_LE", "YUY2", "UYVY", "RGB16"):
        assert fmt in out, fmt
    assert "delivered" in out and "length-errors" in out and "copied" in out


def test_installed_plugin_finds_the_installed_library(tmp_path):
    subprocess.run(["cmake", "--install", os.environ["PELLIX_BUILD_DIR"], "--prefix", str(tmp_path)],
                   capture_output=True, timeout=120, check=True)
    plugins = [path for path in tmp_path.glob("**/gstreamer-1.0/libgstpellix.so")]
    assert len(plugins) == 1
    env = dict(child_env(), GST_PLUGIN_PATH=str(plugins[0].parent), GST_PLUGIN_SYSTEM_PATH="",
               GST_REGISTRY=str(tmp_path / "registry.bin"))
    out = subprocess.run(["gst-inspect-1.0", str(plugins[0])], env=env, capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0 and "pellixsrc" in out.stdout, out.stderr


# Board description, caps that select the same frames, and whether the frames can go downstream in their own
# slot buffers (rows of a multiple of four bytes, or JPEG) or need their rows padded to GStreamer's stride in
# a copy. Odd widths check that rows are not sheared.
FORMATS = [
    ("usb2,format=mon,width=640,height=480", "video/x-raw,format=GRAY8,width=640,height=480", True),
    ("usb2,format=mon,width=641,height=101", "video/x-raw,format=GRAY8,width=641,height=101", False),
    ("usb2,format=mon,pixel-bytes=2,width=161,height=50", "video/x-raw,format=GRAY16_LE,width=161,height=50", False),
    ("usb3,format=yuv,width=320,height=240", "video/x-raw,format=YUY2,width=320,height=240", True),
    ("usb2,format=yuv,width=320,height=240", "video/x-raw,format=UYVY,width=320,height=240", True),
    ("usb3-marker,format=rgb,width=161,height=121", "video/x-raw,format=RGB16,width=161,height=121", False),
    ("usb3,format=jpg,width=320,height=240", "image/jpeg,width=320,height=240", True),
]


@pytest.mark.parametrize("spec,caps,lent", FORMATS, ids=[c for _, c, _ in FORMATS])
def test_buffers_hold_the_boards_frames(bus, pipelines, spec, caps, lent):
    board = attach(bus, spec)
    p = pipelines("pellixsrc name=src num-buffers=5 ! %s ! appsink name=sink sync=false" % caps)
    p.play()
    numbers = []
    for _ in range(5):
        sample = p.pull()
        assert sample is not None
        data = buffer_bytes(sample) if caps.startswith("image/") else packed(sample)
        numbers.append(frame_number(board, data))
    assert numbers == sorted(numbers) and len(set(numbers)) == 5
    assert p.pull(1.0) is None and p.sink.get_property("eos")
    stats = p.statistics()
    assert stats["delivered"] == 5
    # A spare is at hand for the first frame at least; padded rows are always copied.
    assert stats["copied"] < 5 if lent else stats["copied"] == 5


def test_frames_freed_downstream_are_never_copied(bus, pipelines):
    board = attach(bus, "usb3,format=mon,width=640,height=480")
    p = pipelines("pellixsrc name=src ! video/x-raw,format=GRAY8,width=640,height=480 ! "
                  "appsink name=sink sync=false max-buffers=1")
    p.play()
    numbers = []
    for _ in range(30):
        sample = p.pull()
        numbers.append(frame_number(board, packed(sample)))
        del sample
    stats = p.statistics()
    assert stats["delivered"] >= 30 and stats["copied"] == 0
    assert numbers == sorted(numbers)


def test_odd_width_rows_sit_at_gstreamers_stride(bus, pipelines):
    attach(bus, "usb2,format=mon,width=641,height=8")
    p = pipelines("pellixsrc name=src num-buffers=1 ! video/x-raw,format=GRAY8,width=641,height=8 ! "
                  "appsink name=sink sync=false")
    p.play()
    sample = p.pull()
    assert sample.get_buffer().get_size() == 644 * 8  # rows rounded up to four bytes


def test_png_of_a_frame(bus, pipelines, tmp_path):
    from PIL import Image
    board = attach(bus, "usb2,format=mon,width=641,height=97")
    path = tmp_path / "frame.png"
    p = pipelines("pellixsrc name=src num-buffers=1 ! video/x-raw,format=GRAY8,width=641,height=97 ! "
                  "videoconvert ! pngenc ! filesink location=%s" % path)
    p.play()
    assert p.pop(GST_EOS | GST_ERROR).type == GST_EOS
    with Image.open(path) as image:
        assert image.format == "PNG" and image.size == (641, 97)
        frame_number(board, image.convert("L").tobytes())


def test_frames_cross_a_tcp_connection_to_a_second_process(bus, pipelines, tmp_path):
    board = attach(bus, "usb2,format=mon,width=320,height=240")
    frames, size = 8, 320 * 240
    p = pipelines("pellixsrc name=src num-buffers=%d ! video/x-raw,format=GRAY8,width=320,height=240 ! "
                  "tcpserversink name=sink host=127.0.0.1 port=0 sync=false" % frames)
    connected = threading.Event()
    p.sink.connect("client-added", lambda *args: connected.set())
    assert p.element.set_state(Gst.State.PAUSED) != Gst.StateChangeReturn.FAILURE
    port = p.sink.get_property("current-port")
    assert port > 0
    out = tmp_path / "received.raw"
    client = subprocess.Popen(["gst-launch-1.0", "-q", "tcpclientsrc", "host=127.0.0.1", "port=%d" % port, "!",
                               "filesink", "buffer-mode=unbuffered", "location=%s" % out], env=child_env())
    try:
        assert connected.wait(30)
        p.play()
        assert p.pop(GST_EOS | GST_ERROR).type == GST_EOS
        # The server's queue to the client may still hold frames at EOS; stopping drops them.
        deadline = time.monotonic() + 30
        while (not out.exists() or out.stat().st_size < frames * size) and time.monotonic() < deadline:
            time.sleep(0.05)
        p.stop()
        client.wait(30)
    finally:
        client.kill()
    data = out.read_bytes()
    assert len(data) == frames * size
    numbers = [frame_number(board, data[i * size:(i + 1) * size]) for i in range(frames)]
    assert numbers == sorted(numbers) and len(set(numbers)) == frames


def test_unplug_posts_an_error_and_ends_the_stream(bus, pipelines):
    board = attach(bus, "usb2,format=mon")
    p = pipelines("pellixsrc name=src ! video/x-raw,format=GRAY8,width=640,height=480 ! "
                  "appsink name=sink sync=false")
    p.play()
    assert p.pull() is not None
    board.unplug()
    unplugged = time.monotonic()
    message = p.pop(GST_ERROR, timeout_s=1.0)
    assert message is not None and time.monotonic() - unplugged < 1.0
    error, _ = message.parse_error()
    assert "unplugged" in error.message and message.src == p.src


def test_buffers_held_downstream_never_change(bus, pipelines):
    board = attach(bus, "usb2,format=mon,width=320,height=240")
    p = pipelines("pellixsrc name=src ! video/x-raw,format=GRAY8,width=320,height=240 ! "
                  "queue max-size-buffers=0 max-size-bytes=0 max-size-time=0 ! appsink name=sink sync=false")
    p.play()
    held = []
    for _ in range(20):
        sample = p.pull()
        held.append((sample, frame_number(board, packed(sample))))
    for _ in range(40):  # the source goes on while the 20 are held
        assert p.pull() is not None
    for sample, number in held:
        assert packed(sample) == board.config.expected_frame(number)
    # The first held buffers were lent from the FIFO's slots, those after them copied once no spare was left.
    stats = p.statistics()
    assert 0 < stats["copied"] < stats["delivered"]


def test_statistics_count_losses_and_length_errors(bus, pipelines):
    board = attach(bus, "usb2,format=mon,width=320,height=240")
    p = pipelines("pellixsrc name=src ! video/x-raw,format=GRAY8,width=320,height=240 ! "
                  "appsink name=sink sync=false")
    p.play()
    for _ in range(3):
        assert p.pull() is not None
    board.inject_counter_gap(4)
    qos = p.pop(Gst.MessageType.QOS)
    assert qos is not None and qos.src == p.src
    assert p.statistics()["lost"] == 1
    board.inject_frame_length_error(512, 1)
    pulled = 3
    while p.statistics()["length-errors"] == 0 and pulled < 100:
        assert p.pull() is not None
        pulled += 1
    stats = p.statistics()
    assert stats["lost"] == 1 and stats["length-errors"] == 1 and stats["dropped"] == 0
    assert stats["delivered"] >= pulled


def test_timestamps_rise_and_are_never_ahead_of_the_clock(bus, pipelines):
    attach(bus, "usb2,format=mon,width=320,height=240")  # marker stream, stamped by the board
    attach(bus, "usb3,format=mon,width=320,height=240")  # UVC-style stream, host times
    for index in (0, 1):
        p = pipelines("pellixsrc name=src index=%d ! video/x-raw,format=GRAY8,width=320,height=240 ! "
                      "appsink name=sink sync=false" % index)
        p.play()
        stamps = []
        for _ in range(20):
            sample = p.pull()
            running = p.element.get_clock().get_time() - p.element.get_base_time()
            stamps.append(sample.get_buffer().pts)
            assert stamps[-1] <= running
        assert all(a < b for a, b in zip(stamps, stamps[1:]))
        p.stop()


def test_serial_selects_the_board(bus, pipelines):
    attach(bus, "usb2,format=mon,width=320,height=240", serial=b"VB-SERIAL-000001")
    second = attach(bus, "usb2,format=mon,width=160,height=120", serial=b"VB-SERIAL-000002")
    p = pipelines("pellixsrc name=src serial=VB-SERIAL-000002 num-buffers=2 ! "
                  "video/x-raw,format=GRAY8,width=160,height=120 ! appsink name=sink sync=false")
    p.play()
    frame_number(second, packed(p.pull()))


def test_unknown_serial_is_an_error(bus, pipelines):
    attach(bus, "usb2,format=mon")
    p = pipelines("pellixsrc name=src serial=NO-SUCH-BOARD ! fakesink")
    assert p.element.set_state(Gst.State.PLAYING) == Gst.StateChangeReturn.FAILURE
    error, _ = p.pop(GST_ERROR).parse_error()
    assert "NO-SUCH-BOARD" in error.message


def test_trigger_mode_delivers_one_frame_per_soft_trigger(bus, pipelines):
    board = attach(bus, "usb2,format=mon,width=320,height=240")
    p = pipelines("pellixsrc name=src trigger-mode=true ! video/x-raw,format=GRAY8,width=320,height=240 ! "
                  "appsink name=sink sync=false")
    p.play()
    assert p.pull(0.5) is None
    numbers = []
    for _ in range(3):
        assert p.src.emit("soft-trigger")
        sample = p.pull()
        assert sample is not None
        numbers.append(frame_number(board, packed(sample)))
        assert p.pull(0.3) is None
    assert len(set(numbers)) == 3


def test_stop_while_a_trigger_is_awaited_is_prompt(bus, pipelines):
    attach(bus, "usb2,format=mon,width=320,height=240")
    p = pipelines("pellixsrc name=src trigger-mode=true ! video/x-raw,format=GRAY8,width=320,height=240 ! "
                  "appsink name=sink sync=false")
    p.play()
    assert p.pull(0.3) is None
    began = time.monotonic()
    assert p.element.set_state(Gst.State.NULL) == Gst.StateChangeReturn.SUCCESS
    assert time.monotonic() - began < 2.0


@pytest.mark.parametrize("spec, caps, told", [
    # Two bytes per pixel asked of a board that sends one; a smaller and a larger frame than the board's.
    ("usb2", "video/x-raw,format=RGB16,width=640,height=480", "the caps ask for 614400"),
    ("usb3", "video/x-raw,format=GRAY8,width=320,height=240", "the caps ask for 76800"),
    ("usb3-marker", "video/x-raw,format=GRAY16_LE,width=800,height=600", "the caps ask for 960000"),
])
def test_caps_the_board_cannot_fill_end_in_a_negotiation_error_naming_its_size(bus, pipelines, spec, caps, told):
    attach(bus, spec)  # 640x480, one byte per pixel
    p = pipelines("pellixsrc name=src ! %s ! appsink name=sink sync=false" % caps)
    p.play()
    message = p.pop(GST_ERROR, timeout_s=5.0)
    assert message is not None and message.src == p.src
    error, _ = message.parse_error()
    assert error.matches(Gst.CoreError.quark(), Gst.CoreError.NEGOTIATION)
    assert error.message == ("The camera board sends 307200 bytes per frame (e.g. 640x480 at 1 byte(s) per "
                             "pixel); %s." % told)
    assert p.statistics()["delivered"] == 0 and p.statistics()["length-errors"] >= 4
