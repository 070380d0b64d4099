#!/usr/bin/python3
"""What lending costs: a USB 3 virtual board streams 1920 x 1080 RAW8 at its link rate while the application
takes frames through Camera.frames() dropping each array at once (no lending), holding every array until
the next frame (every frame lent), and through a frame callback that holds every array until the next call.
Prints per case frames/s, frames dropped (FIFO full) and lost, frames copied, and processor time per frame of
the whole process, with the ratio of each case's to the first's.

    virtual_board/run --board usb3-marker,width=1920,height=1080 -- /usr/bin/python3 bench/pellix_lending.py [seconds]
"""
import sys
import time

import pellix

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 3.0
CONFIG = pellix.CameraConfig(width=1920, height=1080, transfer_level=128)


def _loop(cam, hold):
    held = None
    start = time.monotonic()
    for frame in cam.frames(timeout=5):
        array = frame.array
        if hold:
            held = array         # lives on until the next frame's array replaces it
        del array
        if time.monotonic() - start >= SECONDS:
            break
    del held


def _callback(cam):
    kept = [None]

    def on_frame(frame):
        kept[0] = frame.array    # the previous frame's array dies here
    cam.on_frame(on_frame)
    time.sleep(SECONDS)
    cam.stop()


CASES = [
    ("frames(), arrays dropped", lambda cam: _loop(cam, False)),
    ("frames(), each array held a frame", lambda cam: _loop(cam, True)),
    ("on_frame, each array held a call", _callback),
]


def measure(run):
    with pellix.Camera(CONFIG) as cam:
        cam.grab(timeout=5)
        before, cpu = cam.statistics(), time.process_time()
        run(cam)
        cpu = time.process_time() - cpu
        stats = cam.statistics() - before
        return stats, cpu


def main():
    base = None
    for name, run in CASES:
        stats, cpu = measure(run)
        per_frame = cpu / stats.read * 1e3 if stats.read else float("nan")
        base = base or per_frame
        print("%-36s %6.1f frames/s read %6d, fifo full %d, lost %d, copied %d | cpu %.3f ms/frame, ratio %.3f"
              % (name, stats.delivered / stats.seconds, stats.read, stats.fifo_full, stats.lost, stats.copied,
                 per_frame, per_frame / base))


if __name__ == "__main__":
    main()
