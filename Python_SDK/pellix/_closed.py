"""A camera closed by another thread: what the calls under way on this one raise."""
import functools

from .errors import PellixError


def closed_error():
    return PellixError(None, "the camera is closed")


def raises_closed(method):
    """A Camera method that meets its handle closed by another thread raises PellixError("the camera is
    closed"): the module refuses a closed handle with ValueError, and close() marks the camera closing before
    it closes the handle, so a ValueError while it closes means the camera was closed under the call."""
    @functools.wraps(method)
    def guarded(self, *args, **kwargs):
        try:
            return method(self, *args, **kwargs)
        except ValueError:
            if self._closing:
                raise closed_error() from None
            raise
    return guarded
