"""The live view of one board, made once per shown frame whatever the number of viewers.

A thread of the view's own takes the newest frame the board's worker kept, makes its picture (the board's
own JPEG where it needs no scaling, else one JPEG encoded by OpenCV, which lets go of the interpreter lock)
and publishes it. Every viewer then only writes those same bytes to its socket: `frame.jpg` answers with
the newest picture, and `view.mjpg` pushes each new one as a part of a multipart stream (what browsers,
ffmpeg and VLC read as MJPEG). The shown rate adapts twice: the encoder makes at most VIEW_RATE pictures a
second and spends at most ENCODER_SHARE of one core on them, and a viewer whose socket has not taken the
last picture yet is given the newest one when it has (it skips, it never queues). With nobody looking for
IDLE_SECONDS the thread makes no pictures at all.
"""
import asyncio
import dataclasses
import threading
import time

from . import pictures

VIEW_RATE = 20.0
ENCODER_SHARE = 0.25
IDLE_SECONDS = 2.0
BOUNDARY = "pellix-frame"
_WAIT = 0.2
_COST_WEIGHT = 0.2  # of the newest picture in the running mean of the encoder's processor time


@dataclasses.dataclass(frozen=True, eq=False)
class Picture:
    """One shown frame: its number, when it began (as time.time()), its JPEG file and that file as one part
    of the multipart stream; `display` is the 8-bit picture it was encoded from (None for a board's own JPEG)."""

    number: int
    time: float
    jpeg: bytes
    part: bytes
    display: object

    @classmethod
    def of(cls, frame):
        data = pictures.own_jpeg(frame)
        display = None
        if data is None:
            display = pictures.display(frame)
            data = pictures.jpeg(display)
        head = ("--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\nX-Frame-Number: %d\r\n"
                "X-Frame-Time: %.6f\r\n\r\n" % (BOUNDARY, len(data), frame.number, frame.time_realtime))
        return cls(frame.number, frame.time_realtime, data, head.encode() + data + b"\r\n", display)


class View:
    """The pictures of the BoardWorker `worker` for the viewers on the event loop `loop` (see the module)."""

    def __init__(self, worker, loop):
        self._worker = worker
        self._loop = loop
        # The picture, the error, the demand and the last histogram are written by the encoder's thread, the
        # handlers and the executor's threads: each is one reference, read and replaced whole.
        self._picture = None
        self._error = None
        self._wanted_at = time.monotonic()
        self._wake = threading.Event()
        self._closing = threading.Event()
        # Futures of the handlers that wait for the next picture: touched only on the event loop.
        self._waiters = []
        self._histogram = (None, None)
        self._thread = threading.Thread(target=self._run, name="pellix-serve-view", daemon=True)
        self._thread.start()

    @property
    def error(self):
        """Why the last frame could not be shown, or None."""
        return self._error

    def latest(self):
        return self._picture

    def want(self):
        """Someone looks: keeps the pictures coming for IDLE_SECONDS more."""
        idle = time.monotonic() - self._wanted_at > IDLE_SECONDS
        self._wanted_at = time.monotonic()
        if idle:
            self._wake.set()
        return idle

    async def current(self, timeout=1.0):
        """The newest picture for a request that polls: a fresh one when nobody was looking before."""
        if self.want() or self._picture is None:
            shown = self._picture
            return await self.next(shown.number if shown else None, timeout) or shown
        return self._picture

    async def next(self, after, timeout):
        """The newest picture once its number is not `after`, or None after `timeout` s (or at the close)."""
        deadline = self._loop.time() + timeout
        while not self._closing.is_set():
            self.want()
            picture = self._picture
            if picture is not None and picture.number != after:
                return picture
            remaining = deadline - self._loop.time()
            if remaining <= 0:
                return None
            waiter = self._loop.create_future()
            self._waiters.append(waiter)
            try:
                await asyncio.wait_for(waiter, min(remaining, _WAIT * 5))
            except asyncio.TimeoutError:
                pass
            finally:
                if waiter in self._waiters:
                    self._waiters.remove(waiter)
        return None

    def histogram(self, picture):
        """The histogram of `picture` (made once per picture, on the caller's thread)."""
        made_for, counts = self._histogram
        if made_for is not picture:
            display = picture.display if picture.display is not None else pictures.decoded(picture.jpeg)
            counts = dict(pictures.histogram(display), frame=picture.number)
            self._histogram = (picture, counts)
        return counts

    def close(self):
        self._closing.set()
        self._wake.set()
        self._thread.join()
        self._release_waiters()

    # -- the encoder's thread

    def _run(self):
        frame, cost, made_at = None, None, 0.0
        while not self._closing.is_set():
            if time.monotonic() - self._wanted_at > IDLE_SECONDS:
                self._wake.wait(_WAIT * 5)
                self._wake.clear()
                continue
            # At most VIEW_RATE pictures a second, and no more than ENCODER_SHARE of a core for them.
            pause = made_at + max(1.0 / VIEW_RATE, (cost or 0.0) / ENCODER_SHARE) - time.monotonic()
            if pause > 0 and self._closing.wait(pause):
                break
            newer = self._worker.next_latest(frame, _WAIT)
            if newer is None:
                continue
            frame, made_at = newer, time.monotonic()
            started = time.thread_time()
            try:
                picture = Picture.of(frame)
            except (ValueError, ArithmeticError) as error:  # a frame that cannot be shown: the next may
                self._error = "frame %d: %s" % (frame.number, error)
                continue
            spent = time.thread_time() - started
            cost = spent if cost is None else cost + (spent - cost) * _COST_WEIGHT
            self._picture, self._error = picture, None
            try:
                self._loop.call_soon_threadsafe(self._release_waiters)
            except RuntimeError:  # the loop has closed: nobody waits any more
                return

    def _release_waiters(self):
        waiters, self._waiters = self._waiters, []
        for waiter in waiters:
            if not waiter.done():
                waiter.set_result(None)


def read_parts(stream):
    """The parts of a view.mjpg response read from the file-like `stream` (a client's side, as the tests and
    bench/serve_load.py read it): yields ({lower-case header: value}, JPEG bytes) until the stream ends."""
    while True:
        line = stream.readline()
        if not line:
            return
        if line.strip() != b"--" + BOUNDARY.encode():
            continue
        headers = {}
        for line in iter(stream.readline, b"\r\n"):
            if not line:
                return
            name, _, value = line.decode("latin-1").partition(":")
            headers[name.strip().lower()] = value.strip()
        data = stream.read(int(headers["content-length"]))
        stream.readline()
        yield headers, data
