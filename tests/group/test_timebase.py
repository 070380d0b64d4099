"""Every frame on the host's clocks: a board clock that is offset and runs fast or slow is mapped within
the stated uncertainty; boards without a clock give the host's time; realtime and monotonic agree."""
import time

import pytest

import pellix
from conftest import attach


def true_monotonic(board, ppm):
    """The host monotonic time at which the board clock reads a given tick, from an in-process reading
    bracketed by the host clock (well under a microsecond here, the board living in this process)."""
    before = time.monotonic_ns()
    clock = board.board_clock()
    after = time.monotonic_ns()
    middle = (before + after) / 2
    return lambda ticks: (middle + (ticks - clock) * 100 / (1 + ppm * 1e-6)) * 1e-9


def realtime_minus_monotonic():
    """The host's CLOCK_REALTIME less its CLOCK_MONOTONIC, and the error of that reading: the best of a few
    reads, each between two monotonic ones (a loaded machine may preempt between any two)."""
    reads = []
    for _ in range(5):
        before = time.monotonic()
        real = time.time()
        after = time.monotonic()
        reads.append((after - before, real - (before + after) / 2))
    width, offset = min(reads)
    return offset, width / 2


def assert_clocks_agree(f):
    offset, error = realtime_minus_monotonic()
    assert abs((f.time_realtime - f.time_monotonic) - offset) <= f.time_uncertainty + error + 1e-6


# (board, rate error of its clock in ppm)
CLOCKS = [("usb2,width=64,height=48,clock-offset=-37.25,clock-ppm=500", 500),
          ("usb2,width=64,height=48,clock-offset=86400,clock-ppm=-300", -300),
          ("usb3-marker,cpld=1,width=64,height=48,clock-offset=3.5", 0)]


@pytest.mark.parametrize("spec, ppm", CLOCKS, ids=[c[0].split(",")[0] + "-%+d" % c[1] for c in CLOCKS])
def test_board_times_are_mapped_within_their_uncertainty(bus, spec, ppm):
    board = attach(bus, spec)
    truth = true_monotonic(board, ppm)
    worst = 0.0
    with pellix.Camera(width=64, height=48) as cam:
        end = time.monotonic() + 2.2  # the driver reads the board clock once a second while capturing
        while time.monotonic() < end:
            with cam.frame(timeout=2) as f:
                assert f.time_source == "board"
                error = abs(f.time_monotonic - truth(f.timestamp_ticks))
                assert error <= f.time_uncertainty, (error, f.time_uncertainty)
                worst = max(worst, error)
                read_at = time.monotonic()
                assert f.time_monotonic <= read_at + f.time_uncertainty
                assert_clocks_agree(f)
        last = f
    print("worst error %.1f us, last uncertainty %.1f us, drift %.1f ppm"
          % (worst * 1e6, last.time_uncertainty * 1e6, last.host_time.drift_ppm))
    # The bound is of the order of a control request's round trip, not of the clock's offset or drift.
    assert last.time_uncertainty < 0.02


@pytest.mark.parametrize("spec", ["usb3,width=64,height=48", "usb2,width=64,height=48,fw=3.19"])
def test_boards_without_a_clock_give_host_times(bus, spec):
    attach(bus, spec)
    with pellix.Camera(width=64, height=48) as cam:
        started = time.monotonic()
        with cam.frame(timeout=2) as f:
            read_at = time.monotonic()
            source = "host" if spec.startswith("usb3") else "read"
            assert (f.time_source, f.host_time.drift_ppm) == (source, 0)
            assert started - 0.5 <= f.time_monotonic <= read_at + f.time_uncertainty
            assert_clocks_agree(f)
        copy = cam.grab()
        assert copy.time_source == source and copy.time_monotonic >= f.time_monotonic
