"""Streaming, reading frames as views, single frames and trigger mode on virtual boards."""
import ctypes
import faulthandler
import gc
import sys
import threading
import time

import numpy
import pytest

import PellixSDK
from conftest import OUTPUT_ORDER, attach, make_cfg, vb

NO_ERROR = PellixSDK.USB_CAMERA_NO_ERROR


def capture_until_queued(handle, frames=1, attempts=400):
    """Captures until `frames` frames are queued; the attempt bound only keeps a broken stream finite."""
    for _ in range(attempts):
        if PellixSDK.Py_Pellix_availableImage(handle) >= frames:
            return
        result = PellixSDK.Py_Pellix_captureImage(handle)
        assert result < 0xFF, result  # the number of frames the call completed
    pytest.fail("no frame was queued")


def frame_number(board, view):
    """The sequence number of the board's image frame whose bytes the view shows, all of them compared; the
    search runs back from the board's newest frame."""
    shown = bytes(view)
    for frame in range(board.next_frame_number(), -1, -1):
        if shown[0] == board.config.frame_byte(frame, 0) and shown == board.config.expected_frame(frame):
            return frame
    pytest.fail("the view shows no frame of the board")


def address_of(view):
    """Address of a buffer's first byte."""
    return numpy.frombuffer(view, dtype=numpy.uint8).ctypes.data


@pytest.fixture
def streaming(camera):
    assert PellixSDK.Py_Pellix_beginCaptureImage(camera) == NO_ERROR
    yield camera
    PellixSDK.Py_Pellix_endCaptureImage(camera)


def test_read_on_an_empty_fifo(camera):
    assert PellixSDK.Py_Pellix_readImage(camera) == (PellixSDK.USB_CAMERA_READ_EMPTY_ERROR, None, None)
    assert PellixSDK.Py_Pellix_del(camera) == PellixSDK.USB_CAMERA_DEL_EMPTY_ERROR


def test_capture_without_a_stream_reports_the_task_error(camera):
    assert PellixSDK.Py_Pellix_captureImage(camera) == PellixSDK.USB_CAMERA_USB_TASK_ERROR


def test_streamed_frame_is_a_read_only_view_with_its_configuration(board, streaming):
    capture_until_queued(streaming)
    status, data, cfg = PellixSDK.Py_Pellix_readImage(streaming)
    assert status == NO_ERROR
    assert list(cfg) == OUTPUT_ORDER + ["u64Time"]
    assert cfg == dict(make_cfg(u16Vid=0x3E1D, usbType=PellixSDK.USB_2, u32Size=307200), u64Time=cfg["u64Time"])
    assert type(cfg["u64Time"]) is int and cfg["u64Time"] > 0
    assert type(data) is memoryview and data.readonly and data.format == "B" and len(data) == 307200
    frame_number(board, data)
    with pytest.raises(TypeError):
        data[0] = 1
    assert PellixSDK.Py_Pellix_del(streaming) == NO_ERROR


def test_reading_twice_shows_the_same_slot_without_copying(streaming):
    capture_until_queued(streaming)
    first = PellixSDK.Py_Pellix_readImage(streaming)[1]
    second = PellixSDK.Py_Pellix_readImage(streaming)[1]
    assert address_of(first) == address_of(second)


def test_frames_are_read_in_order_and_deleted(board, streaming):
    capture_until_queued(streaming, frames=2)
    queued = PellixSDK.Py_Pellix_availableImage(streaming)
    assert 2 <= queued <= 5
    first = PellixSDK.Py_Pellix_readImage(streaming)
    numbers = [frame_number(board, first[1])]
    assert PellixSDK.Py_Pellix_del(streaming) == NO_ERROR
    second = PellixSDK.Py_Pellix_readImage(streaming)
    numbers.append(frame_number(board, second[1]))
    assert numbers[1] == numbers[0] + 1
    assert second[2]["u64Time"] >= first[2]["u64Time"]
    assert PellixSDK.Py_Pellix_flush(streaming) == NO_ERROR
    assert PellixSDK.Py_Pellix_availableImage(streaming) == 0


def test_one_thread_captures_while_another_reads(board, streaming):
    stop = threading.Event()

    def capture():
        while not stop.is_set():
            PellixSDK.Py_Pellix_captureImage(streaming)

    capturer = threading.Thread(target=capture)
    capturer.start()
    numbers = []
    try:
        while len(numbers) < 10:
            status, data, _ = PellixSDK.Py_Pellix_readImage(streaming)
            if status == NO_ERROR:
                numbers.append(frame_number(board, data))
                assert PellixSDK.Py_Pellix_del(streaming) == NO_ERROR
    finally:
        stop.set()
        capturer.join()
    assert numbers == sorted(numbers) and len(set(numbers)) == len(numbers)


