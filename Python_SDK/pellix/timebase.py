"""One timebase for every board: a frame's time on the host's CLOCK_MONOTONIC and CLOCK_REALTIME.

Boards whose frames carry their own clock's time have it mapped to the host's clocks through a straight-line
fit of the board clock against the host's monotonic clock: the driver reads the board clock at open (three
times) and about once a second while frames are captured, each reading bracketed by the host's clock just
before the request and just after the reply, and fits the latest 64 readings (about a minute), so the
mapping follows the board clock's offset and its drift (measured in parts per million) as they change over
hours. `uncertainty` bounds the error: the brackets' mean half-width, plus what an error of that size can
tilt the fit by at the distance of the time from the readings, plus whatever the readings stray from the
line beyond their brackets. Boards without a clock have the host's time at which the frame began to arrive,
and frames that carry no time the time at which they were read.
"""
import ctypes
from typing import NamedTuple

from . import _native


_lib = _native.lib
_lib.Pellix_getFrameTime.restype = ctypes.c_uint32
_lib.Pellix_getFrameTime.argtypes = [ctypes.c_void_p, ctypes.c_uint64,
                                    ctypes.POINTER(_native.FrameTimeRecord)]

# PELLIX_TIME_BOARD, PELLIX_TIME_HOST, PELLIX_TIME_CALL
SOURCES = {1: "board", 2: "host", 3: "read"}


class HostTime(NamedTuple):
    """A frame's time: `monotonic` (comparable with time.monotonic()) and `realtime` (with time.time()) in
    seconds, `uncertainty` bounding their error in seconds, `source` "board" (the board's clock, mapped),
    "host" (the host's clock as the frame began to arrive) or "read" (when the frame was read: it carried
    no time), and `drift_ppm`, how fast the board clock runs against the host's (0 where not measured)."""

    monotonic: float
    realtime: float
    uncertainty: float
    source: str
    drift_ppm: float


def frame_time(handle, ticks):
    """The HostTime of a frame whose record carries `ticks` (u64Time), on the camera of `handle`."""
    record = _native.FrameTimeRecord()
    status = _lib.Pellix_getFrameTime(_native.camera_pointer(handle), ticks, ctypes.byref(record))
    if status != 0:
        raise RuntimeError("Pellix_getFrameTime returned 0x%X" % status)
    return HostTime(record.f64Monotonic, record.f64Realtime, record.f64Uncertainty, SOURCES[record.u32Source],
                    record.f64DriftPpm)
