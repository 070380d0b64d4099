"""The camera access of the pellix command, over the module PellixSDK: the configuration from the command
line, opening a board by index or serial, the stream as copied frames with the counts of what went wrong."""
import time
from collections import namedtuple

import PellixSDK

FORMATS = {
    "raw": PellixSDK.FORMAT_MODE_RAW, "rgb": PellixSDK.FORMAT_MODE_RGB, "yuv": PellixSDK.FORMAT_MODE_YUV,
    "jpg": PellixSDK.FORMAT_MODE_JPG, "mon": PellixSDK.FORMAT_MODE_MON, "raw_d": PellixSDK.FORMAT_MODE_RAW_D,
    "mon_d": PellixSDK.FORMAT_MODE_MON_D,
}
I2C_MODES = {"8_8": PellixSDK.I2C_MODE_8_8, "8_16": PellixSDK.I2C_MODE_8_16, "16_8": PellixSDK.I2C_MODE_16_8,
             "16_16": PellixSDK.I2C_MODE_16_16}
STATUS_NAMES = {getattr(PellixSDK, name): name for name in dir(PellixSDK)
                if name.startswith(("USB_CAMERA_", "USB_BOARD_")) and isinstance(getattr(PellixSDK, name), int)}
FIRMWARE_REQUEST = 0x80
CLOCK_REQUEST = 0xB0
CPLD_ADDRESS = 0x46
# Transfer size per transfer level, the transfer size at level 0, and the transfers in flight while streaming.
TRANSFER_LEVEL_BYTES = 2048
LEVEL0_TRANSFER_BYTES = 0x20000
TRANSFERS = 32

Frame = namedtuple("Frame", "data cfg time")


class CameraError(Exception):
    """A failing status of the board or the library, as one line of text."""


def status_text(status):
    return "%s (0x%04X)" % (STATUS_NAMES.get(status, "status"), status)


def transfer_bytes(level):
    return level * TRANSFER_LEVEL_BYTES if level else LEVEL0_TRANSFER_BYTES


def configuration(args):
    """The module's configuration dictionary from the command line's stream options."""
    return {
        "u32CameraType": 0, "u32Width": args.width, "u32Height": args.height, "usbType": 0,
        "u8PixelBytes": args.pixel_bytes, "u16Vid": 0, "u32Size": 0, "u32I2cAddr": args.i2c_address,
        "u8PixelBits": args.pixel_bits or 8 * args.pixel_bytes, "emI2cMode": I2C_MODES[args.i2c_mode],
        "emImageFmtMode": FORMATS[args.format], "u32TransLvl": args.level,
    }


def scan():
    """(index, serial text) of every attached board."""
    count, indexes, serials = PellixSDK.Py_Pellix_scan()
    if count >= 0xFF00:
        raise CameraError("the USB bus could not be scanned: " + status_text(count))
    return [(index, bytes(serial).rstrip(b"\0").decode("ascii", "replace"))
            for index, serial in zip(indexes, serials)]


def board_index(index, serial):
    boards = scan()
    if not boards:
        raise CameraError("no camera board found (pellix doctor says why, --virtual runs without one)")
    if serial is None:
        if index >= len(boards):
            raise CameraError("no board of index %d: %d board(s) attached" % (index, len(boards)))
        return index
    for board_index_, board_serial in boards:
        if board_serial == serial:
            return board_index_
    raise CameraError("no board with serial %r (attached: %s)" % (serial, ", ".join(s for _, s in boards)))


class Camera:
    """An open board; a context manager that ends the stream and closes in every case."""

    def __init__(self, cfg, index=0, serial=None):
        status, self.handle, self.cfg = PellixSDK.Py_Pellix_open(cfg, board_index(index, serial))
        if status != PellixSDK.USB_CAMERA_NO_ERROR:
            PellixSDK.Py_Pellix_close(self.handle)
            raise CameraError("the board did not open: " + status_text(status))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        PellixSDK.Py_Pellix_close(self.handle)

    def check(self, status, what):
        if status != PellixSDK.USB_CAMERA_NO_ERROR:
            raise CameraError("%s: %s" % (what, status_text(status)))

    def vendor_in(self, request, length):
        status, data = PellixSDK.Py_Pellix_getboardConfig(self.handle, request, 0, 0, length)
        self.check(status, "request 0x%02X" % request)
        return bytes(data)

    def frames(self, counts, keep_going):
        """Streams, yielding each frame as an owned copy while keep_going() is true; `counts` gathers
        what capture reported (a dict of lost, dropped, length_errors, timeouts)."""
        self.check(PellixSDK.Py_Pellix_beginCaptureImage(self.handle), "the stream did not start")
        faults = {PellixSDK.USB_CAMERA_FRAME_INDEX_ERROR: "lost", PellixSDK.USB_CAMERA_FIFO_FULL_ERROR: "dropped",
                  PellixSDK.USB_CAMERA_DATA_LEN_ERROR: "length_errors",
                  PellixSDK.USB_CAMERA_USB_TIMEOUT_ERROR: "timeouts"}
        try:
            while keep_going():
                result = PellixSDK.Py_Pellix_captureImage(self.handle)
                if result in faults:
                    counts[faults[result]] += 1
                elif result >= 0xFF:
                    raise CameraError("capture failed: " + status_text(result))
                while PellixSDK.Py_Pellix_availableImage(self.handle):
                    status, data, cfg = PellixSDK.Py_Pellix_readImage(self.handle)
                    if status != PellixSDK.USB_CAMERA_NO_ERROR:
                        break
                    frame = Frame(bytes(data), cfg, time.monotonic())
                    PellixSDK.Py_Pellix_del(self.handle)
                    yield frame
        finally:
            PellixSDK.Py_Pellix_endCaptureImage(self.handle)
