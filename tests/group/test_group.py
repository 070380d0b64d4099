"""Camera groups: framesets of two and four boards, complete and within their tolerance, in continuous and
trigger mode; a board that misses a frame gives one incomplete set naming it, never a mismatched one."""
import threading
import time

import pytest

import pellix
from conftest import attach
from pellix import _native

# 100 frames/s: 320 x 240 bytes and a 512-byte marker at 7.68 MB/s.
BOARD = "usb2,width=320,height=240,rate=7680000,serial=GROUP-%d"
CONFIG = pellix.CameraConfig(width=320, height=240)
PERIOD = (320 * 240 + 512) / 7.68e6
# The boards free-run, started together but not in step: a tolerance near the period pairs whatever their
# phases within it (below the period, no set can take two frames of one board).
TOLERANCE = 0.8 * PERIOD


def boards(bus, count):
    return [attach(bus, BOARD % i) for i in range(count)], ["GROUP-%d" % i for i in range(count)]


def board_frame(board, data):
    """The board's own number of the frame whose bytes are `data` (searched back from its newest)."""
    newest = board.next_frame_number()
    for number in range(newest, max(newest - 1000, -1), -1):
        if data[0] == board.config.frame_byte(number, 0) and data == board.config.expected_frame(number):
            return number
    pytest.fail("the bytes show no frame of the board")


@pytest.mark.parametrize("count", [2, 4])
def test_continuous_framesets_are_complete_and_within_the_tolerance(bus, count):
    _, serials = boards(bus, count)
    with pellix.CameraGroup(serials=serials, config=CONFIG, tolerance=TOLERANCE) as group:
        sets = [(fs.complete, fs.skew, tuple(fs[s].number for s in serials) if fs.complete else None)
                for fs in group.framesets(count=25, timeout=2)]
    # Until the boards settle into step, the first sets may find a board a frame or more ahead (a loaded
    # machine spreads their starts); once a set is whole, every later one is.
    settled = next(i for i, (complete, _, _) in enumerate(sets) if complete)
    assert settled < 10 and all(complete for complete, _, _ in sets[settled:]), sets
    assert all(skew <= TOLERANCE for _, skew, _ in sets)
    numbers = [n for complete, _, n in sets if complete]
    assert all(all(b > a for a, b in zip(earlier, later)) for earlier, later in zip(numbers, numbers[1:]))


def test_a_board_that_misses_a_frame_gives_one_incomplete_set(bus):
    attached, serials = boards(bus, 2)
    offsets, incomplete = set(), []
    with pellix.CameraGroup(serials=serials, config=CONFIG, tolerance=TOLERANCE) as group:
        for fs in group.framesets(count=30, timeout=2):
            if fs.number == 8:
                attached[1].inject_frame_length_error(-1000, 1)  # the driver drops that frame
            if fs.number == 0 or not fs.complete:
                incomplete.append(fs.missing)
                continue
            numbers = [board_frame(board, fs[serial].tobytes()) for board, serial in zip(attached, serials)]
            offsets.add(numbers[1] - numbers[0])
        assert group.statistics()["GROUP-1"].length_errors == 1
    # Sets pair the same board frames throughout: never one board's frame with another moment's.
    assert len(offsets) == 1, offsets
    assert incomplete[-1:] == [("GROUP-1",)] and len(incomplete) <= 2, incomplete


def assert_one_frame_per_trigger(attached, serials, sets):
    """Each set holds the next frame of every board, and each board sent no frame beyond them: a board
    that runs free between the sets sends frames no set holds."""
    assert all(fs.complete for fs in sets), sets
    for board, serial in zip(attached, serials):
        numbers = [board_frame(board, fs[serial].tobytes()) for fs in sets]
        assert numbers == list(range(numbers[0], numbers[0] + len(sets))), (serial, numbers)
        assert board.frames_sent() == len(sets), (serial, board.frames_sent())


@pytest.mark.parametrize("count", [2, 4])
def test_triggered_framesets_take_one_frame_per_board_per_trigger(bus, count):
    attached, serials = boards(bus, count)
    with pellix.CameraGroup(serials=serials, config=CONFIG, trigger=True) as group:
        sets = list(group.framesets(count=4, timeout=2))
    assert all(fs.skew <= pellix.group.TRIGGER_TOLERANCE for fs in sets), sets
    assert all(fs[s].time_source == "board" for fs in sets for s in serials)
    # Every set's frames began after the previous set's.
    assert all(later.time_monotonic > earlier.time_monotonic for earlier, later in zip(sets, sets[1:]))
    assert_one_frame_per_trigger(attached, serials, sets)


def awaits_trigger(camera):
    return _native.lib.Pellix_awaitsTrigger(_native.camera_pointer(camera.handle)) == 1


def test_external_triggers_give_a_frameset_each_and_the_group_sends_none(bus):
    attached, serials = boards(bus, 2)
    with pellix.CameraGroup(serials=serials, config=CONFIG, trigger=True, external=True) as group:

        def fire():
            # Each board's trigger input, once its camera waits with its transfers armed.
            for board, serial in zip(attached, serials):
                deadline = time.monotonic() + 2
                while not awaits_trigger(group.cameras[serial]) and time.monotonic() < deadline:
                    time.sleep(0.005)
                board.external_trigger()

        sets = []
        for _ in range(3):
            trigger = threading.Thread(target=fire)
            trigger.start()
            sets.append(next(group.framesets(timeout=2)))
            trigger.join()
        # Without a trigger of the boards' own, no board sends a frame.
        idle = next(group.framesets(timeout=0.3))
    assert idle.missing == tuple(serials), idle
    assert_one_frame_per_trigger(attached, serials, sets)


def test_a_missing_board_is_reported_and_the_others_are_closed(bus):
    _, serials = boards(bus, 1)
    with pytest.raises(pellix.NotFound, match="NO-SUCH-BOARD"):
        pellix.CameraGroup(serials=serials + ["NO-SUCH-BOARD"], config=CONFIG)
    with pellix.CameraGroup(serials=serials, config=CONFIG) as group:  # the first board was let go
        assert next(group.framesets(timeout=2)).complete
    with pytest.raises(ValueError, match="repeat"):
        pellix.CameraGroup(serials=serials * 2)
    with pytest.raises(KeyError, match="GROUP-7.*not a board of"):
        pellix.group.FrameSet(0, {}, serials)["GROUP-7"]
