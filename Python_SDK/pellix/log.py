"""The driver's messages (frames of the wrong length, control-script errors) as records of Python's logging,
on the logger "pellix.driver", while any pellix Camera is open; route or silence them there. With no camera
open, or after use_logging(False), the library prints them on standard output as it does by default.

A message that comes again and again (a frame length error for every frame) is logged the first time; its
repeats are then told once a second, and when another message comes or the last camera closes, as one
record "<message> ... repeated N times"."""
import contextlib
import logging
import threading
import time

from . import _native

logger = logging.getLogger("pellix.driver")

_LEVELS = {_native.LOG_LENGTH_ERROR: logging.WARNING, _native.LOG_CONTROL_SCRIPT: logging.ERROR}


# How long the repeats of one message are gathered before they are told.
SUMMARY_SECONDS = 1.0
_clock = time.monotonic


class _Repeats:
    """The last message logged and its repeats since; touched by every capture thread, under its lock."""

    def __init__(self):
        self.lock = threading.Lock()
        self.level = self.message = None
        self.count = 0
        self.since = 0.0

    def receive(self, level, message):
        """The records to log now for `message`, as (level, text) pairs."""
        now = _clock()
        with self.lock:
            if message == self.message:
                self.count += 1
                if now - self.since < SUMMARY_SECONDS:
                    return []
                return self._told(now)
            records = self._told(now)
            self.level, self.message, self.since = level, message, now
            return records + [(level, message)]

    def flush(self):
        with self.lock:
            records = self._told(_clock())
            self.message = None
            return records

    def _told(self, now):
        if self.count == 0:
            return []
        records = [(self.level, "%s ... repeated %d time%s" % (self.message, self.count, "s" * (self.count != 1)))]
        self.count, self.since = 0, now
        return records


_repeats = _Repeats()


def _log(records):
    for level, text in records:
        logger.log(level, "%s", text)


def _receive(kind, text, detail, _user):
    message = text.decode("utf-8", "backslashreplace").rstrip("\n")
    if detail:
        message = "%s (%s)" % (message, detail.decode("utf-8", "backslashreplace"))
    _log(_repeats.receive(_LEVELS.get(kind, logging.WARNING), message))


# The library keeps this pointer: it must live as long as the process may call it.
_RECEIVER = _native.LOG_HANDLER(_receive)
_lock = threading.Lock()
_enabled = True
_open_cameras = 0


def _apply():
    receiving = _enabled and _open_cameras > 0
    _native.lib.Pellix_setLogHandler(_RECEIVER if receiving else _native.LOG_HANDLER(), None)


def use_logging(enabled=True):
    """Whether open cameras send the driver's messages to logging (the default) or leave them on stdout."""
    global _enabled
    with _lock:
        _enabled = enabled
        _apply()


def camera_opened():
    global _open_cameras
    with _lock:
        _open_cameras += 1
        _apply()


def camera_closed():
    global _open_cameras
    with _lock:
        _open_cameras -= 1
        _apply()
        last = _open_cameras == 0
    if last:
        _log(_repeats.flush())


@contextlib.contextmanager
def warnings_dropped():
    """Inside, the driver's warnings (frame length errors) are dropped; its errors still pass. For a caller
    that reports length errors itself."""
    def keep(record):
        return record.levelno > logging.WARNING
    logger.addFilter(keep)
    try:
        yield
    finally:
        logger.removeFilter(keep)
