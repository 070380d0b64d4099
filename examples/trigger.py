#!/usr/bin/python3
"""Takes single frames in trigger mode: a few from software triggers, then one from the board's trigger
input if one comes within the time-out.

    PYTHONPATH=build /usr/bin/python3 examples/trigger.py [--frames 3] [--wait-external 0]
"""
import argparse
import sys

import pellix
from on_virtual_board import ensure_board


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=3, help="frames from software triggers (default 3)")
    parser.add_argument("--wait-external", type=float, default=0.0,
                        help="seconds to wait for a frame from the trigger input (default 0: none)")
    args = parser.parse_args()
    ensure_board()
    with pellix.Camera() as cam:
        cam.trigger_mode(True)
        for _ in range(args.frames):
            frame = cam.single_frame(timeout=1.0)
            print("frame %d: %s, mean %.1f" % (frame.number, frame.shape, frame.array.mean()))
        if args.wait_external > 0:
            try:
                frame = cam.single_frame(timeout=args.wait_external, trigger=False)
                print("external trigger: frame %d" % frame.number)
            except pellix.Timeout:
                print("no external trigger within %.1f s" % args.wait_external)
        cam.trigger_mode(False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
