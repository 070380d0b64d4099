"""Triggered framesets near the board's rate: one thread per board for as long as the group is open, one
software trigger per set when the frames come, and only the transfers a frame fills armed for it."""
import threading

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

    def trigger(handles, send=pellix.group.trigger_together):
        armed.append([board.pending_bulk_urbs() for board in attached])  # the boards wait for it
        return send(handles)
    monkeypatch.setattr(pellix.group, "trigger_together", trigger)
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
