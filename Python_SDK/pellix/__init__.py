"""pellix: the camera API over the module PellixSDK.

    import pellix

    print(pellix.list_boards())
    with pellix.Camera(width=640, height=480) as cam:
        with cam.frame(timeout=1.0) as f:
            print(f.number, f.timestamp, f.array.shape)
        kept = cam.grab()                       # an owned copy
        print(cam.statistics().fps)

Public names: Camera, CameraConfig, Format, I2cMode, UsbType, Frame, FrameCopy, BoardInfo, list_boards,
Control, Statistics, status_name, use_logging, and the exceptions PellixError, NotFound, Disconnected,
Timeout, LengthError, I2cError, UserDataError, Unsupported, ConfigError, ControlError, FrameReleased,
FrameInUse.
"""
from .boards import BoardInfo, list_boards
from .camera import Camera
from .config import CameraConfig, Format, I2cMode, UsbType
from .controls import Control
from .errors import (ConfigError, ControlError, Disconnected, FrameInUse, FrameReleased, I2cError,
                     LengthError, NotFound, PellixError, Timeout, Unsupported, UserDataError, status_name)
from .frame import Frame, FrameCopy
from .log import use_logging
from .statistics import Statistics

__all__ = [
    "BoardInfo", "Camera", "CameraConfig", "ConfigError", "Control", "ControlError", "Disconnected", "Format",
    "Frame", "FrameCopy", "FrameInUse", "FrameReleased", "I2cError", "I2cMode", "LengthError", "NotFound",
    "PellixError", "Statistics", "Timeout", "Unsupported", "UsbType", "UserDataError", "list_boards",
    "status_name", "use_logging",
]
