"""The boards' threads of a CameraGroup in trigger mode: one per board for as long as the group is open (no
thread per frame), each taking one triggered frame whenever the group asks, while the group's thread sends
the trigger once every board waits for it."""
import ctypes
import threading

from . import _native, frame_size
from .config import Format
from .errors import PellixError, Timeout, check
from .frame import FrameCopy
from ._native import sdk

_native.lib.Pellix_softTriggerGroup.restype = ctypes.c_uint32
_native.lib.Pellix_softTriggerGroup.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_uint32]
_native.lib.Pellix_awaitsTrigger.restype = ctypes.c_uint32
_native.lib.Pellix_awaitsTrigger.argtypes = [ctypes.c_void_p]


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


class Taker:
    """A board's thread: ask(milliseconds) has it take one triggered frame; done(seconds) waits for it;
    result is then the FrameCopy, None (no frame within the time-out) or the exception it raised."""

    def __init__(self, serial, camera):
        self.serial = serial
        self.camera = camera
        self.result = None
        self._milliseconds = None
        # ask() and close() release it once each; the thread takes one frame per release.
        self._asked = threading.Semaphore(0)
        self._finished = threading.Event()
        self._finished.set()
        self._closing = False
        self._thread = threading.Thread(target=self._run, name="pellix-group-" + serial, daemon=True)
        self._thread.start()

    def ask(self, milliseconds):
        self._milliseconds = milliseconds
        self.result = None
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
        self._thread.join()

    def _run(self):
        while True:
            self._asked.acquire()
            if self._closing:
                return
            try:
                self.result = triggered_frame(self.camera, self._milliseconds)
            except Timeout:
                self.result = None
            except (PellixError, ValueError) as error:  # ValueError: the handle, closed meanwhile
                self.result = error if isinstance(error, PellixError) else PellixError(None, str(error))
            except Exception as error:  # a fault of ours: the group raises it rather than wait for ever
                self.result = error
            finally:
                self._finished.set()
