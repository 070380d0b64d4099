#!/usr/bin/python3
"""What the pellix layer costs per frame: a USB 3 virtual board streams 1920 x 1080 RAW8 while the consumer
takes frames through Camera.frames() and, for comparison, through the module's read/del loop with a capture
thread of its own. Prints frames/s, MB/s, frames lost or dropped, and the consumer's processor time per
frame, with the layer's cost as a ratio to the module's.

    virtual_board/run --board usb3,width=1920,height=1080 -- /usr/bin/python3 bench/pellix_frames.py [seconds]
"""
import sys
import threading
import time

import PellixSDK
import pellix

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 3.0
CONFIG = pellix.CameraConfig(width=1920, height=1080, transfer_level=128)


def through_layer():
    with pellix.Camera(CONFIG) as cam:
        cam.grab(timeout=5)
        before, cpu, start = cam.statistics(), time.thread_time(), time.monotonic()
        frames = 0
        for frame in cam.frames(timeout=5):
            frame.array                            # the zero-copy array a user works on
            frames += 1
            if time.monotonic() - start >= SECONDS:
                break
        cpu = time.thread_time() - cpu
        stats = cam.statistics() - before
    return frames, cpu, stats


def through_module():
    status, handle, _ = PellixSDK.Py_Pellix_open(CONFIG.to_module(), 0)
    assert status == 0
    stop = threading.Event()

    def capture():
        while not stop.is_set():
            PellixSDK.Py_Pellix_captureImage(handle)
        PellixSDK.Py_Pellix_endCaptureImage(handle)

    PellixSDK.Py_Pellix_beginCaptureImage(handle)
    worker = threading.Thread(target=capture)
    worker.start()
    before = pellix.statistics.driver_counters(handle)
    frames, cpu, start = 0, time.thread_time(), time.monotonic()
    while time.monotonic() - start < SECONDS:
        status, data, cfg = PellixSDK.Py_Pellix_readImage(handle)
        if status == 0:
            frames += 1
            PellixSDK.Py_Pellix_del(handle)
        else:
            time.sleep(0.0005)
    cpu = time.thread_time() - cpu
    stats = pellix.statistics.driver_counters(handle) - before
    stop.set()
    worker.join()
    PellixSDK.Py_Pellix_close(handle)
    return frames, cpu, stats


def report(name, frames, cpu, stats):
    print("%-7s %6.1f frames/s  %6.1f MB/s  lost %d  dropped (queue full) %d  consumer %.1f us/frame"
          % (name, frames / SECONDS, stats.bytes / 1e6 / SECONDS, stats.lost, stats.fifo_full, cpu / frames * 1e6))
    return cpu / frames


if __name__ == "__main__":
    layer = report("pellix", *through_layer())
    module = report("module", *through_module())
    print("layer cost per frame: %.2f x the module's read/del loop" % (layer / module))
