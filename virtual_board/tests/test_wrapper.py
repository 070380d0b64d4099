"""The Python wrapper of the virtual board, driven with libusb through ctypes in this process."""

import ctypes
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import virtual_board as vb  # noqa: E402

usb = ctypes.CDLL("libusb-1.0.so.0")
usb.libusb_open_device_with_vid_pid.restype = ctypes.c_void_p
usb.libusb_open_device_with_vid_pid.argtypes = [ctypes.c_void_p, ctypes.c_uint16, ctypes.c_uint16]
usb.libusb_control_transfer.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint16,
                                        ctypes.c_uint16, ctypes.c_char_p, ctypes.c_uint16, ctypes.c_uint]
usb.libusb_close.argtypes = [ctypes.c_void_p]
usb.libusb_get_device_list.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p))]
usb.libusb_get_device_list.restype = ctypes.c_ssize_t
usb.libusb_free_device_list.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_int]


@pytest.fixture
def bus():
    with vb.Bus("usb2,serial=PY00000000000001", "usb3") as b:
        assert usb.libusb_init(None) == 0
        yield b
        usb.libusb_exit(None)


def open_board(vid, pid):
    handle = usb.libusb_open_device_with_vid_pid(None, vid, pid)
    assert handle
    return handle


def test_lists_every_board(bus):
    devices = ctypes.POINTER(ctypes.c_void_p)()
    assert usb.libusb_get_device_list(None, ctypes.byref(devices)) == 2
    usb.libusb_free_device_list(devices, 1)
    assert [(b.config.vid, b.config.pid) for b in bus.boards] == [(0x3E1D, 0x3E1D), (0x04B4, 0x0D51)]
    assert bus.boards[0].bus_number == 1


def test_request_log_user_area_and_registers(bus):
    board = bus.boards[0]
    h = open_board(0x3E1D, 0x3E1D)
    try:
        serial = ctypes.create_string_buffer(16)
        assert usb.libusb_control_transfer(h, 0xC0, 0xF7, 0x1FF0, 0x1000, serial, 16, 1000) == 16
        assert serial.raw == b"PY00000000000001"
        assert usb.libusb_control_transfer(h, 0x40, 0xE1, 0x2000, 0x1234, b"\xab\xcd", 2, 1000) == 2
        assert board.sensor_register(0x20, vb.W16_16, 0x1234) == 0xABCD
        board.set_request_fault(0x80, vb.FAULT_STALL, 1)
        fw = ctypes.create_string_buffer(2)
        assert usb.libusb_control_transfer(h, 0xC0, 0x80, 0, 0, fw, 2, 1000) == -9  # LIBUSB_ERROR_PIPE
        assert usb.libusb_control_transfer(h, 0xC0, 0x80, 0, 0, fw, 2, 1000) == 2
        log = board.request_log()
        assert [(r.bm_request_type, r.b_request, r.w_value, r.w_index, r.w_length, r.data) for r in log] == [
            (0xC0, 0xF7, 0x1FF0, 0x1000, 16, b"PY00000000000001"),
            (0x40, 0xE1, 0x2000, 0x1234, 2, b"\xab\xcd"),
            (0xC0, 0x80, 0, 0, 2, b""),
            (0xC0, 0x80, 0, 0, 2, b"\x03\x14"),
        ]
        assert log[2].result < 0 and log[3].result == 2
        board.clear_log()
        assert board.request_log() == []
        board.set_user_area(1008, b"NEWSERIAL0000001")
        assert board.user_area()[1008:] == b"NEWSERIAL0000001"
        with pytest.raises(ValueError):
            board.set_user_area(1020, b"12345")
    finally:
        usb.libusb_close(h)


def test_expected_frames_follow_the_pattern():
    cfg = vb.BoardConfig.parse("usb2,width=16,height=2,format=jpg,jpeg-bytes=40")
    frame = cfg.expected_frame(7)
    assert len(frame) == cfg.frame_bytes() == 40
    assert frame[:2] == b"\xff\xd8" and frame[-2:] == b"\xff\xd9"
    assert all(frame[i] == vb.pixel_byte(7, i) for i in range(2, 38))
    with pytest.raises(ValueError):
        vb.BoardConfig.parse("usb9")


OPENS_A_BOARD = """import ctypes
usb = ctypes.CDLL("libusb-1.0.so.0")
usb.libusb_open_device_with_vid_pid.restype = ctypes.c_void_p
usb.libusb_init(None)
print("opened" if usb.libusb_open_device_with_vid_pid(None, 0x3E1D, 0x3E1D) else "not opened")
"""


def test_runner_under_a_deep_tmpdir_still_opens_its_board(tmp_path):
    # A checkout at a long path puts the tests' TMPDIR deep enough that umockdev's ioctl sockets in it
    # would not fit a socket address: the runner's emulated tree goes elsewhere then.
    deep = tmp_path / ("d" * 80)
    deep.mkdir()
    runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "run")
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "UMOCKDEV_DIR")}
    env["TMPDIR"] = str(deep)
    run = subprocess.run([runner, "--", sys.executable, "-c", OPENS_A_BOARD], env=env, capture_output=True,
                         text=True, timeout=120)
    assert (run.returncode, run.stdout.strip()) == (0, "opened"), run.stderr
