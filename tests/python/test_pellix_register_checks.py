"""pellix: register reads report the board's I2C status in every width on every board kind, writes can be
read back, and every chip address, register address and value is checked against its width before
anything reaches the board."""
import pytest

import PellixSDK
import pellix
from conftest import attach, sent, vb

SENSOR = 0x20
ABSENT = 0x50
WIDTHS = ["8_8", "8_16", "16_8", "16_16", "16_32"]
BOARD_KINDS = ["usb2", "usb3", "usb3-marker"]
I2C_FAILURES = [(vb.I2C_NACK, "USB_CAMERA_I2C_NACK_ERROR"), (vb.I2C_BIT_ERROR, "USB_CAMERA_I2C_BIT_ERROR"),
                (vb.I2C_TIMEOUT, "USB_CAMERA_I2C_TIMEOUT")]
READ_REQUESTS = {"8_8": 0xD6, "8_16": 0xD4, "16_8": 0xDF, "16_16": 0xE2, "16_32": 0xE6}


@pytest.fixture(params=BOARD_KINDS)
def kind(request, bus):
    """(board, camera) for each board kind."""
    board = attach(bus, request.param)
    with pellix.Camera() as cam:
        yield board, cam


def test_every_width_reports_what_the_i2c_bus_said(kind):
    board, cam = kind
    outcomes = {}
    for width in WIDTHS:
        outcomes[width, "absent"] = _outcome(lambda: cam.reg(ABSENT, width)[0x10])
        for status, _ in I2C_FAILURES:
            board.set_i2c_status(SENSOR, status)
            outcomes[width, status] = _outcome(lambda: cam.reg(SENSOR, width)[0x10])
        board.set_i2c_status(SENSOR, vb.I2C_OK)
        outcomes[width, "ok"] = _outcome(lambda: cam.reg(SENSOR, width)[0x10])
    expected = {}
    for width in WIDTHS:
        expected[width, "absent"] = ("I2cError", "USB_CAMERA_I2C_NACK_ERROR")
        expected.update({(width, status): ("I2cError", name) for status, name in I2C_FAILURES})
        expected[width, "ok"] = ("value", board.sensor_register(SENSOR, WIDTHS.index(width), 0x10))
    assert outcomes == expected


def _outcome(read):
    try:
        return "value", read()
    except pellix.PellixError as error:
        return type(error).__name__, error.name


def test_the_sensor_read_reports_a_missing_acknowledge(kind):
    board, cam = kind
    board.set_i2c_status(SENSOR, vb.I2C_NACK)
    with pytest.raises(pellix.I2cError, match="register 0x3012 of chip 0x20: USB_CAMERA_I2C_NACK_ERROR"):
        cam.sensor[0x3012]


@pytest.mark.parametrize("width", WIDTHS)
def test_a_reply_that_stops_before_its_status_byte_is_no_value(board, cam, width):
    value_bytes = int(width.split("_")[1]) // 8
    board.set_request_fault(READ_REQUESTS[width], vb.FAULT_SHORT, count=1, short_length=value_bytes)
    with pytest.raises(pellix.PellixError) as raised:
        cam.reg(SENSOR, width)[0x10]
    assert raised.value.status == PellixSDK.USB_CAMERA_VR_COMMAND_ERROR


def test_a_plain_write_sends_no_read(board, cam):
    before = len(sent(board))
    cam.sensor[0x3012] = 0x0100
    assert [r.b_request for r in sent(board)[before:]] == [0xE1]


def test_a_verified_write_reads_the_register_back(board, cam):
    cam.sensor.write(0x3012, 0x0100, verify=True)
    assert board.sensor_register(SENSOR, vb.W16_16, 0x3012) == 0x0100
    board.set_i2c_status(SENSOR, vb.I2C_NACK)
    with pytest.raises(pellix.I2cError, match="reading back register 0x3012 of chip 0x20"):
        cam.sensor.write(0x3012, 0x0200, verify=True)


def test_a_verified_write_that_reads_back_another_value(board, cam):
    cpld = cam.reg(0x46, "8_8")
    version = cpld[0]  # the CPLD's version register keeps its value
    with pytest.raises(pellix.VerifyError) as raised:
        cpld.write(0, version ^ 0xFF, verify=True)
    assert (raised.value.written, raised.value.read) == (version ^ 0xFF, version)
    assert "register 0x0 of chip 0x46 reads back 0x%X after writing 0x%X" % (version, version ^ 0xFF) \
        in str(raised.value)


RANGES = [
    (lambda cam: cam.reg(0x46, "8_9"), ValueError, 'a register width is one of "8_8", "8_16", "16_8", '
                                                   '"16_16", "16_32", not \'8_9\''),
    (lambda cam: cam.reg(0x200, "8_8"), ValueError, "the I2C chip address must be 0 to 0xFF, not 0x200"),
    (lambda cam: cam.reg(-1, "8_8"), ValueError, "the I2C chip address must be 0 to 0xFF, not -1"),
    (lambda cam: cam.reg(0x46, "8_8")[0x100], ValueError, "the 8-bit register address must be 0 to 0xFF"),
    (lambda cam: cam.reg(0x46, "8_16")[-1], ValueError, "the 8-bit register address must be 0 to 0xFF, not -1"),
    (lambda cam: cam.reg(0x46, "8_8").write(0, 0x100), ValueError, "the 8-bit register value must be 0 to 0xFF"),
    (lambda cam: cam.reg(SENSOR, "16_8").write(0x10000, 1), ValueError,
     "the 16-bit register address must be 0 to 0xFFFF"),
    (lambda cam: cam.reg(SENSOR, "16_32").write(0, 1 << 32), ValueError,
     "the 32-bit register value must be 0 to 0xFFFFFFFF, not 0x100000000"),
    (lambda cam: cam.sensor.__setitem__(0x10000, 1), ValueError, "the 16-bit register address must be 0 to 0xFFFF"),
    (lambda cam: cam.sensor.__setitem__(0x3012, 0x10000), ValueError, "the 16-bit register value must be 0 to 0xFFFF"),
    (lambda cam: cam.sensor[1 << 70], ValueError, "the 16-bit register address must be 0 to 0xFFFF"),
    (lambda cam: cam.sensor[1.5], TypeError, "the 16-bit register address must be an integer, not 1.5"),
    (lambda cam: cam.sensor.__setitem__(0x3012, True), TypeError, "the 16-bit register value must be an integer"),
    (lambda cam: cam.single_frame(timeout=1e308), ValueError, "a single frame's time-out is at most 2147483 s"),
]


@pytest.mark.parametrize("call, error, text", RANGES, ids=[text for _, _, text in RANGES])
def test_out_of_range_is_refused_before_anything_reaches_the_board(board, cam, call, error, text):
    before = len(sent(board))
    with pytest.raises(error) as raised:
        call(cam)
    assert text in str(raised.value)
    assert len(sent(board)) == before
