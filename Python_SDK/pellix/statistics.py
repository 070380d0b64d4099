"""Statistics of a camera's stream: the driver's counters and the rates the layer derives from them."""
import ctypes
import dataclasses
import time

from . import _native


@dataclasses.dataclass(frozen=True)
class Statistics:
    """Counters since the camera was opened (summed over reconnects), rates over the time streamed.

    delivered      frames that reached the queue
    read           frames the application took from the queue
    lost           frames the board's counter skipped (marker stream only: the other stream has no counter)
    fifo_full      complete frames written over because the application had not freed a slot
    length_errors  frames whose length did not fit the configuration
    timeouts       bulk transfers that brought nothing within their time-out
    skipped        queued frames dropped unread by frames(latest=True), and at a start those left from before
                   the stop
    copied         frames read as copies because arrays held every spare (Camera.held_frames)
    callback_errors  exceptions that the frame callback raised (Camera.on_frame)
    bytes          bytes of the delivered frames
    seconds        time streamed
    """

    delivered: int = 0
    read: int = 0
    lost: int = 0
    fifo_full: int = 0
    length_errors: int = 0
    timeouts: int = 0
    bytes: int = 0
    seconds: float = 0.0
    skipped: int = 0
    copied: int = 0
    callback_errors: int = 0

    @property
    def fps(self):
        """Frames delivered per second streamed."""
        return self.delivered / self.seconds if self.seconds > 0 else 0.0

    @property
    def mb_per_s(self):
        """Megabytes (10**6 bytes) delivered per second streamed."""
        return self.bytes / 1e6 / self.seconds if self.seconds > 0 else 0.0

    def __add__(self, other):
        return Statistics(*(getattr(self, f.name) + getattr(other, f.name) for f in dataclasses.fields(self)))

    def __sub__(self, other):
        return Statistics(*(getattr(self, f.name) - getattr(other, f.name) for f in dataclasses.fields(self)))


def driver_counters(handle):
    """The driver's counters of an open camera, as Statistics (read and seconds 0)."""
    record = _native.StatisticsRecord()
    _native.lib.Pellix_getStatistics(_native.camera_pointer(handle), ctypes.byref(record))
    return Statistics(delivered=record.u64Delivered, lost=record.u64Lost, fifo_full=record.u64FifoFull,
                      length_errors=record.u64LengthErrors, timeouts=record.u64Timeouts,
                      bytes=record.u64DeliveredBytes)


class StreamClock:
    """Time spent streaming, over any number of starts and stops."""

    def __init__(self):
        self._total = 0.0
        self._since = None

    def start(self):
        if self._since is None:
            self._since = time.monotonic()

    def stop(self):
        if self._since is not None:
            self._total += time.monotonic() - self._since
            self._since = None

    def seconds(self):
        running = time.monotonic() - self._since if self._since is not None else 0.0
        return self._total + running
