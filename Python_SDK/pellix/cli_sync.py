"""`pellix sync`: streams several boards as one CameraGroup and shows the framesets' rate, how many were
complete, the skew of the sets and each board's frame rate, live (a line a second when not on a terminal)."""
import argparse
import collections
import statistics
import sys
import time
import warnings

from pellix import bandwidth
from pellix.group import CameraGroup

# The skew figures are over the latest sets, at most this many.
SKEWS_KEPT = 100000


def positive_seconds(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number of seconds: %r" % text) from None
    if not 0 < value < 1e6:
        raise argparse.ArgumentTypeError("seconds above 0 and below 1e6, not %r" % text)
    return value


def add_arguments(parser):
    parser.add_argument("--serial", action="append", metavar="SERIAL",
                        help="a board of the group, once per board (default: every attached board)")
    parser.add_argument("--seconds", type=positive_seconds, default=3.0, help="how long (default 3)")
    parser.add_argument("--trigger", action="store_true",
                        help="trigger mode: each set by one software trigger to every board")
    parser.add_argument("--fps", type=positive_seconds, metavar="RATE",
                        help="the frames/s the boards' sensors send: streams that cannot fit the USB buses they "
                             "share are refused before anything streams")
    parser.add_argument("--tolerance", type=positive_seconds, metavar="SECONDS",
                        help="latest start of a set's frame after its first (default: continuous mode half "
                             "the frame period, trigger mode 0.02)")


def link_text(speed_mbps):
    """What `pellix list` adds to a board's link: the bulk rate its bus carries, which its streams share."""
    carried = bandwidth.capacity(speed_mbps)
    return ", carries about %.0f MB/s" % (carried / 1e6) if carried else ""


class SyncLine:
    """Counts framesets and writes the live line: counts and rates over the interval shown and the whole run,
    skews over the latest SKEWS_KEPT sets."""

    def __init__(self, out, serials):
        self.out = out
        self.tty = out.isatty()
        self.interval = 0.25 if self.tty else 1.0
        self.serials = serials
        self.start = self.shown_at = time.monotonic()
        self.sets = self.complete = 0
        self.skews = collections.deque(maxlen=SKEWS_KEPT)
        self.frames = dict.fromkeys(serials, 0)
        self.shown = (0, dict(self.frames))

    def add(self, frameset):
        self.sets += 1
        self.complete += frameset.complete
        if len(frameset) > 1:
            self.skews.append(frameset.skew)
        for serial, _ in frameset.items():
            self.frames[serial] += 1

    def text(self, seconds, sets, frames, prefix):
        skews = sorted(self.skews)
        skew = ("skew median %.3f ms, 99 %% %.3f ms, max %.3f ms"
                % (statistics.median(skews) * 1e3, skews[int(0.99 * (len(skews) - 1))] * 1e3, skews[-1] * 1e3)
                if skews else "skew -")
        rates = "  ".join("%s %.1f/s" % (serial, frames[serial] / seconds if seconds else 0.0)
                          for serial in self.serials)
        return ("%s%6.1f s  %d sets (%d complete, %d incomplete)  %.1f sets/s  %s  |  %s"
                % (prefix, time.monotonic() - self.start, self.sets, self.complete, self.sets - self.complete,
                   sets / seconds if seconds else 0.0, skew, rates))

    def update(self):
        now = time.monotonic()
        if now - self.shown_at < self.interval:
            return
        sets, frames = self.shown
        since = {serial: self.frames[serial] - frames[serial] for serial in self.serials}
        line = self.text(now - self.shown_at, self.sets - sets, since, "")
        self.out.write(("\r\033[K" + line) if self.tty else line + "\n")
        self.out.flush()
        self.shown, self.shown_at = (self.sets, dict(self.frames)), now

    def finish(self):
        line = self.text(time.monotonic() - self.start, self.sets, self.frames, "total ")
        self.out.write(("\r\033[K" if self.tty else "") + line + "\n")
        self.out.flush()


def run(args, config, last_set=None):
    """Runs the command; returns the exit status (1 when no frameset came). last_set(group, frameset), when
    given, gets the last set while its frames are still valid."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        group = CameraGroup(serials=args.serial, config=config, trigger=args.trigger, tolerance=args.tolerance,
                            fps=args.fps)
    for warning in caught:
        print("pellix sync: warning: %s" % warning.message, file=sys.stderr, flush=True)
    with group:
        line = SyncLine(sys.stdout, group.serials)
        end = time.monotonic() + args.seconds
        frameset = None
        for frameset in group.framesets(timeout=min(1.0, args.seconds)):
            line.add(frameset)
            line.update()
            if time.monotonic() >= end:
                break
        line.finish()
        if last_set is not None and frameset is not None:
            last_set(group, frameset)
    return 0 if line.sets else 1
