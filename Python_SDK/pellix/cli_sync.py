"""`pellix sync`: streams several boards as one CameraGroup and shows the framesets' rate, how many were
complete and why the others were not, the skew of the sets and each board's frame rate, live (a line a
second when not on a terminal)."""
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
                        help="largest spread of a set's frame times (default: continuous mode none beyond each "
                             "board's frame nearest the set's moment, within half its frame period; trigger mode "
                             "0.02). The line says why sets were incomplete: a board that lost its frame (and "
                             "where: its queue full, its counter skipped, a wrong length), one behind (it runs "
                             "slower), one apart (beyond the tolerance)")


def link_text(speed_mbps):
    """What `pellix list` adds to a board's link: the bulk rate its bus carries, which its streams share."""
    carried = bandwidth.capacity(speed_mbps)
    return ", carries about %.0f MB/s" % (carried / 1e6) if carried else ""


# Where a board's lost frames went, from its Statistics: (field, what the line calls it).
LOSSES = (("fifo_full", "queue full"), ("lost", "counter skipped"), ("length_errors", "wrong length"))


class SyncLine:
    """Counts framesets and writes the live line: counts, rates and the reasons of incomplete sets over the
    interval shown and the whole run, skews over the latest SKEWS_KEPT sets. `statistics()`, when given,
    returns each board's Statistics by serial, to say where a board's lost frames went."""

    def __init__(self, out, serials, statistics=None):
        self.out = out
        self.tty = out.isatty()
        self.interval = 0.25 if self.tty else 1.0
        self.serials = serials
        self.statistics = statistics
        self.start = self.shown_at = time.monotonic()
        self.sets = self.complete = 0
        self.skews = collections.deque(maxlen=SKEWS_KEPT)
        self.frames = dict.fromkeys(serials, 0)
        self.reasons = collections.Counter()  # (serial, reason) of every missing frame
        self.counters = self._counters()
        self.shown = (0, dict(self.frames), collections.Counter(), self.counters)

    def _counters(self):
        return self.statistics() if self.statistics is not None else {}

    def add(self, frameset):
        self.sets += 1
        self.complete += frameset.complete
        if len(frameset) > 1:
            self.skews.append(frameset.skew)
        for serial, _ in frameset.items():
            self.frames[serial] += 1
        self.reasons.update(frameset.reasons.items())

    def why(self, reasons, since):
        """What made the sets incomplete: each board's count per reason, a lost one's with where its frames
        went according to its counters since `since`."""
        parts = []
        now = self._counters()
        for (serial, reason), count in sorted(reasons.items()):
            where = ""
            if reason == "lost" and serial in now and serial in since:
                losses = ["%s %d" % (name, getattr(now[serial], field) - getattr(since[serial], field))
                          for field, name in LOSSES if getattr(now[serial], field) > getattr(since[serial], field)]
                where = " (%s)" % ", ".join(losses) if losses else ""
            parts.append("%s %s %d%s" % (serial, reason, count, where))
        return ("  incomplete: " + ", ".join(parts)) if parts else "", now

    def text(self, seconds, sets, frames, prefix, why=""):
        skews = sorted(self.skews)
        skew = ("skew median %.3f ms, 99 %% %.3f ms, max %.3f ms"
                % (statistics.median(skews) * 1e3, skews[int(0.99 * (len(skews) - 1))] * 1e3, skews[-1] * 1e3)
                if skews else "skew -")
        rates = "  ".join("%s %.1f/s" % (serial, frames[serial] / seconds if seconds else 0.0)
                          for serial in self.serials)
        return ("%s%6.1f s  %d sets (%d complete, %d incomplete)  %.1f sets/s  %s%s  |  %s"
                % (prefix, time.monotonic() - self.start, self.sets, self.complete, self.sets - self.complete,
                   sets / seconds if seconds else 0.0, skew, why, rates))

    def update(self):
        now = time.monotonic()
        if now - self.shown_at < self.interval:
            return
        sets, frames, reasons, counters = self.shown
        since = {serial: self.frames[serial] - frames[serial] for serial in self.serials}
        why, counters = self.why(self.reasons - reasons, counters)
        line = self.text(now - self.shown_at, self.sets - sets, since, "", why)
        self.out.write(("\r\033[K" + line) if self.tty else line + "\n")
        self.out.flush()
        self.shown, self.shown_at = (self.sets, dict(self.frames), collections.Counter(self.reasons), counters), now

    def finish(self):
        why, _ = self.why(self.reasons, self.counters)
        line = self.text(time.monotonic() - self.start, self.sets, self.frames, "total ", why)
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
        line = SyncLine(sys.stdout, group.serials, group.statistics)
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
