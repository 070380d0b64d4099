"""Triggered frames without a thread per frame: a Taker is a board's thread for as long as its group (or its
camera, for Camera.single_frame) is open, taking one triggered frame whenever it is asked, while the asking
thread sends the trigger once every board waits for it (send_triggers)."""
import ctypes
import sys
import threading
import time

from . import _native, frame_size
from .config import Format
from .errors import PellixError, Timeout, check
from .frame import FrameCopy
from ._native import sdk

_native.lib.Pellix_softTriggerGroup.restype = ctypes.c_uint32
_native.lib.Pellix_softTriggerGroup.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_uint32]
_native.lib.Pellix_awaitsTrigger.restype = ctypes.c_uint32
_native.lib.Pellix_awaitsTrigger.argtypes = [ctypes.c_void_p]

# A board that waits and has taken no frame by then is triggered again: the trigger's register writes are
# not checked, so a write the board did not take is a trigger lost.
RETRIGGER_SECONDS = 0.05
# How often the boards are asked whether their transfers are armed, before the trigger.
ARM_POLL_SECONDS = 0.0002


def trigger_together(handles):
    """One software trigger to every board of `handles`, write by write (outside the interpreter lock)."""
    pointers = (ctypes.c_void_p * len(handles))(*(_native.camera_pointer(handle) for handle in handles))
    return _native.lib.Pellix_softTriggerGroup(pointers, len(handles))


def triggered_frame(camera, milliseconds):
    """The camera's next triggered frame as a FrameCopy: its transfers armed, the wait for a trigger sent by
    someone else (or the board's trigger input). Raises Timeout when none came within `milliseconds`."""
    camera._leave_frame()
    if camera._armed_timeout not in (None, milliseconds):
        # The driver's transfers keep the time-out they were armed with: arm them afresh for this one.
        sdk.Py_Pellix_endCaptureImage(camera.handle)
    camera._armed_timeout = milliseconds
    status, _, _ = sdk.Py_Pellix_getSingleFrame(camera.handle, milliseconds)
    if status == sdk.USB_CAMERA_DATA_LEN_ERROR and camera.config.format != Format.JPG:
        raise frame_size.triggered_mismatch(camera.handle, camera.config)
    check(status, "taking a triggered frame")
    # The frame stays first in the queue: read there, it brings the time it began too.
    status, view, cfg = sdk.Py_Pellix_readImage(camera.handle)
    check(status, "reading the triggered frame")
    return FrameCopy(camera._frame_info(cfg, view), view)


def send_triggers(takers, timeout):
    """Triggers every board of `takers` (asked for a frame) once all of them wait for it, so that each frame
    begins at the trigger rather than whenever its board's transfers happened to be armed; triggers again
    only a board that still waits with its ready flag clear after RETRIGGER_SECONDS; returns once every
    taker is done."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not all(taker.done(0) or taker.awaits_trigger() for taker in takers):
        time.sleep(ARM_POLL_SECONDS)
    waiting = [taker for taker in takers if not taker.done(0)]
    if waiting:
        check(trigger_together([taker.camera.handle for taker in waiting]), "triggering")
    while True:
        retrigger = time.monotonic() + RETRIGGER_SECONDS
        for taker in takers:
            taker.done(max(0.0, retrigger - time.monotonic()))
        waiting = [taker for taker in takers if not taker.done(0)]
        if not waiting:
            return
        # The ready flag is read first, so a board whose frame has come (and whose flag is then cleared) is
        # never triggered for the next frame.
        untaken = [taker.camera.handle for taker in waiting
                   if sdk.Py_Pellix_isFrameReady(taker.camera.handle) == 0 and taker.awaits_trigger()]
        if untaken:
            check(trigger_together(untaken), "triggering")


class Taker:
    """A board's thread: ask(milliseconds) has it take one triggered frame; done(seconds) waits for it;
    result is then the FrameCopy, None (no frame within the time-out) or the exception it raised, and
    failure the exception that ended the frame (Timeout, PellixError, the ValueError of a closed handle, or a
    fault of ours), else None."""

    def __init__(self, name, camera):
        self.camera = camera
        self.result = None
        self.failure = None
        self._milliseconds = None
        # ask() and close() release it once each; the thread takes one frame per release.
        self._asked = threading.Semaphore(0)
        self._finished = threading.Event()
        self._finished.set()
        self._closing = False
        self._thread = threading.Thread(target=self._run, name=name, daemon=True)
        self._thread.start()

    def ask(self, milliseconds):
        self._milliseconds = milliseconds
        self.result = None
        self.failure = None
        self._finished.clear()
        self._asked.release()

    def done(self, seconds=None):
        return self._finished.wait(seconds)

    def awaits_trigger(self):
        """Whether the board's transfers are armed and the driver waits for the frame."""
        return _native.lib.Pellix_awaitsTrigger(_native.camera_pointer(self.camera.handle)) == 1

    def close(self):
        """Ends the thread once its frame in progress (if any) is done."""
        self._closing = True
        self._asked.release()
        # While the interpreter shuts down, a daemon thread no longer runs: it could not end to be joined.
        if not sys.is_finalizing():
            self._thread.join()

    def _run(self):
        while True:
            self._asked.acquire()
            if self._closing:
                self._finished.set()  # a frame asked for while closing is not taken: its waiter goes on
                return
            try:
                self.result = triggered_frame(self.camera, self._milliseconds)
            except Timeout as error:
                self.result, self.failure = None, error
            except (PellixError, ValueError) as error:  # ValueError: the handle, closed meanwhile
                self.result = error if isinstance(error, PellixError) else PellixError(None, str(error))
                self.failure = error
            except Exception as error:  # a fault of ours: raised to the caller rather than left waiting
                self.result = self.failure = error
            finally:
                self._finished.set()