# How long a worker may take to end after the act that stops it; only a worker that never ends reaches it.
WORKER_END_BOUND = 10.0


def beside_a_worker(step, act, pause):
    """Runs step() over and over on a worker thread until it returns True, and act() on this thread after
    `pause` seconds of it; waits for the worker and returns act()'s result. A worker that the act leaves
    waiting for ever fails the test (the thread is left behind as a daemon)."""
    started = threading.Event()

    def worker():
        started.set()
        # Bounded only so that an act that never shows fails instead of hanging.
        for _ in range(100000):
            if step():
                return

    thread = threading.Thread(target=worker, daemon=True)
    thread.start()
    started.wait()
    time.sleep(pause)
    result = act()
    thread.join(WORKER_END_BOUND)
    if thread.is_alive():
        pytest.fail("the worker's call never returned after the act")
    return result


@pytest.mark.parametrize("kind", ["usb2", "usb3"])
def test_end_capture_on_the_main_thread_stops_a_capture_on_a_worker(bus, open_camera, kind):
    attach(bus, kind)
    status, handle, _ = open_camera()
    assert status == NO_ERROR
    for round_number in range(20):
        assert PellixSDK.Py_Pellix_beginCaptureImage(handle) == NO_ERROR
        results = []

        def capture():
            results.append(PellixSDK.Py_Pellix_captureImage(handle))
            return results[-1] == PellixSDK.USB_CAMERA_USB_TASK_ERROR

        stopped = beside_a_worker(capture, lambda: PellixSDK.Py_Pellix_endCaptureImage(handle),
                                  round_number % 4 * 0.001)
        assert stopped == NO_ERROR
        assert results[-1] == PellixSDK.USB_CAMERA_USB_TASK_ERROR
        assert PellixSDK.Py_Pellix_captureImage(handle) == PellixSDK.USB_CAMERA_USB_TASK_ERROR


def start_stream(handle):
    assert PellixSDK.Py_Pellix_beginCaptureImage(handle) == NO_ERROR


def arm_trigger_mode(handle):
    assert PellixSDK.Py_Pellix_setMode(handle, PellixSDK.EXTERNAL_TRIGGER_MODE) == NO_ERROR


def refused_step(call, handle, refused):
    """A worker's step: `call(handle)` until the closed handle refuses it (noted in `refused`)."""
    def step():
        try:
            call(handle)
        except ValueError:
            refused.append(True)
            return True
        return False
    return step


@pytest.mark.parametrize("setup, call", [
    (start_stream, lambda handle: PellixSDK.Py_Pellix_captureImage(handle)),
    (start_stream, lambda handle: PellixSDK.Py_Pellix_readSensorReg(handle, 0x3000)),
    (start_stream, lambda handle: PellixSDK.Py_Pellix_readImage(handle)),
    # No trigger comes: the call waits out its 200 ms inside the driver while the handle is closed.
    (arm_trigger_mode, lambda handle: PellixSDK.Py_Pellix_getSingleFrame(handle, 200)),
    # Waits for ever for a trigger that never comes: only the close ends it.
    (arm_trigger_mode, lambda handle: PellixSDK.Py_Pellix_getSingleFrame(handle, 0)),
], ids=["capture", "register", "read", "trigger-wait", "trigger-wait-for-ever"])
def test_close_beside_a_worker_frees_the_camera_only_after_its_call(bus, open_camera, setup, call):
    attach(bus, "usb2")
    for round_number in range(10):
        status, handle, _ = open_camera()
        assert status == NO_ERROR
        setup(handle)
        refused = []
        step = refused_step(call, handle, refused)
        closed = beside_a_worker(step, lambda: PellixSDK.Py_Pellix_close(handle), round_number % 4 * 0.01)
        assert closed == NO_ERROR
        # The closed handle refuses the worker's next call; the camera itself went after its last one.
        assert refused == [True]


@pytest.fixture
def python_log_receiver():
    """The library's messages delivered to a Python function (as the pellix layer does), collected; the
    library's own printing again afterwards."""
    handler_type = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p)
    set_handler = ctypes.CDLL(PellixSDK.__file__).Pellix_setLogHandler
    set_handler.restype, set_handler.argtypes = None, [handler_type, ctypes.c_void_p]
    lines = []
    receiver = handler_type(lambda kind, text, detail, user: lines.append(text))
    set_handler(receiver, None)
    yield lines
    set_handler(handler_type(), None)


