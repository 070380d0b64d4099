"""Camera groups over free-running boards deliberately out of phase: boards started a fraction of a period
apart, boards whose rates differ, a board that goes silent and comes back. Sets stay complete, one moment
each, and what is missing says why."""
import threading
import time

import pytest

import pellix
from conftest import attach

# 100 frames/s: 320 x 240 bytes and a 512-byte marker at 7.68 MB/s.
RATE = 7680000
CONFIG = pellix.CameraConfig(width=320, height=240)
PERIOD = (320 * 240 + 512) / RATE


def boards(bus, rates):
    serials = ["PHASE-%d" % i for i in range(len(rates))]
    attached = [attach(bus, "usb2,width=320,height=240,rate=%d,serial=%s" % (rate, serial))
                for rate, serial in zip(rates, serials)]
    return attached, serials


def start_late(group, delays):
    """Each board's stream starts `delay` periods after the group starts it (once: a Camera starts itself
    again at every frame it is asked for)."""
    for camera, delay in zip(group.cameras.values(), delays):
        def late(camera=camera, delay=delay, start=camera.start):
            del camera.start
            time.sleep(delay * PERIOD)
            start()
        camera.start = late


PHASES = [
    # (name, the boards' start delays in periods)
    ("two half a period apart", [0, 0.5]),
    ("four spread over most of a period", [0, 0.3, 0.6, 0.9]),
]


@pytest.mark.parametrize("delays", [p[1] for p in PHASES], ids=[p[0] for p in PHASES])
def test_boards_started_out_of_phase_give_complete_sets_of_one_moment(bus, delays):
    _, serials = boards(bus, [RATE] * len(delays))
    with pellix.CameraGroup(serials=serials, config=CONFIG) as group:
        start_late(group, delays)
        sets = [(fs.complete, fs.reasons, {s: f.number for s, f in fs.items()})
                for fs in group.framesets(count=60, timeout=2)]
        queues = {serial: stats.fifo_full for serial, stats in group.statistics().items()}
    complete = [numbers for ok, _, numbers in sets if ok]
    # A frame dropped on a loaded machine (its queue full) leaves one set incomplete, saying so.
    assert len(complete) >= 0.95 * len(sets), (sets, queues)
    assert all(set(reasons.values()) <= {"lost"} for ok, reasons, _ in sets if not ok), sets
    # One moment per set: the boards' frames keep the same places against each other.
    differences = {tuple(numbers[s] - numbers[serials[0]] for s in serials) for numbers in complete}
    assert len(differences) == 1 or sum(queues.values()) > 0, differences


def test_boards_whose_rates_differ_stay_paired(bus):
    # The second board runs 2.5 % slower: it sweeps through every phase of the first within 40 frames.
    _, serials = boards(bus, [RATE, RATE * 39 // 40])
    with pellix.CameraGroup(serials=serials, config=CONFIG) as group:
        sets = list(group.framesets(count=120, timeout=2))
        complete = [fs.skew for fs in sets if fs.complete]
        counts = group.set_statistics()
    assert len(complete) >= 0.95 * len(sets), [fs.reasons for fs in sets if not fs.complete]
    # Each set's frames are each other's nearest: never a period apart.
    assert max(complete) < 0.75 * PERIOD, max(complete)
    # The faster board's extra frames (3 in 120) belong to no set.
    assert counts.unpaired[serials[0]] > counts.unpaired[serials[1]]
    assert (counts.sets, counts.complete) == (len(sets), len(complete))


def test_a_board_that_goes_silent_is_lost_then_paired_again_within_a_second(bus):
    attached, serials = boards(bus, [RATE] * 3)
    with pellix.CameraGroup(serials=serials, config=CONFIG) as group:
        frames = group.framesets(timeout=2)
        for _ in range(20):
            next(frames)
        # While it is silent the group waits for it; the others' queues fill meanwhile.
        attached[2].set_bulk_silent(True)
        back = time.monotonic() + 0.15
        threading.Timer(0.15, attached[2].set_bulk_silent, (False,)).start()
        after = []
        while time.monotonic() < back + 1.5:
            fs = next(frames)
            after.append((time.monotonic() - back, fs))
    assert any(not fs.complete for _, fs in after)
    assert all(set(fs.reasons.values()) <= {"lost"} for _, fs in after), [fs.reasons for _, fs in after]
    # Within a second of its return every set is complete again.
    late = [fs for at, fs in after if at >= 1.0]
    assert late and all(fs.complete for fs in late), [(at, fs.reasons) for at, fs in after if not fs.complete]

