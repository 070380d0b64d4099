"""The pre-trigger recorder: keeps the last seconds of a stream in memory and, when a trigger comes, records
them and what follows.

    with pellix.Camera(...) as cam:
        ring = pellix.PreTrigger(cam, "event.ser", pre_seconds=2.0)
        threading.Timer(5.0, ring.trigger).start()     # or a signal handler, a GPIO watcher ...
        summary = ring.run(seconds=3.0)                 # 2 s before the trigger, 3 s after it

Before the trigger, frames are copied into a ring of buffers: a frame that began more than pre_seconds
before now leaves it, and so does the oldest when the ring's memory (memory_bytes, default 1 GiB) is full,
so the memory is bounded whatever the rate; `kept_seconds` then tells how much the ring really held. At the
trigger the frames that began from pre_seconds before it on go to the recorder, oldest first, and the frames
that follow. trigger() only sets an event: it may be called from any thread or a signal handler.
"""
import collections
import threading
import time

from .recorder import DEFAULT_QUEUE_BYTES, Recorder, copy_frame

DEFAULT_RING_BYTES = 1 << 30


class PreTrigger:
    """Records `pre_seconds` before a trigger and what follows it into `path` (see the module's doc); other
    keyword arguments go to the Recorder."""

    def __init__(self, camera, path, pre_seconds, *, memory_bytes=DEFAULT_RING_BYTES,
                 queue_bytes=DEFAULT_QUEUE_BYTES, **recorder_options):
        if not pre_seconds > 0:
            raise ValueError("pre_seconds must be more than 0, not %r" % (pre_seconds,))
        self.camera = camera
        self.pre_seconds = pre_seconds
        # The ring's buffers join the recorder's pool at the trigger; the recorder's own queue comes on top.
        self.recorder = Recorder(camera, path, queue_bytes=queue_bytes, **recorder_options)
        self._capacity = max(1, memory_bytes // self.recorder.layout.frame_bytes)
        self._ring = collections.deque()
        self._spare = []
        self._triggered = threading.Event()
        self.trigger_ns = None       # CLOCK_MONOTONIC of the trigger
        self.kept_seconds = None     # how far before the trigger the recording begins
        self.pushed_out = 0          # frames the full ring let go while they were still within pre_seconds

    def trigger(self):
        """Starts the recording: the frames of the last pre_seconds, then every frame that follows."""
        if self.trigger_ns is None:
            self.trigger_ns = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        self._triggered.set()

    @property
    def triggered(self):
        return self._triggered.is_set()

    def keep(self, frame):
        """Copies a frame into the ring (before the trigger)."""
        if frame.is_statistics:
            return
        # A frame read after the trigger, before the loop saw it, must not push out what the trigger keeps.
        newest = self.trigger_ns if self.trigger_ns is not None else time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        self._drop_older_than(newest - int(self.pre_seconds * 1e9))
        if len(self._ring) >= self._capacity:
            self._spare.append(self._ring.popleft().buffer)
            self.pushed_out += 1
        buffer = self._spare.pop() if self._spare else bytearray(self.recorder.layout.frame_bytes)
        self._ring.append(copy_frame(frame, buffer))

    def _drop_older_than(self, limit_ns):
        while self._ring and self._ring[0].monotonic_ns < limit_ns:
            self._spare.append(self._ring.popleft().buffer)

    def _release(self):
        """At the trigger: the ring's frames from pre_seconds before it on go to the recorder."""
        self._drop_older_than(self.trigger_ns - int(self.pre_seconds * 1e9))
        ring = [copied for copied in self._ring if copied.monotonic_ns < self.trigger_ns]
        later = [copied for copied in self._ring if copied.monotonic_ns >= self.trigger_ns]
        self.kept_seconds = (self.trigger_ns - ring[0].monotonic_ns) / 1e9 if ring else 0.0
        for copied in ring + later:
            self.recorder.put(copied)
        self._ring.clear()
        self._spare.clear()
        return len(later)

    def run(self, count=None, seconds=None, stop=None, timeout=1.0):
        """Keeps the ring until the trigger, then records until `count` frames or `seconds` after the trigger
        (or `stop` is set); returns the recorder's summary. Stopped before a trigger, the recording is empty."""
        try:
            while not self._triggered.is_set() and (stop is None or not stop.is_set()):
                with self.camera.frame(timeout) as frame:
                    self.keep(frame)
            if self._triggered.is_set():
                after_trigger = self._release()
                before = self.recorder.taken - after_trigger
                deadline = None if seconds is None else self.trigger_ns / 1e9 + seconds
                while (count is None or self.recorder.taken - before < count) and \
                        (deadline is None or time.monotonic() < deadline) and (stop is None or not stop.is_set()):
                    with self.camera.frame(timeout) as frame:
                        self.recorder.add(frame)
        finally:
            self.camera.stop()
            summary = self.recorder.close()
        return summary
