"""What the USB bus says about the attached camera boards, read through libusb without opening them:
ids, bus position, negotiated speed, the device node. Boards are listed in the order the library's
discovery uses (libusb's list, filtered by the library's id table), so entry i is the board of index i."""
import ctypes
import ctypes.util
from collections import namedtuple

import PellixSDK

UsbBoard = namedtuple("UsbBoard", "index vid pid bus address speed_mbps usb_version node")

# libusb_speed codes to megabits per second.
_SPEEDS = {1: 1.5, 2: 12, 3: 480, 4: 5000, 5: 10000, 6: 20000}
# Product ids whose controller is a USB 3 one; every other board of the table is a USB 2 board.
USB3_PRODUCTS = frozenset((0x0D51, 0x0D52))


class _DeviceDescriptor(ctypes.Structure):
    _fields_ = [("bLength", ctypes.c_uint8), ("bDescriptorType", ctypes.c_uint8), ("bcdUSB", ctypes.c_uint16),
                ("bDeviceClass", ctypes.c_uint8), ("bDeviceSubClass", ctypes.c_uint8),
                ("bDeviceProtocol", ctypes.c_uint8), ("bMaxPacketSize0", ctypes.c_uint8),
                ("idVendor", ctypes.c_uint16), ("idProduct", ctypes.c_uint16), ("bcdDevice", ctypes.c_uint16),
                ("iManufacturer", ctypes.c_uint8), ("iProduct", ctypes.c_uint8),
                ("iSerialNumber", ctypes.c_uint8), ("bNumConfigurations", ctypes.c_uint8)]


def id_table():
    """The (vendor, product) pairs the library accepts, read from the library itself."""
    lib = ctypes.CDLL(PellixSDK.__file__)
    count = ctypes.c_uint32.in_dll(lib, "pellix_usb_ids_num").value
    ids = (ctypes.c_uint16 * (2 * count)).in_dll(lib, "pellix_usb_ids")
    return [(ids[2 * i], ids[2 * i + 1]) for i in range(count)]


def _libusb():
    lib = ctypes.CDLL(ctypes.util.find_library("usb-1.0") or "libusb-1.0.so.0")
    lib.libusb_get_device_list.restype = ctypes.c_ssize_t
    lib.libusb_get_device_list.argtypes = (ctypes.c_void_p, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p)))
    lib.libusb_free_device_list.argtypes = (ctypes.POINTER(ctypes.c_void_p), ctypes.c_int)
    lib.libusb_get_device_descriptor.argtypes = (ctypes.c_void_p, ctypes.POINTER(_DeviceDescriptor))
    for name in ("libusb_get_bus_number", "libusb_get_device_address", "libusb_get_device_speed"):
        getattr(lib, name).argtypes = (ctypes.c_void_p,)
    return lib


def boards():
    """The attached boards of the library's id table, in discovery order."""
    table = set(id_table())
    lib = _libusb()
    if lib.libusb_init(None) != 0:
        return []
    found = []
    devices = ctypes.POINTER(ctypes.c_void_p)()
    count = lib.libusb_get_device_list(None, ctypes.byref(devices))
    try:
        for i in range(max(count, 0)):
            desc = _DeviceDescriptor()
            if lib.libusb_get_device_descriptor(devices[i], ctypes.byref(desc)) != 0:
                continue
            if (desc.idVendor, desc.idProduct) not in table:
                continue
            bus, address = lib.libusb_get_bus_number(devices[i]), lib.libusb_get_device_address(devices[i])
            found.append(UsbBoard(len(found), desc.idVendor, desc.idProduct, bus, address,
                                  _SPEEDS.get(lib.libusb_get_device_speed(devices[i]), 0),
                                  "%d.%d" % (desc.bcdUSB >> 8, (desc.bcdUSB >> 4) & 0xF),
                                  "/dev/bus/usb/%03d/%03d" % (bus, address)))
    finally:
        if count > 0:
            lib.libusb_free_device_list(devices, 1)
        lib.libusb_exit(None)
    return found
