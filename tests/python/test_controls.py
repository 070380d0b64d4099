"""Scripted controls through the module, with Control records built by ctypes."""
import ctypes

import pytest

import PellixSDK

NO_ERROR = PellixSDK.USB_CAMERA_NO_ERROR
SENSOR = 0x20


class Control(ctypes.Structure):
    _fields_ = [("min", ctypes.c_int64), ("max", ctypes.c_int64), ("step", ctypes.c_int32),
                ("def", ctypes.c_int64), ("flags", ctypes.c_uint32), ("name", ctypes.c_char * 128),
                ("func", ctypes.c_char * 128), ("code", ctypes.c_char_p)]


def controls(*records):
    """An array of Control records from (function name, register, script body or None for a setter)."""
    array = (Control * len(records))()
    for control, (func, reg, code) in zip(array, records):
        control.min, control.max, control.step = 0, 1000, 1
        control.name = func
        control.func = func
        control.code = code if code is not None else b"function %s(v) writeReg(%d, v) end" % (func, reg)
    return array


def test_no_controls(camera):
    assert PellixSDK.Py_Pellix_registerCtrls(camera, None, 0) == 0
    assert PellixSDK.Py_Pellix_registerCtrls(camera, ctypes.POINTER(Control)(), 0) == 0


def test_failed_script_is_counted_and_the_others_work(board, camera):
    array = controls((b"setGain", 0x3060, None), (b"broken", 0, b"function broken(v"),
                     (b"setExposure", 0x3012, None))
    assert PellixSDK.Py_Pellix_registerCtrls(camera, ctypes.pointer(array[0]), len(array)) == -1
    assert PellixSDK.Py_Pellix_setCtrl(camera, "setGain", 120) == 0
    assert PellixSDK.Py_Pellix_setCtrl(camera, "setExposure", 5000) == 0
    assert board.sensor_register(SENSOR, PellixSDK.I2C_MODE_16_16, 0x3060) == 120
    assert board.sensor_register(SENSOR, PellixSDK.I2C_MODE_16_16, 0x3012) == 1000  # clamped to max


def test_unknown_control_prints_and_returns_minus_one(camera, capfd):
    capfd.readouterr()
    assert PellixSDK.Py_Pellix_setCtrl(camera, "noSuchControl", 1) == -1
    assert capfd.readouterr().out == "noSuchControl not a function\n\n"


def test_control_names_are_utf8(board, camera):
    name = "Verstärkung"
    func = name.encode("UTF-8")
    # No Lua identifier: the script defines the global through the globals table.
    array = controls((func, 0x3060, b'_G["%s"] = function(v) writeReg(%d, v) end' % (func, 0x3060)))
    assert PellixSDK.Py_Pellix_registerCtrls(camera, ctypes.pointer(array[0]), 1) == 0
    assert PellixSDK.Py_Pellix_setCtrl(camera, name, 7) == 0
    assert board.sensor_register(SENSOR, PellixSDK.I2C_MODE_16_16, 0x3060) == 7


@pytest.mark.parametrize("make_controls, count, exception, message", [
    (lambda: None, 1, ValueError, "controls_length must be 0 when there are no controls"),
    (lambda: ctypes.pointer(controls((b"f", 1, None))[0]), -1, ValueError, "controls_length must not be negative"),
    (lambda: object(), 0, AttributeError, "'object' object has no attribute 'contents'"),
    (lambda: b"not ctypes", 0, AttributeError, "'bytes' object has no attribute 'contents'"),
])
def test_unusable_control_arrays_are_refused(camera, make_controls, count, exception, message):
    with pytest.raises(exception) as info:
        PellixSDK.Py_Pellix_registerCtrls(camera, make_controls(), count)
    assert str(info.value) == message


def test_name_must_encode_to_bytes(camera):
    class Encodes:
        def encode(self, encoding):
            return encoding
    with pytest.raises(TypeError):
        PellixSDK.Py_Pellix_setCtrl(camera, Encodes(), 1)
    with pytest.raises(AttributeError):
        PellixSDK.Py_Pellix_setCtrl(camera, b"setGain", 1)
