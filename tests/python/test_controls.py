"""Scripted controls through the module, with Control records built by ctypes."""
import ctypes
import gc
import os
import signal
import subprocess
import sys
import time
import weakref

import threading

import pytest

import PellixSDK
from conftest import make_cfg, sent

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


ESCAPES = [b"os.exit(7)", b"io.open('x', 'w')", b"package.loadlib('libc.so.6', 'abort')()", b"require('os')",
           b"debug.sethook()", b"dofile('x')", b"assert(load(string.dump(function() end), 'c', 'b'))"]


def test_scripts_run_in_a_sandbox_unless_trusted(camera, tmp_path):
    made = tmp_path / "made"
    escape = b"io.open('%s', 'w'):close() " % str(made).encode()
    array = controls(*[(b"c%d" % i, 0, code) for i, code in enumerate(ESCAPES + [escape])])
    assert PellixSDK.Py_Pellix_registerCtrls(camera, ctypes.pointer(array[0]), len(array)) == -len(array)
    assert not made.exists()
    assert PellixSDK.Py_Pellix_trustCtrlScripts(camera, True) == 0
    trusted = controls((b"probe", 0, escape + b"function probe(v) assert(os.getenv('PATH')) end"))
    assert PellixSDK.Py_Pellix_registerCtrls(camera, ctypes.pointer(trusted[0]), 1) == 0
    assert made.exists() and PellixSDK.Py_Pellix_setCtrl(camera, "probe", 0) == 0
    assert PellixSDK.Py_Pellix_trustCtrlScripts(camera, False) == 0
    # The trusted scripts went with their state.
    assert PellixSDK.Py_Pellix_setCtrl(camera, "probe", 0) == -1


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
    (lambda: ctypes.pointer(controls((b"f", 1, None), (b"g", 2, None))[0]), 3, ValueError,
     "controls_length exceeds the records that controls holds (2)"),
    (lambda: ctypes.pointer(controls((b"f", 1, None), (b"g", 2, None))[1]), 2, ValueError,
     "controls_length exceeds the records that controls holds (1)"),
    (lambda: ctypes.cast(ctypes.pointer(controls((b"f", 1, None))), ctypes.POINTER(Control)), 2, ValueError,
     "controls_length exceeds the records that controls holds (1)"),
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


def registered_by_a_helper(camera, func, reg):
    """Registers a setter from an array that only this helper refers to, then forgets it."""
    array = controls((func, reg, None))
    array[0].max = 100
    return PellixSDK.Py_Pellix_registerCtrls(camera, ctypes.pointer(array[0]), 1)


def test_the_module_keeps_the_registered_array_alive(board, camera):
    assert registered_by_a_helper(camera, b"setGain", 0x3060) == 0
    gc.collect()
    # Fresh records in the memory the forgotten array would have left behind.
    litter = [controls((b"x" * 100, 0, b"")) for _ in range(200)]
    for value in (5000, 40):
        assert PellixSDK.Py_Pellix_setCtrl(camera, "setGain", value) == 0
        assert board.sensor_register(SENSOR, PellixSDK.I2C_MODE_16_16, 0x3060) == min(value, 100)
    del litter


def test_a_later_registration_or_the_close_lets_the_array_go(camera):
    array = controls((b"setGain", 0x3060, None))
    kept = weakref.ref(array)
    assert PellixSDK.Py_Pellix_registerCtrls(camera, ctypes.pointer(array[0]), 1) == 0
    del array
    gc.collect()
    assert kept() is not None
    assert PellixSDK.Py_Pellix_registerCtrls(camera, None, 0) == 0
    gc.collect()
    assert kept() is None
    array = controls((b"setGain", 0x3060, None))
    kept = weakref.ref(array)
    assert PellixSDK.Py_Pellix_registerCtrls(camera, ctypes.pointer(array[0]), 1) == 0
    del array
    PellixSDK.Py_Pellix_close(camera)
    gc.collect()
    assert kept() is None


