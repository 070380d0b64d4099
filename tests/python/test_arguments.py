"""Argument passing, integer conversion, the handle capsule and the configuration dictionary."""
import ctypes
import inspect

import pytest

import PellixSDK
from conftest import make_cfg

REG_WIDTHS = ("8_8", "8_16", "16_8", "16_16", "16_32")

# Parameters of every function taking arguments, in module order.
PARAMETERS = {
    "Py_Pellix_autoopen": ("cfg",),
    "Py_Pellix_close": ("handle",),
    "Py_Pellix_open": ("cfg", "usbIdx"),
    "Py_Pellix_setCamCfg": ("handle", "cfg"),
    "Py_Pellix_beginCaptureImage": ("handle",),
    "Py_Pellix_endCaptureImage": ("handle",),
    "Py_Pellix_captureImage": ("handle",),
    "Py_Pellix_readImage": ("handle",),
    "Py_Pellix_del": ("handle",),
    "Py_Pellix_flush": ("handle",),
    "Py_Pellix_availableImage": ("handle",),
    "Py_Pellix_writeSensorReg": ("handle", "regAddr", "val"),
    "Py_Pellix_getSensorCfg": ("handle",),
    "Py_Pellix_readSensorReg": ("handle", "regAddr"),
    **{name: params for width in REG_WIDTHS for name, params in (
        ("Py_Pellix_writeReg_" + width, ("handle", "shipAddr", "regAddr", "val")),
        ("Py_Pellix_readReg_" + width, ("handle", "shipAddr", "regAddr")))},
    "Py_Pellix_enableForceRead": ("handle",),
    "Py_Pellix_disableForceRead": ("handle",),
    "Py_Pellix_setboardConfig": ("handle", "command", "value", "index", "buffsize", "datas"),
    "Py_Pellix_getboardConfig": ("handle", "command", "value", "index", "buffsize"),
    "Py_Pellix_readUserData": ("handle", "u16Addr", "u8Len"),
    "Py_Pellix_writeUserData": ("handle", "address", "length", "datas"),
    "Py_Pellix_softTrigger": ("handle",),
    "Py_Pellix_getSingleFrame": ("handle", "time_out"),
    "Py_Pellix_setMode": ("handle", "mode"),
    "Py_Pellix_isFrameReady": ("handle",),
    "Py_Pellix_registerCtrls": ("handle", "controls", "controls_length"),
    "Py_Pellix_setCtrl": ("handle", "func_name", "val"),
    "Py_Pellix_trustCtrlScripts": ("handle", "trusted"),
}
HANDLE_FUNCTIONS = [name for name, params in PARAMETERS.items() if params[0] == "handle"]

# Arguments after the handle that every function accepts, so that only the handle can fail.
VALID_REST = {
    "Py_Pellix_setCamCfg": (make_cfg(),),
    "Py_Pellix_writeSensorReg": (0, 0),
    "Py_Pellix_readSensorReg": (0,),
    **{"Py_Pellix_writeReg_" + w: (0x20, 0, 0) for w in REG_WIDTHS},
    **{"Py_Pellix_readReg_" + w: (0x20, 0) for w in REG_WIDTHS},
    "Py_Pellix_setboardConfig": (0xF7, 0, 0, 0, None),
    "Py_Pellix_getboardConfig": (0xF7, 0, 0, 0),
    "Py_Pellix_readUserData": (0, 0),
    "Py_Pellix_writeUserData": (0, 0, None),
    "Py_Pellix_getSingleFrame": (0,),
    "Py_Pellix_setMode": (PellixSDK.CONTINUOUS_MODE,),
    "Py_Pellix_registerCtrls": (None, 0),
    "Py_Pellix_setCtrl": ("gain", 0),
    "Py_Pellix_trustCtrlScripts": (False,),
}


def call_object(callable_, args, kwargs):
    call = ctypes.pythonapi.PyObject_Call
    call.restype = ctypes.py_object
    call.argtypes = (ctypes.py_object, ctypes.py_object, ctypes.py_object)
    return call(callable_, args, kwargs)


