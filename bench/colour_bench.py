#!/usr/bin/python3
"""Frame.rgb()'s conversion (pellix.to_rgb) beside OpenCV's own conversion of the same array, 1920 x 1080, for
every format and depth: the best of several runs of each, printed with their ratio (the goal is at most 1.2).
The reference is cv2.cvtColor on the frame array as it is (16-bit samples to 16-bit RGB); for JPEG,
cv2.imdecode of the same bytes (to BGR: rgb() swaps the channels after it as well).

    PYTHONPATH=build /usr/bin/python3 bench/colour_bench.py [repeats]
"""
import sys
import time

import cv2
import numpy

import pellix

F = pellix.Format
REPEATS = int(sys.argv[1]) if len(sys.argv) > 1 else 40
HEIGHT, WIDTH = 1080, 1920


def best_ms(work):
    work()
    best = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best * 1e3


def cases():
    rng = numpy.random.default_rng(1)
    grey8 = rng.integers(0, 256, (HEIGHT, WIDTH), dtype=numpy.uint8)
    for bits in (10, 12, 16):
        yield "MON %d-bit" % bits, (rng.integers(0, 1 << bits, (HEIGHT, WIDTH)).astype(numpy.uint16), F.MON, None,
                                    bits), lambda a: cv2.cvtColor(a, cv2.COLOR_GRAY2RGB)
    yield "MON 8-bit", (grey8, F.MON, None, 8), lambda a: cv2.cvtColor(a, cv2.COLOR_GRAY2RGB)
    yield "MON 6-bit", (grey8 >> 2, F.MON, None, 6), lambda a: cv2.cvtColor(a, cv2.COLOR_GRAY2RGB)
    yield "MON_D 8-bit", (rng.integers(0, 256, (HEIGHT, 2 * WIDTH), dtype=numpy.uint8), F.MON_D, None, 8), \
        lambda a: cv2.cvtColor(a, cv2.COLOR_GRAY2RGB)
    yield "MON_D 16-bit", (rng.integers(0, 1 << 16, (HEIGHT, 2 * WIDTH)).astype(numpy.uint16), F.MON_D, None, 16), \
        lambda a: cv2.cvtColor(a, cv2.COLOR_GRAY2RGB)
    yield "RAW RGGB 8-bit", (grey8, F.RAW, "RGGB", 8), lambda a: cv2.cvtColor(a, cv2.COLOR_BayerBG2RGB)
    for bits in (10, 12, 16):
        yield "RAW RGGB %d-bit" % bits, (rng.integers(0, 1 << bits, (HEIGHT, WIDTH)).astype(numpy.uint16), F.RAW,
                                         "RGGB", bits), lambda a: cv2.cvtColor(a, cv2.COLOR_BayerBG2RGB)
    yield "RAW_D GBRG 12-bit", (rng.integers(0, 1 << 12, (HEIGHT, 2 * WIDTH)).astype(numpy.uint16), F.RAW_D,
                                "GBRG", 12), lambda a: cv2.cvtColor(a, cv2.COLOR_BayerGR2RGB)
    pairs = rng.integers(0, 256, (HEIGHT, WIDTH, 2), dtype=numpy.uint8)
    yield "RGB565", (pairs, F.RGB, None, 8), lambda a: cv2.cvtColor(a, cv2.COLOR_BGR5652RGB)
    yield "YUV YUYV", (pairs, F.YUV, None, 8), lambda a: cv2.cvtColor(a, cv2.COLOR_YUV2RGB_YUYV)
    picture = numpy.zeros((HEIGHT, WIDTH, 3), numpy.uint8)
    picture[:, :, 0] = numpy.arange(WIDTH) % 256
    picture[:, :, 1] = (numpy.arange(HEIGHT) % 256)[:, None]
    jpeg = numpy.frombuffer(cv2.imencode(".jpg", picture)[1].tobytes(), numpy.uint8)
    yield "JPG", (jpeg, F.JPG, None, 8), lambda a: cv2.imdecode(a, cv2.IMREAD_COLOR)


def main():
    print("%-20s %10s %12s %7s" % ("format", "rgb() ms", "OpenCV ms", "ratio"))
    worst = 0.0
    for name, (array, format, pattern, bits), reference in cases():
        ours = best_ms(lambda: pellix.to_rgb(array, format, pattern, bits))
        theirs = best_ms(lambda: reference(array))
        worst = max(worst, ours / theirs)
        print("%-20s %10.3f %12.3f %7.2f" % (name, ours, theirs, ours / theirs))
    print("worst ratio %.2f" % worst)


if __name__ == "__main__":
    main()
