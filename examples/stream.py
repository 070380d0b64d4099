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

import PellixSDK

HERE = os.path.dirname(os.path.abspath(__file__))
ON_VIRTUAL_BOARD = "PELLIX_EXAMPLE_ON_VIRTUAL_BOARD"
FORMATS = {
    "raw": PellixSDK.FORMAT_MODE_RAW, "rgb": PellixSDK.FORMAT_MODE_RGB, "yuv": PellixSDK.FORMAT_MODE_YUV,
    "jpg": PellixSDK.FORMAT_MODE_JPG, "mon": PellixSDK.FORMAT_MODE_MON, "raw_d": PellixSDK.FORMAT_MODE_RAW_D,
    "mon_d": PellixSDK.FORMAT_MODE_MON_D,
}
# Statuses of capture that concern one frame only; the stream goes on after them.
FRAME_FAULTS = (PellixSDK.USB_CAMERA_DATA_LEN_ERROR, PellixSDK.USB_CAMERA_FRAME_INDEX_ERROR,
                PellixSDK.USB_CAMERA_DATA_LACK_ERROR)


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


def configuration(args):
    return {
        "u32CameraType": 0, "u32Width": args.width, "u32Height": args.height, "usbType": 0,
        "u8PixelBytes": args.pixel_bytes, "u16Vid": 0, "u32Size": 0, "u32I2cAddr": args.i2c_address,
        "u8PixelBits": args.pixel_bits, "emI2cMode": PellixSDK.I2C_MODE_16_16,
        "emImageFmtMode": FORMATS[args.format], "u32TransLvl": args.level,
    }


def restart_on_virtual_board(args):
    runner = os.path.join(HERE, os.pardir, "virtual_board", "run")
    if os.environ.get(ON_VIRTUAL_BOARD) or not os.access(runner, os.X_OK):
        print("no camera board found", file=sys.stderr)
        return 1
    board = "usb2,width=%d,height=%d,pixel-bytes=%d,format=%s" % (args.width, args.height, args.pixel_bytes,
                                                                   args.format)
    print("no camera board found: starting again on a virtual board (%s)" % board)
    sys.stdout.flush()
    os.environ[ON_VIRTUAL_BOARD] = "1"
    # The runner preloads the virtual board of the build it is given (else build/ beside the sources): give
    # it the build this module came from, whose board library fits this interpreter.
    module_build = os.path.dirname(os.path.abspath(PellixSDK.__file__))
    if os.path.exists(os.path.join(module_build, "libpellix_vboard_preload.so")):
        os.environ["PELLIX_BUILD_DIR"] = module_build
    os.execv(runner, [runner, "--board", board, "--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:])


def stream(handle, seconds):
    """Streams for `seconds`, printing the frame rate once a second; returns the last frame (copied)."""
    status = PellixSDK.Py_Pellix_beginCaptureImage(handle)
    if status != PellixSDK.USB_CAMERA_NO_ERROR:
        raise RuntimeError("the stream did not start: status 0x%04X" % status)
    last = None
    total = 0
    start = window_start = time.monotonic()
    window_frames = 0
    try:
        while time.monotonic() - start < seconds:
            result = PellixSDK.Py_Pellix_captureImage(handle)
            if result >= PellixSDK.USB_CAMERA_USB_CREATE_ERROR and result not in FRAME_FAULTS:
                raise RuntimeError("capture failed: status 0x%04X" % result)
            while PellixSDK.Py_Pellix_availableImage(handle):
                status, data, cfg = PellixSDK.Py_Pellix_readImage(handle)
                if status != PellixSDK.USB_CAMERA_NO_ERROR:
                    break
                # The view shows the FIFO slot itself, which the next frames refill after del: keep a copy.
                last = (bytes(data), cfg)
                PellixSDK.Py_Pellix_del(handle)
                total += 1
                window_frames += 1
            now = time.monotonic()
            if now - window_start >= 1.0:
                print("%5.1f s  %6.1f frames/s" % (now - start, window_frames / (now - window_start)))
                window_start, window_frames = now, 0
    finally:
        PellixSDK.Py_Pellix_endCaptureImage(handle)
    elapsed = time.monotonic() - start
    print("%d frames in %.1f s: %.1f frames/s" % (total, elapsed, total / elapsed if elapsed else 0.0))
    return last


def preview(data, cfg):
    """The frame as a Pillow image, or None for a format without a preview."""
    width, height, pixel_bytes = cfg["u32Width"], cfg["u32Height"], cfg["u8PixelBytes"]
    fmt = cfg["emImageFmtMode"]
    if fmt == PellixSDK.FORMAT_MODE_JPG:
        try:
            image = Image.open(io.BytesIO(data))
            image.load()
            return image
        except OSError:
            return None  # not a complete JPEG image (the virtual board sends only its frame markers)
    pixels = numpy.frombuffer(data, dtype=numpy.uint8)
    if fmt in (PellixSDK.FORMAT_MODE_RAW, PellixSDK.FORMAT_MODE_MON, PellixSDK.FORMAT_MODE_RAW_D,
               PellixSDK.FORMAT_MODE_MON_D):
        plane = pixels[:width * height * pixel_bytes]
        if pixel_bytes == 2:
            shift = max(0, min(cfg["u8PixelBits"], 16) - 8)
            plane = (plane.view("<u2") >> shift).clip(0, 255).astype(numpy.uint8)
        return Image.fromarray(plane.reshape(height, width), "L")
    if fmt == PellixSDK.FORMAT_MODE_YUV:
        return Image.fromarray(yuyv_to_rgb(pixels[:width * height * 2].reshape(height, width // 2, 4)), "RGB")
    if fmt == PellixSDK.FORMAT_MODE_RGB:
        return Image.fromarray(rgb565_to_rgb(pixels[:width * height * 2].view("<u2").reshape(height, width)),
                               "RGB")
    return None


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
    count, _, serials = PellixSDK.Py_Pellix_scan()
    if count == 0 or count == PellixSDK.USB_CAMERA_USB_CREATE_ERROR:
        return restart_on_virtual_board(args)
    status, handle, cfg = PellixSDK.Py_Pellix_open(configuration(args), 0)
    try:
        if status != PellixSDK.USB_CAMERA_NO_ERROR:
            print("the board did not open: status 0x%04X" % status, file=sys.stderr)
            return 1
        serial = bytes(serials[0]).rstrip(b"\0").decode("ascii", "replace")
        print("board %s (vendor 0x%04X, USB type %d), %d x %d" % (serial, cfg["u16Vid"], cfg["usbType"],
                                                                  cfg["u32Width"], cfg["u32Height"]))
        last = stream(handle, args.seconds)
    finally:
        PellixSDK.Py_Pellix_close(handle)
    if last is None:
        print("no frame arrived", file=sys.stderr)
        return 1
    image = preview(*last)
    if image is None:
        print("no preview of the last frame (format %d)" % last[1]["emImageFmtMode"])
        return 0
    image.save(args.output)
    print("last frame saved as %s" % args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
