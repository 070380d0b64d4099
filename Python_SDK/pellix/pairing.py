"""How a CameraGroup pairs free-running streams into framesets, on frame times alone.

Every set is a moment, and each board gives it its own frame nearest that moment: the one within half the
board's frame period of it, so no set can hold two frames of one board. The moments follow a reference
board, the one with the longest frame period (a faster board's extra frames then go into no set rather than
a slower board missing sets): a moment is the reference frame's time plus a shift chosen so that every
board's frames lie as far as they can from the edges of its window. The shift is chosen again whenever a
board's frames come near an edge (boards whose rates differ slightly sweep through every phase; a board
whose stream restarted may come back at another phase), so a lost pairing is found again at the next set.

A board missing from a set has a reason:
    LOST    the board's frame for the moment never came: its frames have a gap there (the board's counter
            skipped, a frame of the wrong length, or its queue was full; the board's Statistics say which)
    BEHIND  its frame came later than its window: it runs slower than the reference board
    APART   its frame was further from the set's others than the group's tolerance allows
"""
import collections
import statistics

LOST, BEHIND, APART = "lost", "behind", "apart"
REASONS = (LOST, BEHIND, APART)

# Frames of each board whose intervals give its frame period; the first ones, read before any set, belong to
# no set.
PERIOD_FRAMES = 9
# The latest intervals of a board that its period is measured over, as the streams go on.
INTERVALS_KEPT = 64
# Each board's place in its window is followed as a running mean over about this many sets (jitter averages
# out), moved on each set by the difference of its period and the reference board's.
PLACE_SETS = 4
# The shift is chosen again when a board's place comes within this share of the reference period of its
# window's edge, and taken only when it gives the board nearest an edge SHIFT_GAIN more room.
EDGE_SHARE = 1 / 8
SHIFT_GAIN = 1 / 16
# Another board becomes the reference when its period is longer than the reference board's by this share
# (periods measured alike differ by less).
REFERENCE_MARGIN = 0.005
# Moves of the moments tried, evenly over those open (Pairing._moves).
SHIFT_STEPS = 64

# Where a frame lies against a moment's window.
EARLY, IN, LATE = -1, 0, 1


class Outcome:
    """One set's result: `taken`, the boards whose heads are in it; `reasons`, the missing boards' reasons;
    `consumed`, the boards whose heads were used up (the taken ones and those left out as APART)."""

    def __init__(self, taken, reasons, consumed):
        self.taken = taken
        self.reasons = reasons
        self.consumed = consumed


def _wrap(offset, period):
    """`offset` moved by whole periods into [-period/2, period/2)."""
    return (offset + period / 2) % period - period / 2


