"""pellix: a configuration whose frame size is not the board's gives no frame but a LengthError that says
the board's size; the driver's line for each such frame is logged once and its repeats summed up."""
import logging

import pytest

import PellixSDK
import pellix
from pellix import frame_size, log
from conftest import attach

BOARD_BYTES = 640 * 480


@pytest.mark.parametrize("board", ["usb2", "usb3-marker", "usb3"])
@pytest.mark.parametrize("width, height", [(320, 240), (800, 600)])
def test_a_size_the_board_does_not_send_raises_the_boards_size(bus, board, width, height):
    attach(bus, board)
    with pellix.Camera(width=width, height=height) as cam:
        with pytest.raises(pellix.LengthError) as raised:
            cam.grab(timeout=1.0)
        stats = cam.statistics()
    assert (stats.delivered, stats.read) == (0, 0) and stats.length_errors > 0
    assert raised.value.status == PellixSDK.USB_CAMERA_DATA_LEN_ERROR
    assert raised.value.board_bytes == BOARD_BYTES
    assert str(raised.value) == (
        "the board sends 307200 bytes per frame (e.g. 640x480 at 1 byte/pixel); configured %d: "
        "USB_CAMERA_DATA_LEN_ERROR (0xFF24)" % (width * height))


def test_the_right_size_after_a_wrong_one_streams_again(board):
    with pellix.Camera(width=320, height=240) as cam:
        with pytest.raises(pellix.LengthError):
            cam.grab(timeout=1.0)
        cam.reconfigure(width=640, height=480)
        assert cam.grab().array.shape == (480, 640)


def test_a_triggered_frame_of_another_size_raises_a_length_error(board):
    with pellix.Camera(width=320, height=240) as cam:
        cam.trigger_mode(True)
        with pytest.raises(pellix.LengthError, match="the triggered frame is not of the configured 76800 bytes"):
            cam.single_frame(timeout=2)
        assert cam.statistics().length_errors == 1
        cam.reconfigure(width=640, height=480)
        assert cam.single_frame(timeout=2).array.shape == (480, 640)


@pytest.mark.parametrize("length, config, example", [
    (307200, pellix.CameraConfig(width=320, height=240), "640x480 at 1 byte/pixel"),
    (614400, pellix.CameraConfig(width=320, height=240, pixel_bytes=2), "640x480 at 2 bytes/pixel"),
    (614400, pellix.CameraConfig(width=320, height=240, format=pellix.Format.YUV), "640x480 at 2 bytes/pixel"),
    (4147200, pellix.CameraConfig(width=640, height=480), "1920x1080 at 2 bytes/pixel"),
    (256000, pellix.CameraConfig(width=640, height=480), "640x400 at 1 byte/pixel"),
    (1001, pellix.CameraConfig(width=640, height=480), None),
])
def test_example_sizes(length, config, example):
    assert frame_size.example_size(length, config) == example


def test_repeats_of_a_driver_line_are_summed_up(monkeypatch, caplog):
    now = [100.0]
    monkeypatch.setattr(log, "_clock", lambda: now[0])
    monkeypatch.setattr(log, "_repeats", log._Repeats())
    line = b"USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:307200"

    def arrive(text, times, step):
        for _ in range(times):
            log._receive(pellix._native.LOG_LENGTH_ERROR, text, b"", None)
            now[0] += step

    with caplog.at_level(logging.WARNING, logger="pellix.driver"):
        arrive(line, 370, 0.002)     # the line, then 369 repeats within its second
        arrive(line, 2, 0.5)         # the second of these comes after the second: 371 repeats told
        arrive(line, 1, 0.1)         # held ...
        arrive(b"USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:1000", 1, 0.1)   # ... and told before another line
        log._log(log._repeats.flush())
    assert [r.getMessage() for r in caplog.records] == [
        "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:307200",
        "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:307200 ... repeated 371 times",
        "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:307200 ... repeated 1 time",
        "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:1000",
    ]
