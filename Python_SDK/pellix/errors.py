"""Exceptions of the pellix layer: every failing status of the driver raises a PellixError that carries the
status value and its name."""
from . import _native
from ._native import sdk


def status_name(code):
    """The name of a status code ("USB_CAMERA_DATA_LEN_ERROR"), or "0x...." for a value that is none."""
    name = _native.lib.Pellix_statusName(code & 0xFFFFFFFF)
    return name.decode() if name is not None else "0x%04X" % code


class PellixError(Exception):
    """A failure of the camera or of the layer. `status` is the driver's status code (None when the layer
    itself refused), `name` its name."""

    def __init__(self, status, message):
        self.status = status
        self.name = status_name(status) if status is not None else None
        text = message if status is None else "%s: %s (0x%04X)" % (message, self.name, status)
        super().__init__(text)


class NotFound(PellixError):
    """No board answers at that index or serial number, or it could not be opened."""


class Disconnected(PellixError):
    """The board went away (unplugged or reset) while the camera was open."""


class Timeout(PellixError, TimeoutError):
    """Nothing came within the time-out: no frame, or a bulk transfer that timed out."""


class LengthError(PellixError):
    """A frame's length did not fit the configuration."""


class I2cError(PellixError):
    """The board's I2C bus reported a bit error, a missing acknowledge or a time-out."""


class VerifyError(PellixError):
    """A register written with verify=True read back another value (`written`, `read`)."""

    def __init__(self, message, written, read):
        super().__init__(None, message)
        self.written = written
        self.read = read


class UserDataError(PellixError):
    """An address or length outside the board's user-data area."""


class Unsupported(PellixError):
    """The board's firmware or logic cannot do this (trigger mode on a USB 3 board, for example)."""


class ConfigError(PellixError, ValueError):
    """A configuration value the layer refused before anything reached the driver."""

    def __init__(self, message):
        super().__init__(None, message)


class ControlError(PellixError):
    """A control script that failed to load or run, or a control that is not registered. `budget` is the
    budget in seconds when a script ran over it and was stopped, else None."""

    def __init__(self, message, budget=None):
        super().__init__(None, message)
        self.budget = budget


def over_budget_text(seconds):
    """What a control call that ran over its budget of `seconds` says."""
    return "the control script ran over its %g s budget" % seconds


class FrameReleased(PellixError):
    """A frame was used after its block ended and it went back to the camera's queue."""

    def __init__(self, message="the frame was released: use it inside its with block, or keep f.copy()"):
        super().__init__(None, message)


class FrameInUse(PellixError):
    """Kept for programs that catch it; the layer no longer raises it: an array or view that outlives its
    frame takes the frame's buffer with it (see pellix.Frame)."""

    def __init__(self, message):
        super().__init__(None, message)


_CLASSES = {
    sdk.USB_CAMERA_USB_CREATE_ERROR: NotFound,
    sdk.USB_CAMERA_NOT_FOUND_DEVICE_ERROR: NotFound,
    sdk.USB_CAMERA_USB_TIMEOUT_ERROR: Timeout,
    sdk.USB_CAMERA_DATA_LEN_ERROR: LengthError,
    sdk.USB_CAMERA_I2C_BIT_ERROR: I2cError,
    sdk.USB_CAMERA_I2C_NACK_ERROR: I2cError,
    sdk.USB_CAMERA_I2C_TIMEOUT: I2cError,
    sdk.USB_USERDATA_ADDR_ERROR: UserDataError,
    sdk.USB_USERDATA_LEN_ERROR: UserDataError,
    sdk.USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR: Unsupported,
}


def error_for(status, message):
    """The exception for a failing status."""
    return _CLASSES.get(status, PellixError)(status, message)


def check(status, message):
    """Raises the exception for `status` unless it is USB_CAMERA_NO_ERROR; returns nothing."""
    if status != sdk.USB_CAMERA_NO_ERROR:
        raise error_for(status, message)
