"""The recorder: frames of a camera into a recording (see pellix.recording), written by a thread of its own.

The thread that reads the frames only copies each one into a free buffer of a bounded pool and queues it;
the writer thread writes the queued frames and gives their buffers back. When no buffer is free the frame is
not kept and counted as an overflow: the stream itself (the camera's capture thread and queue) never waits
for the disk.

Order of the writes, which is what makes a cut recording readable: a frame's bytes are written to the SER
file first, then its record is appended to the frames file, then the SER header's frame count is updated.
Once a write() has returned its bytes belong to the kernel's page cache and survive the process being
killed, so after a SIGKILL every frame that has a record is complete in the SER file, and the header counts
no frame that is not. With sync_seconds a syncing thread of its own calls fdatasync on the SER file at that
interval and appends the records of the frames it covered only after it, so that after a power loss too no
record names a frame that did not reach the disk (the frames since the last sync are lost); the writer goes
on writing while the flush runs, so a disk that keeps the stream's rate keeps every frame. When the writer
has been busy for a whole second and frames pile up, the disk is slower than the stream: on_slow_disk
(default: a warning on the logger "pellix.recorder") is told so at once, with both rates.
"""
import dataclasses
import logging
import os
import queue
import struct
import threading
import time
import typing

from . import recording
from .config_file import config_to_dict
from .statistics import Statistics
from .recording import RECORD, STATUS_BOARD_TIME, STATUS_LONG, STATUS_SHORT, RecordingError

DEFAULT_QUEUE_BYTES = 512 << 20
DISK_WINDOW_SECONDS = 1.0   # how long the writer measures the disk before it says the disk is too slow


@dataclasses.dataclass(frozen=True)
class RecordSummary:
    """What a recording took: frames written, frames the recorder could not queue (overflow), frames the
    board's counter skipped (lost) and the driver wrote over (dropped) while it recorded, bytes, seconds."""

    path: str
    written: int
    overflow: int
    lost: int
    dropped: int
    skipped: int
    bytes: int
    seconds: float

    def line(self):
        rate = self.written / self.seconds if self.seconds else 0.0
        return ("recorded %d frames (%.1f MB) in %.2f s into %s: %.1f frames/s, %.1f MB/s, lost %d, dropped %d, "
                "queue overflow %d%s" % (self.written, self.bytes / 1e6, self.seconds, self.path, rate,
                                         self.bytes / self.seconds / 1e6 if self.seconds else 0.0, self.lost,
                                         self.dropped, self.overflow,
                                         ", %d statistics frames skipped" % self.skipped if self.skipped else ""))


