"""The module PellixSDK and the handle-API functions the layer reaches beside it.

The module's surface is fixed; the few handle-API functions it does not offer (statistics, status names,
the log receiver, the checked register read, the control scripts' budget and outcome) are called with ctypes
on the module's own shared library, with the camera pointer taken out of the module's handle capsule. The
library's tables of the boards it knows and of the CPLD's registers are read from the same library, so that
the layer repeats none of them."""
import ctypes

import PellixSDK as sdk

# The mirrors of the C records, which the layer takes from here beside the functions.
from ._records import (ControlRecord, CpldMapRecord, DeviceDescriptor, FrameTimeRecord,  # noqa: F401
                       ProductRecord, PyBuffer, SharedFrameRecord, StatisticsRecord, UsbId)

_CAPSULE_NAME = b"AnyNameUWant"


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


def products():
    """The boards the library knows with what the driver tells from each (ProductRecord copies), in the
    table's order."""
    count = ctypes.c_uint32.in_dll(lib, "pellix_products_num").value
    table = (ProductRecord * count).in_dll(lib, "pellix_products")
    return [ProductRecord.from_buffer_copy(entry) for entry in table]


# Product ids of the library's table whose controller is a USB 3 one (every other board is a USB 2 board), and
# those of them that send the marker stream as the USB 2 boards do.
USB3_PRODUCTS = frozenset(product.idProduct for product in products() if product.u8DeviceType == 3)
MARKER_USB3_PRODUCTS = frozenset(product.idProduct for product in products() if product.u8MarkerOnUsb3)

# The board's CPLD: its I2C address, its version register and the registers of its build date (year - 2000,
# month, day).
_cpld = CpldMapRecord.from_buffer_copy(CpldMapRecord.in_dll(lib, "pellix_cpld"))
CPLD_ADDR = _cpld.u8Addr
CPLD_VERSION_REG = _cpld.u8VersionReg
CPLD_DATE_REGS = (_cpld.u8YearReg, _cpld.u8MonthReg, _cpld.u8DayReg)


_get_buffer = ctypes.pythonapi.PyObject_GetBuffer
_get_buffer.restype = ctypes.c_int
_get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(PyBuffer), ctypes.c_int]
_release_buffer = ctypes.pythonapi.PyBuffer_Release
_release_buffer.restype = None
_release_buffer.argtypes = [ctypes.POINTER(PyBuffer)]


def address_of(view):
    """Address of the first byte that a buffer object shows."""
    info = PyBuffer()
    if _get_buffer(view, ctypes.byref(info), 0) != 0:
        raise BufferError("no buffer")
    try:
        return info.buf
    finally:
        _release_buffer(ctypes.byref(info))
