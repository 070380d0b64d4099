"""pellix: a camera closed by another thread while frames are taken. Every call under way or to come on the
reading thread raises PellixError("the camera is closed") (or Disconnected), and the capture thread ends
without an unhandled exception."""
import threading
import time

import pytest

import pellix
from conftest import attach

ROUNDS = 20


# A thread that ends with an unhandled exception fails the test.
pytestmark = pytest.mark.filterwarnings("error::pytest.PytestUnhandledThreadExceptionWarning")


def read_until_closed(cam, errors):
    while True:
        try:
            for frame in cam.frames(timeout=2.0):
                frame.copy()
        except pellix.PellixError as error:
            errors.append(error)
            return
        except Exception as error:  # anything else is the fault under test
            errors.append(error)
            return


@pytest.mark.parametrize("trigger", [False, True], ids=["stream", "single-frame"])
def test_close_from_another_thread_raises_the_camera_is_closed(bus, trigger):
    attach(bus, "usb2,width=64,height=48")
    for round_ in range(ROUNDS // 2):
        cam = pellix.Camera(width=64, height=48)
        if trigger:
            cam.trigger_mode(True)
        errors = []

        def read():
            if not trigger:
                return read_until_closed(cam, errors)
            try:
                while True:
                    cam.single_frame(timeout=0.2)
            except Exception as error:
                errors.append(error)

        reader = threading.Thread(target=read)
        reader.start()
        time.sleep(round_ % 5 * 0.003)
        cam.close()
        reader.join(10)
        assert not reader.is_alive()
        assert len(errors) == 1 and isinstance(errors[0], pellix.PellixError), (round_, errors)
        assert isinstance(errors[0], pellix.Disconnected) or str(errors[0]) == "the camera is closed", round_
        with pytest.raises(pellix.PellixError, match="the camera is closed"):
            cam.single_frame(timeout=0.2) if trigger else cam.frame()
    # The threads that the close ended have run to their end (an unhandled exception would fail the test).
    for thread in threading.enumerate():
        if thread.name in ("pellix-capture", "pellix-single-frame"):
            thread.join(10)
