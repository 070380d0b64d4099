"""Setting a control for the page without holding the interpreter lock.

The module's setCtrl keeps the interpreter lock while the control's script runs, so a script that never ends
would stop every thread of the server: the page, the other boards, the signal handling. The server therefore
calls the handle API's Pellix_setCtrl through ctypes, which releases the lock for the call, with an interrupt
check (asked every few thousand script instructions) that takes the lock briefly, lets the other threads run
and stops the script once the board's worker is closing."""
import ctypes

from .. import controls as control_scripts
from .._native import camera_pointer, lib
from ..errors import ControlError

_INTERRUPT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)

lib.Pellix_setCtrl.restype = ctypes.c_int32
lib.Pellix_setCtrl.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int64]
lib.Pellix_setCtrlInterrupt.restype = None
lib.Pellix_setCtrlInterrupt.argtypes = [ctypes.c_void_p, _INTERRUPT, ctypes.c_void_p]


def set_control(camera, name, value, stopping):
    """Sets the registered control `name` of `camera` to `value` on the calling thread; the script is stopped
    (ControlError) as soon as the threading.Event `stopping` is set. The camera must not be used by another
    thread meanwhile (the board's worker owns it)."""
    control = camera.controls.get(name)
    if control is None:
        raise ControlError("no control named %r is registered" % name)
    pointer = camera_pointer(camera.handle)
    # Kept alive here for the whole call: the runner holds only its address.
    check = _INTERRUPT(lambda _context: 1 if stopping.is_set() else 0)
    lib.Pellix_setCtrlInterrupt(pointer, check, None)
    try:
        result = lib.Pellix_setCtrl(pointer, control.function.encode("utf-8"), value)
    finally:
        lib.Pellix_setCtrlInterrupt(pointer, _INTERRUPT(), None)
    if stopping.is_set():
        raise ControlError("control %r was stopped: the server is closing" % name)
    if result != 0:
        # Read before any other call on the camera: the outcome is the last call's.
        raise control_scripts.call_error(camera.handle, control,
                                         control_scripts.budget_milliseconds(camera.control_budget))
