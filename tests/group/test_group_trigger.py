"""Triggered framesets near the board's rate: one thread per board for as long as the group is open, one
software trigger per set when the frames come, and only the transfers a frame fills armed for it."""
import threading

import pytest

import pellix
from conftest import attach

CONFIG = pellix.CameraConfig(width=640, height=480)
# 640 x 480 bytes and the 512-byte marker in 128 KiB transfers: three filled, and one spare.
ARMED = 4
# The 8-bit register write request, to the CPLD at I2C address 0x46 (wValue's high byte), its stream
# register (wIndex's high byte).
WRITE_8_8, CPLD, STREAM_REGISTER = 0xD7, 0x46, 3


def stream_register_writes(board):
    """The values written to the CPLD's stream register, in order."""
    return [record.data[-1] for record in board.request_log()
            if record.b_request == WRITE_8_8 and record.w_value >> 8 == CPLD and record.w_index >> 8 == STREAM_REGISTER
            and record.data]


def test_triggered_sets_take_one_trigger_each_on_threads_that_last(bus, monkeypatch):
    attached = [attach(bus, "usb2,serial=TRIG-%d" % i) for i in range(2)]
    armed = []

    def trigger(handles, send=pellix.group_trigger.trigger_together):
        armed.append([board.pending_bulk_urbs() for board in attached])  # the boards wait for it
        return send(handles)
    monkeypatch.setattr(pellix.group_trigger, "trigger_together", trigger)
    with pellix.CameraGroup(serials=["TRIG-0", "TRIG-1"], config=CONFIG, trigger=True, fps=60) as group:
        sets = group.framesets(timeout=2)
        assert next(sets).complete
        threads = {thread.ident for thread in threading.enumerate()}
        for board in attached:
            board.clear_log()
        for _ in range(10):
            fs = next(sets)
            assert fs.complete, fs
        assert {thread.ident for thread in threading.enumerate()} == threads  # no thread per set
        for board in attached:
            # Each set: one trigger (0x40, 0x60, 0x40), then the ready flag's reset (0xC0, 0x40).
            assert stream_register_writes(board) == [0x40, 0x60, 0x40, 0xC0, 0x40] * 10
    # The first set arms every transfer; the later ones re-arm those the frame fills and a spare.
    assert armed[0] == [32, 32] and armed[1:] == [[ARMED, ARMED]] * 10, armed
    assert group._takers == {}  # ended with the group


def test_the_triggered_frame_of_a_closing_group_is_waited_for(bus):
    attach(bus, "usb2,serial=TRIG-9")
    group = pellix.CameraGroup(serials=["TRIG-9"], config=CONFIG, trigger=True)
    assert next(group.framesets(timeout=2)).complete
    before = threading.active_count()
    group.close()
    assert threading.active_count() == before - 1


READ_8_8 = 0xD6
# What one triggered frame says to the CPLD once the mode is set and the first frame has armed the
# transfers: the held frame released (register 8), the trigger (register 3's bit 5 rising), the ready flag
# read (register 9) and reset (register 8 then register 3). The capability test (registers 0, 5, 6, 7)
# is not repeated: its registers do not change while the board is open.
FRAME_CHAT = [("write", 8, 0x00), ("write", 3, 0x40), ("write", 3, 0x60), ("write", 3, 0x40), ("read", 9, None),
              ("write", 8, 0x81), ("write", 8, 0x80), ("write", 3, 0xC0), ("write", 3, 0x40)]


def cpld_chat(board):
    """The board's CPLD register requests in order: (read or write, register, value written)."""
    return [("read" if record.b_request == READ_8_8 else "write", record.w_index >> 8,
             None if record.b_request == READ_8_8 else record.data[-1])
            for record in board.request_log()
            if record.b_request in (READ_8_8, WRITE_8_8) and record.w_value >> 8 == CPLD]


def test_a_triggered_set_says_only_what_the_board_needs(bus):
    boards = [attach(bus, "usb2,serial=CHAT-%d" % i) for i in range(2)]
    with pellix.CameraGroup(serials=["CHAT-0", "CHAT-1"], config=CONFIG, trigger=True, fps=60) as group:
        sets = group.framesets(timeout=2)
        assert next(sets).complete
        for board in boards:
            board.clear_log()
        for _ in range(3):
            assert next(sets).complete
        for board in boards:
            assert cpld_chat(board) == FRAME_CHAT * 3


def test_single_frames_in_trigger_mode_use_one_thread_and_one_trigger_each(bus, monkeypatch):
    board = attach(bus, "usb2,serial=SINGLE-0")
    started = []

    def start(thread, start=threading.Thread.start):
        started.append(thread.name)
        start(thread)
    monkeypatch.setattr(threading.Thread, "start", start)
    with pellix.Camera(serial="SINGLE-0", config=CONFIG) as cam:
        cam.trigger_mode(True)
        first = cam.single_frame(timeout=2)
        assert started == ["pellix-single-frame"]  # the camera's one thread, for its life
        board.clear_log()
        frames = [cam.single_frame(timeout=2) for _ in range(5)]
        assert started == ["pellix-single-frame"]
        assert cpld_chat(board) == FRAME_CHAT * 5
        numbers = [frame.time_monotonic for frame in [first] + frames]
        assert numbers == sorted(set(numbers))  # five new frames, each after the one before
        with pytest.raises(pellix.Timeout):
            cam.single_frame(timeout=0.1, trigger=False)  # no trigger: no frame
        assert cam.single_frame(timeout=2).time_monotonic > numbers[-1]  # usable after the time-out
    assert not [thread for thread in threading.enumerate() if thread.name == "pellix-single-frame"]


def test_a_rearmed_frame_longer_than_configured_still_ends_in_a_length_error(bus, monkeypatch):
    # Re-armed for a 320 x 240 frame (one transfer and the spare), the board's 640 x 480 frame needs the
    # filled transfers handed back: it is refused for its length rather than timing out, and the camera
    # takes frames again once configured for it.
    board = attach(bus, "usb2,serial=LONG-0")
    armed = []

    def trigger(handles, send=pellix.group_trigger.trigger_together):
        armed.append(board.pending_bulk_urbs())
        return send(handles)
    monkeypatch.setattr(pellix.group_trigger, "trigger_together", trigger)
    with pellix.Camera(serial="LONG-0", config=CONFIG) as cam:
        cam.trigger_mode(True)
        cam.single_frame(timeout=2)
        cam.reconfigure(width=320, height=240)
        with pytest.raises(pellix.LengthError):
            cam.single_frame(timeout=2)
        assert armed[-1] == 2, armed
        cam.reconfigure(width=640, height=480)
        for _ in range(3):
            assert cam.single_frame(timeout=2).array.shape == (480, 640)
        assert board.pending_bulk_urbs() == 0  # every armed transfer cancelled after its frame
