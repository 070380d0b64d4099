#!/usr/bin/python3
"""Framesets from four USB 3 boards against their separate streams: the four boards stream at once, first
each read on a thread of its own through Camera.frames(), then as one CameraGroup. Prints each board's
frames/s, the group's framesets/s (all, and complete ones), their ratio to the slowest separate stream, and
the distribution of the sets' skew, and why sets were incomplete. The boards free-run without a common sync:
each set takes every board's frame nearest its moment.

    virtual_board/run --board usb3,width=1280,height=720,rate=100000000,serial=BENCH-1 \\
        --board usb3,width=1280,height=720,rate=100000000,serial=BENCH-2 \\
        --board usb3,width=1280,height=720,rate=100000000,serial=BENCH-3 \\
        --board usb3,width=1280,height=720,rate=100000000,serial=BENCH-4 \\
        -- /usr/bin/python3 bench/group_framesets.py [seconds]
"""
import statistics
import sys
import threading
import time

import pellix

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
CONFIG = pellix.CameraConfig(width=1280, height=720)


def separate(serials):
    """frames/s of each board, all streaming at once, each read on its own thread."""
    rates = {}
    cameras = [pellix.Camera(CONFIG, serial=serial) for serial in serials]

    def read(cam):
        frames = 0
        start = None
        for frame in cam.frames(timeout=5):
            frame.array
            if start is None:
                start = time.monotonic()  # from the first frame, as the group's sets are counted
                continue
            frames += 1
            if time.monotonic() - start >= SECONDS:
                break
        rates[cam.board.serial] = frames / (time.monotonic() - start)

    try:
        readers = [threading.Thread(target=read, args=(cam,)) for cam in cameras]
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.join()
    finally:
        for cam in cameras:
            cam.close()
    return rates


def grouped(serials):
    """(framesets/s, complete framesets/s, skews of the complete sets, frames the boards' queues dropped, the
    group's SetStatistics)."""
    with pellix.CameraGroup(serials=serials, config=CONFIG) as group:
        sets = complete = 0
        skews = []
        start = None
        for frameset in group.framesets(timeout=5):
            for _, frame in frameset.items():
                frame.array
            if start is None:
                start = time.monotonic()
                continue
            sets += 1
            if frameset.complete:
                complete += 1
                skews.append(frameset.skew)
            if time.monotonic() - start >= SECONDS:
                break
        seconds = time.monotonic() - start
        dropped = sum(stats.fifo_full + stats.lost + stats.length_errors for stats in group.statistics().values())
        counts = group.set_statistics()
    return sets / seconds, complete / seconds, skews, dropped, counts


def main():
    serials = [board.serial for board in pellix.list_boards()]
    rates = separate(serials)
    slowest = min(rates.values())
    sets, complete, skews, dropped, counts = grouped(serials)
    for serial in serials:
        print("separate  %s  %.1f frames/s" % (serial, rates[serial]))
    print("group     %d boards  %.1f framesets/s, %.1f complete; %d frames dropped"
          % (len(serials), sets, complete, dropped))
    print("missing   %s" % ", ".join("%s %s %d" % (serial, reason, count) for serial, reasons in counts.missing.items()
                                     for reason, count in reasons.items() if count) or "-")
    print("ratio     framesets/s / slowest separate stream = %.4f, complete ones %.4f"
          % (sets / slowest, complete / slowest))
    skews.sort()
    quantile = lambda q: skews[min(len(skews) - 1, int(q * len(skews)))] * 1e3
    print("skew      median %.3f ms, 90 %% %.3f ms, 99 %% %.3f ms, max %.3f ms over %d sets"
          % (statistics.median(skews) * 1e3, quantile(0.9), quantile(0.99), skews[-1] * 1e3, len(skews)))


main()
