"""Shared fixtures of the module tests: the module, configuration dictionaries, virtual boards and camera
handles."""
import ctypes
import os
import sys

import pytest

import PellixSDK

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "virtual_board"))
import virtual_board as vb  # noqa: E402  (found beside the sources, not installed)


# Keys of every configuration dictionary the module returns, in its order.
OUTPUT_ORDER = ["u32CameraType", "u32Width", "u32Height", "usbType", "u8PixelBytes", "u16Vid", "u32Size",
                "u8PixelBits", "u32I2cAddr", "emI2cMode", "emImageFmtMode", "u32TransLvl"]


def make_cfg(**overrides):
    """A configuration dictionary for a 640 x 480 RAW8 sensor at I2C address 0x20, with overrides."""
    cfg = {
        "u32CameraType": 0,
        "u32Width": 640,
        "u32Height": 480,
        "usbType": 0,
        "u8PixelBytes": 1,
        "u16Vid": 0,
        "u32Size": 0,
        "u32I2cAddr": 0x20,
        "u8PixelBits": 8,
        "emI2cMode": PellixSDK.I2C_MODE_16_16,
        "emImageFmtMode": PellixSDK.FORMAT_MODE_RAW,
        "u32TransLvl": 64,
    }
    cfg.update(overrides)
    return cfg


@pytest.fixture
def boardless_handle():
    """The handle of a camera whose open found no board: valid until closed, every request refused."""
    status, handle, _ = PellixSDK.Py_Pellix_open(make_cfg(), 200)
    assert status == PellixSDK.USB_CAMERA_USB_CREATE_ERROR
    yield handle
    PellixSDK.Py_Pellix_close(handle)


@pytest.fixture
def bus():
    """An emulated bus without boards; torn down after every camera fixture on it."""
    with vb.Bus() as emulated:
        yield emulated


def attach(bus, spec="usb2", **fields):
    """Attaches a board of a kind ("usb2", "usb3,format=yuv" ...) with fields of its configuration set."""
    return bus.attach(vb.BoardConfig.parse(spec, **fields))


def sent(board, code=None):
    """The control requests the board received, oldest first; only those with bRequest `code` if given."""
    return [r for r in board.request_log() if code is None or r.b_request == code]


@pytest.fixture
def board(bus):
    return attach(bus, "usb2", serial=b"VB-SERIAL-000001")


def is_open(handle):
    valid = ctypes.pythonapi.PyCapsule_IsValid
    valid.restype, valid.argtypes = ctypes.c_int, (ctypes.py_object, ctypes.c_char_p)
    return valid(handle, b"AnyNameUWant") == 1


@pytest.fixture
def open_camera(bus):
    """Opens boards of the bus by index with a configuration; closes whatever the test left open."""
    handles = []

    def opener(cfg=None, index=0):
        status, handle, out = PellixSDK.Py_Pellix_open(make_cfg() if cfg is None else cfg, index)
        handles.append(handle)
        return status, handle, out

    yield opener
    for handle in handles:
        if is_open(handle):
            PellixSDK.Py_Pellix_close(handle)


@pytest.fixture
def camera(board, open_camera):
    """The handle of the one usb2 board, opened 640 x 480 RAW8."""
    status, handle, _ = open_camera()
    assert status == PellixSDK.USB_CAMERA_NO_ERROR
    return handle


@pytest.fixture
def cam(board):
    """A pellix Camera on the one usb2 board, 640 x 480 RAW8; closed after the test."""
    import pellix
    with pellix.Camera() as camera:
        yield camera


def shown_frame(board, shown):
    """The number of the board's image frame whose bytes `shown` are, searching back from the newest."""
    shown = bytes(shown)
    for frame in range(board.next_frame_number(), -1, -1):
        if shown[0] == board.config.frame_byte(frame, 0) and shown == board.config.expected_frame(frame):
            return frame
    pytest.fail("the bytes show no frame of the board")