def function(name):
    return getattr(PellixSDK, name)


def raises(exception, message, call, *args, **kwargs):
    with pytest.raises(exception) as info:
        call(*args, **kwargs)
    assert str(info.value) == message
    return info


def test_parameter_names_and_defaults():
    for name, params in PARAMETERS.items():
        signature = inspect.signature(function(name))
        assert tuple(signature.parameters) == params, name
        defaults = {p.name: p.default for p in signature.parameters.values() if p.default is not p.empty}
        assert defaults == ({"time_out": 1500} if name == "Py_Pellix_getSingleFrame" else {}), name


def count_message(name, count, given):
    return "%s() takes exactly %d positional argument%s (%d given)" % (name, count, "" if count == 1 else "s",
                                                                       given)


def test_wrong_argument_counts():
    for name, params in PARAMETERS.items():
        if name == "Py_Pellix_getSingleFrame":
            continue
        raises(TypeError, count_message(name, len(params), 0), function(name))
        raises(TypeError, count_message(name, len(params), len(params) + 1), function(name),
               *[None] * (len(params) + 1))
        if len(params) > 1:
            raises(TypeError, count_message(name, len(params), 1), function(name), None)


def test_single_frame_time_out_is_the_only_optional_argument():
    # The count message says how many it takes exactly: the one required argument when it is missing, both
    # when there are too many.
    raises(TypeError, count_message("Py_Pellix_getSingleFrame", 1, 0), PellixSDK.Py_Pellix_getSingleFrame)
    raises(TypeError, count_message("Py_Pellix_getSingleFrame", 1, 0), PellixSDK.Py_Pellix_getSingleFrame,
           time_out=5)
    raises(TypeError, count_message("Py_Pellix_getSingleFrame", 2, 3), PellixSDK.Py_Pellix_getSingleFrame,
           None, 1, 2)


def test_keyword_errors():
    for name, params in PARAMETERS.items():
        nones = dict.fromkeys(params)
        raises(TypeError, "%s() got an unexpected keyword argument 'bogus'" % name, function(name), bogus=1,
               **nones)
        raises(TypeError, "%s() got multiple values for keyword argument '%s'" % (name, params[0]),
               function(name), None, **nones)
        # The interpreter refuses such a call itself; the C call interface hands it to the function.
        raises(TypeError, "%s() keywords must be strings" % name, call_object, function(name),
               (None,) * len(params), {1: 2})


def test_scan_takes_no_arguments():
    raises(TypeError, "Py_Pellix_scan() takes no arguments (1 given)", PellixSDK.Py_Pellix_scan, 1)
    raises(TypeError, "Py_Pellix_scan() takes no keyword arguments", PellixSDK.Py_Pellix_scan, x=1)


def test_keywords_in_any_order_equal_positions(boardless_handle):
    by_position = PellixSDK.Py_Pellix_readReg_8_8(boardless_handle, 0x46, 4)
    by_keyword = PellixSDK.Py_Pellix_readReg_8_8(regAddr=4, handle=boardless_handle, shipAddr=0x46)
    assert by_position == by_keyword == (PellixSDK.USB_CAMERA_USB_CREATE_ERROR, 0)


def foreign_capsule():
    new = ctypes.pythonapi.PyCapsule_New
    new.restype = ctypes.py_object
    new.argtypes = (ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p)
    return new(ctypes.c_void_p(1), b"SomethingElse", None)


def closed_handle():
    _, handle, _ = PellixSDK.Py_Pellix_open(make_cfg(), 200)
    assert PellixSDK.Py_Pellix_close(handle) == PellixSDK.USB_CAMERA_NO_ERROR
    return handle


INVALID = "PyCapsule_GetPointer called with invalid PyCapsule object"
WRONG_NAME = "PyCapsule_GetPointer called with incorrect name"


@pytest.mark.parametrize("make_handle, message", [
    (lambda: None, INVALID), (lambda: 5, INVALID), (lambda: "AnyNameUWant", INVALID),
    (foreign_capsule, WRONG_NAME), (closed_handle, WRONG_NAME),
], ids=["None", "int", "str", "foreign-capsule", "closed-capsule"])
def test_every_function_refuses_what_is_no_open_handle(make_handle, message):
    handle = make_handle()
    for name in HANDLE_FUNCTIONS:
        raises(ValueError, message, function(name), handle, *VALID_REST.get(name, ()))


def test_closing_twice_raises_instead_of_freeing_twice():
    _, handle, _ = PellixSDK.Py_Pellix_open(make_cfg(), 200)
    assert PellixSDK.Py_Pellix_close(handle) == 0
    raises(ValueError, WRONG_NAME, PellixSDK.Py_Pellix_close, handle)


TOO_LARGE = "value too large to convert to %s"
NEGATIVE = "can't convert negative value to %s"

# (configuration key, driver type, largest value)
CFG_KEYS = [
    ("u32CameraType", "Uint32", 2**32 - 1), ("u32Width", "Uint32", 2**32 - 1),
    ("u32Height", "Uint32", 2**32 - 1), ("usbType", "Uint8", 255), ("u8PixelBytes", "Uint8", 255),
    ("u16Vid", "Uint16", 65535), ("u32Size", "Uint32", 2**32 - 1), ("u32I2cAddr", "Uint32", 2**32 - 1),
    ("u8PixelBits", "Uint8", 255), ("emI2cMode", "i2c_mode", 2**32 - 1),
    ("emImageFmtMode", "format_mode", 2**32 - 1), ("u32TransLvl", "Uint32", 2**32 - 1),
]
INPUT_ORDER = [key for key, _, _ in CFG_KEYS]


@pytest.mark.parametrize("key, ctype, largest", CFG_KEYS)
def test_configuration_values_are_range_checked(boardless_handle, key, ctype, largest):
    raises(OverflowError, TOO_LARGE % ctype, PellixSDK.Py_Pellix_setCamCfg, boardless_handle,
           make_cfg(**{key: largest + 1}))
    if ctype.startswith("Uint"):
        raises(OverflowError, NEGATIVE % ctype, PellixSDK.Py_Pellix_setCamCfg, boardless_handle,
               make_cfg(**{key: -1}))
    raises(TypeError, "an integer is required", PellixSDK.Py_Pellix_setCamCfg, boardless_handle,
           make_cfg(**{key: object()}))
    status, handle, out = PellixSDK.Py_Pellix_open(make_cfg(**{key: largest}), 200)
    PellixSDK.Py_Pellix_close(handle)
    assert status == PellixSDK.USB_CAMERA_USB_CREATE_ERROR and out[key] == largest


@pytest.mark.parametrize("value, stored", [
    (-1, 2**32 - 1), (-(2**30 - 1), 2**32 - (2**30 - 1)), (7, 7), (True, 1), (6.9, 6),
])
def test_enumerations_take_any_32_bit_pattern(value, stored):
    for key in ("emI2cMode", "emImageFmtMode"):
        _, handle, out = PellixSDK.Py_Pellix_open(make_cfg(**{key: value}), 200)
        PellixSDK.Py_Pellix_close(handle)
        assert out[key] == stored


def test_enumerations_refuse_large_negative_values():
    raises(OverflowError, TOO_LARGE % "format_mode", PellixSDK.Py_Pellix_autoopen,
           make_cfg(emImageFmtMode=-(2**30)))
    raises(OverflowError, TOO_LARGE % "i2c_mode", PellixSDK.Py_Pellix_autoopen, make_cfg(emI2cMode=-(2**30)))


def test_beyond_64_bits_the_interpreter_refuses():
    with pytest.raises(OverflowError):
        PellixSDK.Py_Pellix_autoopen(make_cfg(u32Width=2**64))


class HugeInt:
    def __int__(self):
        return 2**70


@pytest.mark.parametrize("value", [2**64, -2**64, 2**200, HugeInt()])
def test_beyond_64_bits_int_and_modes_keep_their_own_text(boardless_handle, value):
    raises(OverflowError, TOO_LARGE % "int", PellixSDK.Py_Pellix_readReg_8_8, boardless_handle, value, 0)
    raises(OverflowError, TOO_LARGE % "int", PellixSDK.Py_Pellix_readUserData, boardless_handle, value, 1)
    raises(OverflowError, TOO_LARGE % "int", PellixSDK.Py_Pellix_getSingleFrame, boardless_handle, value)
    for key, ctype in (("emI2cMode", "i2c_mode"), ("emImageFmtMode", "format_mode")):
        raises(OverflowError, TOO_LARGE % ctype, PellixSDK.Py_Pellix_setCamCfg, boardless_handle,
               make_cfg(**{key: value}))


def test_floats_are_truncated_and_bad_int_results_refused():
    class BadInt:
        def __int__(self):
            return "640"
    _, handle, out = PellixSDK.Py_Pellix_open(make_cfg(u32Width=640.7), 200)
    PellixSDK.Py_Pellix_close(handle)
    assert out["u32Width"] == 640 and type(out["u32Width"]) is int
    with pytest.raises(TypeError):
        PellixSDK.Py_Pellix_autoopen(make_cfg(u32Width=BadInt()))


class RecordingCfg:
    """A mapping that is no dict: indexed through the general item access, recording the keys read."""

    def __init__(self, cfg):
        self.cfg = cfg
        self.read = []

    def __getitem__(self, key):
        self.read.append(key)
        return self.cfg[key]


def test_configuration_is_read_in_input_order_and_stops_at_the_first_failure():
    full = RecordingCfg(make_cfg())
    PellixSDK.Py_Pellix_close(PellixSDK.Py_Pellix_open(full, 200)[1])
    assert full.read == INPUT_ORDER

    cfg = make_cfg()
    del cfg["u32Size"]
    partial = RecordingCfg(cfg)
    with pytest.raises(KeyError) as info:
        PellixSDK.Py_Pellix_autoopen(partial)
    assert info.value.args == ("u32Size",)
    assert partial.read == INPUT_ORDER[:7]

    bad_then_missing = make_cfg(u8PixelBytes=256)
    del bad_then_missing["u32TransLvl"]
    raises(OverflowError, TOO_LARGE % "Uint8", PellixSDK.Py_Pellix_autoopen, bad_then_missing)


def test_missing_key_of_a_plain_dict_raises_key_error_with_the_key():
    for key in INPUT_ORDER:
        cfg = make_cfg()
        del cfg[key]
        with pytest.raises(KeyError) as info:
            PellixSDK.Py_Pellix_autoopen(cfg)
        assert info.value.args == (key,)


def test_extra_keys_are_ignored():
    status, handle, out = PellixSDK.Py_Pellix_open(make_cfg(extra=1), 200)
    PellixSDK.Py_Pellix_close(handle)
    assert "extra" not in out and status == PellixSDK.USB_CAMERA_USB_CREATE_ERROR


