"""Frame callbacks: a thread of the camera's takes each frame and calls the application's function with it.

The callback runs beside the capture thread, not inside it, so a slow callback never holds up the USB
transfers: the queue fills meanwhile and frames that find it full are dropped and counted (fifo_full), as
when any reader falls behind. An exception in the callback is logged on the logger "pellix.callback" and
counted (statistics().callback_errors); the stream goes on. Frames passed to the callback follow the rules of
frames(): the Frame is done when the callback returns, arrays of it stay valid as long as they live."""
import logging
import threading

from .errors import PellixError, Timeout

logger = logging.getLogger("pellix.callback")

# How often the thread looks whether it is to stop while no frame comes.
_WAIT_SECONDS = 0.2


class CallbackThread:
    def __init__(self, camera, function, latest):
        self._camera = camera
        self._function = function
        self._latest = latest
        self._stopping = threading.Event()
        self.errors = 0
        self.failure = None   # the exception that ended the stream under the callback, if any
        self._thread = threading.Thread(target=self._run, name="pellix-callback", daemon=True)

    def start(self):
        self._thread.start()

    def is_current(self):
        return threading.current_thread() is self._thread

    def _run(self):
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
                except Exception:
                    self.errors += 1
                    logger.exception("the frame callback raised on frame %d", frame.number)

    def stop(self):
        """Waits for the callback in progress to return; True when the thread has ended."""
        self._stopping.set()
        if not self.is_current():
            self._thread.join()
        return not self._thread.is_alive() or self.is_current()
