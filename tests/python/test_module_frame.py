"""The module itself: its attributes and their order, constants, docstrings and how it loads."""
import ctypes
import importlib.util
import os
import subprocess
import sys

import pytest

import PellixSDK

CONSTANTS = [
    ("RAW_RG", 0), ("RAW_GR", 1), ("RAW_GB", 2), ("RAW_BG", 3),
    ("I2C_MODE_8_8", 0), ("I2C_MODE_8_16", 1), ("I2C_MODE_16_8", 2), ("I2C_MODE_16_16", 3),
    ("I2C_MODE_16_32", 4),
    ("FORMAT_MODE_RAW", 0), ("FORMAT_MODE_RGB", 1), ("FORMAT_MODE_YUV", 2), ("FORMAT_MODE_JPG", 3),
    ("FORMAT_MODE_MON", 4), ("FORMAT_MODE_RAW_D", 5), ("FORMAT_MODE_MON_D", 6),
    ("USB_1", 1), ("USB_2", 2), ("USB_3", 3), ("USB_3_2", 4),
    ("EXTERNAL_TRIGGER_MODE", 1), ("CONTINUOUS_MODE", 2),
    ("USB_CAMERA_NO_ERROR", 0x0000),
    ("USB_CAMERA_USB_CREATE_ERROR", 0xFF01),
    ("USB_CAMERA_USB_SET_CONTEXT_ERROR", 0xFF02),
    ("USB_CAMERA_VR_COMMAND_ERROR", 0xFF03),
    ("USB_CAMERA_USB_VERSION_ERROR", 0xFF04),
    ("USB_CAMERA_BUFFER_ERROR", 0xFF05),
    ("USB_CAMERA_NOT_FOUND_DEVICE_ERROR", 0xFF06),
    ("USB_CAMERA_I2C_BIT_ERROR", 0xFF0B),
    ("USB_CAMERA_I2C_NACK_ERROR", 0xFF0C),
    ("USB_CAMERA_I2C_TIMEOUT", 0xFF0D),
    ("USB_CAMERA_USB_TASK_ERROR", 0xFF20),
    ("USB_CAMERA_DATA_OVERFLOW_ERROR", 0xFF21),
    ("USB_CAMERA_DATA_LACK_ERROR", 0xFF22),
    ("USB_CAMERA_FIFO_FULL_ERROR", 0xFF23),
    ("USB_CAMERA_DATA_LEN_ERROR", 0xFF24),
    ("USB_CAMERA_FRAME_INDEX_ERROR", 0xFF25),
    ("USB_CAMERA_USB_TIMEOUT_ERROR", 0xFF26),
    ("USB_CAMERA_READ_EMPTY_ERROR", 0xFF30),
    ("USB_CAMERA_DEL_EMPTY_ERROR", 0xFF31),
    ("USB_CAMERA_SIZE_EXCEED_ERROR", 0xFF51),
    ("USB_USERDATA_ADDR_ERROR", 0xFF61),
    ("USB_USERDATA_LEN_ERROR", 0xFF62),
    ("USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR", 0xFF71),
]


def doc(call, result):
    return "\n    %s\n    %s\n    " % (call, result) if result else "\n    %s\n    " % call


# Every function in module order with its docstring (None: the function has none).
FUNCTIONS = [
    ("Py_Pellix_autoopen", doc("Py_Pellix_autoopen(cfg)", "return error_code,handle,cfg ")),
    ("Py_Pellix_close", doc("Py_Pellix_close(handle)", "return error_code")),
    ("Py_Pellix_scan", doc("Py_Pellix_scan()", "return count,(index,...),(serials,...)")),
    ("Py_Pellix_open", doc("Py_Pellix_open(cfg,usbIdx)", "return error_code,handle,cfg")),
    ("Py_Pellix_setCamCfg", doc("Py_Pellix_setCamCfg(handle, cfg)", "return error_code")),
    ("Py_Pellix_beginCaptureImage", doc("Py_Pellix_beginCaptureImage(handle)", "return error_code")),
    ("Py_Pellix_endCaptureImage", doc("Py_Pellix_endCaptureImage(handle)", "return error_code")),
    ("Py_Pellix_captureImage", doc("Py_Pellix_captureImage(handle)", "return error_code")),
    ("Py_Pellix_readImage", doc("Py_Pellix_readImage(handle)", "return error_code,data,cfg")),
    ("Py_Pellix_del", doc("Py_Pellix_del(handle)", "return error_code")),
    ("Py_Pellix_flush", doc("Py_Pellix_flush(handle)", "return error_code")),
    ("Py_Pellix_availableImage", doc("Py_Pellix_availableImage(handle)", "return error_code")),
    ("Py_Pellix_writeSensorReg", doc("Py_Pellix_writeSensorReg(handle,regAddr,val)", "return error_code")),
    ("Py_Pellix_getSensorCfg", doc("Py_Pellix_getSensorCfg(handle)", "return error_code,cfg")),
    ("Py_Pellix_readSensorReg", doc("Py_Pellix_readSensorReg(handle,regAddr)", "return error_code,regValue")),
] + [
    (name, doc(name + args, result))
    for width in ("8_8", "8_16", "16_8", "16_16", "16_32")
    for name, args, result in (
        ("Py_Pellix_writeReg_" + width, "(handle,shipAddr,regAddr,val)", "return error_code"),
        ("Py_Pellix_readReg_" + width, "(handle,shipAddr,regAddr)", "return error_code,regValue"),
    )
] + [
    ("Py_Pellix_enableForceRead", doc("Py_Pellix_enableForceRead(handle)", None)),
    ("Py_Pellix_disableForceRead", doc("Py_Pellix_disableForceRead(handle)", None)),
    ("Py_Pellix_setboardConfig",
     doc("Py_Pellix_setboardConfig(handle,command,value,index,buffsize,datas)", "return error_code")),
    ("Py_Pellix_getboardConfig",
     doc("Py_Pellix_getboardConfig(handle,command,value,index,buffsize)", "return error_code,datas")),
    ("Py_Pellix_readUserData", doc("Py_Pellix_readUserData(handle,u16Addr,u8Len)", "return error_code,datas")),
    ("Py_Pellix_writeUserData",
     doc("Py_Pellix_writeUserData(handle,address,length,datas)", "return error_code")),
    ("Py_Pellix_softTrigger", doc("Py_Pellix_softTrigger(handle)", "return error_code")),
    ("Py_Pellix_getSingleFrame",
     doc("Py_Pellix_getSingleFrame(handle,time_out = 1500)", "return error_code,data,cfg")),
    ("Py_Pellix_setMode", doc("Py_Pellix_setMode(handle,mode)", "return error_code")),
    ("Py_Pellix_isFrameReady", doc("Py_Pellix_isFrameReady(handle)", "return error_code")),
    ("Py_Pellix_registerCtrls", None),
    ("Py_Pellix_setCtrl", None),
    ("Py_Pellix_getBoardFrameBytes", doc("Py_Pellix_getBoardFrameBytes(handle)", "return error_code,bytes")),
    ("Py_Pellix_trustCtrlScripts", doc("Py_Pellix_trustCtrlScripts(handle,trusted)", "return 0 or -1")),
]

