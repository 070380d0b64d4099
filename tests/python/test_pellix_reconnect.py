"""pellix: an unplug raises Disconnected; reconnect reopens the same board and restores the configuration."""
import threading
import time

import pytest

import pellix
from conftest import attach

SERIAL = b"VB-RECONNECT-01"


def replug_later(bus, spec, delay=0.3):
    """Attaches a board with the same serial number after `delay` seconds, as a replugged board."""
    timer = threading.Timer(delay, lambda: attach(bus, spec, serial=SERIAL))
    timer.start()
    return timer


def test_an_unplug_during_a_stream_raises_disconnected(bus):
    board = attach(bus, "usb2", serial=SERIAL)
    with pellix.Camera() as cam:
        cam.grab()
        board.unplug()
        with pytest.raises(pellix.Disconnected):
            for _ in cam.frames(timeout=2):
                pass


def test_reconnect_reopens_the_board_with_its_configuration(bus):
    board = attach(bus, "usb2,width=320,height=240", serial=SERIAL)
    with pellix.Camera(width=320, height=240) as cam:
        cam.reconfigure(pixel_bits=7)
        for _ in cam.frames(count=3):
            pass
        board.unplug()
        with pytest.raises(pellix.Disconnected):
            # What the board sent before the unplug comes first: the queued frames and those in transfers
            # already complete (under emulation the whole ring can be), then the unplug.
            for _ in cam.frames(timeout=2):
                pass
        timer = replug_later(bus, "usb2,width=320,height=240")
        cam.reconnect(timeout=5)
        timer.join()
        assert (cam.config.width, cam.config.height, cam.config.pixel_bits) == (320, 240, 7)
        assert cam.streaming
        with cam.frame(timeout=2) as f:
            assert f.shape == (240, 320)
        assert cam.statistics().delivered >= 4


def test_frames_with_reconnect_wait_out_an_unplug(bus):
    board = attach(bus, "usb2", serial=SERIAL)
    with pellix.Camera(reconnect=True) as cam:
        numbers = []
        timer = None
        for f in cam.frames(count=8, timeout=2):
            numbers.append(f.number)
            if len(numbers) == 3:
                board.unplug()
                timer = replug_later(bus, "usb2")
        timer.join()
    assert numbers == list(range(numbers[0], numbers[0] + 8))


def test_reconnect_gives_up_after_its_time_out(bus):
    board = attach(bus, "usb2", serial=SERIAL)
    cam = pellix.Camera()
    board.unplug()
    with pytest.raises(pellix.Disconnected, match="did not come back"):
        cam.reconnect(timeout=0.5)
    assert cam.closed


def test_stop_wakes_a_capture_waiting_on_a_silent_board(bus):
    board = attach(bus, "usb2", serial=SERIAL)
    with pellix.Camera() as cam:
        cam.grab()
        board.set_bulk_silent(True)
        time.sleep(0.1)  # the capture thread is now waiting for a transfer that does not come
        began = time.monotonic()
        cam.stop()
        # Without the wake-up the capture would only return at the transfers' 5 s time-out.
        assert time.monotonic() - began < 2.5
        assert not cam.streaming
