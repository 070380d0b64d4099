"""Where the attached boards sit on the USB bus, read through libusb without opening them: bus position,
negotiated speed, USB version, the device node. Boards come in the library's discovery order (libusb's
list filtered by the library's id table), so entry i is the board of index i."""
import ctypes
from collections import namedtuple

from . import _native
from .boards import _usb

UsbBoard = namedtuple("UsbBoard", "index vid pid bus address speed_mbps usb_version node")

# libusb_speed codes to megabits per second.
_SPEEDS = {1: 1.5, 2: 12, 3: 480, 4: 5000, 5: 10000, 6: 20000}
# Product ids whose controller is a USB 3 one; every other board of the table is a USB 2 board.
USB3_PRODUCTS = _native.USB3_PRODUCTS


def boards():
    """The attached boards of the library's id table, in discovery order."""
    table = _native.usb_ids()
    usb = _usb()
    for name in ("libusb_get_bus_number", "libusb_get_device_address"):
        getattr(usb, name).argtypes = (ctypes.c_void_p,)
    if usb.libusb_init(None) != 0:
        return []
    found = []
    devices = ctypes.POINTER(ctypes.c_void_p)()
    count = usb.libusb_get_device_list(None, ctypes.byref(devices))
    try:
        for i in range(max(count, 0)):
            desc = _native.DeviceDescriptor()
            if usb.libusb_get_device_descriptor(devices[i], ctypes.byref(desc)) != 0:
                continue
            if (desc.idVendor, desc.idProduct) not in table:
                continue
            bus, address = usb.libusb_get_bus_number(devices[i]), usb.libusb_get_device_address(devices[i])
            found.append(UsbBoard(len(found), desc.idVendor, desc.idProduct, bus, address,
                                  _SPEEDS.get(usb.libusb_get_device_speed(devices[i]), 0),
                                  "%d.%d" % (desc.bcdUSB >> 8, (desc.bcdUSB >> 4) & 0xF),
                                  "/dev/bus/usb/%03d/%03d" % (bus, address)))
    finally:
        if count > 0:
            usb.libusb_free_device_list(devices, 1)
        usb.libusb_exit(None)
    return found
