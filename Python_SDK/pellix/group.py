"""Several boards as one: a CameraGroup opens boards by serial number, starts them together and hands out
framesets, one frame per board for the same moment.

    with pellix.CameraGroup(serials=["A", "B"], config=pellix.CameraConfig(width=1280, height=720)) as group:
        for fs in group.framesets(count=100):
            if fs.complete:
                left, right = fs["A"].array, fs["B"].array
            print(fs.number, fs.complete, fs.missing, fs.skew)

How frames are paired. Every frame's time is on the host's monotonic clock (pellix.timebase), whatever the
board kind. In continuous mode each set is a moment, and each board gives it its own frame nearest that
moment, within half the board's frame period (pellix.pairing): boards in any phase against each other pair,
no set holds two frames of one board, and what a board cannot give is missing from the set with a reason
in `fs.reasons` ("lost": its frame never came; "behind": it came too late, the board runs slower;
"apart": beyond the group's `tolerance` from the others). The first frames of each board measure its frame
period and belong to no set; a faster board's extra frames belong to none either. `tolerance`, when given,
is the largest spread of a set's frame times. In trigger mode (trigger=True) every set is taken
by one software trigger sent to every board once all of them wait for it (their transfers armed), each of
its register writes to every board before the next, so that the boards' trigger edges are one control request
apart and each frame begins at its edge (or, with external=True, by the boards'
external trigger input); a board whose frame does not come within the time-out is missing from the set
("lost"), and a frame that began more than `tolerance` (default 20 ms) after the set's first is not taken as
one of it ("apart"). A set never holds frames of different moments: what does not fit is reported as missing.

`fs.skew` is the spread of the set's frame times in seconds (latest minus earliest beginning). In
continuous mode the frames of a set are valid until the next set is asked for, as with Camera.frames();
in trigger mode they are owned copies.
"""
import dataclasses
import threading
import time
import warnings

from .boards import list_boards
from .camera import Camera
from .config import CameraConfig
from . import bandwidth, pairing
from .group_trigger import Taker, send_triggers
from .errors import PellixError, Timeout

TRIGGER_TOLERANCE = 0.02


class FrameSet:
    """One frame per board for the same moment; see the module's doc for the pairing. `missing` names the
    boards without a frame in the set, `reasons` says why for each of them (pellix.pairing.REASONS)."""

    def __init__(self, number, frames, serials, reasons=None):
        self.number = number
        self._frames = frames
        self.serials = tuple(serials)
        self.missing = tuple(serial for serial in serials if serial not in frames)
        reasons = reasons or {}
        self.reasons = {serial: reasons.get(serial, pairing.LOST) for serial in self.missing}

    @property
    def complete(self):
        return not self.missing

    @property
    def skew(self):
        """Seconds between the earliest and the latest beginning of the set's frames (0 for one frame)."""
        times = [frame.time_monotonic for frame in self._frames.values()]
        return max(times) - min(times) if times else 0.0

    @property
    def time_monotonic(self):
        """The earliest beginning of the set's frames, on the host's monotonic clock (None without frames)."""
        return min((frame.time_monotonic for frame in self._frames.values()), default=None)

    def __getitem__(self, serial):
        try:
            return self._frames[serial]
        except KeyError:
            state = "missing from" if serial in self.serials else "not a board of"
            raise KeyError("board %r is %s frameset %d" % (serial, state, self.number)) from None

    def get(self, serial, default=None):
        return self._frames.get(serial, default)

    def __contains__(self, serial):
        return serial in self._frames

    def items(self):
        return self._frames.items()

    def __len__(self):
        return len(self._frames)

    def __repr__(self):
        return "<FrameSet %d %s skew %.6f s%s>" % (self.number, "complete" if self.complete else "incomplete",
                                                   self.skew, "" if self.complete else " missing %s" % ", ".join(
                                                       "%s (%s)" % item for item in self.reasons.items()))


