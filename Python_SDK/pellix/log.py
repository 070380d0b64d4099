"""The driver's messages (frames of the wrong length, control-script errors) as records of Python's logging,
on the logger "pellix.driver", while any pellix Camera is open; route or silence them there. With no camera
open, or after use_logging(False), the library prints them on standard output as it does by default."""
import logging
import threading

from . import _native

logger = logging.getLogger("pellix.driver")

_LEVELS = {_native.LOG_LENGTH_ERROR: logging.WARNING, _native.LOG_CONTROL_SCRIPT: logging.ERROR}


def _receive(kind, text, detail, _user):
    message = text.decode("utf-8", "backslashreplace").rstrip("\n")
    if detail:
        message = "%s (%s)" % (message, detail.decode("utf-8", "backslashreplace"))
    logger.log(_LEVELS.get(kind, logging.WARNING), "%s", message)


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
