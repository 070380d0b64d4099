#!/usr/bin/python3
"""Auto exposure on the virtual sensor at 100 frames/s: from a dark start (exposure 1, gain 1x) and a bright one
(exposure 1000, gain 255/16), to the targets 0.45 and 0.2, in the grey, YUV and JPEG formats. For each: the
frames (and seconds of frame time) until the level is within 0.05 of the target, the least and greatest level
of the frames after that, and the controls at the end.

    virtual_board/run -- env PYTHONPATH=build /usr/bin/python3 bench/auto_exposure.py
(or under umockdev-wrapper: the script makes its own boards)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "virtual_board"))
import virtual_board as vb  # noqa: E402

import pellix  # noqa: E402
from pellix.exposure import level  # noqa: E402

CONTROLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "virtual_board", "controls.toml")
WIDTH, HEIGHT, FRAMES = 160, 120, 300
FORMATS = [("grey", "", pellix.Format.RAW), ("yuv", ",format=yuv", pellix.Format.YUV),
           ("jpeg", ",format=jpg", pellix.Format.JPG)]


def board_at_100_frames_a_second(bus, description):
    board = bus.attach(vb.BoardConfig.parse(description))
    units = -(-board.config.frame_bytes() // 512) + 1  # the marker stream's 512-byte units of one frame
    bus.remove(board)
    return bus.attach(vb.BoardConfig.parse(description + ",rate=%d" % (100 * 512 * units)))


def run(description, fmt, start, target):
    with vb.Bus() as bus:
        board_at_100_frames_a_second(bus, description)
        with pellix.Camera(width=WIDTH, height=HEIGHT, format=fmt) as cam:
            cam.register_controls(pellix.load_controls(CONTROLS))
            cam.set_control("exposure", start[0])
            cam.set_control("gain", start[1])
            cam.auto_exposure(target)
            levels, times, settled = [], [], None
            for f in cam.frames(count=FRAMES):
                levels.append(level(f))
                times.append(f.time_monotonic)
                if settled is None and abs(levels[-1] - target) <= 0.05:
                    settled = len(levels)
            values = {name: cam.control_value(name) for name in ("exposure", "gain")}
    if settled is None:
        return "not within 0.05 in %d frames (last %.3f)" % (FRAMES, levels[-1])
    after = levels[settled - 1:]
    return ("within 0.05 after %3d frames (%.2f s), then %.3f..%.3f, ends at exposure %d, gain %d"
            % (settled, times[settled - 1] - times[0], min(after), max(after), values["exposure"], values["gain"]))


def main():
    for name, extra, fmt in FORMATS:
        for start in ((1, 16), (1000, 255)):
            for target in (0.45, 0.2):
                outcome = run("usb2,width=%d,height=%d%s" % (WIDTH, HEIGHT, extra), fmt, start, target)
                print("%-4s from %4d x %3d to %.2f: %s" % (name, start[0], start[1], target, outcome))
    return 0


if __name__ == "__main__":
    sys.exit(main())
