"""The pairing of free-running streams on frame times alone: boards in every phase against each other, at
rates that differ slightly, with jitter, lost frames and a restart at another phase. Each board's frames are
numbered, so a set is checked against the moment it stands for: never two frames of one board, never frames
of different moments, and what is missing has its reason."""
import random

import pytest

from pellix.pairing import APART, BEHIND, LOST, PERIOD_FRAMES, Pairing

PERIOD = 0.0077


class Streams:
    """Boards that send a frame every `period` from `phase` (seconds), each time read off with `jitter`;
    `lost` holds the numbers of frames that never come, `jumps` {number: seconds} moves a board's frames from
    that number on (a restarted stream)."""

    def __init__(self, boards, jitter=0.0, seed=1):
        self.boards = boards
        self.random = random.Random(seed)
        self.jitter = jitter
        self.next = {serial: 0 for serial in boards}
        self.numbers = {}

    def time_of(self, serial, number):
        board = self.boards[serial]
        shift = sum(seconds for at, seconds in board.get("jumps", {}).items() if number >= at)
        return board["phase"] + shift + number * board.get("period", PERIOD)

    def read(self, serial):
        number = self.next[serial]
        while number in self.boards[serial].get("lost", ()):
            number += 1
        self.next[serial] = number + 1
        at = self.time_of(serial, number) + self.random.uniform(-self.jitter, self.jitter)
        self.numbers[serial] = number
        return at

    def sets(self, pairing, count):
        """(the board frame numbers of each set, its reasons) for `count` sets. A board's head is always the
        frame read last from it."""
        out = []
        for _ in range(count):
            outcome = pairing.next_set(self.read)
            out.append(({serial: self.numbers[serial] for serial in outcome.taken}, dict(outcome.reasons)))
        return out


def moments(streams, sets):
    """Each set's frames as (serial, the board's frame time without jitter)."""
    return [{serial: streams.time_of(serial, number) for serial, number in taken.items()} for taken, _ in sets]


def boards(phases, **common):
    return {"B%d" % i: dict(common, phase=phase * PERIOD) for i, phase in enumerate(phases)}


SETTINGS = [
    # (name, boards, jitter in periods)
    ("two in step", boards([0, 0.02]), 0.0),
    ("two half a period apart", boards([0, 0.5]), 0.02),
    ("two just under half a period apart", boards([0, 0.49]), 0.02),
    ("four spread over most of a period", boards([0, 0.3, 0.6, 0.9]), 0.02),
    ("four evenly spread", boards([0, 0.25, 0.5, 0.75]), 0.01),
    ("four spread with host jitter", boards([0, 0.21, 0.27, 0.66]), 0.05),
]


@pytest.mark.parametrize("streams_of, jitter", [s[1:] for s in SETTINGS], ids=[s[0] for s in SETTINGS])
def test_boards_in_any_phase_give_complete_sets_of_one_moment(streams_of, jitter):
    streams = Streams(streams_of, jitter=jitter * PERIOD)
    sets = streams.sets(Pairing(streams_of), 400)
    assert all(len(taken) == len(streams_of) for taken, _ in sets), [s for s in sets if len(s[0]) < len(streams_of)][:5]
    # One moment per set: every board's frame number advances by one from set to set.
    for earlier, later in zip(sets, sets[1:]):
        assert all(later[0][s] == earlier[0][s] + 1 for s in streams_of), (earlier, later)
    assert max(max(t.values()) - min(t.values()) for t in moments(streams, sets)) < PERIOD


@pytest.mark.parametrize("slower", [0.975, 1.025], ids=["second board slower", "second board faster"])
def test_boards_whose_rates_differ_sweep_through_every_phase_and_stay_paired(slower):
    streams_of = {"A": {"phase": 0.0}, "B": {"phase": 0.3 * PERIOD, "period": PERIOD / slower}}
    streams = Streams(streams_of, jitter=0.01 * PERIOD)
    pairing = Pairing(streams_of)
    sets = streams.sets(pairing, 600)  # 15 beats: B gains or loses a frame every 40
    complete = sum(len(taken) == 2 for taken, _ in sets)
    assert complete >= 0.95 * len(sets), complete
    # The moments follow the slower board; a complete set's frames are each other's nearest.
    assert pairing.reference == ("B" if slower < 1 else "A")
    assert max(max(t.values()) - min(t.values()) for t in moments(streams, sets) if len(t) == 2) <= 0.7 * PERIOD
    for taken, _ in sets:
        assert len(taken) == len(set(taken))
    numbers = [taken for taken, _ in sets]
    for serial in "AB":
        seen = [n[serial] for n in numbers if serial in n]
        assert all(b > a for a, b in zip(seen, seen[1:]))  # never a frame twice, never one taken back


