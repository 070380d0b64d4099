"""The virtual board for Python: simulated camera boards on an emulated USB bus, through ctypes.

The process must run under umockdev-wrapper, and the bus must exist before the code under test starts
libusb (in PellixSDK: before scan or open). A pytest fixture, for example::

    import virtual_board as vb

    @pytest.fixture
    def boards():
        with vb.Bus("usb2", "usb3,width=1280,height=720") as bus:
            yield bus.boards

    def test_serial(boards):
        ...                                  # PellixSDK scans, opens, streams
        log = boards[0].request_log()        # every control request, oldest first
        assert log[-1].b_request == 0xF7

Only this process may use the boards: a subprocess started meanwhile inherits the emulated tree
(UMOCKDEV_DIR) and must not open them; start it with UMOCKDEV_DIR removed from its environment.

The library is found in $PELLIX_BUILD_DIR, else in build/ beside this folder, else by the loader's path.
It is loaded with ctypes.CDLL (its calls drop the interpreter lock).
"""

import ctypes
import os
from collections import namedtuple

_MAX_SENSORS = 8


class BoardConfig(ctypes.Structure):
    """Mirror of vb_board_config (compared with the header by tests/python/test_record_layouts.py)."""

    _fields_ = [
        ("vid", ctypes.c_uint16), ("pid", ctypes.c_uint16), ("bcd_device", ctypes.c_uint16),
        ("speed_mbps", ctypes.c_uint32),
        ("fw_major", ctypes.c_uint8), ("fw_minor", ctypes.c_uint8),
        ("has_cpld", ctypes.c_uint8), ("cpld_version", ctypes.c_uint8), ("cpld_year", ctypes.c_uint8),
        ("cpld_month", ctypes.c_uint8), ("cpld_day", ctypes.c_uint8),
        ("sensor_count", ctypes.c_uint8), ("sensors", ctypes.c_uint8 * _MAX_SENSORS),
        ("serial", ctypes.c_char * 17),
        ("width", ctypes.c_uint32), ("height", ctypes.c_uint32), ("pixel_bytes", ctypes.c_uint8),
        ("format", ctypes.c_uint32), ("stream", ctypes.c_uint8),
        ("link_bytes_per_second", ctypes.c_uint64),
        ("jpeg_bytes", ctypes.c_uint32), ("jpeg_lead_bytes", ctypes.c_uint32),
        ("stats_every", ctypes.c_uint32), ("stats_bytes", ctypes.c_uint32),
        ("clock_offset_ticks", ctypes.c_int64), ("clock_ppm", ctypes.c_double), ("shared_link", ctypes.c_uint8),
    ]

    @classmethod
    def parse(cls, text, **fields):
        """A configuration from a board description ("usb2", "usb3,width=320", ...), then field overrides."""
        cfg = cls()
        if _lib().vb_board_config_init(ctypes.byref(cfg), text.encode()) != 0:
            raise ValueError("bad board description: %r" % text)
        for name, value in fields.items():
            if name == "sensors":
                cfg.sensor_count = len(value)
                for i, address in enumerate(value):
                    cfg.sensors[i] = address
            elif name == "serial":
                cfg.serial = value.encode() if isinstance(value, str) else value
            else:
                setattr(cfg, name, value)
        return cfg

    def frame_bytes(self):
        return _lib().vb_frame_bytes(ctypes.byref(self))

    def frame_byte(self, number, offset):
        """Byte `offset` of image frame `number` as the board sends it for this configuration."""
        return _lib().vb_frame_byte(ctypes.byref(self), number, offset)

    def expected_frame(self, number):
        """The valid bytes of image frame `number` as the board sends them for this configuration."""
        size = self.frame_bytes()
        buf = ctypes.create_string_buffer(size)
        _lib().vb_expected_frame(ctypes.byref(self), number, buf, size)
        return buf.raw


class _ControlRecord(ctypes.Structure):
    """Mirror of vb_control_record (checked as BoardConfig is)."""

    _fields_ = [
        ("bm_request_type", ctypes.c_uint8), ("b_request", ctypes.c_uint8),
        ("w_value", ctypes.c_uint16), ("w_index", ctypes.c_uint16), ("w_length", ctypes.c_uint16),
        ("data_length", ctypes.c_uint32), ("time_ns", ctypes.c_int64), ("result", ctypes.c_int32),
    ]


ControlRecord = namedtuple(
    "ControlRecord", "bm_request_type b_request w_value w_index w_length data time_ns result")
SyncRecord = namedtuple("SyncRecord", "board_clock host_utc")

