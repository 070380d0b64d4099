"""The camera object: open a board, stream on a background thread, take frames, reach registers, user data,
trigger mode and controls, count what happened, reconnect after an unplug."""
import ctypes
import dataclasses
import os
import threading
import time
import weakref

from . import _native, bandwidth, frame_size, log
from . import _settings as frame_settings
from .boards import list_boards
from .config import CameraConfig, Format, UsbType
from . import controls as control_scripts
from .controls import build_array
from .errors import ControlError, Disconnected, NotFound, PellixError, Timeout, check, error_for
from .exposure import AutoExposure, logger as exposure_logger
from .frame import STATISTICS_FORMAT, Frame, _FrameInfo, exporter_copying, exporter_over, now_ticks
from ._callbacks import CallbackThread as _CallbackThread
from ._lending import DEFAULT_SPARES, SparePool
from .registers import ChipRegisters, SensorRegisters, UserData
from .statistics import Statistics, StreamClock, driver_counters
from .timebase import frame_time
from ._native import sdk
from ._closed import closed_error, raises_closed
from ._stream import CaptureThread
from .group_trigger import Taker, send_triggers

_POLL_SECONDS = 0.1


class Camera:
    """One camera board.

        with pellix.Camera(pellix.CameraConfig(width=1280, height=720)) as cam:
            for f in cam.frames(count=100):
                process(f.array)

    Camera() opens the first board, Camera(index=i) or Camera(serial="...") a chosen one; keyword arguments
    change single fields of the configuration (Camera(width=320, height=240)). With reconnect=True, frames()
    reopens the board after an unplug and goes on. held_frames (8) bounds the ended frames whose arrays may
    live on without a copy (see held_frames). control_budget (1.0) is the wall-clock time in seconds that each
    call into the control scripts may take (0: none; see control_budget). Leaving the with block (also by an exception or Ctrl-C)
    ends the stream and closes the board.

    One thread at a time takes frames. Register, user-data and control calls use only the control endpoint
    and may run on another thread while the stream runs; opening, reconfiguring, starting and stopping belong
    to the thread that takes the frames. close() may come from any thread: the frame calls under way or to
    come on the others raise PellixError("the camera is closed").

    Attributes besides the methods:
        cam.config      the CameraConfig in use (the board's vid and USB type filled in)
        cam.board       the BoardInfo of the open board
        cam.sensor      the image sensor's registers at the configured I2C address and widths:
                        cam.sensor[0x3012], cam.sensor[0x3012] = 0x0100,
                        cam.sensor.write(0x3012, 0x0100, verify=True)
        cam.user_data   the board's 1024-byte user-data area: cam.user_data[0:16], cam.user_data.serial
    cam.reg(chip, width) reaches any other chip on the board's I2C bus. A register read raises I2cError when
    the chip did not acknowledge; a write reports only that the board took the request, unless verify=True.
    """

    def __init__(self, config=None, *, index=None, serial=None, reconnect=False, held_frames=DEFAULT_SPARES,
                 control_budget=control_scripts.DEFAULT_BUDGET, **changes):
        config = config if config is not None else CameraConfig()
        # Held by the layer's own calls into the library that block on the board (checked register reads,
        # control scripts) and by close, which would otherwise free the camera under them.
        self._native_calls = threading.Lock()
        self._control_budget = control_scripts.budget_milliseconds(control_budget)  # under _native_calls
        self._wanted = dataclasses.replace(config, **changes) if changes else config
        self._auto_reconnect = reconnect
        self._handle = None
        self._closing = False  # from the start of close() until the next open
        self._stream = None
        self._frame = None
        self._number = 0
        self._read = 0
        self._skipped = 0
        self._callback = None
        self._callback_errors = 0
        self._spares = SparePool(_held_frames(held_frames))
        self._clock = StreamClock()
        self._carried = Statistics()
        self._controls = None
        self._control_values = {}  # name -> the value last set (clamped as the runner clamps it)
        self._exposure = None      # the AutoExposure the frames read go through, or None
        self._trigger = False
        self._armed_timeout = None
        self._taker = None  # the thread of trigger-mode single frames, from the first one until close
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
        control_scripts.set_budget(handle, self._control_budget)
        self._closing = False
        log.camera_opened()
        self.board = board
        self.config = CameraConfig.from_module(out, self._wanted.pattern)

    @property
    def handle(self):
        """The module PellixSDK's handle of this camera, for calls the layer does not offer."""
        if self._handle is None or self._closing:
            raise closed_error()
        return self._handle

    @property
    def closed(self):
        return self._handle is None

    def close(self):
        """Ends the stream and closes the board; a frame still referenced keeps its memory."""
        if self._handle is None:
            return
        self._closing = True
        try:
            self._stop_stream()
        finally:
            self._carried = self._carried + driver_counters(self._handle)
            self._leave_frame()
            with self._native_calls:
                sdk.Py_Pellix_close(self._handle)
                self._handle = None
            if self._taker is not None:
                self._taker.close()  # its frame, if any, ended by the close
                self._taker = None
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

    def start(self, callback=None, latest=False):
        """Starts the stream on the background capture thread (frame() and frames() do it themselves);
        with a callback, as on_frame(callback, latest)."""
        if callback is not None:
            self.on_frame(callback, latest)
            return
        if self.streaming:
            return
        if self._stream is not None:
            # The board ended the stream: say why rather than start another (stop() clears it).
            raise self._stream_failure(self._stream)
        if self._trigger:
            raise PellixError(None, "the camera is in trigger mode: use single_frame(), or trigger_mode(False)")
        self._drop_queued()
        stream = CaptureThread(self.handle)
        status = stream.start()
        if status != sdk.USB_CAMERA_NO_ERROR:
            stream.failure = status
            raise self._stream_failure(stream)
        self._stream = stream
        self._clock.start()

    def stop(self):
        """Ends the stream (and the frame callback, after its call in progress). The next start (start(), or
        frame(), frames() and on_frame(), which start the stream themselves) begins with frames the board
        sends after it: the frames still queued from before are dropped unread, counted in
        statistics().skipped."""
        self._stop_stream()

    def _drop_queued(self):
        self._give_back_current()
        queued = sdk.Py_Pellix_availableImage(self._handle)
        if queued:
            check(sdk.Py_Pellix_flush(self._handle), "dropping the frames queued before the start")
            self._skipped += queued

    def on_frame(self, callback, latest=False):
        """Calls callback(frame) with every frame (the newest each time with latest=True) on a thread of
        the camera's, from now until stop() or close(); frame() and frames() are the callback's meanwhile.
        An exception in the callback is logged ("pellix.callback") and counted in
        statistics().callback_errors; the stream goes on. See pellix._callbacks."""
        if not callable(callback):
            raise TypeError("the frame callback must be callable, not %r" % (callback,))
        self._stop_callback()
        self.start()
        self._callback = _CallbackThread(self, callback, latest)
        self._callback.start()

    def _stop_callback(self):
        callback, self._callback = self._callback, None
        if callback is not None:
            callback.stop()
            self._callback_errors += callback.errors

    def _stop_stream(self):
        self._stop_callback()
        stream, self._stream = self._stream, None
        if stream is None:
            return
        self._clock.stop()
        if not stream.stop():
            # The thread still captures: closing now would free what it uses.
            self._stream = stream
            raise PellixError(None, "the capture thread did not end")

    @property
    def held_frames(self):
        """How many ended frames arrays may hold at once without a copy (see Frame); while that many are
        held, the frames read are copies, counted in statistics().copied."""
        return self._spares.limit

    @held_frames.setter
    def held_frames(self, count):
        self._spares.limit = _held_frames(count)

    @raises_closed
    def frame(self, timeout=1.0, latest=False):
        """The oldest frame of the queue as a zero-copy Frame, waiting up to `timeout` seconds; use it as
        `with cam.frame() as f:`. With latest=True the newest queued frame, the older ones dropped (counted in
        statistics().skipped). Raises Timeout, LengthError when frames came but none of the configured length
        (saying the board's), or Disconnected when the board has gone."""
        _finite(timeout)
        if self._callback is not None and not self._callback.is_current():
            raise PellixError(None, "the frames go to the frame callback: stop() it first")
        self._give_back_current()
        self.start()
        stream = self._stream
        if sdk.Py_Pellix_availableImage(self._handle) == 0:
            self._wait_for_frame(stream, timeout)
        if latest:
            self._skip_to_newest()
        status, view, cfg = sdk.Py_Pellix_readImage(self._handle)
        check(status, "reading a frame")
        self._frame = self._shown(self._frame_info(cfg, view), view)
        self._read += 1
        exposure = self._exposure  # read once: auto_exposure() may change it from another thread
        if exposure is not None:
            self._see_exposure(exposure, self._frame)
        return self._frame

    def _skip_to_newest(self):
        while sdk.Py_Pellix_availableImage(self._handle) > 1:
            check(sdk.Py_Pellix_del(self._handle), "dropping an older frame")
            self._skipped += 1

    def _shown(self, info, view):
        """The Frame of the queue's oldest frame: over the slot with a spare set aside to lend it, or, when
        every spare is held, over a copy (the slot is freed at once)."""
        spare = self._spares.get(_native.camera_pointer(self._handle)) if len(view) else None
        if spare is None and len(view):
            frame = Frame(info, exporter_copying(view), self._forget)
            self._spares.count_copy()
            check(sdk.Py_Pellix_del(self._handle), "handing a copied frame back")
            return frame
        return Frame(info, exporter_over(view), lambda frame, held: self._give_back(spare, frame, held))

    def _wait_for_frame(self, stream, timeout):
        deadline = time.monotonic() + timeout
        before = driver_counters(self._handle)
        with stream.arrived:
            while sdk.Py_Pellix_availableImage(self._handle) == 0:
                if stream.ended:
                    raise closed_error() if self._closing else self._stream_failure(stream)
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    wrong = frame_size.mismatch(self._handle, self.config, before, driver_counters(self._handle))
                    raise wrong or Timeout(sdk.USB_CAMERA_USB_TIMEOUT_ERROR, "no frame within %.3g s" % timeout)
                stream.arrived.wait(remaining)

    def frames(self, count=None, timeout=1.0, latest=False):
        """Frames one after the other, each valid until the next (or the loop's end; arrays of it stay valid
        while they live); `count` frames, or until the loop stops. latest=True gives the newest frame each
        time, as frame(latest=True). With reconnect=True an unplug is waited out and the stream goes on."""
        taken = 0
        try:
            while count is None or taken < count:
                try:
                    frame = self.frame(timeout, latest)
                except Disconnected:
                    if not self._auto_reconnect:
                        raise
                    self.reconnect()
                    continue
                yield frame
                taken += 1
        finally:
            if self._handle is not None:
                self._give_back_current()

    def grab(self, timeout=1.0):
        """The next frame as an owned FrameCopy."""
        with self.frame(timeout) as frame:
            return frame.copy()

    def _forget(self, frame, exporter):
        if frame is self._frame:
            self._frame = None

    @raises_closed
    def _give_back(self, spare, frame, exporter):
        """The end of a zero-copy frame: back to its slot, or lent to `exporter` (not None while arrays
        still show it)."""
        self._forget(frame, exporter)
        camera = _native.camera_pointer(self._handle)
        if spare is None:
            pass  # an empty frame: nothing shows its slot
        elif exporter is None:
            self._spares.put(spare)
        elif self._spares.lend(camera, spare, exporter):
            return
        else:
            # Not lent (memory ran out): the slot's memory at least outlives what shows it.
            reference = _native.lib.Pellix_retainFrame(camera, ctypes.addressof(exporter))
            if reference:
                weakref.finalize(exporter, _native.lib.Pellix_releaseFrame, reference)
        check(sdk.Py_Pellix_del(self._handle), "handing a frame back")

    def _give_back_current(self):
        if self._frame is not None:
            self._frame.release()

    def _leave_frame(self):
        """The queue is about to be replaced or freed: the frame out ends now, and the spares of the
        current slot size go."""
        self._give_back_current()
        self._spares.reset()

    def _frame_info(self, cfg, view):
        statistics = cfg["emImageFmtMode"] == STATISTICS_FORMAT
        key = tuple(cfg[name] for name in ("u32CameraType", "u32Width", "u32Height", "usbType", "u8PixelBytes",
                                          "u16Vid", "u8PixelBits", "u32I2cAddr", "emI2cMode", "u32TransLvl"))
        key += (self.config.format if statistics else cfg["emImageFmtMode"],)
        config = self._configs.get(key)
        if config is None:
            config = CameraConfig.from_module(dict(cfg, emImageFmtMode=key[-1]), self.config.pattern)
            self._configs = {key: config}
        ticks, source = cfg.get("u64Time", 0), "host"
        host_time = frame_time(self._handle, ticks)
        if ticks == 0:
            ticks = now_ticks()
        elif self._marker_stream():
            source = "board"
        number = self._number
        self._number += 1
        names = {control.function: control.name for control in (self._controls[0] if self._controls else [])}
        settings = frame_settings.of_frame(self._handle, view, names)
        return _FrameInfo(config, number, cfg["u32Size"], ticks, source, statistics, host_time, settings)

    def _marker_stream(self):
        # The USB 2 boards and the USB 3 boards marked so in the library's table send frames that carry a
        # counter and, on newer boards, the board's time.
        return (self.config.usb_type in (UsbType.USB_1, UsbType.USB_2)
                or self.board.pid in _native.MARKER_USB3_PRODUCTS)

    def _stream_failure(self, stream):
        """The exception for a stream that ended or did not start: Disconnected when the board is gone."""
        status, _ = sdk.Py_Pellix_readReg_8_8(self._handle, _native.CPLD_ADDR, _native.CPLD_VERSION_REG)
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

    @raises_closed
    def single_frame(self, timeout=1.0, trigger=True):
        """One frame as a FrameCopy.

        In trigger mode: the camera's own thread (started by the first call, ended by close) arms the
        board's transfers and waits for the frame, while this one (with trigger=True) sends one software
        trigger once the board waits for it, again only if the frame has not come 50 ms later, or waits for
        an external trigger (trigger=False), for up to `timeout` seconds. The order matters: a trigger sent
        before the transfers are armed is lost. The driver's transfers keep the time-out of the call that
        armed them; a different time-out re-arms them (ending the previous set first), so every wait has the
        time-out asked for, and it is always finite (the driver would wait for ever on 0).

        In continuous mode: the next frame of the stream, which is started for it and ended again unless it
        ran before (the driver's own continuous single frame budgets processor time, with as much wall time
        as its second bound)."""
        if _finite(timeout) * 1000 > LONGEST_SINGLE_FRAME_MS:
            raise ValueError("a single frame's time-out is at most %d s, not %r"
                             % (LONGEST_SINGLE_FRAME_MS // 1000, timeout))
        milliseconds = max(1, int(round(timeout * 1000)))
        if not self._trigger:
            streaming = self.streaming
            with self.frame(timeout) as frame:
                copy = frame.copy()
            if not streaming:
                self.stop()
            return copy
        taker = self._taker
        if taker is None:
            if self._closing:
                raise closed_error()
            # A proxy: the thread does not keep a camera alive that its owner dropped without close.
            taker = self._taker = Taker("pellix-single-frame", weakref.proxy(self))
        taker.ask(milliseconds)
        try:
            if trigger:
                send_triggers([taker], timeout)
        finally:
            taker.done()
        if self._closing:
            raise closed_error()
        if taker.failure is not None:
            raise taker.failure
        return taker.result

    def record(self, path, encoder=None, **options):
        """A recorder of this camera's frames into `path`, of the kind its extension says (as for `pellix
        record -o`): .ser a pellix.Recorder (SER and its frames file; the options are the Recorder's), .mkv a
        pellix.EncodedRecorder (Matroska, `encoder` as `pellix record --encode`, by default h264, or a JPEG
        board's pictures as they came; options queue_bytes and overwrite). Another name, or an option the
        kind has not, raises RecordingError before any file is made. `with cam.record(path) as rec:
        rec.run(count=500)`."""
        from . import recording
        if recording.container_for(path) == "SER":
            if encoder is not None:
                raise recording.RecordingError("%s: an encoder writes Matroska: name the output .mkv" % path)
            from .recorder import Recorder
            return Recorder(self, path, **options)
        unknown = sorted(set(options) - {"queue_bytes", "overwrite"})
        if unknown:
            raise recording.RecordingError("%s: %s is for .ser recordings" % (path, unknown[0]))
        return self._record_matroska(path, encoder, **options)

    def _record_matroska(self, path, encoder, overwrite=False, **options):
        # The file is made new as a SER file is (never through a symlink, an existing one only replaced when
        # asked), and the encoder's sink opens it through this process's descriptor of it.
        from . import recording
        from .encoder import EncodedRecorder
        jpeg = self.config.format == Format.JPG
        encoder = "jpeg" if jpeg and encoder in (None, "mjpeg") else encoder or "h264"
        fd = recording.create_files([path], overwrite)[0]
        try:
            recorder = EncodedRecorder(self, "/proc/self/fd/%d" % fd, encoder, **options)
        except BaseException:
            recording.discard([(path, fd)])
            raise
        os.close(fd)   # the sink holds the file open from here on
        recorder.path = path
        return recorder

    # -- controls

    def register_controls(self, controls):
        """Hands the controls (a list of Control) to the board's script runner; the camera keeps their
        records alive for as long as the driver uses them. Raises ControlError when a script failed."""
        controls = list(controls)
        array, scripts = build_array(controls)
        with self._native_calls:
            result = sdk.Py_Pellix_registerCtrls(self.handle, _native.ctypes.pointer(array[0]) if controls else None,
                                                 len(controls))
            # Kept until the next registration or the close: the driver reads the records at every set_control.
            self._controls = (controls, array, scripts)
            for control in controls:
                check(frame_settings.set_latency(self.handle, control.function, control.latency),
                      "declaring the latency of control %r" % control.name)
            if result != 0:
                raise control_scripts.registration_error(self.handle, controls, -result, self._control_budget)

    @property
    def controls(self):
        """The registered controls by name."""
        return {control.name: control for control in (self._controls[0] if self._controls else [])}

    def set_control(self, name, value):
        """Sets a registered control (the value clamped to its range by the runner)."""
        control = self.controls.get(name)
        if control is None:
            raise ControlError("no control named %r is registered" % name)
        with self._native_calls:
            if sdk.Py_Pellix_setCtrl(self.handle, control.function, value) != 0:
                raise control_scripts.call_error(self.handle, control, self._control_budget)
        self._control_values[name] = min(max(value, control.min), control.max)

    @property
    def control_budget(self):
        """The wall-clock time in seconds that each call into the control scripts may take: every script at
        registration, every set_control (0: no budget). A script over it is stopped and the call raises
        ControlError ("the control script ran over its 1 s budget"); the other controls keep working.
        Settable; kept across reconnects. Controls whose scripts wait long on the board may need more."""
        return self._control_budget / 1000

    @control_budget.setter
    def control_budget(self, seconds):
        milliseconds = control_scripts.budget_milliseconds(seconds)
        with self._native_calls:
            control_scripts.set_budget(self.handle, milliseconds)
            self._control_budget = milliseconds

    def control_value(self, name):
        """The value a registered control was last set to through this camera (clamped to its range), else its
        default."""
        control = self.controls.get(name)
        if control is None:
            raise ControlError("no control named %r is registered" % name)
        return min(max(self._control_values.get(name, control.default), control.min), control.max)

    def auto_exposure(self, target=0.45):
        """Keeps the mean level of the frames read at `target`, a fraction of full scale, by setting the
        registered controls "exposure" and "gain" (exposure first); None turns it off. It runs on the frames
        the application reads (frame(), frames(), a frame callback): see pellix.exposure."""
        self._exposure = None if target is None else AutoExposure(self, target)

    def _see_exposure(self, exposure, frame):
        try:
            exposure.see(frame)
        except (ControlError, ImportError) as error:  # a control that fails or went, no OpenCV for JPEG
            exposure_logger.error("auto exposure stopped: %s", error)
            if self._exposure is exposure:
                self._exposure = None

    # -- registers

    def reg(self, chip, width):
        """The registers of I2C chip `chip` in `width` (an I2cMode or "8_8", "8_16", "16_8", "16_16", "16_32")."""
        return ChipRegisters(self, chip, width)

    # -- the USB link

    def link_need(self, fps=None):
        """What the stream needs of the board's USB link (a pellix.bandwidth.StreamNeed) at `fps` frames per
        second, or at the rate measured since the stream started when fps is None (unknown before)."""
        if fps is None and self._clock.seconds():
            fps = self.statistics().fps or None
        return bandwidth.plan_for([self.board.serial], [self.config], [fps]).needs[0]

    # -- statistics

    def statistics(self):
        """Counters since the camera was opened and rates over the time streamed (a Statistics)."""
        counters = driver_counters(self.handle) if self._handle is not None else Statistics()
        callback_errors = self._callback_errors + (self._callback.errors if self._callback is not None else 0)
        return dataclasses.replace(self._carried + counters, read=self._read, skipped=self._skipped,
                                   copied=self._spares.copied, callback_errors=callback_errors,
                                   seconds=self._clock.seconds())

    def __repr__(self):
        state = "closed" if self._handle is None else ("streaming" if self.streaming else "open")
        return "<pellix.Camera %s %s %dx%d %s>" % (getattr(self, "board", None) and self.board.serial, state,
                                                  self._wanted.width, self._wanted.height,
                                                  Format(self._wanted.format).name)


# The driver takes a single frame's time-out in milliseconds as a signed 32-bit int.
LONGEST_SINGLE_FRAME_MS = 2 ** 31 - 1


def _held_frames(count):
    if isinstance(count, bool) or not isinstance(count, int) or count < 0:
        raise ValueError("held_frames is a count of frames, 0 or more, not %r" % (count,))
    return count


def _finite(timeout):
    if timeout is None or not 0 < timeout < float("inf"):
        raise ValueError("a time-out is a finite number of seconds above 0, not %r" % (timeout,))
    return timeout
