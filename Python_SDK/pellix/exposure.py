"""Exposure that sets itself: cam.auto_exposure(target) keeps the frames' mean level at `target` (a fraction
of full scale) by setting the camera's registered controls named "exposure" and "gain".

    cam.register_controls(pellix.load_controls("virtual_board/controls.toml"))
    cam.auto_exposure(0.45)          # None turns it off
    for f in cam.frames():           # each frame read (here or by an on_frame callback) is measured
        ...

How it runs: there is no thread of its own. Every image frame the application reads, through frame(),
frames() or a frame callback, is measured on the reading thread before the application gets it, and the
controls are set from there. Frames that began before the last change are not counted (their settings are
the old ones), so each change is judged on the frames it made. A camera whose frames nobody reads is not
adjusted.

The picture's brightness is taken as proportional to exposure x gain. A change aims at the target in one
step (at most 8 times brighter or darker), exposure first: gain rises only once exposure is at its
maximum, and falls before exposure does. A step that would not bring the level nearer the target (the
controls' whole-number steps) is not taken, so the level does not swing around it. Where a step up brought
next to nothing (the picture clips: the target lies above the brightest level the scene gives), exposure x
gain goes no higher until the level drops well below what it was there. At 100 frames/s it
settles within a second from any start the controls can reach.

The level: grey and Bayer samples over their significant bits (the configuration's pixel_bits), the Y samples
of YUV, the mean of red, green and blue of RGB565, the decoded grey picture of JPEG (OpenCV), each over a
sparse grid of at most about 65536 samples.
"""
import logging
import math
import time

from .config import Format
from .errors import ControlError

logger = logging.getLogger("pellix.exposure")

_EXPOSURE, _GAIN = "exposure", "gain"
_MOST_SAMPLES = 65536
_LARGEST_STEP = 8.0
_CLOSE_ENOUGH = 0.01  # of full scale: no change this near the target
_DARKEST = 0.002      # a black frame counts as this level, so that a step can be computed from it


def level(frame):
    """The mean level of an image frame as a fraction of full scale, 0 to 1."""
    import numpy
    config, array = frame.config, frame.array
    if config.format == Format.JPG:
        import cv2
        grey = cv2.imdecode(numpy.frombuffer(frame.data, numpy.uint8), cv2.IMREAD_REDUCED_GRAYSCALE_4)
        if grey is None:
            raise ValueError("frame %d is no JPEG picture" % frame.number)
        return float(grey.mean()) / 255.0
    step = max(1, int(math.sqrt(array.shape[0] * array.shape[1] / _MOST_SAMPLES)))
    if config.format in (Format.RGB, Format.YUV):
        pixels = array[::step, ::step]
        if config.format == Format.YUV:
            luma = 1 if config.pattern == "UYVY" else 0
            return float(pixels[..., luma].mean()) / 255.0
        word = pixels[..., 0].astype(numpy.uint32) | pixels[..., 1].astype(numpy.uint32) << 8
        return float(((word >> 11) / 31.0 + (word >> 5 & 63) / 63.0 + (word & 31) / 31.0).mean()) / 3.0
    step |= 1 if step > 1 else 0  # odd: every colour of a Bayer mosaic is sampled
    full = (1 << config.pixel_bits) - 1
    samples = array[::step, ::step]
    if samples.dtype.itemsize * 8 > config.pixel_bits:
        samples = samples & full
    return float(samples.mean()) / full


class AutoExposure:
    """Keeps `camera`'s frames at `target` through its controls "exposure" and "gain" (see the module)."""

    def __init__(self, camera, target):
        if isinstance(target, bool) or not isinstance(target, (int, float)) or not 0 < target < 1:
            raise ValueError("the auto-exposure target is a fraction of full scale between 0 and 1, not %r"
                             % (target,))
        self._camera = camera
        self._registered()
        self.target = float(target)
        self._changed = None  # time.monotonic() after the last change: frames that began earlier are old
        self._interval = 0.0  # between the frames seen last, a bound on how late a frame's time may be
        self._last_time = None
        self._step = None     # the last change upwards: (level before, level it should bring, exposure x gain)
        self._ceiling = None  # (exposure x gain, its level): brighter brings next to nothing (the picture clips)

    def _registered(self):
        """The camera's controls named "exposure" and "gain" as registered now (re-registering may change them)."""
        controls = self._camera.controls
        found = {name: controls[name] for name in (_EXPOSURE, _GAIN) if name in controls}
        if not found:
            raise ControlError("auto exposure sets the controls named 'exposure' and 'gain': register them first")
        return found

    def see(self, frame):
        """Measures an image frame and sets the controls when it is off target."""
        if frame.is_statistics:
            return
        began = frame.time_monotonic
        if self._last_time is not None and began > self._last_time:
            self._interval = began - self._last_time
        self._last_time = began
        if self._changed is not None and began < self._changed + self._interval:
            return
        try:
            measured = level(frame)
        except ValueError:
            return  # a JPEG frame that holds no picture: nothing to measure
        self._adjust(measured)

    def _adjust(self, measured):
        self._judge_step(measured)
        if abs(measured - self.target) <= _CLOSE_ENOUGH:
            return
        controls = self._registered()
        values = {name: self._camera.control_value(name) for name in controls}
        now = math.prod(max(value, 1) for value in values.values())
        ratio = min(_LARGEST_STEP, max(1 / _LARGEST_STEP, self.target / max(measured, _DARKEST)))
        product = now * ratio
        if self._ceiling is not None and product > now:
            product = min(product, max(now, self._ceiling[0]))
        wanted = _split(controls, product)
        # The level a step would bring: not taken unless nearer the target than now.
        predicted = measured * math.prod(wanted.values()) / now
        if abs(predicted - self.target) >= abs(measured - self.target):
            return
        for name, value in wanted.items():
            if value != values[name]:
                self._camera.set_control(name, value)
        self._changed = time.monotonic()
        self._step = (measured, predicted, math.prod(wanted.values())) if predicted > measured else None

    def _judge_step(self, measured):
        """Learns where the picture clips: a step up that brought less than a quarter of the rise it should
        have sets the ceiling there; a level well below the ceiling's (a darker scene) lifts it again."""
        if self._ceiling is not None and measured < self._ceiling[1] - 4 * _CLOSE_ENOUGH:
            self._ceiling = None
        if self._step is not None:
            before, predicted, product = self._step
            # Judged only near the target: in the dark a black level above zero makes every step seem weak.
            if before >= self.target / 2 and measured - before < (predicted - before) / 4:
                self._ceiling = (product, measured)
            self._step = None


def _bounds(control):
    """The control's range as exposure x gain may use it: values of 0 would leave no picture to measure."""
    return min(max(control.min, 1), control.max), control.max


def _split(controls, product):
    """Whole control values whose product is near `product`: the least gain that lets exposure reach it."""
    exposure, gain = controls.get(_EXPOSURE), controls.get(_GAIN)
    values = {}
    if gain is not None:
        low, high = _bounds(gain)
        reach = math.ceil(product / exposure.max) if exposure is not None else round(product)
        values[_GAIN] = min(high, max(low, reach))
    if exposure is not None:
        low, high = _bounds(exposure)
        values[_EXPOSURE] = min(high, max(low, round(product / values.get(_GAIN, 1))))
    return values