FAULT_NONE, FAULT_STALL, FAULT_TIMEOUT, FAULT_SHORT = range(4)
W8_8, W8_16, W16_8, W16_16, W16_32 = range(5)
FORMAT_RAW, FORMAT_RGB, FORMAT_YUV, FORMAT_JPG, FORMAT_MON, FORMAT_RAW_D, FORMAT_MON_D = range(7)
FORMAT_STATS = 8
I2C_OK, I2C_BIT_ERROR, I2C_NACK, I2C_TIMEOUT = 0, 6, 7, 10

_LIB = None

_P = ctypes.c_void_p
_SIGNATURES = {
    "vb_board_config_init": (ctypes.c_int, [ctypes.POINTER(BoardConfig), ctypes.c_char_p]),
    "vb_bus_new": (_P, []),
    "vb_bus_free": (None, [_P]),
    "vb_bus_attach": (_P, [_P, ctypes.POINTER(BoardConfig)]),
    "vb_bus_board_count": (ctypes.c_size_t, [_P]),
    "vb_board_unplug": (None, [_P]),
    "vb_board_bus_number": (ctypes.c_uint8, [_P]),
    "vb_board_device_address": (ctypes.c_uint8, [_P]),
    "vb_board_log_count": (ctypes.c_size_t, [_P]),
    "vb_board_log_get": (ctypes.c_int, [_P, ctypes.c_size_t, ctypes.POINTER(_ControlRecord),
                                        ctypes.c_char_p, ctypes.c_size_t]),
    "vb_board_log_clear": (None, [_P]),
    "vb_board_sync_count": (ctypes.c_size_t, [_P]),
    "vb_board_sync_get": (ctypes.c_int, [_P, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int64),
                                         ctypes.POINTER(ctypes.c_int64)]),
    "vb_board_clock": (ctypes.c_int64, [_P]),
    "vb_board_set_request_fault": (None, [_P, ctypes.c_uint8, ctypes.c_int, ctypes.c_int, ctypes.c_uint16]),
    "vb_board_set_i2c_status": (None, [_P, ctypes.c_uint8, ctypes.c_uint8]),
    "vb_board_inject_counter_gap": (None, [_P, ctypes.c_uint16]),
    "vb_board_inject_frame_length_error": (None, [_P, ctypes.c_int32, ctypes.c_uint32]),
    "vb_board_inject_zero_length": (None, [_P, ctypes.c_uint32]),
    "vb_board_set_bulk_silent": (None, [_P, ctypes.c_int]),
    "vb_board_external_trigger": (None, [_P]),
    "vb_board_user_area": (ctypes.c_int, [_P, ctypes.c_char_p, ctypes.c_size_t]),
    "vb_board_set_user_area": (ctypes.c_int, [_P, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t]),
    "vb_board_sensor_register": (ctypes.c_uint32, [_P, ctypes.c_uint8, ctypes.c_int, ctypes.c_uint16]),
    "vb_board_set_sensor_register": (ctypes.c_int, [_P, ctypes.c_uint8, ctypes.c_int, ctypes.c_uint16,
                                                    ctypes.c_uint32]),
    "vb_board_cpld_register": (ctypes.c_uint8, [_P, ctypes.c_uint8]),
    "vb_board_frames_sent": (ctypes.c_uint64, [_P]),
    "vb_board_next_frame_number": (ctypes.c_uint32, [_P]),
    "vb_board_streaming": (ctypes.c_int, [_P]),
    "vb_board_frame_ready": (ctypes.c_int, [_P]),
    "vb_board_pending_bulk_urbs": (ctypes.c_size_t, [_P]),
    "vb_board_interface_claimed": (ctypes.c_int, [_P]),
    "vb_board_plugged": (ctypes.c_int, [_P]),
    "vb_pixel_byte": (ctypes.c_uint8, [ctypes.c_uint32, ctypes.c_uint32]),
    "vb_stats_byte": (ctypes.c_uint8, [ctypes.c_uint32, ctypes.c_uint32]),
    "vb_frame_byte": (ctypes.c_uint8, [ctypes.POINTER(BoardConfig), ctypes.c_uint32, ctypes.c_uint32]),
    "vb_frame_bytes": (ctypes.c_uint32, [ctypes.POINTER(BoardConfig)]),
    "vb_expected_frame": (ctypes.c_size_t, [ctypes.POINTER(BoardConfig), ctypes.c_uint32, ctypes.c_char_p,
                                            ctypes.c_size_t]),
}


def _library_path():
    here = os.path.dirname(os.path.abspath(__file__))
    for folder in (os.environ.get("PELLIX_BUILD_DIR"), os.path.join(here, "..", "build")):
        if folder and os.path.exists(os.path.join(folder, "libpellix_vboard.so")):
            return os.path.join(folder, "libpellix_vboard.so")
    return "libpellix_vboard.so"


def _lib():
    global _LIB
    if _LIB is None:
        lib = ctypes.CDLL(_library_path())
        for name, (restype, argtypes) in _SIGNATURES.items():
            fn = getattr(lib, name)
            fn.restype = restype
            fn.argtypes = argtypes
        _LIB = lib
    return _LIB


