"""pellix: frames shaped and typed by format, their lifetime, copies, the frames() loop, Ctrl-C."""
import _thread
import gc
import threading
import time

import numpy
import pytest

import pellix
from conftest import attach, shown_frame

F = pellix.Format
# (board kind, board fields, configuration changes, shape, dtype)
FORMATS = [
    ("usb2,width=64,height=48", {}, {}, (48, 64), numpy.uint8),
    ("usb2,width=64,height=48,format=mon,pixel-bytes=2", {}, {"format": F.MON, "pixel_bytes": 2, "pixel_bits": 10},
     (48, 64), numpy.uint16),
    ("usb2,width=64,height=48,format=yuv", {}, {"format": F.YUV}, (48, 64, 2), numpy.uint8),
    ("usb2,width=64,height=48,format=rgb", {}, {"format": F.RGB}, (48, 64, 2), numpy.uint8),
    ("usb2,width=64,height=48,format=raw_d,pixel-bytes=2", {}, {"format": F.RAW_D, "pixel_bytes": 2},
     (48, 128), numpy.uint16),
    ("usb2,width=64,height=48,format=mon_d", {}, {"format": F.MON_D}, (48, 128), numpy.uint8),
    ("usb2,width=64,height=48,format=jpg", {"jpeg_bytes": 1234}, {"format": F.JPG}, (1234,), numpy.uint8),
    ("usb3,width=64,height=48,format=yuv", {}, {"format": F.YUV}, (48, 64, 2), numpy.uint8),
    ("usb3-marker", {}, {}, (480, 640), numpy.uint8),
]


@pytest.mark.parametrize("spec, fields, changes, shape, dtype", FORMATS, ids=[f[0] for f in FORMATS])
def test_arrays_are_shaped_and_typed_by_format_and_show_the_boards_bytes(bus, spec, fields, changes, shape, dtype):
    board = attach(bus, spec, **fields)
    config = pellix.CameraConfig(width=board.config.width, height=board.config.height, **changes)
    with pellix.Camera(config) as cam:
        with cam.frame(timeout=2) as f:
            array = f.array
            assert (array.shape, array.dtype, f.data.shape) == (shape, dtype, shape)
            assert not array.flags.writeable and not f.is_statistics
            if config.format == F.JPG:
                assert array.tobytes()[:2] == b"\xFF\xD8" and array.tobytes()[-2:] == b"\xFF\xD9"
            else:
                shown_frame(board, array.tobytes())
            del array


def test_statistics_frames_are_flagged_and_shown_as_their_bytes(bus):
    attach(bus, "usb2,width=64,height=48", stats_every=2, stats_bytes=700)
    with pellix.Camera(width=64, height=48) as cam:
        kinds = {}
        for f in cam.frames(count=6, timeout=2):
            kinds.setdefault(f.is_statistics, f.shape)
    assert kinds == {True: (700,), False: (48, 64)}


ACCESSORS = [lambda f: f.data, lambda f: f.array, lambda f: f.copy(), lambda f: f.tobytes()]


@pytest.mark.parametrize("touch", ACCESSORS, ids=["data", "array", "copy", "tobytes"])
def test_a_frame_touched_after_its_block_raises(cam, touch):
    with cam.frame() as f:
        touch(f)
    assert f.released
    with pytest.raises(pellix.FrameReleased):
        touch(f)


def test_kept_copies_never_change(board, cam):
    kept = []
    for _ in range(40):
        copy = cam.grab()
        kept.append((shown_frame(board, copy.tobytes()), copy))
    for _ in cam.frames(count=20):
        pass
    for number, copy in kept:
        assert copy.tobytes() == board.config.expected_frame(number)
    assert len({number for number, _ in kept}) == 40


def test_an_array_kept_past_close_keeps_its_memory(board):
    with pellix.Camera() as cam:
        with cam.frame() as f:
            kept = f.array
        number = shown_frame(board, kept.tobytes())
    gc.collect()
    assert kept.tobytes() == board.config.expected_frame(number)


def test_frames_come_in_order_each_valid_until_the_next(board, cam):
    seen = []
    previous = None
    for f in cam.frames(count=10):
        if previous is not None:
            assert previous.released
        seen.append((f.number, shown_frame(board, f.data.tobytes())))
        previous = f
    assert previous.released
    assert [n for n, _ in seen] == sorted(n for n, _ in seen)
    assert [b for _, b in seen] == sorted(b for _, b in seen)


@pytest.mark.parametrize("spec, source", [("usb2", "board"), ("usb3", "host")])
def test_timestamps_say_whose_clock(bus, spec, source):
    attach(bus, spec)
    with pellix.Camera() as cam:
        with cam.frame() as f:
            assert f.timestamp_source == source
            if source == "host":
                assert abs(f.timestamp - time.time()) < 5
            assert f.config == cam.config


def test_ctrl_c_during_a_stream_ends_it_and_closes(board):
    timer = threading.Timer(0.3, _thread.interrupt_main)
    with pytest.raises(KeyboardInterrupt):
        with pellix.Camera() as cam:
            timer.start()
            for _ in cam.frames(timeout=2):
                pass
    timer.join()
    assert cam.closed
    assert not board.streaming() and not board.interface_claimed()