def test_a_lost_frame_gives_one_incomplete_set_saying_so():
    streams_of = boards([0, 0.4, 0.7])
    streams_of["B1"]["lost"] = {50}
    streams = Streams(streams_of)
    sets = streams.sets(Pairing(streams_of), 100)
    incomplete = [(i, reasons) for i, (taken, reasons) in enumerate(sets) if reasons]
    assert [reasons for _, reasons in incomplete] == [{"B1": LOST}], incomplete
    # Before and after it, the same frames are paired.
    first, last = sets[0][0], sets[-1][0]
    assert last["B1"] - last["B0"] == first["B1"] - first["B0"]


def test_a_stream_that_comes_back_at_another_phase_is_paired_again_within_a_second():
    streams_of = boards([0, 0.1, 0.2])
    # After frame 100, B2 comes back 0.45 periods later (past the others' window) and B1 0.3 earlier.
    streams_of["B2"]["jumps"] = {100: 0.45 * PERIOD}
    streams_of["B1"]["jumps"] = {100: -0.3 * PERIOD}
    streams = Streams(streams_of, jitter=0.01 * PERIOD)
    pairing = Pairing(streams_of)
    sets = streams.sets(pairing, 300)
    incomplete = [i for i, (taken, _) in enumerate(sets) if len(taken) < 3]
    assert all(i < 100 + 1 / PERIOD for i in incomplete) and len(incomplete) <= 3, incomplete
    assert pairing.shifts >= 1


def test_a_slower_board_that_is_not_the_reference_is_behind_once_per_beat():
    # Periods that differ by less than the median shows at the start: both are measured alike.
    streams_of = {"A": {"phase": 0.0}, "B": {"phase": 0.45 * PERIOD, "period": PERIOD * 1.0001}}
    streams = Streams(streams_of)
    pairing = Pairing(streams_of)
    sets = streams.sets(pairing, 400)
    reasons = [r for _, r in sets if r]
    assert all(set(r.values()) <= {BEHIND} for r in reasons), reasons
    assert len(reasons) <= 2, reasons


def test_the_tolerance_leaves_out_what_is_further_apart():
    streams_of = boards([0, 0.05, 0.4])
    streams = Streams(streams_of)
    sets = streams.sets(Pairing(streams_of, tolerance=0.2 * PERIOD), 50)
    assert all(sorted(taken) == ["B0", "B1"] and reasons == {"B2": APART} for taken, reasons in sets), sets[:3]


def test_frames_that_do_not_advance_are_refused():
    streams = Streams({"A": {"phase": 0.0, "period": 0.0}, "B": {"phase": 0.0}})
    with pytest.raises(ValueError, match="board A do not advance"):
        Pairing(["A", "B"]).next_set(streams.read)
    assert PERIOD_FRAMES >= 3


def test_random_phases_rates_jitter_and_restarts_stay_paired():
    # Boards in random phases, some at other rates (half, 2.5 % apart, 10 % slower), some coming back at
    # another phase midway: every run keeps 95 % of its sets complete, none spans a period, and the
    # reference board is missing only where it lost a frame.
    for seed in range(40):
        chance = random.Random(seed)
        count = chance.choice([2, 3, 4])
        streams_of = {"B%d" % i: {"phase": chance.random() * PERIOD,
                                  "period": PERIOD * chance.choice([1, 1, 1.025, 0.975, 0.5, 1.1])}
                      for i in range(count)}
        if chance.random() < 0.3:
            streams_of["B0"]["jumps"] = {150: chance.uniform(-0.5, 0.5) * PERIOD}
        streams = Streams(streams_of, jitter=chance.choice([0, 0.01, 0.03]) * PERIOD, seed=seed)
        pairing = Pairing(streams_of)
        sets = streams.sets(pairing, 300)
        complete = sum(len(taken) == count for taken, _ in sets)
        assert complete >= 0.95 * len(sets), (seed, complete)
        longest = max(board["period"] for board in streams_of.values())
        assert max(max(t.values()) - min(t.values()) for t in moments(streams, sets) if t) < longest, seed
        assert all(reasons.get(pairing.reference, LOST) == LOST for _, reasons in sets), seed
