"""The virtual sensor's exposure and gain through the shipped controls, and auto exposure on top of them.
(Sample by sample, the sensor's law is checked on Bayer boards in tests/cpp/test_vboard_sensor.cpp.)"""
import importlib.util
import os
import threading
import types

import numpy
import pytest

import pellix
from pellix.exposure import level
from conftest import attach

CONTROLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "virtual_board",
                        "controls.toml")


def board_number(data):
    """The board's frame number that the chart's first five bytes carry."""
    return sum((data[k] - 0x10) << (7 * k) for k in range(5))


def frame_after(cam, board):
    """The bytes of the first frame the board began after now (the settings written before it apply)."""
    first = board.next_frame_number()
    for f in cam.frames(timeout=2):
        data = bytes(f.data)
        if board_number(data) > first:
            return data, board_number(data)
    raise AssertionError("the stream ended")


def camera_on(bus, spec, **config):
    board = attach(bus, spec)
    cam = pellix.Camera(pellix.CameraConfig(width=board.config.width, height=board.config.height, **config))
    cam.register_controls(pellix.load_controls(CONTROLS))
    return board, cam


# Formats whose samples mix the chart's colours: the level above black follows exposure x gain while nothing
# clips, and stops at the chart's white when everything does.
MIXED = [("usb2,width=64,height=48", dict(), 16),
         ("usb2,width=64,height=48,format=yuv", dict(format=pellix.Format.YUV), 16),
         ("usb2,width=64,height=48,format=rgb", dict(format=pellix.Format.RGB), 0),
         pytest.param("usb3,width=128,height=96,format=jpg", dict(format=pellix.Format.JPG), 0,
                      marks=pytest.mark.skipif(importlib.util.find_spec("cv2") is None,
                                               reason="a JPEG frame's level needs OpenCV"))]


@pytest.mark.parametrize("spec, config, black", MIXED, ids=["grey", "yuv", "rgb565", "jpeg"])
def test_the_mean_level_of_every_format_follows_the_law(bus, spec, config, black):
    board, cam = camera_on(bus, spec, **config)
    with cam:
        def above_black(exposure):
            """The level above black of a frame taken at `exposure`, and of the same frame at the reset values."""
            cam.set_control("exposure", exposure)
            first = board.next_frame_number()
            for f in cam.frames(timeout=2):
                data = bytes(f.data)
                number = board_number(data) if config.get("format") != pellix.Format.JPG else _jpeg_number(data)
                if number > first:
                    unity = board.config.expected_frame(number)
                    return (level(f) - black / 255.0,
                            level(types.SimpleNamespace(config=f.config, number=number, data=unity,
                                                        array=numpy.frombuffer(unity, numpy.uint8).reshape(f.shape)))
                            - black / 255.0)

        for exposure, factor in ((50, 0.5), (25, 0.25), (100, 1.0)):
            got, unity = above_black(exposure)
            assert got == pytest.approx(unity * factor, rel=0.06), exposure
        got, unity = above_black(1000)
        assert unity < got < 10 * unity / 2  # clipped far below ten times as bright


def _jpeg_number(data):
    """The frame number a virtual board's JPEG picture names in its comment."""
    text = bytes(data[:200])
    start = text.index(b"frame ") + len(b"frame ")
    return int(text[start:text.index(b" ", start)])


def slow_board(bus, spec="usb2,width=160,height=120"):
    """A board whose link carries 100 frames/s."""
    board = attach(bus, spec)
    frame = -(-board.config.frame_bytes() // 512) * 512 + 512  # the marker stream's bytes of one frame
    bus.remove(board)
    return attach(bus, spec + ",rate=%d" % (100 * frame))


@pytest.mark.parametrize("start", [(1, 16), (1000, 255)], ids=["dark", "bright"])
@pytest.mark.parametrize("target", [0.45, 0.2])
def test_auto_exposure_settles_on_the_target_and_stays(bus, start, target):
    board = slow_board(bus)
    with pellix.Camera(width=160, height=120) as cam:
        cam.register_controls(pellix.load_controls(CONTROLS))
        cam.set_control("exposure", start[0])
        cam.set_control("gain", start[1])
        cam.auto_exposure(target)
        levels, settled = [], None
        for f in cam.frames(timeout=2):
            levels.append(level(f))
            if settled is None and abs(levels[-1] - target) <= 0.05:
                settled = len(levels)
            if settled is not None and len(levels) >= settled + 30 or len(levels) >= 300:
                break
        assert settled is not None and settled <= 300, levels[::10]
        # Once there, it stays there: no swing around the target.
        assert all(abs(value - target) <= 0.05 for value in levels[settled:]), levels[settled:]
        assert cam.statistics().fps < 150  # the board ran at about 100 frames/s
        values = {name: cam.control_value(name) for name in ("exposure", "gain")}
        assert values == {name: board.sensor_register(0x20, 3, register)
                          for name, register in (("exposure", 0x3012), ("gain", 0x3060))}
        # Gain rises only once exposure is at its limit (but for the rounding of exposure x gain).
        assert values["gain"] == 16 or values["exposure"] >= 1000 * (1 - 1 / values["gain"])


def test_auto_exposure_off_leaves_the_controls_and_needs_them_to_start(bus):
    board = slow_board(bus, "usb2,width=64,height=48")
    with pellix.Camera(width=64, height=48) as cam:
        with pytest.raises(pellix.ControlError, match="exposure"):
            cam.auto_exposure(0.45)
        cam.register_controls(pellix.load_controls(CONTROLS))
        for bad in (0, 1, -0.2, 1.5, "0.4", True, float("nan")):
            with pytest.raises(ValueError):
                cam.auto_exposure(bad)
        cam.set_control("exposure", 1)
        cam.auto_exposure(0.3)
        cam.auto_exposure(None)
        for _ in cam.frames(count=20):
            pass
        assert board.sensor_register(0x20, 3, 0x3012) == 1


def test_auto_exposure_runs_on_the_frames_a_callback_gets(bus):
    slow_board(bus)
    with pellix.Camera(width=160, height=120) as cam:
        cam.register_controls(pellix.load_controls(CONTROLS))
        cam.set_control("exposure", 1)
        cam.auto_exposure(0.2)
        levels, enough = [], threading.Event()

        def seen(f):
            levels.append(level(f))
            if len(levels) >= 150:
                enough.set()

        cam.on_frame(seen)
        assert enough.wait(10)
        cam.stop()
        assert abs(levels[-1] - 0.2) <= 0.05 and cam.control_value("exposure") > 1, levels[::10]


def test_a_failing_control_stops_auto_exposure_with_a_message_and_the_frames_go_on(bus, caplog):
    slow_board(bus, "usb2,width=64,height=48")
    broken = pellix.Control("exposure", 1, 1000, 100, "function exposure(v) error('sensor gone') end")
    with pellix.Camera(width=64, height=48) as cam:
        cam.register_controls([broken])
        cam.auto_exposure(0.45)
        assert len(list(cam.frames(count=20))) == 20
    assert [r.getMessage() for r in caplog.records if r.name == "pellix.exposure"] == [
        "auto exposure stopped: control 'exposure' failed (the driver's log says why)"]
