#!/usr/bin/python3
"""Frames as numpy arrays: statistics of each frame computed in place, without copying, and (when OpenCV is
installed) an edge image of the last frame saved as a PNG.

    PYTHONPATH=build /usr/bin/python3 examples/arrays.py [--frames 30] [--output edges.png]
"""
import argparse
import os
import sys

import numpy

import pellix
from on_virtual_board import HERE, ensure_board


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=30)
    parser.add_argument("--output", default=os.path.join(HERE, "edges.png"))
    args = parser.parse_args()
    ensure_board()
    with pellix.Camera() as cam:
        means = []
        for frame in cam.frames(count=args.frames):
            pixels = frame.array              # the queue's own memory: valid inside this iteration only
            means.append(float(pixels.mean()))
            del pixels
        last = cam.grab()                     # an owned copy, kept after the camera is closed
    print("%d frames, mean brightness %.1f to %.1f" % (len(means), min(means), max(means)))
    try:
        import cv2
    except ImportError:
        print("OpenCV (python3-opencv) is not installed: no edge image")
        return 0
    edges = cv2.Canny(numpy.ascontiguousarray(last.array), 50, 150)
    cv2.imwrite(args.output, edges)
    print("edges of the last frame saved as %s" % args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
