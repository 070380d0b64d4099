#!/usr/bin/python3
"""`pellix record --encode` at the board's rate: a 1920 x 1080 16-bit USB 3 board at transfer level 128 recorded
with H.264 for COUNT frames. Prints the frames the encoder took per second against the frames the board
delivered per second (written + queue overflow + lost + dropped, over the same time), their ratio, what was
lost, and the process's processor time per frame (reading, conversion and encoder threads together).

    virtual_board/run --board usb3,width=1920,height=1080,pixel-bytes=2 -- \\
        /usr/bin/python3 bench/encode_bench.py [COUNT] [ENCODER]
"""
import os
import sys
import tempfile
import time

import pellix

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 600
ENCODER = sys.argv[2] if len(sys.argv) > 2 else "h264"
CONFIG = pellix.CameraConfig(width=1920, height=1080, pixel_bytes=2, transfer_level=128)


def main():
    with tempfile.TemporaryDirectory() as folder, pellix.Camera(CONFIG) as cam:
        cam.grab(timeout=5)
        recorder = pellix.EncodedRecorder(cam, os.path.join(folder, "bench.mkv"), ENCODER)
        cpu = time.process_time()
        recorder.run(count=COUNT)
        summary = recorder.close()
        cpu = time.process_time() - cpu
    seconds = summary.seconds
    delivered = summary.written + summary.overflow + summary.lost + summary.dropped
    print("%s: %d frames in %.2f s" % (ENCODER, summary.written, seconds))
    print("encoder %.1f frames/s, board %.1f frames/s, ratio %.3f" % (
        summary.written / seconds, delivered / seconds, summary.written / max(delivered, 1)))
    print("lost %d, dropped %d, queue overflow %d" % (summary.lost, summary.dropped, summary.overflow))
    print("processor time %.1f ms per frame" % (1e3 * cpu / max(summary.written, 1)))


if __name__ == "__main__":
    main()