# A child process that runs a never-ending script without a budget and is sent Ctrl-C (SIGINT) while it runs:
# the call raises KeyboardInterrupt and the controls work afterwards.
ENDLESS_CHILD = r'''
import ctypes, sys
import PellixSDK
from test_controls import controls
status, handle, _ = PellixSDK.Py_Pellix_open(%(cfg)r, 200)
# No budget: only the Ctrl-C can end the script.
lib = ctypes.CDLL(PellixSDK.__file__)
pointer = ctypes.pythonapi.PyCapsule_GetPointer
pointer.restype, pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
lib.Pellix_setCtrlBudget.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
lib.Pellix_setCtrlBudget(pointer(handle, b"AnyNameUWant"), 0)
array = controls((b"spin", 0, %(script)r), (b"echo", 0, b"function echo(v) result = v end"))
call = %(call)r
if call == "setCtrl":
    PellixSDK.Py_Pellix_registerCtrls(handle, ctypes.pointer(array[1]), 1)
    PellixSDK.Py_Pellix_registerCtrls(handle, ctypes.pointer(array[0]), 1)
print("running", flush=True)
try:
    if call == "setCtrl":
        PellixSDK.Py_Pellix_setCtrl(handle, "spin", 1)
    else:
        PellixSDK.Py_Pellix_registerCtrls(handle, ctypes.pointer(array[0]), 2)
    print("returned", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
PellixSDK.Py_Pellix_registerCtrls(handle, ctypes.pointer(array[1]), 1)
print(PellixSDK.Py_Pellix_setCtrl(handle, "echo", 7), PellixSDK.Py_Pellix_close(handle), flush=True)
'''


@pytest.mark.parametrize("call", ["setCtrl", "registerCtrls"])
@pytest.mark.parametrize("script", [
    b"function spin(v) while true do end end",
    # The script's own pcall cannot hold the stop.
    b"function spin(v) while true do pcall(function() while true do end end) end end",
    b"function spin(v) local co = coroutine.wrap(function() while true do end end) co() end",
])
def test_ctrl_c_stops_an_endless_script(call, script):
    if call == "registerCtrls":
        script = script.replace(b"function spin(v)", b"do", 1)
    child = subprocess.Popen([sys.executable, "-c", ENDLESS_CHILD % {"cfg": make_cfg(), "script": script,
                                                                     "call": call}],
                             cwd=os.path.dirname(os.path.abspath(__file__)), stdout=subprocess.PIPE,
                             text=True)
    try:
        assert child.stdout.readline() == "running\n"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        # The bound only keeps a hanging child from hanging the suite.
        out, _ = child.communicate(timeout=20)
    finally:
        child.kill()
        child.wait()
    assert out == "interrupted\n0 0\n" and child.returncode == 0


@pytest.mark.parametrize("forgery", [
    "debug.upvalueid(probe, 1)", "'forged'", "0x41414141", "{}", "io.stdout",
])
def test_a_forged_controller_state_fails_the_binding(board, camera, forgery):
    assert PellixSDK.Py_Pellix_trustCtrlScripts(camera, True) == 0  # every kind of value can be forged
    array = controls((b"probe", 0, (b"local up = 1 function probe(v) local _ = up ctrl_state = %s "
                                    b"w = writeReg(0x3060, 9) r1, r2 = readReg(0x3060) "
                                    b"s = SendVR(0xF7, 0, 0, 0, {}) t = {} g = GetVR(0xF7, 0, 0, 0, t) "
                                    b"assert(w == -1 and r1 == -1 and r2 == 0 and s == -1 and g == -1) end")
                      % forgery.encode()))
    assert PellixSDK.Py_Pellix_registerCtrls(camera, ctypes.pointer(array[0]), 1) == 0
    board.clear_log()
    assert PellixSDK.Py_Pellix_setCtrl(camera, "probe", 1) == 0
    assert sent(board) == []
    assert board.sensor_register(SENSOR, PellixSDK.I2C_MODE_16_16, 0x3060) != 9


@pytest.mark.parametrize("name", ["print", "readReg", "tostring"])
def test_set_ctrl_reaches_only_the_scripts_own_functions(board, camera, capfd, name):
    array = controls((b"setGain", 0x3060, None))
    assert PellixSDK.Py_Pellix_registerCtrls(camera, ctypes.pointer(array[0]), 1) == 0
    board.clear_log()
    capfd.readouterr()
    assert PellixSDK.Py_Pellix_setCtrl(camera, name, 0x3060) == -1
    assert capfd.readouterr().out == "%s is a built-in of the control scripts, not a control\n" % name
    assert sent(board) == []
    assert PellixSDK.Py_Pellix_setCtrl(camera, "setGain", 5) == 0


# The pellix layer: the budget of every control call, its error, the threads it holds on, the built-in names.

LOOPING = "function gain(v) if v == 7 then while true do end end writeReg(0x3060, v) end"
EXPOSURE = "function exposure(v) writeReg(0x3012, v) end"


