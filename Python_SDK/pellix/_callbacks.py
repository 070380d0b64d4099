"""Frame callbacks: a thread of the camera's takes each frame and calls the application's function with it.

The callback runs beside the capture thread, not inside it, so a slow callback never holds up the USB
transfers: the queue fills meanwhile and frames that find it full are dropped and counted (fifo_full), as
when any reader falls behind. An exception in the callback is logged on the logger "pellix.callback" and
counted (statistics().callback_errors); the stream goes on. Each kind of exception (its type and the line
that raised it) is logged once with its traceback; its repeats are told as one summary line at most once a
second ("... raised N more times") and when the callback stops. Frames passed to the callback follow the rules
of frames(): the Frame is done when the callback returns, arrays of it stay valid as long as they live."""
import logging
import threading
import time
import traceback

from .errors import PellixError, Timeout

logger = logging.getLogger("pellix.callback")

# How often the thread looks whether it is to stop while no frame comes.
_WAIT_SECONDS = 0.2
# How long the repeats of the callback's exceptions are gathered before they are told.
_REPEAT_SECONDS = 1.0


class _Raised:
    """The callback's exceptions on the callback thread: the first of each kind is logged with its traceback,
    the repeats of all kinds counted and told together."""

    def __init__(self):
        self._seen = set()
        self._repeats = 0
        self._last = None
        self._told = time.monotonic()

    def log(self, failure, number):
        where = traceback.extract_tb(failure.__traceback__)[-1:]
        kind = (type(failure), tuple((entry.filename, entry.lineno) for entry in where))
        if kind not in self._seen:
            self._seen.add(kind)
            logger.error("the frame callback raised on frame %d", number, exc_info=failure)
            return
        self._repeats += 1
        self._last = (number, "%s: %s" % (type(failure).__name__, failure))  # not the traceback: it holds frames
        if time.monotonic() - self._told >= _REPEAT_SECONDS:
            self.flush()

    def flush(self):
        if self._repeats:
            logger.error("the frame callback raised %d more time%s, last on frame %d: %s", self._repeats,
                         "s" * (self._repeats != 1), *self._last)
        self._repeats = 0
        self._told = time.monotonic()


class CallbackThread:
    def __init__(self, camera, function, latest):
        self._camera = camera
        self._function = function
        self._latest = latest
        self._stopping = threading.Event()
        self.errors = 0
        self.failure = None   # the exception that ended the stream under the callback, if any
        self._raised = _Raised()  # the callback thread's own
        self._thread = threading.Thread(target=self._run, name="pellix-callback", daemon=True)

    def start(self):
        self._thread.start()

    def is_current(self):
        return threading.current_thread() is self._thread

    def _run(self):
        try:
            self._deliver()
        finally:
            self._raised.flush()

    def _deliver(self):
        while not self._stopping.is_set():
            try:
                frame = self._camera.frame(_WAIT_SECONDS, self._latest)
            except Timeout:
                continue
            except PellixError as failure:  # Disconnected among them
                self.failure = failure
                logger.error("the stream under the frame callback ended: %s", failure)
                return
            with frame:
                try:
                    self._function(frame)
                except Exception as failure:
                    self.errors += 1
                    self._raised.log(failure, frame.number)

    def stop(self):
        """Waits for the callback in progress to return; True when the thread has ended."""
        self._stopping.set()
        if not self.is_current():
            self._thread.join()
        return not self._thread.is_alive() or self.is_current()
