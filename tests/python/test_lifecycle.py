"""Scanning, opening, reconfiguring and closing cameras on virtual boards."""
import ctypes

import pytest

import PellixSDK
from conftest import OUTPUT_ORDER, attach, is_open, make_cfg

SERIALS = [b"VB-SERIAL-000001", b"VB-SERIAL-000002"]


def test_scan_without_boards(bus):
    assert PellixSDK.Py_Pellix_scan() == (0, [], [])


@pytest.mark.parametrize("count", [1, 2])
def test_scan_lists_every_board_with_index_and_serial(bus, count):
    for serial in SERIALS[:count]:
        attach(bus, "usb2", serial=serial)
    found, indices, serials = PellixSDK.Py_Pellix_scan()
    assert (found, indices) == (count, list(range(count)))
    assert type(indices) is list and type(serials) is list
    assert sorted(bytes(s) for s in serials) == SERIALS[:count]
    for serial in serials:
        assert serial.readonly and serial.format == "B" and serial.nbytes == 16
        assert type(serial.obj) is bytes


def test_serial_views_outlive_the_scan(bus):
    attach(bus, "usb2", serial=SERIALS[0])
    _, _, first = PellixSDK.Py_Pellix_scan()
    bus.boards[0].set_user_area(1008, b"X" * 16)
    _, _, second = PellixSDK.Py_Pellix_scan()
    assert bytes(first[0]) == SERIALS[0]
    assert bytes(second[0]) == b"X" * 16


def test_open_by_index_finds_the_board_that_scan_lists_there(bus, open_camera):
    for serial in SERIALS:
        attach(bus, "usb2", serial=serial)
    _, indices, serials = PellixSDK.Py_Pellix_scan()
    for index, serial in zip(indices, serials):
        status, handle, _ = open_camera(index=index)
        assert status == PellixSDK.USB_CAMERA_NO_ERROR
        assert PellixSDK.Py_Pellix_readUserData(handle, 1008, 16)[1] == serial
        PellixSDK.Py_Pellix_close(handle)


class Indexinfo(ctypes.Structure):
    _fields_ = [("u8UsbIndex", ctypes.c_uint8), ("u8SerialNum", ctypes.c_uint8 * 16)]


def test_bounded_scan_counts_every_board_and_writes_only_its_capacity(bus):
    for serial in SERIALS:
        attach(bus, "usb2", serial=serial)
    scann = ctypes.CDLL(PellixSDK.__file__).Pellix_scann
    scann.restype, scann.argtypes = ctypes.c_uint32, (ctypes.POINTER(Indexinfo), ctypes.c_uint32)
    entries = (Indexinfo * 2)()
    ctypes.memset(entries, 0xAA, ctypes.sizeof(entries))
    assert scann(entries, 1) == 2
    assert bytes(entries[0].u8SerialNum) in SERIALS and entries[0].u8UsbIndex == 0
    assert bytes(entries[1]) == b"\xAA" * ctypes.sizeof(Indexinfo)
    assert PellixSDK.Py_Pellix_scan()[0] == 2


@pytest.mark.parametrize("spec, vid, usb_type", [
    ("usb2", 0x3E1D, PellixSDK.USB_2),
    ("usb3", 0x04B4, PellixSDK.USB_3),
])
def test_open_fills_in_vendor_and_usb_type(bus, open_camera, spec, vid, usb_type):
    attach(bus, spec)
    cfg = make_cfg(u32CameraType=7, u32Size=123)
    status, handle, out = open_camera(cfg, 0)
    assert status == PellixSDK.USB_CAMERA_NO_ERROR
    assert type(handle).__name__ == "PyCapsule" and is_open(handle)
    assert list(out) == OUTPUT_ORDER
    assert out == dict(cfg, u16Vid=vid, usbType=usb_type)
    assert cfg == make_cfg(u32CameraType=7, u32Size=123)


@pytest.mark.parametrize("index", [5, -1])
def test_open_without_a_board_at_the_index_still_gives_a_closable_handle(board, open_camera, index):
    status, handle, _ = open_camera(index=index)
    assert status == PellixSDK.USB_CAMERA_USB_CREATE_ERROR
    assert PellixSDK.Py_Pellix_close(handle) == PellixSDK.USB_CAMERA_NO_ERROR


def test_autoopen_opens_the_first_board(board):
    status, handle, out = PellixSDK.Py_Pellix_autoopen(make_cfg())
    try:
        assert status == PellixSDK.USB_CAMERA_NO_ERROR
        assert (out["u16Vid"], out["usbType"]) == (0x3E1D, PellixSDK.USB_2)
    finally:
        PellixSDK.Py_Pellix_close(handle)


@pytest.mark.parametrize("with_board, cfg, expected", [
    (True, make_cfg(u32Width=0), PellixSDK.USB_CAMERA_SIZE_EXCEED_ERROR),
    (False, make_cfg(), PellixSDK.USB_CAMERA_USB_CREATE_ERROR),
])
def test_failed_autoopen_returns_its_status_and_a_handle(bus, with_board, cfg, expected):
    if with_board:
        attach(bus, "usb2")
    status, handle, _ = PellixSDK.Py_Pellix_autoopen(cfg)
    assert status == expected
    assert PellixSDK.Py_Pellix_close(handle) == PellixSDK.USB_CAMERA_NO_ERROR


def test_set_cam_cfg_returns_the_status_alone_and_leaves_the_dictionary(camera):
    cfg = make_cfg(u32Width=320, u32Height=240)
    assert PellixSDK.Py_Pellix_setCamCfg(camera, cfg) == PellixSDK.USB_CAMERA_NO_ERROR
    assert cfg == make_cfg(u32Width=320, u32Height=240)
    assert PellixSDK.Py_Pellix_getSensorCfg(camera)[1]["u32Width"] == 320
    assert PellixSDK.Py_Pellix_setCamCfg(camera, make_cfg(u32Width=0)) == PellixSDK.USB_CAMERA_SIZE_EXCEED_ERROR


def test_close_releases_the_board_and_retires_the_capsule(board, open_camera):
    _, handle, _ = open_camera()
    assert PellixSDK.Py_Pellix_close(handle) == PellixSDK.USB_CAMERA_NO_ERROR
    assert not is_open(handle)
    status, again, _ = open_camera()
    assert status == PellixSDK.USB_CAMERA_NO_ERROR
