"""Scripted controls from plain Python descriptions.

A control is a Lua function that the script defines; setting the control calls it with the value clamped to
[min, max]. Scripts reach the board through four functions the library binds:

    readReg(reg)                            -> status, value    a sensor register, at the configured widths
    writeReg(reg, value)                    -> status
    SendVR(request, value, index, length, table)  -> status      vendor request with up to 16 data bytes
    GetVR(request, value, index, length, table)   -> status      vendor request whose reply replaces the
                                                                 table's elements (up to 16)

status is 0 on success or the driver's status code. For example::

    Control("exposure", 1, 1000, 100, '''
    function exposure(value)
        writeReg(0x3012, value)
    end
    ''')

The function must be the script's own: a control named after one of the scripts' built-in globals (print,
math, readReg ...) that its script does not define is refused at registration.

Every call into the scripts has a budget of wall-clock time (Camera(control_budget=...), cam.control_budget;
DEFAULT_BUDGET seconds unless set, 0 for none): each script at registration and each set_control. A script
over it is stopped, on whatever thread called, and the call raises ControlError("... the control script ran
over its 1 s budget"); the other controls keep working.
"""
import ctypes
import dataclasses
import math

from . import _native
from .errors import ControlError, over_budget_text

DEFAULT_BUDGET = 1.0
# The runner counts the budget in whole milliseconds, in 32 bits.
_MAX_BUDGET_MS = 2**32 - 1


@dataclasses.dataclass(frozen=True)
class Control:
    """One control: its name, range, default, the Lua script that defines it, and the name of the script's
    function (the control's name unless given)."""

    name: str
    min: int
    max: int
    default: int
    script: str
    func: str = None
    step: int = 1
    flags: int = 0
    # Frames the sensor takes to apply a write: frames that begin within them still show the old value in
    # Frame.settings.
    latency: int = 0

    @property
    def function(self):
        return self.func or self.name


def build_array(controls):
    """A ctypes array of Control records for the driver, and the encoded scripts it points into."""
    for control in controls:
        if isinstance(control.latency, bool) or not isinstance(control.latency, int) or not 0 <= control.latency < 2**32:
            raise ValueError("a control's latency is a whole number of frames, not %r" % (control.latency,))
    scripts = [control.script.encode("utf-8") for control in controls]
    array = (_native.ControlRecord * len(controls))()
    for record, control, script in zip(array, controls, scripts):
        name, func = control.name.encode("utf-8"), control.function.encode("utf-8")
        if len(name) >= 128 or len(func) >= 128:
            raise ValueError("control and function names have at most 127 bytes: %r" % control.name)
        record.min, record.max, record.step = control.min, control.max, control.step
        setattr(record, "def", control.default)
        record.flags, record.name, record.func, record.code = control.flags, name, func, script
    return array, scripts


def budget_milliseconds(seconds):
    """The runner's budget for `seconds` of wall-clock time: whole milliseconds, at least 1 for any positive
    time (0 is no budget at all, so it is never reached by rounding)."""
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError("the control budget is a number of seconds, not %s" % type(seconds).__name__)
    if not (math.isfinite(seconds) and 0 <= seconds <= _MAX_BUDGET_MS / 1000):
        raise ValueError("the control budget must be from 0 (none) to %g seconds, not %r"
                         % (_MAX_BUDGET_MS / 1000, seconds))
    if seconds == 0:
        return 0
    return min(_MAX_BUDGET_MS, max(1, round(seconds * 1000)))


def set_budget(handle, milliseconds):
    """Gives the camera of module handle `handle` the budget (see budget_milliseconds)."""
    _native.lib.Pellix_setCtrlBudget(_native.camera_pointer(handle), milliseconds)


def _outcome(handle):
    record = ctypes.c_int32(-1)
    kind = _native.lib.Pellix_getCtrlOutcome(_native.camera_pointer(handle), ctypes.byref(record))
    return kind, record.value


def _failure(kind, control, budget_ms, registering):
    """What the layer tells of a failed call that ended as `kind` (Pellix_getCtrlOutcome), with the budget the
    error carries; (None, None) for what only the driver's log tells (a script's own error)."""
    if kind == _native.CTRL_OVER_BUDGET:
        return over_budget_text(budget_ms / 1000), budget_ms / 1000
    if kind == _native.CTRL_NO_FUNCTION and registering:
        return "%r is a built-in of the control scripts, not a function its script defines" % control.function, None
    if kind == _native.CTRL_NO_FUNCTION:
        return "its script defines no function %r" % control.function, None
    return None, None


def registration_error(handle, controls, failed, budget_ms):
    """The ControlError of a registration of `controls` in which `failed` scripts failed, read right after it
    (the caller keeps other calls on the camera away meanwhile); it tells of the first record that failed."""
    kind, record = _outcome(handle)
    text = "%d of %d control scripts failed" % (failed, len(controls))
    why, budget = _failure(kind, controls[record], budget_ms, True) if 0 <= record < len(controls) else (None, None)
    if why is None:
        return ControlError(text + " (the driver's log says why)")
    return ControlError("%s: control %r: %s" % (text, controls[record].name, why), budget)


def call_error(handle, control, budget_ms):
    """The ControlError of a failed set_control of `control`, read right after it (as registration_error)."""
    why, budget = _failure(_outcome(handle)[0], control, budget_ms, False)
    if why is None:
        return ControlError("control %r failed (the driver's log says why)" % control.name)
    return ControlError("control %r: %s" % (control.name, why), budget)