def pixel_byte(frame, offset):
    return _lib().vb_pixel_byte(frame, offset)


def stats_byte(frame, offset):
    return _lib().vb_stats_byte(frame, offset)


class Board:
    """One board of a Bus; valid while its Bus is open."""

    def __init__(self, handle, config):
        self._h = handle
        self.config = config

    @property
    def bus_number(self):
        return _lib().vb_board_bus_number(self._h)

    @property
    def device_address(self):
        return _lib().vb_board_device_address(self._h)

    # log
    def request_log(self):
        lib = _lib()
        records = []
        for i in range(lib.vb_board_log_count(self._h)):
            rec = _ControlRecord()
            data = ctypes.create_string_buffer(65536)
            if lib.vb_board_log_get(self._h, i, ctypes.byref(rec), data, len(data)) != 0:
                break
            records.append(ControlRecord(rec.bm_request_type, rec.b_request, rec.w_value, rec.w_index,
                                         rec.w_length, data.raw[:rec.data_length], rec.time_ns, rec.result))
        return records

    def clear_log(self):
        _lib().vb_board_log_clear(self._h)

    def sync_log(self):
        lib = _lib()
        out = []
        c, u = ctypes.c_int64(), ctypes.c_int64()
        for i in range(lib.vb_board_sync_count(self._h)):
            lib.vb_board_sync_get(self._h, i, ctypes.byref(c), ctypes.byref(u))
            out.append(SyncRecord(c.value, u.value))
        return out

    def board_clock(self):
        return _lib().vb_board_clock(self._h)

    # faults
    def set_request_fault(self, b_request, fault, count=-1, short_length=0):
        _lib().vb_board_set_request_fault(self._h, b_request, fault, count, short_length)

    def set_i2c_status(self, address, status):
        _lib().vb_board_set_i2c_status(self._h, address, status)

    def inject_counter_gap(self, skipped):
        _lib().vb_board_inject_counter_gap(self._h, skipped)

    def inject_frame_length_error(self, delta_bytes, frames=1):
        _lib().vb_board_inject_frame_length_error(self._h, delta_bytes, frames)

    def inject_zero_length(self, count):
        _lib().vb_board_inject_zero_length(self._h, count)

    def set_bulk_silent(self, silent):
        _lib().vb_board_set_bulk_silent(self._h, 1 if silent else 0)

    def external_trigger(self):
        _lib().vb_board_external_trigger(self._h)

    def unplug(self):
        _lib().vb_board_unplug(self._h)

    # state
    def user_area(self):
        buf = ctypes.create_string_buffer(1024)
        _lib().vb_board_user_area(self._h, buf, 1024)
        return buf.raw

    def set_user_area(self, offset, data):
        if _lib().vb_board_set_user_area(self._h, offset, bytes(data), len(data)) != 0:
            raise ValueError("outside the 1024-byte user area")

    def sensor_register(self, address, width, reg):
        return _lib().vb_board_sensor_register(self._h, address, width, reg)

    def set_sensor_register(self, address, width, reg, value):
        _lib().vb_board_set_sensor_register(self._h, address, width, reg, value)

    def cpld_register(self, reg):
        return _lib().vb_board_cpld_register(self._h, reg)

    def frames_sent(self):
        return _lib().vb_board_frames_sent(self._h)

    def next_frame_number(self):
        return _lib().vb_board_next_frame_number(self._h)

    def streaming(self):
        return bool(_lib().vb_board_streaming(self._h))

    def frame_ready(self):
        return bool(_lib().vb_board_frame_ready(self._h))

    def pending_bulk_urbs(self):
        return _lib().vb_board_pending_bulk_urbs(self._h)

    def interface_claimed(self):
        return bool(_lib().vb_board_interface_claimed(self._h))

    def plugged(self):
        return bool(_lib().vb_board_plugged(self._h))


class Bus:
    """An emulated bus with boards; close() (or the end of a with block) removes it, after libusb_exit."""

    def __init__(self, *descriptions):
        self._bus = _lib().vb_bus_new()
        if not self._bus:
            raise RuntimeError("the virtual board needs the process to run under umockdev-wrapper")
        self.boards = []
        for board in descriptions:
            self.attach(board if isinstance(board, BoardConfig) else BoardConfig.parse(board))

    def attach(self, config):
        handle = _lib().vb_bus_attach(self._bus, ctypes.byref(config))
        if not handle:
            raise ValueError("bad board configuration")
        board = Board(handle, config)
        self.boards.append(board)
        return board

    def remove(self, board):
        board.unplug()

    def close(self):
        if self._bus:
            _lib().vb_bus_free(self._bus)
            self._bus = None
            self.boards = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