class Pairing:
    """The pairing state of one group's streams; start it afresh (a new Pairing) when the streams restart.

    `tolerance` (seconds, or None) is the largest spread of a set's frame times; frames beyond it are left
    out (APART). Used by one thread at a time (the one that asks for the framesets)."""

    def __init__(self, serials, tolerance=None):
        self.serials = tuple(serials)
        self.tolerance = tolerance
        self._intervals = {serial: collections.deque(maxlen=INTERVALS_KEPT) for serial in self.serials}
        self._periods = {}
        # The latest frame time of each board and the one before it; the head is the latest while the board
        # is in _heads.
        self._latest = {}
        self._before = {}
        self._heads = set()
        # Each board's running place in its window: its frames' mean offset from their moments.
        self._places = {}
        self.reference = None
        self._shift = 0.0
        self._moment = None
        self.unpaired = dict.fromkeys(self.serials, 0)
        self.shifts = 0

    def period(self, serial):
        """The board's frame period: the mean of its latest intervals that lie within a quarter of their
        median (a lost frame's long interval is left out, the jitter of the others averages out)."""
        return self._periods[serial]

    def next_set(self, read):
        """Pairs the next set. read(serial) reads the board's next frame and returns its time (it may raise,
        e.g. on a time-out; the pairing then goes on from where it was at the next call)."""
        if self.reference is None:
            self._measure(read)
        members = {}
        reasons = {}
        moment = None  # placed by the reference board, whose head comes first
        for serial in (self.reference,) + tuple(s for s in self.serials if s != self.reference):
            while True:
                at = self._head(serial, read)
                if serial == self.reference:
                    moment = self._place_moment(at)
                place = self._place(serial, at, moment)
                if place != EARLY:
                    break
                self._heads.discard(serial)  # of a moment already passed: a faster board's extra frame
                self.unpaired[serial] += 1
            if place == IN:
                members[serial] = at
            else:
                gap = self._latest[serial] - self._before[serial]
                reasons[serial] = LOST if gap > 1.5 * self.period(serial) else BEHIND
        self._moment = moment
        self._follow_places(members, moment)
        consumed = tuple(members)
        for serial in self._beyond_tolerance(members, moment):
            del members[serial]
            reasons[serial] = APART
        self._heads.difference_update(consumed)
        if self._margin(0.0) < EDGE_SHARE * self.period(self.reference):
            self._choose_shift(force=False)
        return Outcome(tuple(members), reasons, consumed)

    def _measure(self, read):
        # Round by round, so that no board's queue fills while another's frames are read.
        for _ in range(PERIOD_FRAMES):
            for serial in self.serials:
                self._heads.discard(serial)
                self._head(serial, read)
        for serial in self.serials:
            self._heads.discard(serial)
            self.unpaired[serial] += PERIOD_FRAMES
            if not self._intervals[serial] or self.period(serial) <= 0:
                raise ValueError("the frame times of board %s do not advance" % serial)
        self.reference = max(self.serials, key=self.period)
        self._places = {serial: _wrap(self._latest[serial] - self._latest[self.reference], self.period(serial))
                        for serial in self.serials}
        self._choose_shift(force=True)
        # The measuring frames belong to no set, nor does any frame of the moments they reach into: the first
        # set is of the moment after the latest of them.
        first = self._latest[self.reference] + self._shift
        period = self.period(self.reference)
        self._moment = first + period * max(round((self._latest[s] - first) / period) for s in self.serials)

    def _head(self, serial, read):
        if serial not in self._heads:
            at = read(serial)
            previous = self._latest.get(serial)
            if previous is not None and at > previous:
                intervals = self._intervals[serial]
                intervals.append(at - previous)
                median = statistics.median(intervals)
                near = [i for i in intervals if abs(i - median) <= median / 4]
                self._periods[serial] = statistics.fmean(near) if near else median
            self._before[serial] = previous if previous is not None else at
            self._latest[serial] = at
            self._heads.add(serial)
        return self._latest[serial]

    def _place_moment(self, reference_time):
        """The moment of this set, from the reference board's head: its time plus the shift when that is
        within half a period of a period after the last moment, else that expected moment (the head is of a
        later moment, its board lost a frame; or of an earlier one, and is dropped)."""
        moment = reference_time + self._shift
        if self._moment is not None:
            expected = self._moment + self.period(self.reference)
            if abs(moment - expected) >= self.period(self.reference) / 2:
                return expected
        return moment

    def _place(self, serial, at, moment):
        half = self.period(serial) / 2
        offset = at - moment
        return EARLY if offset < -half else LATE if offset >= half else IN

    def _beyond_tolerance(self, members, moment):
        """The members to leave out: those outside the span of `tolerance` that holds the most of them
        (of equal ones, the span centred nearest the moment)."""
        if self.tolerance is None or not members:
            return []
        tolerance = self.tolerance

        def rank(start):
            held = sum(start <= at <= start + tolerance for at in members.values())
            return held, -abs(start + tolerance / 2 - moment)
        start = max(members.values(), key=rank)
        return [serial for serial, at in members.items() if not start <= at <= start + tolerance]

    def _follow_places(self, members, moment):
        """Moves each board's place towards where its frame of this set lay, then on to where its frame of
        the next set will lie: a board whose period is shorter than the reference board's comes a little
        earlier each set."""
        reference_period = self.period(self.reference)
        for serial, place in self._places.items():
            if serial in members:
                place += _wrap(members[serial] - moment - place, self.period(serial)) / PLACE_SETS
            self._places[serial] = _wrap(place + self.period(serial) - reference_period, self.period(serial))

    def _margin(self, move):
        """How far inside its window each board's place would lie, at the least, were the moments `move`
        seconds later (negative: outside)."""
        return min(self.period(serial) / 2 - abs(_wrap(place - move, self.period(serial)))
                   for serial, place in self._places.items())

    def _moves(self):
        """The moves of the moments that are open: none may bring a board's place past the late edge of its
        window (its frame for the next moment would be one already taken: it would miss a set), and the
        reference board's frame stays in its own window (it places the moments). Past the early edge is
        fine: that board's next frame goes into no set and the one after it is taken."""
        lowest = max(place - self.period(serial) / 2 for serial, place in self._places.items())
        highest = self._places[self.reference] + self.period(self.reference) / 2
        step = (highest - lowest) / SHIFT_STEPS
        return [lowest + step * (i + 0.5) for i in range(SHIFT_STEPS)]

    def _choose_shift(self, force):
        longest = max(self.serials, key=self.period)
        if self.period(longest) > self.period(self.reference) * (1 + REFERENCE_MARGIN):
            # The moments follow the new reference board: the places are taken against its own.
            moved = self._places[longest]
            self._places = {serial: _wrap(place - moved, self.period(serial)) for serial, place in self._places.items()}
            self._shift, self.reference, force = 0.0, longest, True
            self._move_last_moment(moved)
        best = max(self._moves(), key=self._margin)
        if force or self._margin(best) >= self._margin(0.0) + SHIFT_GAIN * self.period(self.reference):
            # The next moment comes from the reference board's head with this shift; every place moves
            # against it.
            self._shift += best
            self._places = {serial: _wrap(place - best, self.period(serial)) for serial, place in self._places.items()}
            self._move_last_moment(best)
            self.shifts += 0 if force else 1

    def _move_last_moment(self, move):
        """The last moment as the moved shift would have placed it, so that the next one, a period after it,
        is the reference board's head plus the shift (not taken for the moment of a lost frame)."""
        if self._moment is not None:
            self._moment += move