@pytest.fixture
def deadlock_watch():
    """Ends the process with every thread's traceback if the test is still running after a minute: a close
    that waits for the worker while holding the interpreter lock would otherwise hang the run without
    failing (no join with a time-out runs without the lock)."""
    faulthandler.dump_traceback_later(60, exit=True, file=sys.__stderr__)
    yield
    faulthandler.cancel_dump_traceback_later()


@pytest.mark.usefixtures("deadlock_watch")
@pytest.mark.parametrize("setup, call", [
    (start_stream, lambda handle: PellixSDK.Py_Pellix_captureImage(handle)),
    # Continuous mode without a budget: no frame ever fits, so only the close ends it.
    (lambda handle: None, lambda handle: PellixSDK.Py_Pellix_getSingleFrame(handle, 0)),
], ids=["capture", "single-frame"])
def test_close_beside_a_worker_logging_length_errors_to_python(bus, open_camera, python_log_receiver, setup,
                                                                call):
    # The board's frames are a quarter of the configured size: every one is a length error, logged through
    # the Python receiver, which needs the interpreter lock on the worker's thread while the close stops it.
    attach(bus, "usb2,width=320,height=240")

    def close_once_logging(handle, logged_before):
        # The close comes while the worker logs: after its first line of this round (a slow machine, such
        # as an emulated one, takes longer than the pause to decode its first frame).
        deadline = time.monotonic() + 30
        while len(python_log_receiver) == logged_before and time.monotonic() < deadline:
            time.sleep(0.002)
        return PellixSDK.Py_Pellix_close(handle)

    for round_number in range(4):
        status, handle, _ = open_camera()
        assert status == NO_ERROR
        setup(handle)
        refused = []
        step = refused_step(call, handle, refused)
        logged = len(python_log_receiver)
        closed = beside_a_worker(step, lambda: close_once_logging(handle, logged), 0.05 + round_number * 0.02)
        assert closed == NO_ERROR
        assert refused == [True]
        assert any(line.startswith(b"USB_CAMERA_DATA_LEN_ERROR") for line in python_log_receiver[logged:])


def test_fifo_holds_five_frames_at_most(streaming):
    capture_until_queued(streaming, frames=5)
    for _ in range(10):
        PellixSDK.Py_Pellix_captureImage(streaming)
    assert PellixSDK.Py_Pellix_availableImage(streaming) == 5


def test_stream_ends_and_capture_stops(board, streaming):
    capture_until_queued(streaming)
    assert PellixSDK.Py_Pellix_endCaptureImage(streaming) == NO_ERROR
    assert not board.streaming()
    assert PellixSDK.Py_Pellix_captureImage(streaming) == PellixSDK.USB_CAMERA_USB_TASK_ERROR


def test_force_read_switches_return_none(camera):
    assert PellixSDK.Py_Pellix_enableForceRead(camera) is None
    assert PellixSDK.Py_Pellix_disableForceRead(camera) is None


# (board kind, board fields, configuration, view length)
FORMATS = [
    ("usb2,width=64,height=48", {}, make_cfg(u32Width=64, u32Height=48), 64 * 48),
    ("usb2,width=64,height=48,format=mon,pixel-bytes=2", {},
     make_cfg(u32Width=64, u32Height=48, u8PixelBytes=2, emImageFmtMode=PellixSDK.FORMAT_MODE_MON), 64 * 48 * 2),
    ("usb2,width=64,height=48,format=yuv", {},
     make_cfg(u32Width=64, u32Height=48, emImageFmtMode=PellixSDK.FORMAT_MODE_YUV), 64 * 48 * 2),
    ("usb2,width=64,height=48,format=yuv,pixel-bytes=2", {},
     make_cfg(u32Width=64, u32Height=48, u8PixelBytes=2, emImageFmtMode=PellixSDK.FORMAT_MODE_YUV), 64 * 48 * 2),
    ("usb2,width=64,height=48,format=rgb", {},
     make_cfg(u32Width=64, u32Height=48, emImageFmtMode=PellixSDK.FORMAT_MODE_RGB), 64 * 48 * 2),
    ("usb2,width=64,height=48,format=raw_d,pixel-bytes=2", {},
     make_cfg(u32Width=64, u32Height=48, u8PixelBytes=2, emImageFmtMode=PellixSDK.FORMAT_MODE_RAW_D),
     64 * 48 * 2 * 2),
    ("usb2,width=64,height=48,format=jpg", {"jpeg_bytes": 1234},
     make_cfg(u32Width=64, u32Height=48, emImageFmtMode=PellixSDK.FORMAT_MODE_JPG), 1234),
    ("usb3,width=64,height=48,format=yuv", {},
     make_cfg(u32Width=64, u32Height=48, emImageFmtMode=PellixSDK.FORMAT_MODE_YUV), 64 * 48 * 2),
    ("usb3", {}, make_cfg(), 640 * 480),
    ("usb3-marker", {}, make_cfg(), 640 * 480),
]


