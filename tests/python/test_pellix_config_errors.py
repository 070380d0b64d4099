"""pellix: configuration defaults and checks, board listing and opening, errors and status names."""
import dataclasses

import pytest

import PellixSDK
import pellix
from pellix import _native
from conftest import OUTPUT_ORDER, attach, vb

STATUS_NAMES = [name for name in dir(PellixSDK)
                if name.startswith(("USB_CAMERA_", "USB_USERDATA_", "USB_BOARD_"))]


def test_every_status_code_has_its_constant_name():
    assert len(STATUS_NAMES) == 23
    for name in STATUS_NAMES:
        code = getattr(PellixSDK, name)
        assert pellix.status_name(code) == name
        assert _native.lib.Pellix_statusName(code).decode() == name


@pytest.mark.parametrize("code", [1, 0xFF07, 0xFF72, 0x1FF24])
def test_a_value_that_is_no_status_has_no_name(code):
    assert _native.lib.Pellix_statusName(code) is None
    assert pellix.status_name(code) == "0x%04X" % code


def test_an_error_carries_its_status_and_name():
    error = pellix.PellixError(PellixSDK.USB_CAMERA_DATA_LEN_ERROR, "reading")
    assert (error.status, error.name) == (0xFF24, "USB_CAMERA_DATA_LEN_ERROR")
    assert str(error) == "reading: USB_CAMERA_DATA_LEN_ERROR (0xFF24)"


def test_defaults_describe_a_640_by_480_raw8_sensor():
    config = pellix.CameraConfig()
    assert (config.width, config.height, config.format, config.pixel_bytes, config.pixel_bits) == (
        640, 480, pellix.Format.RAW, 1, 8)
    assert set(config.to_module()) == set(OUTPUT_ORDER)
    assert config.to_module()["u32Size"] == 640 * 480


# (field changes, words the message must contain)
BAD_CONFIGS = [
    ({"width": 0}, "width must be 1 to 65535"),
    ({"height": 65536}, "height must be 1 to 65535"),
    ({"width": 640.5}, "width must be an integer"),
    ({"pixel_bytes": 3}, "pixel_bytes must be 1 or 2"),
    ({"pixel_bits": 12}, "pixel_bits must be 1 to 8"),
    ({"pixel_bytes": 2, "pixel_bits": 17}, "pixel_bits must be 1 to 16"),
    ({"format": 7}, "format must be one of RAW, RGB"),
    ({"i2c_mode": "12_8"}, "i2c_mode must be one of A8_D8"),
    ({"i2c_addr": 256}, "i2c_addr must be 0 to 255"),
    ({"transfer_level": 129}, "transfer_level must be 0 to 128"),
    ({"width": 65535, "height": 65535, "format": pellix.Format.RAW_D, "pixel_bytes": 2},
     "does not fit in 32 bits"),
]


@pytest.mark.parametrize("changes, words", BAD_CONFIGS, ids=[str(c) for c, _ in BAD_CONFIGS])
def test_bad_values_are_refused_with_their_reason(changes, words):
    with pytest.raises(pellix.ConfigError, match=words):
        pellix.CameraConfig(**changes)
    with pytest.raises(pellix.ConfigError, match=words):
        dataclasses.replace(pellix.CameraConfig(), **changes)


def test_register_widths_are_taken_by_name_or_text():
    assert pellix.CameraConfig(i2c_mode="16_8").i2c_mode is pellix.I2cMode.A16_D8
    assert pellix.CameraConfig(i2c_mode="A8_D16").i2c_mode is pellix.I2cMode.A8_D16
    assert pellix.CameraConfig(format=4).format is pellix.Format.MON


def test_a_bad_configuration_reaches_no_board(board):
    with pytest.raises(pellix.ConfigError):
        pellix.Camera(width=0)
    assert board.request_log() == []


def test_boards_are_listed_in_the_drivers_order_with_their_facts(bus):
    attach(bus, "usb2", serial=b"FIRST-BOARD")
    attach(bus, "usb3", serial=b"SECOND-BOARD")
    count, indices, serials = PellixSDK.Py_Pellix_scan()
    boards = pellix.list_boards()
    assert [b.index for b in boards] == indices
    assert [b.serial for b in boards] == [bytes(s).rstrip(b"\0").decode() for s in serials]
    by_serial = {b.serial: b for b in boards}
    for board in bus.boards:
        info = by_serial[board.config.serial.decode()]
        assert (info.vid, info.pid) == (board.config.vid, board.config.pid)
    assert by_serial["FIRST-BOARD"].usb_type is pellix.UsbType.USB_2
    assert by_serial["SECOND-BOARD"].usb_type is pellix.UsbType.USB_3


def test_open_by_serial_and_index_finds_that_board_and_fills_in_its_facts(bus):
    attach(bus, "usb2", serial=b"FIRST-BOARD")
    attach(bus, "usb3", serial=b"SECOND-BOARD")
    for info in pellix.list_boards():
        with pellix.Camera(serial=info.serial) as by_serial:
            assert by_serial.user_data.serial == info.serial
            assert (by_serial.config.vid, by_serial.config.usb_type) == (info.vid, info.usb_type)
        with pellix.Camera(index=info.index) as by_index:
            assert by_index.user_data.serial == info.serial


@pytest.mark.parametrize("where", [{"index": 2}, {"serial": "NO-SUCH-BOARD"}])
def test_a_board_that_is_not_there_raises_not_found(board, where):
    with pytest.raises(pellix.NotFound) as raised:
        pellix.Camera(**where)
    assert raised.value.status == PellixSDK.USB_CAMERA_USB_CREATE_ERROR


def test_failing_statuses_raise_their_subclass(bus):
    board = attach(bus, "usb2", serial=b"VB-SERIAL-000001")
    with pellix.Camera() as cam:
        board.set_i2c_status(0x20, vb.I2C_NACK)
        with pytest.raises(pellix.I2cError) as raised:
            cam.reg(0x20, "16_32")[0x10]
        assert raised.value.name == "USB_CAMERA_I2C_NACK_ERROR"
        with pytest.raises(pellix.UserDataError):
            cam.user_data[1020:1030]
        board.set_bulk_silent(True)
        with pytest.raises(pellix.Timeout) as raised:
            cam.frame(timeout=0.2)
        assert isinstance(raised.value, TimeoutError)


def test_usb3_boards_have_no_trigger_mode(bus):
    attach(bus, "usb3")
    with pellix.Camera() as cam:
        with pytest.raises(pellix.Unsupported) as raised:
            cam.trigger_mode(True)
        assert raised.value.status == PellixSDK.USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR
