"""The module PellixSDK and the handle-API functions the layer reaches beside it.

The module's surface is fixed; the few handle-API functions it does not offer (statistics, status names,
the log receiver, the checked register read, the control scripts' budget and outcome) are called with ctypes on the module's own shared library,
with the camera pointer taken out of the module's handle capsule."""
import ctypes

import PellixSDK as sdk

_CAPSULE_NAME = b"AnyNameUWant"


class StatisticsRecord(ctypes.Structure):
    """Mirror of PellixStatistics."""

    _fields_ = [(name, ctypes.c_uint64) for name in (
        "u64Delivered", "u64DeliveredBytes", "u64Lost", "u64FifoFull", "u64LengthErrors", "u64Timeouts")]


class ControlRecord(ctypes.Structure):
    """Mirror of Control, the record of one scripted control."""

    _fields_ = [("min", ctypes.c_int64), ("max", ctypes.c_int64), ("step", ctypes.c_int32),
                ("def", ctypes.c_int64), ("flags", ctypes.c_uint32), ("name", ctypes.c_char * 128),
                ("func", ctypes.c_char * 128), ("code", ctypes.c_char_p)]


class UsbId(ctypes.Structure):
    """Mirror of USB_ID_T."""

    _fields_ = [("idVendor", ctypes.c_uint16), ("idProduct", ctypes.c_uint16)]


LOG_HANDLER = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p)
LOG_LENGTH_ERROR = 1
LOG_CONTROL_SCRIPT = 2

lib = ctypes.CDLL(sdk.__file__)
lib.Pellix_statusName.restype = ctypes.c_char_p
lib.Pellix_statusName.argtypes = [ctypes.c_uint32]
lib.Pellix_getStatistics.restype = ctypes.c_uint32
lib.Pellix_getStatistics.argtypes = [ctypes.c_void_p, ctypes.POINTER(StatisticsRecord)]
lib.Pellix_setLogHandler.restype = None
lib.Pellix_setLogHandler.argtypes = [LOG_HANDLER, ctypes.c_void_p]
lib.Pellix_retainFrame.restype = ctypes.c_void_p
lib.Pellix_retainFrame.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
lib.Pellix_releaseFrame.restype = None
lib.Pellix_releaseFrame.argtypes = [ctypes.c_void_p]
lib.Pellix_readRegChecked.restype = ctypes.c_uint32
lib.Pellix_readRegChecked.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32,
                                      ctypes.POINTER(ctypes.c_uint32)]

lib.Pellix_setCtrlBudget.restype = None
lib.Pellix_setCtrlBudget.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
lib.Pellix_getCtrlOutcome.restype = ctypes.c_int32
lib.Pellix_getCtrlOutcome.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int32)]
# How the latest control call ended (Pellix_getCtrlOutcome).
CTRL_DONE, CTRL_SCRIPT_ERROR, CTRL_OVER_BUDGET, CTRL_INTERRUPTED, CTRL_NO_FUNCTION = range(5)

_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def camera_pointer(handle):
    """The handle-API camera pointer inside a capsule from Py_Pellix_open."""
    return _capsule_pointer(handle, _CAPSULE_NAME)


def usb_ids():
    """The (vendor id, product id) pairs of the boards the library accepts."""
    count = ctypes.c_uint32.in_dll(lib, "pellix_usb_ids_num").value
    table = (UsbId * count).in_dll(lib, "pellix_usb_ids")
    return {(entry.idVendor, entry.idProduct) for entry in table}


class _PyBuffer(ctypes.Structure):
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.py_object), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", ctypes.c_void_p), ("strides", ctypes.c_void_p),
                ("suboffsets", ctypes.c_void_p), ("internal", ctypes.c_void_p)]


_get_buffer = ctypes.pythonapi.PyObject_GetBuffer
_get_buffer.restype = ctypes.c_int
_get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_PyBuffer), ctypes.c_int]
_release_buffer = ctypes.pythonapi.PyBuffer_Release
_release_buffer.restype = None
_release_buffer.argtypes = [ctypes.POINTER(_PyBuffer)]


def address_of(view):
    """Address of the first byte that a buffer object shows."""
    info = _PyBuffer()
    if _get_buffer(view, ctypes.byref(info), 0) != 0:
        raise BufferError("no buffer")
    try:
        return info.buf
    finally:
        _release_buffer(ctypes.byref(info))
