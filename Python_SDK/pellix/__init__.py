"""pellix: the camera API over the module PellixSDK.

    import pellix

    print(pellix.list_boards())
    with pellix.Camera(width=640, height=480) as cam:
        for f in cam.frames(count=10):          # zero-copy; arrays kept stay valid and unchanged
            image = f.array
            print(f.number, f.time_monotonic, image.mean())
        cam.on_frame(lambda f: print(f.number)) # or frames delivered to a callback until cam.stop()
        print(cam.statistics().fps)
        gain = cam.sensor[0x3012]               # the image sensor's registers
        cam.reg(0x20, "16_16").write(0x3012, 0x0100, verify=True)  # any chip, read back
        print(cam.user_data.serial)             # the board's user-data area

A frame f has f.number (its place among the camera's frames, from 0), f.timestamp in seconds and
f.timestamp_source ("host" or "board": whose clock), f.config, f.size and f.array / f.data. Register reads
raise I2cError when the chip did not acknowledge; writes carry no I2C status, so a write that returns only
reached the board: write(..., verify=True) reads it back (I2cError, or VerifyError for another value).

Public names: Camera, CameraGroup, FrameSet, CameraConfig, Format, I2cMode, UsbType, Frame, FrameCopy,
BoardInfo, list_boards, Control, load_controls, Statistics, status_name, to_rgb, use_logging, Recorder, PreTrigger,
EncodedRecorder, RecordSummary, open_recording, Recording, and the exceptions PellixError, NotFound,
Disconnected, Timeout, LengthError, BandwidthError, I2cError, VerifyError, UserDataError, Unsupported,
ConfigError, ControlError, FrameReleased, FrameInUse, RecordingError. Every frame's time is on
the host's clocks (f.time_monotonic, f.time_realtime; pellix.timebase); several boards as one: pellix.group.
"""
from .bandwidth import BandwidthError
from .boards import BoardInfo, list_boards
from .camera import Camera
from .colour import to_rgb
from .config import CameraConfig, Format, I2cMode, UsbType
from .control_file import load_controls
from .controls import Control
from .encoder import EncodedRecorder
from .errors import (ConfigError, ControlError, Disconnected, FrameInUse, FrameReleased, I2cError,
                     LengthError, NotFound, PellixError, Timeout, Unsupported, UserDataError, VerifyError,
                     status_name)
from .frame import Frame, FrameCopy
from .group import CameraGroup, FrameSet
from .log import use_logging
from .pretrigger import PreTrigger
from .recorder import Recorder, RecordSummary
from .recording import Recording, RecordingError, open_recording
from .statistics import Statistics

__version__ = "0.1"  # the project's version in CMakeLists.txt

__all__ = [
    "BandwidthError", "BoardInfo", "Camera", "CameraConfig", "CameraGroup", "ConfigError", "Control",
    "ControlError", "Disconnected", "EncodedRecorder", "Format", "Frame", "FrameCopy", "FrameInUse",
    "FrameReleased", "FrameSet", "I2cError", "I2cMode", "LengthError", "NotFound", "PellixError", "PreTrigger",
    "Recorder", "RecordSummary", "Recording", "RecordingError", "Statistics", "Timeout", "Unsupported",
    "UsbType", "UserDataError", "list_boards", "load_controls", "open_recording", "status_name", "to_rgb", "use_logging",
    "VerifyError",
]