@pytest.mark.parametrize("spec, fields, cfg, length", FORMATS, ids=[f[0] for f in FORMATS])
def test_view_length_follows_the_format(bus, open_camera, spec, fields, cfg, length):
    board = attach(bus, spec, **fields)
    status, handle, _ = open_camera(cfg)
    assert status == NO_ERROR
    assert PellixSDK.Py_Pellix_beginCaptureImage(handle) == NO_ERROR
    capture_until_queued(handle)
    status, data, out = PellixSDK.Py_Pellix_readImage(handle)
    PellixSDK.Py_Pellix_endCaptureImage(handle)
    assert status == NO_ERROR and len(data) == length
    if cfg["emImageFmtMode"] == PellixSDK.FORMAT_MODE_JPG:
        assert out["u32Size"] == length
        assert bytes(data[:2]) == b"\xFF\xD8" and bytes(data[-2:]) == b"\xFF\xD9"
    else:
        frame_number(board, data)


def test_views_keep_their_frame_through_reconfiguration_and_close(board, open_camera):
    _, handle, _ = open_camera()
    PellixSDK.Py_Pellix_beginCaptureImage(handle)
    capture_until_queued(handle)
    data = PellixSDK.Py_Pellix_readImage(handle)[1]
    PellixSDK.Py_Pellix_endCaptureImage(handle)
    expected = board.config.expected_frame(frame_number(board, data))

    assert PellixSDK.Py_Pellix_setCamCfg(handle, make_cfg(u32Width=320, u32Height=240)) == NO_ERROR
    assert bytes(data) == expected
    assert PellixSDK.Py_Pellix_close(handle) == NO_ERROR
    churn = [bytearray(b"\x5A" * len(data)) for _ in range(8)]
    gc.collect()
    assert bytes(data) == expected and data.readonly
    del churn


def test_continuous_single_frame(board, camera):
    assert PellixSDK.Py_Pellix_setMode(camera, PellixSDK.CONTINUOUS_MODE) == NO_ERROR
    status, data, cfg = PellixSDK.Py_Pellix_getSingleFrame(camera)
    assert status == NO_ERROR
    assert list(cfg) == OUTPUT_ORDER
    assert data.readonly and len(data) == 307200
    frame_number(board, data)


def test_triggered_single_frame(board, camera):
    assert PellixSDK.Py_Pellix_setMode(camera, PellixSDK.EXTERNAL_TRIGGER_MODE) == NO_ERROR
    result = []
    waiter = threading.Thread(target=lambda: result.append(PellixSDK.Py_Pellix_getSingleFrame(camera, 2000)))
    waiter.start()
    while waiter.is_alive():
        assert PellixSDK.Py_Pellix_softTrigger(camera) == NO_ERROR
        waiter.join(0.05)
    status, data, cfg = result[0]
    assert status == NO_ERROR and len(data) == 307200 and "u64Time" not in cfg
    frame_number(board, data)
    assert PellixSDK.Py_Pellix_isFrameReady(camera) in (0, 1)


def test_usb3_board_has_no_trigger_support(bus, open_camera):
    attach(bus, "usb3")
    status, handle, _ = open_camera()
    assert status == NO_ERROR
    unsupported = PellixSDK.USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR
    assert PellixSDK.Py_Pellix_isFrameReady(handle) == unsupported
    assert PellixSDK.Py_Pellix_softTrigger(handle) == unsupported
    assert PellixSDK.Py_Pellix_setMode(handle, PellixSDK.EXTERNAL_TRIGGER_MODE) == unsupported
    # The trigger path runs anyway: no frame comes within the time-out.
    assert PellixSDK.Py_Pellix_getSingleFrame(handle, time_out=100) == (
        PellixSDK.USB_CAMERA_USB_TIMEOUT_ERROR, None, None)
