"""The ctypes mirrors of every C record the layer hands to or reads from C: the library's records, libusb's
device descriptor and the interpreter's buffer view.

Declarations only (nothing is loaded here); `_native` re-exports them beside the functions that take them.
MIRRORS names the C type of each mirror; tests/python/test_record_layouts.py compares every one of them with
the compiler's layout of that type, so a record changed on one side fails a test instead of reading garbage."""
import ctypes


class CfgRecord(ctypes.Structure):
    """Mirror of PellixCfg."""

    _fields_ = [("u32CameraType", ctypes.c_uint32), ("u16Vid", ctypes.c_uint16), ("u32Width", ctypes.c_uint32),
                ("u32Height", ctypes.c_uint32), ("u8PixelBytes", ctypes.c_uint8), ("u8PixelBits", ctypes.c_uint8),
                ("u32I2cAddr", ctypes.c_uint32), ("u32Size", ctypes.c_uint32), ("usbType", ctypes.c_uint8),
                ("emI2cMode", ctypes.c_int), ("emImageFmtMode", ctypes.c_int), ("u32TransLvl", ctypes.c_uint32)]


class OutDataRecord(ctypes.Structure):
    """Mirror of PellixOutData."""

    _fields_ = [("stImagePara", CfgRecord), ("u64Time", ctypes.c_uint64), ("pu8ImageData", ctypes.c_void_p)]


class SharedFrameRecord(ctypes.Structure):
    """Mirror of PellixSharedFrame (a frame's record, its buffer's size and its reference)."""

    _fields_ = [("stFrame", OutDataRecord), ("u32BufferSize", ctypes.c_uint32), ("ref", ctypes.c_void_p)]


class StatisticsRecord(ctypes.Structure):
    """Mirror of PellixStatistics."""

    _fields_ = [(name, ctypes.c_uint64) for name in (
        "u64Delivered", "u64DeliveredBytes", "u64Lost", "u64FifoFull", "u64LengthErrors", "u64Timeouts")]


class FrameTimeRecord(ctypes.Structure):
    """Mirror of PellixFrameTime."""

    _fields_ = [("f64Monotonic", ctypes.c_double), ("f64Realtime", ctypes.c_double),
                ("f64Uncertainty", ctypes.c_double), ("f64DriftPpm", ctypes.c_double),
                ("u32Source", ctypes.c_uint32)]


class ControlRecord(ctypes.Structure):
    """Mirror of Control, the record of one scripted control."""

    _fields_ = [("min", ctypes.c_int64), ("max", ctypes.c_int64), ("step", ctypes.c_int32),
                ("def", ctypes.c_int64), ("flags", ctypes.c_uint32), ("name", ctypes.c_char * 128),
                ("func", ctypes.c_char * 128), ("code", ctypes.c_char_p)]


class UsbId(ctypes.Structure):
    """Mirror of USB_ID_T."""

    _fields_ = [("idVendor", ctypes.c_uint16), ("idProduct", ctypes.c_uint16)]


class ProductRecord(ctypes.Structure):
    """Mirror of PellixProduct."""

    _fields_ = [("idVendor", ctypes.c_uint16), ("idProduct", ctypes.c_uint16), ("u8DeviceType", ctypes.c_uint8),
                ("u8MarkerOnUsb3", ctypes.c_uint8)]


class CpldMapRecord(ctypes.Structure):
    """Mirror of PellixCpldMap."""

    _fields_ = [(name, ctypes.c_uint8) for name in (
        "u8Addr", "u8VersionReg", "u8YearReg", "u8MonthReg", "u8DayReg")]


class DeviceDescriptor(ctypes.Structure):
    """Mirror of libusb's libusb_device_descriptor."""

    _fields_ = [("bLength", ctypes.c_uint8), ("bDescriptorType", ctypes.c_uint8), ("bcdUSB", ctypes.c_uint16),
                ("bDeviceClass", ctypes.c_uint8), ("bDeviceSubClass", ctypes.c_uint8),
                ("bDeviceProtocol", ctypes.c_uint8), ("bMaxPacketSize0", ctypes.c_uint8),
                ("idVendor", ctypes.c_uint16), ("idProduct", ctypes.c_uint16), ("bcdDevice", ctypes.c_uint16),
                ("iManufacturer", ctypes.c_uint8), ("iProduct", ctypes.c_uint8),
                ("iSerialNumber", ctypes.c_uint8), ("bNumConfigurations", ctypes.c_uint8)]


class PyBuffer(ctypes.Structure):
    """Mirror of the interpreter's Py_buffer."""

    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.py_object), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", ctypes.c_void_p), ("strides", ctypes.c_void_p),
                ("suboffsets", ctypes.c_void_p), ("internal", ctypes.c_void_p)]


# The C type each mirror stands for.
MIRRORS = {
    "PellixCfg": CfgRecord,
    "PellixOutData": OutDataRecord,
    "PellixSharedFrame": SharedFrameRecord,
    "PellixStatistics": StatisticsRecord,
    "PellixFrameTime": FrameTimeRecord,
    "Control": ControlRecord,
    "USB_ID_T": UsbId,
    "PellixProduct": ProductRecord,
    "PellixCpldMap": CpldMapRecord,
    "libusb_device_descriptor": DeviceDescriptor,
    "Py_buffer": PyBuffer,
}
