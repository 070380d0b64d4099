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
"""
import dataclasses

from . import _native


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

    @property
    def function(self):
        return self.func or self.name


def build_array(controls):
    """A ctypes array of Control records for the driver, and the encoded scripts it points into."""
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
