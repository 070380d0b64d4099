#!/usr/bin/python3
"""Streams from the first camera board for a few seconds, showing frames per second, and saves the last
frame as a PNG preview next to this script.

    PYTHONPATH=build /usr/bin/python3 examples/stream.py [--seconds 3] [--width 640 --height 480 ...]

With no board attached, the program starts itself again on a virtual board (virtual_board/run) that streams
the configuration given on the command line."""
import argparse
import io
import os
import sys
import time

import numpy
from PIL import Image

import pellix
from on_virtual_board import HERE, ensure_board

FORMATS = {f.name.lower(): f for f in pellix.Format}


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=3.0, help="how long to stream (default 3)")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--pixel-bytes", type=int, default=1, choices=(1, 2))
    parser.add_argument("--pixel-bits", type=int, default=8)
    parser.add_argument("--format", default="raw", choices=sorted(FORMATS))
    parser.add_argument("--i2c-address", type=lambda text: int(text, 0), default=0x20,
                        help="I2C address of the image sensor (default 0x20)")
    parser.add_argument("--level", type=int, default=64, help="transfer level, 0 to 128 (default 64)")
    parser.add_argument("--output", default=os.path.join(HERE, "stream_preview.png"))
    return parser.parse_args()


def stream(cam, seconds):
    """Streams for `seconds`, printing the frame rate once a second; returns a copy of the last frame."""
    last = None
    start = window = time.monotonic()
    shown = 0
    for frame in cam.frames(timeout=2.0):
        now = time.monotonic()
        if now - start >= seconds:
            last = frame.copy()
            break
        if now - window >= 1.0:
            read = cam.statistics().read
            print("%5.1f s  %6.1f frames/s" % (now - start, (read - shown) / (now - window)))
            window, shown = now, read
    stats = cam.statistics()
    print("%d frames in %.1f s: %.1f frames/s, %.1f MB/s, %d lost, %d dropped (queue full), %d length errors"
          % (stats.delivered, stats.seconds, stats.fps, stats.mb_per_s, stats.lost, stats.fifo_full,
             stats.length_errors))
    return last


def preview(frame):
    """The frame as a Pillow image, or None for a format without a preview."""
    config, pixels = frame.config, frame.array
    if frame.is_statistics:
        return None
    if config.format == pellix.Format.JPG:
        try:
            image = Image.open(io.BytesIO(pixels.tobytes()))
            image.load()
            return image
        except OSError:
            return None  # not a complete JPEG image (the virtual board sends only its frame markers)
    if config.format == pellix.Format.YUV:
        return Image.fromarray(yuyv_to_rgb(pixels.reshape(config.height, config.width // 2, 4)), "RGB")
    if config.format == pellix.Format.RGB:
        return Image.fromarray(rgb565_to_rgb(pixels.view("<u2")[:, :, 0]), "RGB")
    plane = pixels.reshape(-1)[:config.width * config.height].reshape(config.height, config.width)
    if config.pixel_bytes == 2:
        plane = (plane >> max(0, min(config.pixel_bits, 16) - 8)).clip(0, 255).astype(numpy.uint8)
    return Image.fromarray(plane, "L")


def yuyv_to_rgb(quads):
    """YUYV 4:2:2 (Y0 U Y1 V per pixel pair) to RGB, ITU-R BT.601."""
    y = quads[:, :, [0, 2]].astype(numpy.float32).reshape(quads.shape[0], -1)
    u = numpy.repeat(quads[:, :, 1].astype(numpy.float32) - 128.0, 2, axis=1)
    v = numpy.repeat(quads[:, :, 3].astype(numpy.float32) - 128.0, 2, axis=1)
    rgb = numpy.stack([y + 1.402 * v, y - 0.344136 * u - 0.714136 * v, y + 1.772 * u], axis=-1)
    return rgb.clip(0, 255).astype(numpy.uint8)


def rgb565_to_rgb(words):
    red = (words >> 11) & 0x1F
    green = (words >> 5) & 0x3F
    blue = words & 0x1F
    return numpy.stack([red << 3 | red >> 2, green << 2 | green >> 4, blue << 3 | blue >> 2],
                       axis=-1).astype(numpy.uint8)


def main():
    args = parse_arguments()
    ensure_board("usb2,width=%d,height=%d,pixel-bytes=%d,format=%s"
                 % (args.width, args.height, args.pixel_bytes, args.format))
    config = pellix.CameraConfig(width=args.width, height=args.height, format=FORMATS[args.format],
                                 pixel_bytes=args.pixel_bytes, pixel_bits=args.pixel_bits,
                                 i2c_addr=args.i2c_address, transfer_level=args.level)
    with pellix.Camera(config) as cam:
        print("board %s (vendor 0x%04X, USB type %d), %d x %d" % (cam.board.serial, cam.config.vid,
                                                                  cam.config.usb_type, config.width, config.height))
        last = stream(cam, args.seconds)
    if last is None:
        print("no frame arrived", file=sys.stderr)
        return 1
    image = preview(last)
    if image is None:
        print("no preview of the last frame (format %s)" % last.format.name)
        return 0
    image.save(args.output)
    print("last frame saved as %s" % args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
