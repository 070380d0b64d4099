"""Refused configurations, a reader beside reconfiguration and an open without memory: statuses and
MemoryError instead of crashes, views that never reach past their slot and always show the bytes of the frame
their dictionary describes."""
import os
import subprocess
import sys
import threading
import time

import pytest

import PellixSDK
from conftest import attach, make_cfg

NO_ERROR = PellixSDK.USB_CAMERA_NO_ERROR


def test_reconfiguring_a_camera_that_found_no_board(boardless_handle):
    assert PellixSDK.Py_Pellix_setCamCfg(boardless_handle, make_cfg()) == PellixSDK.USB_CAMERA_USB_CREATE_ERROR


def test_a_view_ends_with_its_slot_after_a_refused_firmware_check(bus, open_camera):
    # Firmware 3.19 refuses the 16/32-bit sensor but keeps the 640 x 480 configuration with the 320 x 240
    # slots; the board streams 640 x 480 frames, which force-read queues cut to the slot.
    board = attach(bus, "usb2", width=320, height=240, fw_minor=19)
    status, handle, _ = open_camera(make_cfg(u32Width=320, u32Height=240, u32TransLvl=128))
    assert status == NO_ERROR
    PellixSDK.Py_Pellix_enableForceRead(handle)
    assert PellixSDK.Py_Pellix_beginCaptureImage(handle) == NO_ERROR
    larger = make_cfg(u32Width=640, u32Height=480, emI2cMode=PellixSDK.I2C_MODE_16_32, u32TransLvl=128)
    assert PellixSDK.Py_Pellix_setCamCfg(handle, larger) == PellixSDK.USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR
    board.inject_frame_length_error(640 * 480 - 320 * 240, 40)
    PellixSDK.Py_Pellix_writeReg_8_8(handle, 0x46, 3, 0x00)
    lengths = []
    for _ in range(60):
        PellixSDK.Py_Pellix_captureImage(handle)
        while True:
            status, data, cfg = PellixSDK.Py_Pellix_readImage(handle)
            if status != NO_ERROR:
                break
            lengths.append((len(data), cfg["u32Width"], cfg["u32Size"]))
            bytes(data)
            PellixSDK.Py_Pellix_del(handle)
    PellixSDK.Py_Pellix_endCaptureImage(handle)
    assert lengths
    assert all(length <= 320 * 240 and size <= 320 * 240 for length, _, size in lengths), lengths


def test_a_reader_beside_reconfiguration(bus, open_camera):
    """One thread captures, one reads views and copies them, the main thread reconfigures between two sizes
    1000 times; force-read queues frames of both sizes. A reconfiguration restarts the frame in progress and
    comes faster than a frame, so every 25th one (of either size in turn) waits until the reader has taken a
    frame of its size."""
    board = attach(bus, "usb2")
    status, handle, _ = open_camera(make_cfg(u32TransLvl=0))
    assert status == NO_ERROR
    PellixSDK.Py_Pellix_enableForceRead(handle)
    assert PellixSDK.Py_Pellix_beginCaptureImage(handle) == NO_ERROR
    stop = threading.Event()
    faults = []
    seen = []

    def capture():
        while not stop.is_set():
            if PellixSDK.Py_Pellix_captureImage(handle) == PellixSDK.USB_CAMERA_USB_TASK_ERROR:
                break

    def read():
        while not stop.is_set():
            try:
                status, data, cfg = PellixSDK.Py_Pellix_readImage(handle)
            except MemoryError:
                faults.append("MemoryError")
                continue
            if status != NO_ERROR:
                continue
            shown = bytes(data)
            if len(shown) != cfg["u32Width"] * cfg["u32Height"] * cfg["u8PixelBytes"]:
                faults.append(("length", len(shown), cfg["u32Width"], cfg["u32Height"]))
            # A view that begins like a board frame shows that frame, as far as the frame was received.
            for number in range(board.next_frame_number(), max(board.next_frame_number() - 64, -1), -1):
                if shown[:64] == board.config.expected_frame(number)[:64]:
                    valid = min(cfg["u32Size"], len(shown))
                    if shown[:valid] != board.config.expected_frame(number)[:valid]:
                        faults.append(("bytes", number))
                    break
            seen.append(len(shown))
            PellixSDK.Py_Pellix_del(handle)

    threads = [threading.Thread(target=capture), threading.Thread(target=read)]
    for thread in threads:
        thread.start()
    try:
        for round in range(1000):
            cfg = make_cfg(u32TransLvl=0, u32Height=240 if round % 2 == 0 else 480)
            assert PellixSDK.Py_Pellix_setCamCfg(handle, cfg) == NO_ERROR
            PellixSDK.Py_Pellix_writeReg_8_8(handle, 0x46, 3, 0x00)
            if round % 25 == 24:
                wait_for(lambda: len(seen) > 0 and seen[-1] == cfg["u32Height"] * cfg["u32Width"])
    finally:
        stop.set()
        for thread in threads:
            thread.join()
        PellixSDK.Py_Pellix_endCaptureImage(handle)
    assert set(seen) == {640 * 240, 640 * 480}
    assert faults == []


def wait_for(condition, seconds=5.0):
    """Polls a condition until it holds or the time is up (a slow build's frames take longer)."""
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.002)


OUT_OF_MEMORY = """
import ctypes, sys
import PellixSDK
cfg = {"u32CameraType": 0, "u32Width": 640, "u32Height": 480, "usbType": 0, "u8PixelBytes": 1, "u16Vid": 0,
       "u32Size": 0, "u32I2cAddr": 0x20, "u8PixelBits": 8, "emI2cMode": PellixSDK.I2C_MODE_16_16,
       "emImageFmtMode": PellixSDK.FORMAT_MODE_RAW, "u32TransLvl": 64}
fail = ctypes.CDLL(sys.argv[1]).pellix_fail_new
for name, call in (("autoopen", lambda: PellixSDK.Py_Pellix_autoopen(cfg)),
                   ("open", lambda: PellixSDK.Py_Pellix_open(cfg, 0))):
    fail(1)
    try:
        call()
    except MemoryError:
        print(name, "MemoryError")
    finally:
        fail(0)
"""


def test_an_open_without_memory_for_the_camera_raises_memory_error():
    """A child interpreter whose C++ allocations fail once asked to: both opens raise MemoryError."""
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the address sanitizer's allocation functions, preloaded first, would be the ones called")
    helper = os.path.join(os.environ["PELLIX_BUILD_DIR"], "libpellix_failing_new.so")
    preload = ":".join(filter(None, (os.environ.get("LD_PRELOAD"), helper)))
    env = {k: v for k, v in os.environ.items() if k != "UMOCKDEV_DIR"}
    env["LD_PRELOAD"] = preload
    run = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY, helper], capture_output=True, text=True, env=env,
                         timeout=120)
    assert (run.returncode, run.stdout.split("\n")) == (0, ["autoopen MemoryError", "open MemoryError", ""]), \
        run.stderr