# What creating a module object gives every extension module (no __path__: the module is no package).
CREATION_ATTRIBUTES = ["__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"]


def test_attributes_are_ctypes_then_constants_then_functions_in_order():
    expected = CREATION_ATTRIBUTES + ["ctypes"] + [n for n, _ in CONSTANTS] + [n for n, _ in FUNCTIONS]
    assert list(PellixSDK.__dict__) == expected
    assert len(FUNCTIONS) == 39


def test_constants_have_their_values():
    for name, value in CONSTANTS:
        assert type(getattr(PellixSDK, name)) is int, name
        assert getattr(PellixSDK, name) == value, name


def test_statistics_format_is_not_exported():
    assert not hasattr(PellixSDK, "FORMAT_MODE_STATS")
    assert PellixSDK.USB_CAMERA_SIZE_EXCEED_ERROR == 65361


def test_docstrings():
    assert PellixSDK.__doc__ == ("\nPellix Python SDK.\n\nPy_Pellix_getSingleFrame in continuous mode takes time_out as a budget of processor time in clock() ticks\n(microseconds; 0: none) and also returns once as much wall time has passed (checked between captures,\nso at most one capture later), with USB_CAMERA_READ_EMPTY_ERROR when no frame came.\n")
    for name, text in FUNCTIONS:
        assert getattr(PellixSDK, name).__doc__ == text, name


def test_ctypes_attribute_is_the_standard_module():
    assert PellixSDK.ctypes is ctypes


def test_creation_copies_the_import_spec():
    spec = PellixSDK.__spec__
    assert PellixSDK.__name__ == "PellixSDK"
    assert PellixSDK.__file__ == spec.origin
    assert PellixSDK.__loader__ is spec.loader
    assert PellixSDK.__package__ == ""


def test_repeated_creation_returns_the_loaded_module():
    spec = importlib.util.spec_from_file_location("PellixSDK", PellixSDK.__file__)
    again = importlib.util.module_from_spec(spec)
    assert again is PellixSDK
    spec.loader.exec_module(again)
    assert list(again.__dict__)[-1] == "Py_Pellix_trustCtrlScripts"


def test_second_interpreter_cannot_load_the_module():
    interpreters = pytest.importorskip("_xxsubinterpreters")
    interp = interpreters.create()
    try:
        interpreters.run_string(interp, (
            "import sys\n"
            "sys.path[:0] = %r\n"
            "try:\n"
            "    import PellixSDK\n"
            "except ImportError as e:\n"
            "    message = str(e)\n"
            "assert message == ('Interpreter change detected - this module can only be loaded into one '\n"
            "                   'interpreter per process.'), message\n") % (sys.path,))
    finally:
        interpreters.destroy(interp)


def import_with_running_version(version, *options):
    code = ("import sys\n"
            "sys.version_info = %r\n"
            "import PellixSDK\n"
            "print(len(PellixSDK.__dict__))\n") % (version,)
    return subprocess.run([sys.executable, *options, "-c", code], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))


VERSION_WARNING = ("RuntimeWarning: compile time Python version 3.11 of module 'PellixSDK' does not match "
                   "runtime version 3.12")


def test_other_interpreter_version_warns_and_loads():
    run = import_with_running_version((3, 12, 0, "final", 0), "-W", "always")
    assert run.returncode == 0, run.stderr
    assert VERSION_WARNING in run.stderr
    assert run.stdout.strip() == str(len(PellixSDK.__dict__))


def test_version_warning_as_error_fails_the_import():
    run = import_with_running_version((3, 12, 0, "final", 0), "-W", "error")
    assert run.returncode != 0
    assert VERSION_WARNING in run.stderr


def test_matching_version_loads_silently():
    run = import_with_running_version(tuple(sys.version_info), "-W", "error")
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""
