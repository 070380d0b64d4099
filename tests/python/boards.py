"""Virtual boards for the module tests: the C interface of the virtual-board library through ctypes.

The library is loaded with CDLL, which releases the interpreter lock around every call: the emulated bus
answers libusb on a thread of its own while the module's functions run."""
import ctypes
import os

u8, u16, u32, u64, i32, i64 = (ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_uint64,
                               ctypes.c_int32, ctypes.c_int64)


class BoardConfig(ctypes.Structure):
    _fields_ = [
        ("vid", u16), ("pid", u16), ("bcd_device", u16), ("speed_mbps", u32), ("fw_major", u8),
        ("fw_minor", u8), ("has_cpld", u8), ("cpld_version", u8), ("cpld_year", u8), ("cpld_month", u8),
        ("cpld_day", u8), ("sensor_count", u8), ("sensors", u8 * 8), ("serial", ctypes.c_char * 17),
        ("width", u32), ("height", u32), ("pixel_bytes", u8), ("format", u32), ("stream", u8),
        ("link_bytes_per_second", u64), ("jpeg_bytes", u32), ("jpeg_lead_bytes", u32), ("stats_every", u32),
        ("stats_bytes", u32),
    ]


class ControlRecord(ctypes.Structure):
    _fields_ = [
        ("bm_request_type", u8), ("b_request", u8), ("w_value", u16), ("w_index", u16), ("w_length", u16),
        ("data_length", u32), ("time_ns", i64), ("result", i32),
    ]


FAULT_STALL, FAULT_TIMEOUT, FAULT_SHORT = 1, 2, 3
W16_16 = 3

_vp, _cfgp = ctypes.c_void_p, ctypes.POINTER(BoardConfig)
_SIGNATURES = {
    "vb_board_config_init": (ctypes.c_int, (_cfgp, ctypes.c_char_p)),
    "vb_bus_new": (_vp, ()),
    "vb_bus_free": (None, (_vp,)),
    "vb_bus_attach": (_vp, (_vp, _cfgp)),
    "vb_board_log_count": (ctypes.c_size_t, (_vp,)),
    "vb_board_log_get": (ctypes.c_int, (_vp, ctypes.c_size_t, ctypes.POINTER(ControlRecord),
                                        ctypes.POINTER(u8), ctypes.c_size_t)),
    "vb_board_log_clear": (None, (_vp,)),
    "vb_board_set_request_fault": (None, (_vp, u8, ctypes.c_int, ctypes.c_int, u16)),
    "vb_board_set_bulk_silent": (None, (_vp, ctypes.c_int)),
    "vb_board_user_area": (ctypes.c_int, (_vp, ctypes.POINTER(u8), ctypes.c_size_t)),
    "vb_board_set_user_area": (ctypes.c_int, (_vp, ctypes.c_size_t, ctypes.POINTER(u8), ctypes.c_size_t)),
    "vb_board_sensor_register": (u32, (_vp, u8, ctypes.c_int, u16)),
    "vb_board_set_sensor_register": (ctypes.c_int, (_vp, u8, ctypes.c_int, u16, u32)),
    "vb_board_cpld_register": (u8, (_vp, u8)),
    "vb_board_streaming": (ctypes.c_int, (_vp,)),
    "vb_board_next_frame_number": (u32, (_vp,)),
    "vb_frame_byte": (u8, (_cfgp, u32, u32)),
    "vb_frame_bytes": (u32, (_cfgp,)),
}


def _load():
    lib = ctypes.CDLL(os.path.join(os.environ.get("PELLIX_BUILD_DIR", "build"), "libpellix_vboard.so"))
    for name, (restype, argtypes) in _SIGNATURES.items():
        function = getattr(lib, name)
        function.restype, function.argtypes = restype, argtypes
    return lib


vb = _load()


class Request:
    """One control request as the board saw it."""

    def __init__(self, record, data):
        self.request_type = record.bm_request_type
        self.request = record.b_request
        self.value = record.w_value
        self.index = record.w_index
        self.length = record.w_length
        self.data = data

    def __repr__(self):
        return "Request(0x%02X, 0x%02X, 0x%04X, 0x%04X, %d, %r)" % (
            self.request_type, self.request, self.value, self.index, self.length, self.data)


class Board:
    def __init__(self, pointer, config):
        self.pointer = pointer
        self.config = config

    def requests(self):
        out = []
        for i in range(vb.vb_board_log_count(self.pointer)):
            record = ControlRecord()
            data = (u8 * 65536)()
            vb.vb_board_log_get(self.pointer, i, ctypes.byref(record), data, len(data))
            out.append(Request(record, bytes(data[:record.data_length])))
        return out

    def vendor_requests(self, code):
        return [r for r in self.requests() if r.request == code]

    def clear_log(self):
        vb.vb_board_log_clear(self.pointer)

    def set_request_fault(self, code, fault, count=-1, short_length=0):
        vb.vb_board_set_request_fault(self.pointer, code, fault, count, short_length)

    def user_area(self):
        area = (u8 * 1024)()
        vb.vb_board_user_area(self.pointer, area, len(area))
        return bytes(area)

    def set_user_area(self, offset, data):
        vb.vb_board_set_user_area(self.pointer, offset, (u8 * len(data))(*data), len(data))

    def sensor_register(self, address, width, reg):
        return vb.vb_board_sensor_register(self.pointer, address, width, reg)

    def set_sensor_register(self, address, width, reg, value):
        vb.vb_board_set_sensor_register(self.pointer, address, width, reg, value)

    def cpld_register(self, reg):
        return vb.vb_board_cpld_register(self.pointer, reg)

    def streaming(self):
        return bool(vb.vb_board_streaming(self.pointer))

    def next_frame_number(self):
        return vb.vb_board_next_frame_number(self.pointer)

    def frame_bytes(self):
        return vb.vb_frame_bytes(ctypes.byref(self.config))

    def frame_byte(self, frame, offset):
        return vb.vb_frame_byte(ctypes.byref(self.config), frame, offset)


class Bus:
    """An emulated USB bus; free it only after every camera on it is closed."""

    def __init__(self):
        self.pointer = vb.vb_bus_new()
        if not self.pointer:
            raise RuntimeError("no emulated bus: run the tests under umockdev-wrapper")
        self.boards = []

    def attach(self, spec="usb2", **fields):
        """Attaches a board of a kind ("usb2", "usb3,format=yuv" ...) with fields of BoardConfig set."""
        config = BoardConfig()
        if vb.vb_board_config_init(ctypes.byref(config), spec.encode()) != 0:
            raise ValueError("unknown board spec " + spec)
        for name, value in fields.items():
            setattr(config, name, value)
        pointer = vb.vb_bus_attach(self.pointer, ctypes.byref(config))
        if not pointer:
            raise ValueError("board refused: " + spec)
        board = Board(pointer, config)
        self.boards.append(board)
        return board

    def free(self):
        vb.vb_bus_free(self.pointer)
        self.pointer = None
