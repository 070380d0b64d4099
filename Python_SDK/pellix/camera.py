"""The camera object: open a board, stream on a background thread, take frames, reach registers, user data,
trigger mode and controls, count what happened, reconnect after an unplug."""
import dataclasses
import threading
import time
import weakref

from . import _native, log
from .boards import list_boards
from .config import CameraConfig, Format, UsbType
from .controls import build_array
from .errors import (ControlError, Disconnected, FrameInUse, NotFound, PellixError, Timeout, check,
                     error_for)
from .frame import STATISTICS_FORMAT, Frame, FrameCopy, _FrameInfo, now_ticks
from .registers import ChipRegisters, SensorRegisters, UserData
from .statistics import Statistics, StreamClock, driver_counters
from ._native import sdk
from ._stream import CaptureThread

# The product id of the one USB 3 board that streams like the USB 2 boards (whose frames carry a counter
# and, on newer boards, the board's time).
_MARKER_STREAM_USB3_PID = 0x0D52
_CPLD = 0x46
_POLL_SECONDS = 0.1


class Camera:
    """One camera board.

        with pellix.Camera(pellix.CameraConfig(width=1280, height=720)) as cam:
            for f in cam.frames(count=100):
                process(f.array)

    Camera() opens the first board, Camera(index=i) or Camera(serial="...") a chosen one; keyword arguments
    change single fields of the configuration (Camera(width=320, height=240)). With reconnect=True, frames()
    reopens the board after an unplug and goes on. Leaving the with block (also by an exception or Ctrl-C)
    ends the stream and closes the board.

    One thread at a time takes frames. Register, user-data and control calls use only the control endpoint
    and may run on another thread while the stream runs; opening, closing, reconfiguring, starting and
    stopping belong to the thread that takes the frames.
    """

    def __init__(self, config=None, *, index=None, serial=None, reconnect=False, **changes):
        config = config if config is not None else CameraConfig()
        self._wanted = dataclasses.replace(config, **changes) if changes else config
        self._auto_reconnect = reconnect
        self._handle = None
        self._stream = None
        self._frame = None
        self._number = 0
        self._read = 0
        self._clock = StreamClock()
        self._carried = Statistics()
        self._controls = None
        self._trigger = False
        self._armed_timeout = None
        self._configs = {}
        self.sensor = SensorRegisters(self)
        self.user_data = UserData(self)
        self._open(index, serial)

    # -- opening and closing

    def _open(self, index, serial):
        boards = list_boards()
        if serial is not None:
            matches = [board for board in boards if board.serial == serial]
            if not matches:
                raise NotFound(sdk.USB_CAMERA_USB_CREATE_ERROR, "no board with serial number %r" % serial)
            board = matches[0]
        else:
            index = 0 if index is None else index
            matches = [board for board in boards if board.index == index]
            if not matches:
                raise NotFound(sdk.USB_CAMERA_USB_CREATE_ERROR,
                               "no board at index %d (%d attached)" % (index, len(boards)))
            board = matches[0]
        status, handle, out = sdk.Py_Pellix_open(self._wanted.to_module(), board.index)
        if status != sdk.USB_CAMERA_NO_ERROR:
            sdk.Py_Pellix_close(handle)
            raise error_for(status, "opening board %d (%s)" % (board.index, board.serial))
        self._handle = handle
        log.camera_opened()
        self.board = board
        self.config = CameraConfig.from_module(out)

    @property
    def handle(self):
        """The module PellixSDK's handle of this camera, for calls the layer does not offer."""
        if self._handle is None:
            raise PellixError(None, "the camera is closed")
        return self._handle

    @property
    def closed(self):
        return self._handle is None

    def close(self):
        """Ends the stream and closes the board; a frame still referenced keeps its memory."""
        if self._handle is None:
            return
        try:
            self._stop_stream()
        finally:
            self._carried = self._carried + driver_counters(self._handle)
            self._leave_frame()
            sdk.Py_Pellix_close(self._handle)
            self._handle = None
            log.camera_closed()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        # A camera dropped without close still lets go of its board.
        try:
            self.close()
        except Exception:
            pass

    def reconfigure(self, config=None, **changes):
        """Applies a new configuration (checked first); a running stream is restarted around it."""
        config = config if config is not None else self.config
        config = dataclasses.replace(config, **changes) if changes else config
        streaming = self.streaming
        self._stop_stream()
        self._leave_frame()
        check(sdk.Py_Pellix_setCamCfg(self.handle, config.to_module()), "reconfiguring")
        status, current = sdk.Py_Pellix_getSensorCfg(self.handle)
        check(status, "reading back the configuration")
        self._wanted = config
        self.config = dataclasses.replace(config, vid=current["u16Vid"], usb_type=self.config.usb_type)
        if streaming:
            self.start()

    # -- streaming

    @property
    def streaming(self):
        return self._stream is not None and not self._stream.ended

    def start(self):
        """Starts the stream on the background capture thread (frame() and frames() do it themselves)."""
        if self.streaming:
            return
        if self._stream is not None:
            # The board ended the stream: say why rather than start another (stop() clears it).
            raise self._stream_failure(self._stream)
        if self._trigger:
            raise PellixError(None, "the camera is in trigger mode: use single_frame(), or trigger_mode(False)")
        stream = CaptureThread(self.handle)
        status = stream.start()
        if status != sdk.USB_CAMERA_NO_ERROR:
            stream.failure = status
            raise self._stream_failure(stream)
        self._stream = stream
        self._clock.start()

    def stop(self):
        """Ends the stream; queued frames stay readable until the next start."""
        self._stop_stream()

    def _stop_stream(self):
        stream, self._stream = self._stream, None
        if stream is None:
            return
        self._clock.stop()
        if not stream.stop():
            # The thread still captures: closing now would free what it uses.
            self._stream = stream
            raise PellixError(None, "the capture thread did not end")

    def frame(self, timeout=1.0):
        """The oldest frame of the queue as a zero-copy Frame, waiting up to `timeout` seconds; use it as
        `with cam.frame() as f:`. Raises Timeout, or Disconnected when the board has gone."""
        _finite(timeout)
        self._give_back_current()
        self.start()
        stream = self._stream
        if sdk.Py_Pellix_availableImage(self._handle) == 0:
            self._wait_for_frame(stream, timeout)
        status, view, cfg = sdk.Py_Pellix_readImage(self._handle)
        check(status, "reading a frame")
        self._frame = Frame(self._frame_info(cfg), view, self._give_back)
        self._read += 1
        return self._frame

    def _wait_for_frame(self, stream, timeout):
        deadline = time.monotonic() + timeout
        with stream.arrived:
            while sdk.Py_Pellix_availableImage(self._handle) == 0:
                if stream.ended:
                    raise self._stream_failure(stream)
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise Timeout(sdk.USB_CAMERA_USB_TIMEOUT_ERROR, "no frame within %.3g s" % timeout)
                stream.arrived.wait(remaining)

    def frames(self, count=None, timeout=1.0):
        """Frames one after the other, each valid until the next (or the loop's end); `count` frames, or
        until the loop stops. With reconnect=True an unplug is waited out and the stream goes on."""
        taken = 0
        try:
            while count is None or taken < count:
                try:
                    frame = self.frame(timeout)
                except Disconnected:
                    if not self._auto_reconnect:
                        raise
                    self.reconnect()
                    continue
                yield frame
                taken += 1
        finally:
            if self._handle is not None:
                self._give_back_current(quiet=True)

    def grab(self, timeout=1.0):
        """The next frame as an owned FrameCopy."""
        with self.frame(timeout) as frame:
            return frame.copy()

    def _give_back(self, frame):
        if frame is self._frame:
            self._frame = None
        check(sdk.Py_Pellix_del(self._handle), "handing a frame back")

    def _give_back_current(self, quiet=False):
        if self._frame is None:
            return
        try:
            self._frame.release()
        except FrameInUse:
            if not quiet:
                raise

    def _leave_frame(self):
        """The queue is about to be freed or replaced: the frame out leaves without going back."""
        frame, self._frame = self._frame, None
        if frame is not None:
            frame.abandon(self._retain)

    def _retain(self, view):
        reference = _native.lib.Pellix_retainFrame(_native.camera_pointer(self._handle), _native.address_of(view))
        if reference:
            weakref.finalize(view, _native.lib.Pellix_releaseFrame, reference)

    def _frame_info(self, cfg):
        statistics = cfg["emImageFmtMode"] == STATISTICS_FORMAT
        key = tuple(cfg[name] for name in ("u32CameraType", "u32Width", "u32Height", "usbType", "u8PixelBytes",
                                          "u16Vid", "u8PixelBits", "u32I2cAddr", "emI2cMode", "u32TransLvl"))
        key += (self.config.format if statistics else cfg["emImageFmtMode"],)
        config = self._configs.get(key)
        if config is None:
            config = CameraConfig.from_module(dict(cfg, emImageFmtMode=key[-1]))
            self._configs = {key: config}
        ticks, source = cfg.get("u64Time", 0), "host"
        if ticks == 0:
            ticks = now_ticks()
        elif self._marker_stream():
            source = "board"
        number = self._number
        self._number += 1
        return _FrameInfo(config, number, cfg["u32Size"], ticks, source, statistics)

    def _marker_stream(self):
        return self.config.usb_type in (UsbType.USB_1, UsbType.USB_2) or self.board.pid == _MARKER_STREAM_USB3_PID

    def _stream_failure(self, stream):
        """The exception for a stream that ended or did not start: Disconnected when the board is gone."""
        status, _ = sdk.Py_Pellix_readReg_8_8(self._handle, _CPLD, 0)
        if status != sdk.USB_CAMERA_NO_ERROR:
            return Disconnected(status, "the board %s is gone" % self.board.serial)
        return error_for(stream.failure or sdk.USB_CAMERA_USB_TASK_ERROR, "the stream ended")

    # -- reconnect

    def reconnect(self, timeout=10.0):
        """Closes the camera, waits up to `timeout` seconds for the board with the same serial number,
        reopens it with the same configuration, controls and mode, and restarts a stream that ran."""
        streaming = self._stream is not None
        serial = self.board.serial
        self._stream_abandon()
        self.close()
        deadline = time.monotonic() + _finite(timeout)
        while True:
            try:
                self._open(None, serial)
                break
            except NotFound:
                if time.monotonic() >= deadline:
                    raise Disconnected(sdk.USB_CAMERA_USB_CREATE_ERROR,
                                       "the board %s did not come back within %.3g s" % (serial, timeout))
                time.sleep(_POLL_SECONDS)
        if self._controls is not None:
            self.register_controls(self._controls[0])
        if self._trigger:
            self._trigger = False
            self.trigger_mode(True)
        if streaming:
            self.start()

    def _stream_abandon(self):
        # A stream the board ended has no thread left to wait for; its end status is not kept.
        if self._stream is not None and self._stream.ended:
            self._clock.stop()
            self._stream = None

    # -- single frames and trigger mode

    def trigger_mode(self, enabled=True):
        """Switches between external-trigger mode (a frame per trigger) and continuous streaming."""
        self._stop_stream()
        self._leave_frame()
        mode = sdk.EXTERNAL_TRIGGER_MODE if enabled else sdk.CONTINUOUS_MODE
        check(sdk.Py_Pellix_setMode(self.handle, mode), "switching the trigger mode")
        self._trigger = enabled
        self._armed_timeout = None

    def soft_trigger(self):
        """Triggers one frame from software."""
        check(sdk.Py_Pellix_softTrigger(self.handle), "triggering")

    def single_frame(self, timeout=1.0, trigger=True):
        """One frame as a FrameCopy.

        In trigger mode: arms the board's transfers, then (with trigger=True) sends software triggers until
        the frame has come, or waits for an external trigger (trigger=False), for up to `timeout` seconds.
        The order matters: a trigger sent before the transfers are armed is lost, so the triggers go out
        while the driver waits. The driver's transfers keep the time-out of the call that armed them; a
        different time-out re-arms them (ending the previous set first), so every wait has the time-out asked
        for, and it is always finite (the driver would wait for ever on 0).

        In continuous mode: the next frame of the stream, which is started for it and ended again unless it
        ran before (the driver's own continuous single frame counts processor time, not wall time, and can
        wait far longer than asked)."""
        milliseconds = max(1, int(round(_finite(timeout) * 1000)))
        if not self._trigger:
            streaming = self.streaming
            with self.frame(timeout) as frame:
                copy = frame.copy()
            if not streaming:
                self.stop()
            return copy
        self._leave_frame()
        if self._armed_timeout not in (None, milliseconds):
            sdk.Py_Pellix_endCaptureImage(self.handle)
        self._armed_timeout = milliseconds
        result = []
        waiter = threading.Thread(target=lambda: result.append(
            sdk.Py_Pellix_getSingleFrame(self._handle, milliseconds)), name="pellix-single-frame")
        waiter.start()
        while waiter.is_alive():
            if trigger:
                status = sdk.Py_Pellix_softTrigger(self._handle)
                if status != sdk.USB_CAMERA_NO_ERROR:
                    waiter.join()
                    check(status, "triggering")
            waiter.join(0.02)
        status, view, cfg = result[0]
        check(status, "taking a triggered frame")
        return FrameCopy(self._frame_info(cfg), view)

    # -- controls

    def register_controls(self, controls):
        """Hands the controls (a list of Control) to the board's script runner; the camera keeps their
        records alive for as long as the driver uses them. Raises ControlError when a script failed."""
        controls = list(controls)
        array, scripts = build_array(controls)
        result = sdk.Py_Pellix_registerCtrls(self.handle, _native.ctypes.pointer(array[0]) if controls else None,
                                             len(controls))
        # Kept until the next registration or the close: the driver reads the records at every set_control.
        self._controls = (controls, array, scripts)
        if result != 0:
            raise ControlError("%d of %d control scripts failed (the driver's log says why)" % (-result, len(controls)))

    @property
    def controls(self):
        """The registered controls by name."""
        return {control.name: control for control in (self._controls[0] if self._controls else [])}

    def set_control(self, name, value):
        """Sets a registered control (the value clamped to its range by the runner)."""
        control = self.controls.get(name)
        if control is None:
            raise ControlError("no control named %r is registered" % name)
        if sdk.Py_Pellix_setCtrl(self.handle, control.function, value) != 0:
            raise ControlError("control %r failed (the driver's log says why)" % name)

    # -- registers

    def reg(self, chip, width):
        """The registers of I2C chip `chip` in `width` (an I2cMode or "8_8", "8_16", "16_8", "16_16", "16_32")."""
        return ChipRegisters(self, chip, width)

    # -- statistics

    def statistics(self):
        """Counters since the camera was opened and rates over the time streamed (a Statistics)."""
        counters = driver_counters(self.handle) if self._handle is not None else Statistics()
        return dataclasses.replace(self._carried + counters, read=self._read, seconds=self._clock.seconds())

    def __repr__(self):
        state = "closed" if self._handle is None else ("streaming" if self.streaming else "open")
        return "<pellix.Camera %s %s %dx%d %s>" % (getattr(self, "board", None) and self.board.serial, state,
                                                  self._wanted.width, self._wanted.height,
                                                  Format(self._wanted.format).name)


def _finite(timeout):
    if timeout is None or not 0 < timeout < float("inf"):
        raise ValueError("a time-out is a finite number of seconds above 0, not %r" % (timeout,))
    return timeout
