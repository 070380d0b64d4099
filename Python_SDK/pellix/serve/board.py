"""One board behind the server: a thread of its own owns the Camera, takes every frame so that the queue never
fills, keeps a copy of the latest at the viewers' rate, samples the statistics once a second, and runs the
requests of the page (registers, controls, trigger, capture, start and stop) between two frames, one at a
time, so that the camera only ever sees one thread."""
import collections
import concurrent.futures
import dataclasses
import queue
import threading
import time

from .. import controls as control_scripts
from ..camera import Camera
from ..errors import ControlError, PellixError, Timeout
from . import control_call

# Copies of frames for the page are taken at most this often: the viewers never see more, and the reader
# then spends next to nothing on them.
PREVIEW_RATE = 20.0
STATISTICS_SECONDS = 1.0
HISTORY = 120
_FRAME_WAIT = 0.2
_TRIGGER_TIMEOUT = 1.0


@dataclasses.dataclass(frozen=True)
class Sample:
    """The stream over one sampling interval."""

    time: float
    fps: float
    mb_per_s: float
    lost: int
    dropped: int
    length_errors: int


class BoardWorker:
    """Opens the board (`index` or `serial`) with `config` and `controls` on its own thread, sets the controls'
    `values` ((name, value) pairs, in order) and streams it; each call into a control script may take
    `control_budget` seconds (0: none).

    call(job) runs job(camera) on that thread and returns a concurrent.futures.Future of its result; latest()
    is the last kept FrameCopy (or None), history() the statistics samples, oldest first. The thread is a
    daemon: a board call that never returns cannot keep the process alive (see close)."""

    def __init__(self, config, index=None, serial=None, controls=(), values=(),
                 control_budget=control_scripts.DEFAULT_BUDGET):
        self._jobs = queue.SimpleQueue()
        self._closing = threading.Event()
        # Taken by call() and by the thread's last sweep, so that no job is queued after that sweep.
        self._jobs_lock = threading.Lock()
        self._jobs_closed = False
        self._lock = threading.Lock()
        # Notified (under _lock) whenever _latest changes: the live view's encoder waits on it.
        self._kept = threading.Condition(self._lock)
        self._latest = None
        self._captured = None
        self._history = collections.deque(maxlen=HISTORY)
        self._failure = None
        self._listeners = ()
        self.control_values = {control.name: control.default for control in controls}
        # When the job running on the board's thread began (time.monotonic()), None between jobs; written by
        # that thread only.
        self._job_started = None
        # The future of the last job whose request gave up waiting while it ran (note_overrun), or None;
        # written by the server's loop, read by it and by busy checks.
        self._overrun = None
        self.camera = None
        self.streaming = True
        self.trigger = False
        opened = concurrent.futures.Future()
        self._thread = threading.Thread(target=self._run, name="pellix-serve-board", daemon=True,
                                        args=(config, index, serial, list(controls), list(values), control_budget,
                                              opened))
        self._thread.start()
        opened.result()

    # -- for the server's handlers (any thread)

    def call(self, job):
        future = concurrent.futures.Future()
        with self._jobs_lock:
            if self._jobs_closed:
                future.set_exception(PellixError(None, "the server is closing"))
            else:
                self._jobs.put((job, future))
        return future

    def latest(self):
        with self._lock:
            return self._latest

    def next_latest(self, after, timeout):
        """The kept FrameCopy once it is another than `after` (waits up to `timeout` s), else None."""
        with self._kept:
            self._kept.wait_for(lambda: self._latest is not None and self._latest is not after, timeout)
            return self._latest if self._latest is not after else None

    def captured(self):
        with self._lock:
            return self._captured

    def history(self):
        with self._lock:
            return list(self._history)

    def add_listener(self, listener):
        """listener(frame) is called on the board's thread with every image frame (a Frame, valid during the
        call): it must copy what it keeps and never block."""
        with self._lock:
            self._listeners += (listener,)

    def remove_listener(self, listener):
        with self._lock:
            self._listeners = tuple(other for other in self._listeners if other is not listener)

    @property
    def failure(self):
        """Why the stream stopped by itself, or None."""
        return self._failure

    def busy_seconds(self):
        """How long the job now running on the board's thread has been running, or None."""
        started = self._job_started
        return None if started is None else time.monotonic() - started

    def note_overrun(self, future):
        """The job of `future` (from call) outlasted its request's wait and still runs."""
        self._overrun = future

    def overran(self):
        """Whether a job that outlasted its request's wait is still running."""
        overrun = self._overrun
        return overrun is not None and not overrun.done()

    def begin_close(self):
        """Asks the board's thread to end: a control script it runs is stopped, the stream ended, the board
        closed."""
        self._closing.set()

    def close(self, timeout=None):
        """Ends the board's thread and closes the board; waits at most `timeout` seconds (None: for ever).
        Returns whether the thread ended: one stuck in a board call is left to the process's exit."""
        self.begin_close()
        self._thread.join(timeout)
        return not self._thread.is_alive()

    # -- jobs the handlers send (they run on the board's thread)

    def start(self, camera):
        self._failure = None
        if self.trigger:
            raise ValueError("the board is in trigger mode: switch it off to stream")
        camera.start()
        self.streaming = True

    def stop(self, camera):
        camera.stop()
        self.streaming = False

    def set_trigger_mode(self, camera, enabled):
        camera.trigger_mode(enabled)
        self.trigger = enabled
        self.streaming = not enabled
        if not enabled:
            camera.start()

    def capture(self, camera):
        """Takes one frame (a triggered one in trigger mode) and keeps it for download; returns its number."""
        if self.trigger:
            frame = camera.single_frame(_TRIGGER_TIMEOUT)
            with self._lock:
                self._latest = frame
                self._kept.notify_all()
        else:
            frame = camera.grab(_TRIGGER_TIMEOUT)
        with self._lock:
            self._captured = frame
        return frame.number

    def set_control(self, camera, name, value):
        control_call.set_control(camera, name, value, self._closing)
        self.control_values[name] = value

    # -- the board's thread

    def _run(self, config, index, serial, controls, values, control_budget, opened):
        try:
            camera = Camera(config, index=index, serial=serial, control_budget=control_budget)
        except BaseException as error:
            opened.set_exception(error)
            return
        try:
            if controls:
                camera.register_controls(controls)
                self._apply_defaults(camera, controls)
            for name, value in values:
                self.set_control(camera, name, value)
            camera.start()
        except BaseException as error:
            camera.close()
            opened.set_exception(error)
            return
        self.camera = camera
        opened.set_result(None)
        try:
            self._loop(camera)
        finally:
            camera.close()
            self._refuse_jobs()

    def _apply_defaults(self, camera, controls):
        # The page shows what the sensor holds: every control starts at its default (unknown where that failed).
        for control in controls:
            try:
                camera.set_control(control.name, control.default)
            except ControlError:
                self.control_values[control.name] = None

    def _loop(self, camera):
        kept_at = 0.0
        sampled_at, since = time.monotonic(), camera.statistics()
        while not self._closing.is_set():
            self._run_jobs(camera)
            now = time.monotonic()
            if now - sampled_at >= STATISTICS_SECONDS:
                stats = camera.statistics()
                self._sample(stats - since, now - sampled_at)
                sampled_at, since = now, stats
            if not self.streaming:
                self._wait_for_job(camera)
                continue
            try:
                with camera.frame(timeout=_FRAME_WAIT) as frame:
                    if not frame.is_statistics:
                        for listener in self._listeners:
                            listener(frame)
                    if now - kept_at >= 1.0 / PREVIEW_RATE and not frame.is_statistics:
                        kept_at = now
                        copy = frame.copy()
                        with self._lock:
                            self._latest = copy
                            self._kept.notify_all()
            except Timeout:
                pass
            except PellixError as error:
                # The stream ended (an unplug, a fault): the page shows why; start tries again.
                self._failure = str(error)
                self.streaming = False
                camera.stop()

    def _sample(self, delta, seconds):
        sample = Sample(time=time.time(), fps=delta.delivered / seconds, mb_per_s=delta.bytes / 1e6 / seconds,
                        lost=delta.lost, dropped=delta.fifo_full, length_errors=delta.length_errors)
        with self._lock:
            self._history.append(sample)

    def _run_jobs(self, camera):
        while True:
            try:
                job, future = self._jobs.get_nowait()
            except queue.Empty:
                return
            self._run_job(camera, job, future)

    def _wait_for_job(self, camera):
        try:
            job, future = self._jobs.get(timeout=_FRAME_WAIT)
        except queue.Empty:
            return
        self._run_job(camera, job, future)

    def _run_job(self, camera, job, future):
        if not future.set_running_or_notify_cancel():
            return  # the handler gave up waiting before the job's turn came
        self._job_started = time.monotonic()
        try:
            future.set_result(job(camera))
        except BaseException as error:  # handed to the waiting handler, which answers with it
            future.set_exception(error)
        finally:
            self._job_started = None

    def _refuse_jobs(self):
        with self._jobs_lock:
            self._jobs_closed = True
            while True:
                try:
                    _, future = self._jobs.get_nowait()
                except queue.Empty:
                    return
                future.set_exception(PellixError(None, "the server is closing"))