@dataclasses.dataclass(frozen=True)
class SetStatistics:
    """A group's framesets since it was opened.

    sets, complete  framesets handed out, and the complete ones among them
    missing         by serial, how often the board was missing from a set, by reason (pellix.pairing.REASONS)
    unpaired        by serial, frames read from the board that went into no set (in continuous mode those that
                    measure its frame period at each start, and a faster board's extra frames)
    shifts          how often the sets' moments were moved to keep every board's frames clear of the edges of
                    its window (boards whose rates differ, a stream back at another phase)
    """

    sets: int
    complete: int
    missing: dict
    unpaired: dict
    shifts: int


class CameraGroup:
    """Several boards opened by serial number (all attached boards when serials is None), each with `config`
    (a CameraConfig, or a dict of one per serial; the default configuration otherwise). Leaving the with
    block closes every board. See the module's doc for how framesets are paired.

    `fps` (frames per second, for all boards or a dict by serial) is what the boards' sensors are set to
    send: with it the group refuses, before opening anything, streams that cannot fit the USB buses they
    share (BandwidthError, one line saying what fits; pellix.bandwidth); without it, boards that share a bus
    get a warning that this could not be checked."""

    def __init__(self, serials=None, config=None, *, trigger=False, external=False, tolerance=None, fps=None):
        serials = [board.serial for board in list_boards()] if serials is None else list(serials)
        if not serials:
            raise ValueError("a camera group needs at least one board")
        if len(set(serials)) != len(serials):
            raise ValueError("serial numbers repeat in %r" % (serials,))
        if tolerance is not None and not 0 < tolerance < float("inf"):
            raise ValueError("a tolerance is a finite number of seconds above 0, not %r" % (tolerance,))
        self.serials = tuple(serials)
        self._check_links(config, fps)
        self.trigger = trigger
        self._external = external
        self.tolerance = tolerance
        # The frame each board last read in continuous mode, by serial, and whether the pairing still holds it.
        self._heads = {}
        self._number = 0
        self._complete = 0
        self._missing = {serial: dict.fromkeys(pairing.REASONS, 0) for serial in self.serials}
        # What the pairings of earlier streams counted (a restarted stream is paired afresh).
        self._unpaired = dict.fromkeys(self.serials, 0)
        self._shifts = 0
        self._started = None
        self._pairing = None
        self._forget_phases()
        # Trigger mode: each board's thread, started with the first set and ended by close.
        self._takers = {}
        self.cameras = {}
        try:
            for serial in serials:
                self.cameras[serial] = Camera(self._config_of(config, serial), serial=serial)
            if trigger:
                for camera in self.cameras.values():
                    camera.trigger_mode(True)
        except BaseException:
            self.close()
            raise

    def _check_links(self, config, fps):
        """Refuses streams that cannot fit the buses they share; warns where a shared bus's need is unknown."""
        rates = [fps.get(serial) if isinstance(fps, dict) else fps for serial in self.serials]
        plan = bandwidth.plan_for(self.serials, [self._config_of(config, serial) for serial in self.serials], rates)
        plan.check()
        shared = [needs for needs in plan.buses().values() if len(needs) > 1]
        unknown = [need.serial for needs in shared for need in needs if need.fps is None]
        if unknown:
            warnings.warn("the frame rate of %s is not known: whether the streams fit the bus they share is not "
                          "checked" % ", ".join(unknown), stacklevel=3)

    def _forget_phases(self):
        # A restarted stream is paired afresh: its boards' periods and phases are measured again.
        if self._pairing is not None:
            for serial, count in self._pairing.unpaired.items():
                self._unpaired[serial] += count
            self._shifts += self._pairing.shifts
        self._pairing = pairing.Pairing(self.serials, self.tolerance)

    @staticmethod
    def _config_of(config, serial):
        if isinstance(config, dict):
            return config.get(serial, CameraConfig())
        return config if config is not None else CameraConfig()

    def close(self):
        """Ends every stream and closes every board (all of them, even when one fails)."""
        self._heads = {}
        for taker in self._takers.values():
            taker.close()
        self._takers = {}
        failure = None
        for camera in self.cameras.values():
            try:
                camera.close()
            except PellixError as error:
                failure = failure or error
        if failure is not None:
            raise failure

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def reconfigure(self, config=None, **changes):
        """Applies a configuration (or field changes) to every board; the streams start again with the next
        frameset, their frame periods measured again."""
        self.stop()
        for camera in self.cameras.values():
            camera.reconfigure(config, **changes)

    def start(self):
        """Starts every board's stream together (framesets() does it itself). Frames that began before the
        last board started belong to no set."""
        if self.trigger:
            raise PellixError(None, "the group is in trigger mode: framesets() triggers every board itself")
        if self._started is not None:
            return
        # Each on a thread of its own, so that the boards' first frames begin within a few milliseconds of
        # each other rather than one start (about 10 ms) apart; the camera is untouched meanwhile.
        failures = []

        def start(camera):
            try:
                camera.start()
            except PellixError as error:
                failures.append(error)

        starters = [threading.Thread(target=start, args=(camera,), name="pellix-group-start")
                    for camera in self.cameras.values()]
        for starter in starters:
            starter.start()
        for starter in starters:
            starter.join()
        if failures:
            self.stop()
            raise failures[0]
        self._started = time.monotonic()

    def stop(self):
        self._heads = {}
        self._started = None
        self._forget_phases()
        for camera in self.cameras.values():
            camera.stop()

    def statistics(self):
        """Each board's Statistics by serial number."""
        return {serial: camera.statistics() for serial, camera in self.cameras.items()}

    def set_statistics(self):
        """The framesets so far and why sets went incomplete (a SetStatistics)."""
        current = self._pairing
        return SetStatistics(sets=self._number, complete=self._complete,
                             missing={serial: dict(reasons) for serial, reasons in self._missing.items()},
                             unpaired={serial: count + current.unpaired[serial]
                                       for serial, count in self._unpaired.items()},
                             shifts=self._shifts + current.shifts)

    def framesets(self, count=None, timeout=1.0):
        """FrameSets one after the other: `count` of them, or until the loop stops. Continuous mode raises
        Timeout when a board sends no frame within `timeout` seconds; in trigger mode such a board is
        missing from the set."""
        taken = 0
        while count is None or taken < count:
            frameset = self._triggered_set(timeout) if self.trigger else self._streamed_set(timeout)
            yield frameset
            taken += 1

    # -- continuous mode

    def _streamed_set(self, timeout):
        self.start()

        def read(serial):
            camera = self.cameras[serial]
            while True:
                frame = self._next_frame(serial, camera, timeout)
                if frame.time_monotonic >= self._started:
                    self._heads[serial] = frame
                    return frame.time_monotonic

        try:
            outcome = self._pairing.next_set(read)
        except ValueError as error:
            raise PellixError(None, "%s: its frames cannot be paired" % error) from None
        frames = {serial: self._heads[serial] for serial in outcome.taken}
        for serial in outcome.consumed:
            del self._heads[serial]
        return self._new_set(frames, outcome.reasons)

    @staticmethod
    def _next_frame(serial, camera, timeout):
        try:
            return camera.frame(timeout)
        except Timeout as error:
            raise Timeout(error.status, "board %s sent no frame within %.3g s" % (serial, timeout)) from None

    # -- trigger mode

    def _triggered_set(self, timeout):
        if not self._takers:
            self._takers = {serial: Taker("pellix-group-" + serial, camera) for serial, camera in self.cameras.items()}
        milliseconds = max(1, int(round(timeout * 1000)))
        for taker in self._takers.values():
            taker.ask(milliseconds)
        try:
            if not self._external:
                send_triggers(list(self._takers.values()), timeout)
        finally:
            for taker in self._takers.values():
                taker.done()
        results = {serial: taker.result for serial, taker in self._takers.items() if taker.result is not None}
        for result in results.values():
            if isinstance(result, Exception):
                raise result
        tolerance = self.tolerance if self.tolerance is not None else TRIGGER_TOLERANCE
        reasons = {}
        if results:
            first = min(frame.time_monotonic for frame in results.values())
            reasons = {serial: pairing.APART for serial, frame in results.items()
                       if frame.time_monotonic - first > tolerance}
        return self._new_set({serial: frame for serial, frame in results.items() if serial not in reasons}, reasons)

    def _new_set(self, frames, reasons):
        frameset = FrameSet(self._number, frames, self.serials, reasons)
        self._number += 1
        self._complete += frameset.complete
        for serial, reason in frameset.reasons.items():
            self._missing[serial][reason] += 1
        return frameset

