"""The capture thread: captures on a thread of its own while the application reads frames on another."""
import threading

from ._native import sdk

# The longest a capture call can block: the driver's bulk transfers time out after 5 s without data.
CAPTURE_BLOCK_SECONDS = 5.0


class CaptureThread:
    """Starts the board's stream and captures into the camera's queue until stopped or the stream ends.

    stop() ends the stream from the calling thread: the driver then wakes the capture waiting inside and
    waits for it to leave before it frees anything, so stopping takes no longer than one decode."""

    def __init__(self, handle):
        self._handle = handle
        self._stopping = threading.Event()
        # Whoever ends the stream first (stop(), or the thread when the stream fails) does it once.
        self._end_lock = threading.Lock()
        self._stream_ended = False
        self.arrived = threading.Condition()
        self.failure = None      # the status that ended the stream, if it was not stopped
        self.ended = False
        self._thread = threading.Thread(target=self._run, name="pellix-capture", daemon=True)

    def start(self):
        status = sdk.Py_Pellix_beginCaptureImage(self._handle)
        if status != sdk.USB_CAMERA_NO_ERROR:
            self._end_stream()
            return status
        self._thread.start()
        return status

    def _end_stream(self):
        with self._end_lock:
            if not self._stream_ended:
                self._stream_ended = True
                try:
                    sdk.Py_Pellix_endCaptureImage(self._handle)
                except ValueError:
                    pass  # closed by another thread: the close ended the stream

    def _run(self):
        try:
            while not self._stopping.is_set():
                result = sdk.Py_Pellix_captureImage(self._handle)
                if result == sdk.USB_CAMERA_USB_TASK_ERROR:
                    if not self._stopping.is_set():
                        self.failure = result
                    break
                if result != 0:
                    with self.arrived:
                        self.arrived.notify_all()
        except ValueError:
            # The module refuses the handle: another thread closed the camera, which stopped the stream.
            self.failure = sdk.USB_CAMERA_USB_TASK_ERROR
        finally:
            self._end_stream()
            with self.arrived:
                self.ended = True
                self.arrived.notify_all()

    def stop(self):
        """Ends the stream and waits for the thread; True when it has ended."""
        self._stopping.set()
        if self._thread.is_alive():
            self._end_stream()
            self._thread.join(CAPTURE_BLOCK_SECONDS * 2)
        return not self._thread.is_alive()
