"""The attached boards: index, serial number, USB link and ids.

The library's scan gives each board's index and serial number only, and the handle API tells a board's link
only to a camera that has the board open (which a board in use elsewhere refuses). The ids and the link speed
are therefore read with libusb from each board's device descriptor, which needs no opening."""
import ctypes
import dataclasses

from . import _native
from .config import UsbType
from .errors import PellixError
from ._native import sdk


# libusb's speed codes: low, full, high, super, super plus.
_USB_TYPE_OF_SPEED = {1: UsbType.USB_1, 2: UsbType.USB_1, 3: UsbType.USB_2, 4: UsbType.USB_3, 5: UsbType.USB_3_2}

_libusb = None


def _usb():
    global _libusb
    if _libusb is None:
        usb = ctypes.CDLL("libusb-1.0.so.0")
        usb.libusb_init.argtypes = [ctypes.c_void_p]
        usb.libusb_exit.argtypes = [ctypes.c_void_p]
        usb.libusb_get_device_list.restype = ctypes.c_ssize_t
        usb.libusb_get_device_list.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p))]
        usb.libusb_free_device_list.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_int]
        usb.libusb_get_device_descriptor.argtypes = [ctypes.c_void_p, ctypes.POINTER(_native.DeviceDescriptor)]
        usb.libusb_get_device_speed.argtypes = [ctypes.c_void_p]
        _libusb = usb
    return _libusb


@dataclasses.dataclass(frozen=True)
class BoardInfo:
    """One attached board. `index` is what Camera(index=...) opens; `usb_type` is the link the board runs on
    (a UsbType, or 0 if unknown)."""

    index: int
    serial: str
    usb_type: int
    vid: int
    pid: int


def _matching_devices():
    """(vid, pid, usb type) of each attached board the library accepts, in the driver's order."""
    usb = _usb()
    accepted = _native.usb_ids()
    if usb.libusb_init(None) != 0:
        return []
    try:
        devices = ctypes.POINTER(ctypes.c_void_p)()
        count = usb.libusb_get_device_list(None, ctypes.byref(devices))
        if count < 0:
            return []
        found = []
        try:
            for i in range(count):
                descriptor = _native.DeviceDescriptor()
                if usb.libusb_get_device_descriptor(devices[i], ctypes.byref(descriptor)) != 0:
                    continue
                ids = (descriptor.idVendor, descriptor.idProduct)
                if ids in accepted:
                    speed = usb.libusb_get_device_speed(devices[i])
                    found.append(ids + (_USB_TYPE_OF_SPEED.get(speed, 0),))
        finally:
            usb.libusb_free_device_list(devices, 1)
        return found
    finally:
        usb.libusb_exit(None)


def decode_serial(raw):
    """The serial number as text: the bytes before the first NUL, undecodable bytes escaped."""
    return bytes(raw).split(b"\0", 1)[0].decode("ascii", "backslashreplace")


def list_boards():
    """Every attached board the library accepts, as BoardInfo, in index order."""
    count, indices, serials = sdk.Py_Pellix_scan()
    if count > 0xFF00:
        raise PellixError(count, "the boards could not be listed")
    devices = _matching_devices()
    boards = []
    for position, (index, serial) in enumerate(zip(indices, serials)):
        vid, pid, usb_type = devices[position] if position < len(devices) else (0, 0, 0)
        boards.append(BoardInfo(index, decode_serial(serial), usb_type, vid, pid))
    return boards
