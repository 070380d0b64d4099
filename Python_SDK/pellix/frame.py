"""Frames: a zero-copy Frame over a slot of the camera's queue, valid inside its with block or loop step
(arrays of it stay valid as long as they live), and FrameCopy, an owned copy that never changes.

Shapes and types of `data` (a memoryview) and `array` (a numpy array) by format:

    RAW, MON          (height, width)        uint8, or uint16 with 2-byte samples
    RAW_D, MON_D      (height, 2 * width)    uint8, or uint16 with 2-byte samples: two samples per pixel
    RGB (RGB565), YUV (height, width, 2)     uint8: the two bytes of each pixel as the board sends them
    JPG               (size,)                uint8: the JPEG file's bytes
    statistics frames (size,)                uint8; `is_statistics` is True

16-bit samples are in the machine's byte order (little-endian on every target of the library).
"""
import ctypes
import sys
import time

from . import _native, colour
from .config import Format
from .errors import FrameReleased

STATISTICS_FORMAT = 8

# Timestamps count 100 ns intervals.
_TICKS_PER_SECOND = 10_000_000


def layout(config, size, statistics=False):
    """(item format, shape) of a frame of `config` whose recorded length is `size`."""
    if statistics or config.format == Format.JPG:
        return "B", (size,)
    item = "H" if config.pixel_bytes == 2 else "B"
    if config.format in (Format.RGB, Format.YUV):
        return "B", (config.height, config.width, 2)
    if config.format in (Format.RAW_D, Format.MON_D):
        return item, (config.height, 2 * config.width)
    return item, (config.height, config.width)


# numpy is imported with the package, not at the first Frame.array: that import takes long enough (about
# 0.1 s) for a fast stream to overflow the camera's queue while the first frame is being shown.
try:
    import numpy as _NUMPY
except ImportError:
    _NUMPY = None


def _numpy():
    if _NUMPY is None:
        raise ImportError("Frame.array needs numpy (Debian: python3-numpy); Frame.data needs nothing")
    return _NUMPY


class _FrameInfo:
    """What a frame is, apart from its bytes."""

    def __init__(self, config, number, size, time_ticks, time_source, statistics, host_time=None, settings=None):
        self.config = config
        self.number = number
        self.size = size
        self.is_statistics = statistics
        self.timestamp_ticks = time_ticks
        self.timestamp_source = time_source
        self.host_time = host_time
        self.settings = settings

    @property
    def time_monotonic(self):
        """Seconds on the host's CLOCK_MONOTONIC (as time.monotonic()) when the frame began, from every
        board kind; `time_source` says from which clock, `time_uncertainty` bounds the error (pellix.timebase)."""
        return self.host_time.monotonic

    @property
    def time_realtime(self):
        """Seconds on the host's CLOCK_REALTIME (as time.time()) when the frame began."""
        return self.host_time.realtime

    @property
    def time_uncertainty(self):
        """Seconds that bound the error of time_monotonic and time_realtime."""
        return self.host_time.uncertainty

    @property
    def time_source(self):
        """"board" (the board's clock mapped to the host's), "host" (the host's clock as the frame began to
        arrive) or "read" (the frame carried no time: when it was read)."""
        return self.host_time.source

    @property
    def timestamp(self):
        """Seconds on the clock that `timestamp_source` names: "host" is the host's clock (UTC, since 1970),
        taken when the frame began or, if the driver stamped none, when it was read; "board" is the board's
        own clock, which the driver synchronises with the host's at open and once a second while streaming."""
        return self.timestamp_ticks / _TICKS_PER_SECOND

    @property
    def format(self):
        return self.config.format

    @property
    def shape(self):
        return layout(self.config, self.size, self.is_statistics)[1]

    def rgb(self):
        """The frame as a (height, width, 3) uint8 RGB array of its own, for display: demosaiced with the
        configuration's Bayer pattern, converted from RGB565 or YUV, decoded from JPEG, or grey; 16-bit
        samples scaled by the configured pixel bits (see pellix.colour)."""
        if self.is_statistics:
            raise ValueError("a statistics frame is no picture")
        return colour.to_rgb(self.array, self.format, self.config.pattern, self.config.pixel_bits)