def looping_controls():
    import pellix
    return [pellix.Control("gain", 0, 100, 0, LOOPING), pellix.Control("exposure", 0, 5000, 0, EXPOSURE)]


def set_on_another_thread(cam, name, value):
    """What cam.set_control(name, value) raised on a thread of its own (None if nothing)."""
    raised = []

    def run():
        try:
            cam.set_control(name, value)
        except Exception as error:  # handed to the test
            raised.append(error)
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    return raised[0] if raised else None


def test_a_looping_control_runs_over_the_default_budget_and_the_others_work(board, cam):
    import pellix
    cam.register_controls(looping_controls())
    assert cam.control_budget == 1.0
    with pytest.raises(pellix.ControlError) as info:
        cam.set_control("gain", 7)
    assert str(info.value) == "control 'gain': the control script ran over its 1 s budget"
    assert info.value.budget == 1.0
    cam.set_control("exposure", 300)
    cam.set_control("gain", 8)
    assert board.sensor_register(SENSOR, PellixSDK.I2C_MODE_16_16, 0x3012) == 300
    assert board.sensor_register(SENSOR, PellixSDK.I2C_MODE_16_16, 0x3060) == 8


def test_the_budget_holds_on_any_thread_and_at_registration(board, cam):
    import pellix
    cam.control_budget = 0.05
    cam.register_controls(looping_controls())
    error = set_on_another_thread(cam, "gain", 7)
    assert isinstance(error, pellix.ControlError) and error.budget == 0.05
    assert str(error) == "control 'gain': the control script ran over its 0.05 s budget"
    assert set_on_another_thread(cam, "exposure", 40) is None
    assert board.sensor_register(SENSOR, PellixSDK.I2C_MODE_16_16, 0x3012) == 40
    with pytest.raises(pellix.ControlError) as info:
        cam.register_controls([pellix.Control("spin", 0, 1, 0, "while true do end"),
                               pellix.Control("exposure", 0, 5000, 0, EXPOSURE)])
    assert str(info.value) == ("1 of 2 control scripts failed: control 'spin': the control script ran over its "
                               "0.05 s budget")
    cam.set_control("exposure", 41)
    assert board.sensor_register(SENSOR, PellixSDK.I2C_MODE_16_16, 0x3012) == 41


def test_no_budget_only_on_request(board):
    import pellix
    # A script that takes a while: about a million loop turns.
    slow = pellix.Control("slow", 0, 1, 0, "function slow(v) for i = 1, 1e6 do end writeReg(0x3012, 1) end")
    with pellix.Camera(control_budget=0.0001) as cam:
        assert cam.control_budget == 0.001  # rounded up to the runner's millisecond, never to none
        cam.register_controls([slow])
        with pytest.raises(pellix.ControlError, match="ran over its 0.001 s budget"):
            cam.set_control("slow", 1)
        cam.control_budget = 0
        cam.set_control("slow", 1)
    assert board.sensor_register(SENSOR, PellixSDK.I2C_MODE_16_16, 0x3012) == 1


@pytest.mark.parametrize("budget, error", [
    (-1, ValueError), (float("nan"), ValueError), (float("inf"), ValueError), (5e6, ValueError),
    (True, TypeError), ("1", TypeError), (None, TypeError),
])
def test_unusable_budgets_are_refused(cam, budget, error):
    with pytest.raises(error, match="control budget"):
        cam.control_budget = budget
    assert cam.control_budget == 1.0


@pytest.mark.parametrize("control, message", [
    (("print", 0, 1, 0, "function gain(v) writeReg(0x3060, v) end"),
     "1 of 2 control scripts failed: control 'print': 'print' is a built-in of the control scripts, not a "
     "function its script defines"),
    (("Gain", 0, 1, 0, "x = 1", "readReg"),
     "1 of 2 control scripts failed: control 'Gain': 'readReg' is a built-in of the control scripts, not a "
     "function its script defines"),
])
def test_a_control_named_after_a_builtin_is_refused(board, cam, control, message):
    import pellix
    with pytest.raises(pellix.ControlError) as info:
        cam.register_controls([pellix.Control(*control), pellix.Control("exposure", 0, 5000, 0, EXPOSURE)])
    assert str(info.value) == message
    cam.set_control("exposure", 12)
    assert board.sensor_register(SENSOR, PellixSDK.I2C_MODE_16_16, 0x3012) == 12
