"""A wait for a frame that brought only frames of the wrong length: the board sends another frame size than
the configuration, and the driver has measured the board's."""
from ._native import sdk
from .config import Format
from .errors import LengthError

# Sizes sensors commonly send, tried in this order when a length is put as an example image size.
_COMMON_SIZES = [
    (640, 480), (320, 240), (800, 600), (1280, 720), (1280, 960), (1280, 1024), (1920, 1080), (1024, 768),
    (1280, 800), (1600, 1200), (1920, 1200), (2048, 1536), (2592, 1944), (3840, 2160), (752, 480), (160, 120),
    (176, 144), (352, 288), (720, 480), (720, 576), (1440, 1080), (2560, 1440), (4096, 2160),
]


def _pixel_bytes(config):
    if config.format in (Format.RGB, Format.YUV):
        return 2
    if config.format in (Format.RAW_D, Format.MON_D):
        return config.pixel_bytes * 2
    return config.pixel_bytes


def example_size(length, config):
    """An image size that `length` bytes make ("640x480 at 1 byte/pixel"), at the configuration's bytes per
    pixel first; None when no common size or the configured width gives it."""
    configured = _pixel_bytes(config)
    for pixel_bytes in dict.fromkeys((configured, 1, 2)):
        for width, height in _COMMON_SIZES:
            if width * height * pixel_bytes == length:
                return "%dx%d at %d byte%s/pixel" % (width, height, pixel_bytes, "" if pixel_bytes == 1 else "s")
    row = config.width * configured
    if length % row == 0:
        return "%dx%d at %d byte%s/pixel" % (config.width, length // row, configured, "" if configured == 1 else "s")
    return None


class FrameSizeMismatch(LengthError):
    """Every frame had another length than the configuration's: `board_bytes` is what the board sends per
    frame, `configured_bytes` what the configuration expects."""

    def __init__(self, board_bytes, configured_bytes, example):
        self.board_bytes = board_bytes
        self.configured_bytes = configured_bytes
        told = " (e.g. %s)" % example if example is not None else ""
        super().__init__(sdk.USB_CAMERA_DATA_LEN_ERROR, "the board sends %d bytes per frame%s; configured %d"
                         % (board_bytes, told, configured_bytes))


def board_frame_bytes(handle):
    """The board's frame length as the driver measured it, 0 while unknown."""
    status, length = sdk.Py_Pellix_getBoardFrameBytes(handle)
    return length if status == sdk.USB_CAMERA_NO_ERROR else 0


def mismatch(handle, config, before, after):
    """The error for a wait in which frames arrived but none fitted (counters `before` and `after` it), or
    None when it was no such wait."""
    waited = after - before
    if waited.length_errors == 0 or waited.delivered != 0 or config.format == Format.JPG:
        return None
    configured = config.largest_frame()
    board = board_frame_bytes(handle)
    if board in (0, configured):
        return LengthError(sdk.USB_CAMERA_DATA_LEN_ERROR, "%d frame(s) arrived, none of the configured %d bytes"
                           % (waited.length_errors, configured))
    return FrameSizeMismatch(board, configured, example_size(board, config))


def triggered_mismatch(handle, config):
    """The error for a triggered frame the driver refused for its length: the board's frame size where the
    driver has measured it (two frames of one length), else what was configured."""
    configured = config.largest_frame()
    board = board_frame_bytes(handle)
    if board in (0, configured):
        return LengthError(sdk.USB_CAMERA_DATA_LEN_ERROR, "the triggered frame is not of the configured %d bytes"
                           % configured)
    return FrameSizeMismatch(board, configured, example_size(board, config))