class FrameCopy(_FrameInfo):
    """A frame's bytes copied out of the queue: owned, writable, unchanged by anything the camera does."""

    def __init__(self, info, payload):
        super().__init__(info.config, info.number, info.size, info.timestamp_ticks, info.timestamp_source,
                         info.is_statistics, info.host_time, info.settings)
        self._payload = bytearray(payload)

    @property
    def data(self):
        item, shape = layout(self.config, self.size, self.is_statistics)
        return memoryview(self._payload).cast(item, shape)

    @property
    def array(self):
        item, shape = layout(self.config, self.size, self.is_statistics)
        numpy = _numpy()
        return numpy.frombuffer(self._payload, dtype=numpy.dtype(item)).reshape(shape)

    def tobytes(self):
        return bytes(self._payload)

    def copy(self):
        return FrameCopy(self, self._payload)


class Frame(_FrameInfo):
    """A frame of the camera's queue, shown without copying; from `with camera.frame() as f:` or
    `for f in camera.frames():`.

    `f.data` and `f.array` show the frame's own memory. When the block ends (or the loop moves on) the Frame
    is done and touching it raises FrameReleased; an array or view of it that is still referenced then takes
    the frame's buffer with it (a spare takes its place in the queue) and keeps showing the same bytes for as
    long as it lives. See pellix._lending for the bound on held frames and what happens beyond it.

    What a Frame and a FrameCopy tell about the frame:
        number            the frame's place among the frames this camera delivered, from 0
        timestamp         when the frame began, in seconds on the clock that timestamp_source names
        timestamp_source  "host" (the host's clock, UTC) or "board" (the board's clock, synchronised)
        config            the CameraConfig the frame was taken with
        size              its length in bytes; shape, format and is_statistics as the names say
        settings          the controls in effect when it began, a read-only mapping from control name to
                          value: each control that set_control finished before the frame's first byte came
                          (a control with `latency` n: before the first byte of the frame n earlier), with its
                          value clamped to the control's range; controls never set are absent. None when the
                          camera could no longer tell (so many control writes came after the frame began
                          that the oldest were forgotten, or more than 64 controls were written)
    """

    def __init__(self, info, exporter, give_back):
        super().__init__(info.config, info.number, info.size, info.timestamp_ticks, info.timestamp_source,
                         info.is_statistics, info.host_time, info.settings)
        # Every array and view of the frame is made from this one object and keeps a reference to it, so
        # its reference count tells whether anything still shows the frame's memory.
        self._exporter = exporter
        self._give_back = give_back

    @property
    def released(self):
        return self._exporter is None

    @property
    def data(self):
        """The frame as a read-only memoryview shaped and typed by format (see the module's doc)."""
        item, shape = layout(self.config, self.size, self.is_statistics)
        return memoryview(self._live()).cast("B").cast(item, shape).toreadonly()

    @property
    def array(self):
        """The frame as a read-only numpy array over the queue's memory, shaped and typed by format."""
        item, shape = layout(self.config, self.size, self.is_statistics)
        numpy = _numpy()
        # Through a memoryview: numpy reads a ctypes object's type description slowly; the view's own
        # buffer keeps the exporter referenced for as long as the array lives.
        array = numpy.frombuffer(memoryview(self._live()), dtype=numpy.dtype(item)).reshape(shape)
        array.flags.writeable = False
        return array

    def tobytes(self):
        return bytes(self._live())

    def copy(self):
        """An owned FrameCopy of this frame, valid for ever."""
        return FrameCopy(self, self._live())

    def _live(self):
        if self._exporter is None:
            raise FrameReleased()
        return self._exporter

    def in_use(self):
        """Whether an array or view of the frame is still referenced."""
        # The frame's own attribute and getrefcount's argument are the two references of an unused frame.
        return self._exporter is not None and sys.getrefcount(self._exporter) > 2

    def release(self):
        """Ends the frame: its slot goes back to the queue, or with the arrays and views that still show it."""
        if self._exporter is None:
            return
        held = self.in_use()
        exporter, self._exporter = self._exporter, None
        self._give_back(self, exporter if held else None)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()
        return False


def exporter_over(view):
    """An object that shows the bytes of a module frame view in place (the view is released)."""
    exporter = (ctypes.c_ubyte * len(view)).from_address(_native.address_of(view)) if len(view) else bytearray()
    view.release()
    return exporter


def exporter_copying(view):
    """An object that shows a copy of the bytes of a module frame view (the view is released)."""
    exporter = bytearray(view)
    view.release()
    return exporter


def now_ticks():
    return time.time_ns() // 100
