#!/usr/bin/python3
"""Reading a whole recording: a SER file of FRAMES 1920 x 1080 16-bit frames (in the page cache, as after
recording it) read as rec.frames and frame by frame, each summed. Prints the seconds of each way, best of
five, and the bytes per second.

    PYTHONPATH=Python_SDK:build /usr/bin/python3 bench/recording_read.py [FRAMES]
"""
import os
import sys
import tempfile
import time

import numpy

from pellix import recording
from pellix.config import CameraConfig

FRAMES = int(sys.argv[1]) if len(sys.argv) > 1 else 100
CONFIG = CameraConfig(width=1920, height=1080, pixel_bytes=2, pixel_bits=12)


def make(path):
    lay = recording.layout_for(CONFIG)
    frame = numpy.arange(lay.frame_bytes // 2, dtype="<u2").tobytes()
    with open(path, "wb") as out:
        out.write(recording.ser_header(lay, FRAMES, "bench"))
        for _ in range(FRAMES):
            out.write(frame)
    return lay.frame_bytes * FRAMES


def best(run):
    times = []
    for _ in range(5):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "bench.ser")
        size = make(path)

        def whole():
            with recording.open_recording(path) as rec:
                rec.frames.sum(dtype=numpy.uint64)

        def by_frame():
            with recording.open_recording(path) as rec:
                for frame in rec:
                    frame.sum(dtype=numpy.uint64)
        for name, run in (("rec.frames", whole), ("frame by frame", by_frame)):
            seconds = best(run)
            print("%-15s %.3f s  %.2f GB/s" % (name, seconds, size / seconds / 1e9))


if __name__ == "__main__":
    main()