class FrameSink:
    """What every recorder shares: `add(frame)` takes one frame, `close()` ends the file and returns its
    RecordSummary, `run` feeds it from its camera, and `with` closes it."""

    def run(self, count=None, seconds=None, stop=None, timeout=1.0):
        """Records frames from the camera until `count`, `seconds` or `stop` (a threading.Event); returns the
        summary of the closed recording. A KeyboardInterrupt ends it the same way, then propagates."""
        deadline = None if seconds is None else time.monotonic() + seconds
        try:
            while (count is None or self.taken < count) and \
                    (deadline is None or time.monotonic() < deadline) and (stop is None or not stop.is_set()):
                with self.camera.frame(timeout) as frame:
                    self.add(frame)
        finally:
            self.camera.stop()
            summary = self.close()
        return summary

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class Recorder(FrameSink):
    """Records a camera's frames into `path` (a SER file and `path`.frames).

        with pellix.Camera(width=1920, height=1080, pixel_bytes=2) as cam:
            with cam.record("run.ser") as rec:
                summary = rec.run(count=500)
        print(summary.line())

    run(count=, seconds=, stop=) reads frames until enough, the time is up, or the threading.Event `stop`
    is set; add(frame) records one frame the application took itself. queue_bytes bounds the memory of
    the frames waiting for the disk (a RAW configuration's Bayer pattern goes into the SER header);
    sync_seconds makes the recording safe against power loss (see the module's doc); on_slow_disk(text) hears
    once that the disk keeps less than the stream needs. The files are made new:
    an existing `path` or frames file raises RecordingExists unless `overwrite`, and a symlink is never
    followed. close() writes what is
    queued, the SER trailer and the final header; a recorder that fails to write says so at the next add
    or close."""

    def __init__(self, camera, path, *, queue_bytes=DEFAULT_QUEUE_BYTES, sync_seconds=None, overwrite=False,
                 on_slow_disk=None):
        if recording.container_for(path) != "SER":
            raise RecordingError("%s: a Recorder writes SER: name it .ser" % path)
        self.camera = camera
        self.path = path
        self.config = camera.config
        self.layout = recording.layout_for(self.config)
        self._buffers = max(2, queue_bytes // self.layout.frame_bytes)
        self._sync_seconds = sync_seconds
        self._free = queue.SimpleQueue()
        self._allocated = 0
        self._work = queue.SimpleQueue()
        # written and _times belong to the thread that commits records: the writer, or with sync_seconds the
        # syncing thread; taken, overflow and skipped to the reading side.
        self._times = []
        self._error = None
        self.taken = self.written = self.overflow = self.skipped = 0
        self._start_counts = camera.statistics()
        self._started = time.monotonic()
        board = camera.board
        self.board = {"serial": board.serial, "vid": board.vid, "pid": board.pid,
                      "usb_type": int(self.config.usb_type),
                      "speed_mbps": 5000 if self.config.usb_type >= 3 else 480}
        about = {"config": config_to_dict(self.config), "board": self.board,
                 "controls": [dataclasses.asdict(control) for control in camera.controls.values()]}
        # The controls whose settings each record carries: those registered now.
        self._columns = recording.settings_columns(camera.controls.values())
        names = [path, path + recording.FRAMES_SUFFIX]
        self._ser, self._meta = recording.create_files(names, overwrite)
        try:
            _write_all(self._ser, recording.ser_header(self.layout, 0, "pellix %s" % board.serial))
            _write_all(self._meta, recording.frames_header(self.config, self.layout, self.board, about,
                                                                   self._columns))
        except OSError as error:
            # A disk full from the start leaves nothing behind, not even empty files.
            recording.discard(zip(names, (self._ser, self._meta)))
            raise RecordingError("writing %s: %s" % (path, error)) from None
        # Frames written but not yet flushed, from the writer to the syncing thread (with sync_seconds only).
        self._lock = threading.Lock()
        self._unsynced = []     # guarded by _lock
        self._stop_sync = threading.Event()
        self._on_slow_disk = on_slow_disk or logging.getLogger("pellix.recorder").warning
        self._slow_told = False      # the writer's: it has told on_slow_disk
        self._taken_at_window = 0    # the writer's: taken when its last measuring window began
        self._syncer = None
        if sync_seconds is not None:
            self._syncer = threading.Thread(target=self._sync_loop, name="pellix-recorder-sync", daemon=True)
            self._syncer.start()
        self._writer = threading.Thread(target=self._write_loop, name="pellix-recorder", daemon=True)
        self._writer.start()

    # -- the reading side

    def add(self, frame):
        """Queues a copy of `frame`; False when no buffer was free (counted in overflow)."""
        if self._error is not None:
            raise self._error
        if frame.is_statistics:
            self.skipped += 1
            return True
        self.taken += 1
        buffer = self._take_buffer()
        if buffer is None:
            self.overflow += 1
            return False
        self._work.put(copy_frame(frame, buffer))
        return True

    def put(self, copied):
        """Queues a frame copied by copy_frame; its buffer then joins the recorder's pool."""
        if self._error is not None:
            raise self._error
        self.taken += 1
        self._work.put(copied)

    def _take_buffer(self):
        try:
            return self._free.get_nowait()
        except queue.Empty:
            if self._allocated >= self._buffers:
                return None
            self._allocated += 1
            return bytearray(self.layout.frame_bytes)

    # -- the writing side

    def _write_loop(self):
        pending = []
        written_bytes, busy, window_start = 0, 0.0, time.monotonic()
        try:
            while True:
                item = self._work.get()
                if item is None:
                    break
                buffer, record, realtime = item.buffer, item.record, item.realtime_ns
                if self._columns:
                    record += recording.settings_part(self._columns, item.settings)
                began = time.monotonic()
                _write_all(self._ser, buffer)
                busy += time.monotonic() - began
                written_bytes += len(buffer)
                self._free.put(buffer)
                if self._syncer is None:
                    pending.append((record, realtime))
                    self._commit(pending)
                else:
                    with self._lock:
                        self._unsynced.append((record, realtime))
                if time.monotonic() - window_start >= DISK_WINDOW_SECONDS:
                    self._check_disk(written_bytes, busy, time.monotonic() - window_start)
                    written_bytes, busy, window_start = 0, 0.0, time.monotonic()
        except OSError as error:
            # The reading side raises it at its next add() or close().
            self._error = RecordingError("writing %s: %s" % (self.path, error))

    def _check_disk(self, written_bytes, busy, seconds):
        """Says once, as soon as a window shows it, that the disk keeps less than the stream brings: while
        the writer was busy all the window long and the frames waiting for it grew."""
        taken = self.taken - self._taken_at_window
        self._taken_at_window = self.taken
        if self._slow_told or busy < 0.9 * seconds or self._work.qsize() < 2:
            return
        disk = written_bytes / busy if busy else 0.0
        stream = taken * self.layout.frame_bytes / seconds
        if disk < stream:
            self._slow_told = True
            self._on_slow_disk("the disk keeps %.0f MB/s; the stream needs %.0f MB/s: frames are lost once the "
                               "queue is full" % (disk / 1e6, stream / 1e6))

    def _sync_loop(self):
        """The syncing thread: every sync_seconds it flushes the SER file and then appends the records of the
        frames that flush covered, while the writer goes on writing the next frames."""
        stopping = False
        try:
            while not stopping:
                stopping = self._stop_sync.wait(self._sync_seconds)
                with self._lock:
                    batch, self._unsynced = self._unsynced, []
                if batch:
                    # Every frame of the batch was written before this call began, so it is on the disk after it.
                    os.fdatasync(self._ser)
                    self._commit(batch)
        except OSError as error:
            self._error = RecordingError("writing %s: %s" % (self.path, error))

    def _commit(self, pending):
        _write_all(self._meta, b"".join(record for record, _ in pending))
        self._times.extend(realtime for _, realtime in pending)
        self.written += len(pending)
        os.pwrite(self._ser, struct.pack("<i", self.written), recording.SER_COUNT_OFFSET)
        pending.clear()

    # -- closing

    def close(self):
        """Writes the queue out, the SER trailer and the final header; returns the RecordSummary."""
        if self._writer is not None:
            self._work.put(None)
            self._writer.join()
            self._writer = None
            if self._syncer is not None:
                self._stop_sync.set()
                self._syncer.join()
                self._syncer = None
            try:
                if self._error is None:
                    self._finish()
            finally:
                os.close(self._ser)
                os.close(self._meta)
            self._summary = self._summarise()
        if self._error is not None:
            raise self._error
        return self._summary

    def _finish(self):
        ticks = [recording.ser_ticks(realtime) for realtime in self._times]
        _write_all(self._ser, struct.pack("<%dq" % len(ticks), *ticks))
        first = ticks[0] if ticks else recording.ser_ticks(time.time_ns())
        local = first + (time.localtime().tm_gmtoff * 10_000_000)
        os.pwrite(self._ser, recording.ser_header(self.layout, self.written, "pellix %s" % self.camera.board.serial,
                                                  first, local), 0)

    def _summarise(self):
        counts = Statistics() if self.camera.closed else self.camera.statistics() - self._start_counts
        return RecordSummary(self.path, self.written, self.overflow, counts.lost, counts.fifo_full, self.skipped,
                             self.written * self.layout.frame_bytes, time.monotonic() - self._started)

class Copied(typing.NamedTuple):
    """A frame copied for the writer: its buffer, its record of the frames file, its host times and its
    settings."""

    buffer: bytearray
    record: bytes
    realtime_ns: int
    monotonic_ns: int
    settings: object = None


def copy_frame(frame, buffer):
    """Copies `frame` into `buffer` (of the recording's frame size: zeros after a short frame, a long one cut)
    and stamps it; returns a Copied."""
    size = frame.size
    kept = min(size, len(buffer))
    memoryview(buffer)[:kept] = frame.data.cast("B")[:kept]
    status = 0
    if size < len(buffer):
        buffer[size:] = bytes(len(buffer) - size)
        status |= STATUS_SHORT
    elif size > len(buffer):
        status |= STATUS_LONG
    board_ticks = 0
    if frame.timestamp_source == "board":
        board_ticks = frame.timestamp_ticks
        status |= STATUS_BOARD_TIME
    realtime = round(frame.time_realtime * 1e9)
    monotonic = round(frame.time_monotonic * 1e9)
    return Copied(buffer, RECORD.pack(frame.number, board_ticks, realtime, monotonic, size, status), realtime,
                  monotonic, getattr(frame, "settings", None))


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]