# (function, arguments after the handle with one bad value, exception, message)
INT_RANGE = 2**31
NUMERIC_CASES = [
    ("Py_Pellix_readSensorReg", (INT_RANGE,), OverflowError, TOO_LARGE % "int"),
    ("Py_Pellix_readSensorReg", (-INT_RANGE - 1,), OverflowError, TOO_LARGE % "int"),
    ("Py_Pellix_writeSensorReg", (-1, 0), OverflowError, NEGATIVE % "unsigned int"),
    ("Py_Pellix_writeSensorReg", (0, 2**32), OverflowError, TOO_LARGE % "unsigned int"),
    ("Py_Pellix_writeReg_16_16", (0x20, 0x1234, 2**32 - 1), OverflowError, TOO_LARGE % "int"),
    ("Py_Pellix_writeReg_16_32", (0x20, 0x1234, -1), OverflowError, NEGATIVE % "unsigned int"),
    ("Py_Pellix_writeReg_16_32", (0x20, 0x1234, 2**32), OverflowError, TOO_LARGE % "unsigned int"),
    ("Py_Pellix_readReg_8_8", (INT_RANGE, 0), OverflowError, TOO_LARGE % "int"),
    ("Py_Pellix_readReg_8_8", (0, "x"), TypeError, "an integer is required"),
    ("Py_Pellix_writeReg_8_8", (INT_RANGE, "x", 0), OverflowError, TOO_LARGE % "int"),
    ("Py_Pellix_getSingleFrame", (INT_RANGE,), OverflowError, TOO_LARGE % "int"),
    ("Py_Pellix_setMode", (-INT_RANGE - 1,), OverflowError, TOO_LARGE % "int"),
    ("Py_Pellix_readUserData", (0, -1), OverflowError, NEGATIVE % "size_t"),
    ("Py_Pellix_readUserData", (INT_RANGE, 1), OverflowError, TOO_LARGE % "int"),
    ("Py_Pellix_getboardConfig", (0, 0, 0, -1), OverflowError, NEGATIVE % "size_t"),
    ("Py_Pellix_getboardConfig", (0, INT_RANGE, 0, 1), OverflowError, TOO_LARGE % "int"),
    ("Py_Pellix_writeUserData", (0, 3, [1, 256, 3]), OverflowError, TOO_LARGE % "Uint8"),
    ("Py_Pellix_writeUserData", (0, 3, [1, -1, 3]), OverflowError, NEGATIVE % "Uint8"),
    ("Py_Pellix_writeUserData", (0, 3, [1, "x", 3]), TypeError, "an integer is required"),
    ("Py_Pellix_writeUserData", (INT_RANGE, 0, None), OverflowError, TOO_LARGE % "int"),
    ("Py_Pellix_setboardConfig", (0, 0, 0, 1, [256]), OverflowError, TOO_LARGE % "Uint8"),
    ("Py_Pellix_setboardConfig", (0, 0, INT_RANGE, 0, None), OverflowError, TOO_LARGE % "int"),
    ("Py_Pellix_registerCtrls", (None, INT_RANGE), OverflowError, TOO_LARGE % "int"),
    ("Py_Pellix_setCtrl", (b"gain", 0), AttributeError, "'bytes' object has no attribute 'encode'"),
]


@pytest.mark.parametrize("name, rest, exception, message", NUMERIC_CASES)
def test_argument_conversions(boardless_handle, name, rest, exception, message):
    raises(exception, message, function(name), boardless_handle, *rest)


def test_open_index_is_converted_before_the_configuration():
    raises(OverflowError, TOO_LARGE % "int", PellixSDK.Py_Pellix_open, {}, INT_RANGE)
    with pytest.raises(KeyError):
        PellixSDK.Py_Pellix_open({}, 0)


def test_handle_is_resolved_before_the_arguments():
    raises(ValueError, INVALID, PellixSDK.Py_Pellix_setCamCfg, None, {})
    raises(ValueError, INVALID, PellixSDK.Py_Pellix_writeReg_8_8, None, INT_RANGE, 0, 0)
    raises(ValueError, INVALID, PellixSDK.Py_Pellix_getSingleFrame, None, INT_RANGE)
    raises(ValueError, INVALID, PellixSDK.Py_Pellix_setCtrl, None, b"gain", 0)


def test_data_buffers_are_built_before_the_handle_is_resolved():
    raises(OverflowError, NEGATIVE % "size_t", PellixSDK.Py_Pellix_readUserData, None, 0, -1)
    raises(OverflowError, NEGATIVE % "size_t", PellixSDK.Py_Pellix_getboardConfig, None, 0, 0, 0, -1)
    raises(OverflowError, TOO_LARGE % "Uint8", PellixSDK.Py_Pellix_writeUserData, None, 0, 1, [256])
    raises(OverflowError, TOO_LARGE % "Uint8", PellixSDK.Py_Pellix_setboardConfig, None, 0, 0, 0, 1, [256])


def test_control_value_beyond_64_bits_is_refused(boardless_handle):
    with pytest.raises(OverflowError):
        PellixSDK.Py_Pellix_setCtrl(boardless_handle, "gain", 2**63)
    with pytest.raises(TypeError):
        PellixSDK.Py_Pellix_setCtrl(boardless_handle, "gain", "x")
