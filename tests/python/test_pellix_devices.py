"""pellix: registers, user data, single frames and trigger mode, scripted controls."""
import gc
import threading

import pytest

import pellix
from conftest import attach, shown_frame, vb

SENSOR = 0x20
# Registers the virtual sensor keeps without acting on them (its exposure and gain change the picture).
WIDTHS = [("8_8", vb.W8_8, 0x12, 0xA5), ("8_16", vb.W8_16, 0x34, 0xBEEF), ("16_8", vb.W16_8, 0x1234, 0x5A),
          ("16_16", vb.W16_16, 0x3014, 0x1234), ("16_32", vb.W16_32, 0x2000, 0x12345678)]


@pytest.mark.parametrize("width, board_width, address, value", WIDTHS, ids=[w[0] for w in WIDTHS])
def test_chip_registers_in_every_width(board, cam, width, board_width, address, value):
    registers = cam.reg(SENSOR, width)
    registers[address] = value
    assert board.sensor_register(SENSOR, board_width, address) == value
    board.set_sensor_register(SENSOR, board_width, address, value - 1)
    assert registers[address] == value - 1


def test_sensor_registers_use_the_configured_widths(board, cam):
    cam.sensor[0x3060] = 0x0102
    assert board.sensor_register(SENSOR, vb.W16_16, 0x3060) == 0x0102
    assert cam.sensor[0x3060] == 0x0102


def test_user_data_runs_longer_than_one_request(board, cam):
    data = bytes(range(100, 170))
    cam.user_data[200:270] = data
    assert board.user_area()[200:270] == data
    assert cam.user_data[200:270] == data
    assert cam.user_data[205] == 105
    writes = [r for r in board.request_log() if r.b_request == 0xF8]
    assert [len(r.data) for r in writes] == [32, 32, 6]


@pytest.mark.parametrize("where", [slice(1000, 1030), slice(-1, 3), 1024, slice(0, 10, 2)],
                         ids=["past the end", "negative", "index past the end", "step"])
def test_user_data_outside_the_area_is_refused_before_any_request(board, cam, where):
    board.clear_log()
    with pytest.raises(pellix.UserDataError):
        cam.user_data[where]
    assert board.request_log() == []


def test_serial_number_helpers(board, cam):
    assert cam.user_data.serial == "VB-SERIAL-000001"
    cam.user_data.serial = "NEW-SERIAL"
    assert board.user_area()[1008:1024] == b"NEW-SERIAL" + b"\0" * 6
    assert pellix.list_boards()[0].serial == "NEW-SERIAL"
    with pytest.raises(pellix.UserDataError):
        cam.user_data.serial = "S" * 17


def test_triggered_single_frames_with_changing_time_outs(board, cam):
    cam.trigger_mode(True)
    first = cam.single_frame(timeout=2.0)
    second = cam.single_frame(timeout=1.5)
    assert first.shape == (480, 640) and second.shape == (480, 640)
    assert shown_frame(board, first.tobytes()) < shown_frame(board, second.tobytes())
    with pytest.raises(pellix.PellixError):
        cam.start()
    cam.trigger_mode(False)
    with cam.frame() as f:
        shown_frame(board, f.tobytes())


def test_an_external_trigger_delivers_a_frame(board, cam):
    cam.trigger_mode(True)
    timer = threading.Timer(0.3, board.external_trigger)
    timer.start()
    frame = cam.single_frame(timeout=3.0, trigger=False)
    timer.join()
    shown_frame(board, frame.tobytes())


def test_a_continuous_single_frame_is_an_owned_copy_and_leaves_the_stream_as_it_was(board, cam):
    frame = cam.single_frame(timeout=2.0)
    assert isinstance(frame, pellix.FrameCopy)
    shown_frame(board, frame.tobytes())
    assert not cam.streaming
    cam.start()
    shown_frame(board, cam.single_frame(timeout=2.0).tobytes())
    assert cam.streaming


GAIN_SCRIPT = "function gain(value) writeReg(0x3060, value) end"


def test_controls_from_plain_descriptions(board, cam):
    cam.register_controls([pellix.Control("gain", 0, 100, 10, GAIN_SCRIPT),
                           pellix.Control("Exposure time", 1, 5000, 100,
                                          "function exposure(v) writeReg(0x3012, v) end", func="exposure")])
    gc.collect()                     # the camera keeps the records the driver reads
    cam.set_control("gain", 150)
    assert board.sensor_register(SENSOR, vb.W16_16, 0x3060) == 100
    cam.set_control("Exposure time", 1234)
    assert board.sensor_register(SENSOR, vb.W16_16, 0x3012) == 1234
    assert sorted(cam.controls) == ["Exposure time", "gain"]


def test_a_failing_script_raises_and_the_others_still_work(board, cam, caplog):
    with pytest.raises(pellix.ControlError, match="1 of 2 control scripts failed"):
        cam.register_controls([pellix.Control("broken", 0, 1, 0, "function broken(v"),
                               pellix.Control("gain", 0, 100, 10, GAIN_SCRIPT)])
    assert any(r.name == "pellix.driver" for r in caplog.records)
    cam.set_control("gain", 42)
    assert board.sensor_register(SENSOR, vb.W16_16, 0x3060) == 42
    with pytest.raises(pellix.ControlError, match="no control named"):
        cam.set_control("missing", 1)


def test_controls_reach_the_board_through_vendor_requests(board, cam):
    # The CPLD's scratch register 4 written with request 0xD7 and read back with 0xD6 (value, I2C status).
    script = """
    function scratch(value)
        SendVR(0xD7, 0x4600, 0x0400, 1, {value})
        local reply = {0, 0}
        GetVR(0xD6, 0x4600, 0x0400, 2, reply)
        writeReg(0x3000, reply[1])
    end
    """
    cam.register_controls([pellix.Control("scratch", 0, 255, 0, script)])
    cam.set_control("scratch", 0x5A)
    assert board.cpld_register(4) == 0x5A
    assert board.sensor_register(SENSOR, vb.W16_16, 0x3000) == 0x5A


def test_registers_and_user_data_from_another_thread_while_frames_stream(board, cam):
    """A second thread tunes registers and reads the user area while the main thread takes frames: every
    register reads back what was written, and every frame is still one the board sent."""
    faults = []
    done = threading.Event()

    def tune():
        registers = {width: cam.reg(SENSOR, width) for width, *_ in WIDTHS}
        for round in range(100):
            for width, _, address, value in WIDTHS:
                written = (value + round) & (0xFFFFFFFF if width == "16_32" else 0xFF if width.endswith("_8")
                                             else 0xFFFF)
                registers[width][address] = written
                if registers[width][address] != written:
                    faults.append((width, round))
            if cam.user_data[1008:1024] != b"VB-SERIAL-000001":
                faults.append(("serial", round))
        done.set()

    worker = threading.Thread(target=tune)
    worker.start()
    frames = 0
    try:
        for f in cam.frames(timeout=2):
            shown_frame(board, f.data)
            frames += 1
            if done.is_set() and frames >= 10:
                break
    finally:
        worker.join()
    assert faults == []
    assert frames >= 10
