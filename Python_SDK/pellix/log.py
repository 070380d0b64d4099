"""The driver's messages (frames of the wrong length, control-script errors) as records of Python's logging,
on the logger "pellix.driver"; route or silence them there. use_logging(False) gives them back to the
library's default, lines on standard output."""
import logging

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


def use_logging(enabled=True):
    """Sends the driver's messages to logging (the default once pellix is imported), or back to stdout."""
    _native.lib.Pellix_setLogHandler(_RECEIVER if enabled else _native.LOG_HANDLER(), None)
