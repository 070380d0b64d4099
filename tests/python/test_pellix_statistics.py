"""pellix: the driver's stream counters against injected faults, and its messages through logging."""
import logging
import re
import time

import pytest

import PellixSDK
import pellix
from conftest import make_cfg

LENGTH_LINE = re.compile(r"USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:(\d+)\n")


def test_frames_the_boards_counter_skipped_are_lost(board, cam):
    cam.grab()
    board.inject_counter_gap(3)
    read = 1 + read_until(cam, lambda stats: stats.lost >= 3)
    # The frames after the gap lose nothing more.
    read += sum(1 for _ in cam.frames(count=5))
    stats = cam.statistics()
    assert (stats.lost, stats.length_errors, stats.fifo_full) == (3, 0, 0)
    assert stats.delivered >= read and stats.read == read


def test_frames_written_over_in_a_full_queue_are_counted(board, cam):
    cam.start()
    deadline = time.monotonic() + 20          # a bound for slow machines; the virtual board fills it in ms
    while cam.statistics().fifo_full < 3 and time.monotonic() < deadline:
        time.sleep(0.05)
    cam.stop()
    stats = cam.statistics()
    assert stats.delivered == 5 and stats.read == 0
    assert stats.fifo_full >= 3
    # Every frame the board sent reached the queue or was written over, but for those still in transit.
    assert stats.delivered + stats.fifo_full <= board.frames_sent() <= stats.delivered + stats.fifo_full + 34


def read_until(cam, done, limit=200):
    """Reads frames until done(cam.statistics()) holds and returns how many: the board's faults come with its
    next frames, but the frames already queued or in transit (a slow reader's whole queue) are read first."""
    for count, _ in enumerate(cam.frames(count=limit), 1):
        if done(cam.statistics()):
            return count
    pytest.fail("the statistics never showed it: %r" % (cam.statistics(),))


def test_length_errors_are_counted_and_logged_with_what_was_configured(board, cam, caplog, capfd):
    cam.grab()
    capfd.readouterr()
    board.inject_frame_length_error(-1000, 2)
    with caplog.at_level(logging.WARNING, logger="pellix.driver"):
        read_until(cam, lambda stats: stats.length_errors >= 2)
        assert cam.statistics().length_errors == 2
        cam.close()
    # The second frame's line is the first's: told as a repeat when the camera closes.
    first, repeat = [r.getMessage() for r in caplog.records if r.name == "pellix.driver"]
    assert first.startswith("USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:306200 (")
    assert "configured as 640x480, 1 byte(s) per pixel, image format 0" in first
    assert repeat == first + " ... repeated 1 time"
    assert "RECEIVE_LENGTH" not in capfd.readouterr().out


def test_without_a_pellix_camera_the_library_prints_its_line_as_before(board, capfd):
    status, handle, _ = PellixSDK.Py_Pellix_open(make_cfg(), 0)
    assert status == 0
    try:
        assert PellixSDK.Py_Pellix_beginCaptureImage(handle) == 0
        capfd.readouterr()
        board.inject_frame_length_error(-1000, 1)
        for _ in range(10):
            PellixSDK.Py_Pellix_captureImage(handle)
            PellixSDK.Py_Pellix_flush(handle)
        PellixSDK.Py_Pellix_endCaptureImage(handle)
    finally:
        PellixSDK.Py_Pellix_close(handle)
    out = capfd.readouterr().out
    lines = LENGTH_LINE.findall(out)
    assert len(lines) == 1 and out == "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:%s\n" % lines[0]


def test_use_logging_false_leaves_the_messages_on_stdout(board, cam, capfd):
    pellix.use_logging(False)
    try:
        cam.grab()
        capfd.readouterr()
        board.inject_frame_length_error(-1000, 1)
        read_until(cam, lambda stats: stats.length_errors >= 1)
        cam.stop()  # the capture thread has printed its line
        assert len(LENGTH_LINE.findall(capfd.readouterr().out)) == 1
    finally:
        pellix.use_logging(True)


def test_a_triggered_frame_that_never_comes_is_a_counted_timeout(cam):
    cam.trigger_mode(True)
    with pytest.raises(pellix.Timeout):
        cam.single_frame(timeout=0.1, trigger=False)
    assert cam.statistics().timeouts == 1


@pytest.mark.parametrize("timeout", [0, -1, None, float("inf")])
def test_every_wait_is_finite(cam, timeout):
    with pytest.raises(ValueError):
        cam.frame(timeout=timeout)
    with pytest.raises(ValueError):
        cam.single_frame(timeout=timeout)


def test_rates_follow_the_counters(cam):
    for _ in cam.frames(count=20):
        pass
    stats = cam.statistics()
    assert stats.seconds > 0
    assert stats.fps == pytest.approx(stats.delivered / stats.seconds)
    assert stats.mb_per_s == pytest.approx(stats.bytes / 1e6 / stats.seconds)
    assert stats.bytes == stats.delivered * 640 * 480
