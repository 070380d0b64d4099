"""Register access through the module: wire format, value conversions, the firmware gate, getSensorCfg."""
import pytest

import PellixSDK
from conftest import OUTPUT_ORDER, attach, make_cfg, sent

SENSOR = 0x20
NO_ERROR = PellixSDK.USB_CAMERA_NO_ERROR

# (width, write request, read request, register, value, data bytes of the write)
WIDTHS = [
    ("8_8", 0xD7, 0xD6, 0x12, 0xA5, b"\xA5"),
    ("8_16", 0xD5, 0xD4, 0x12, 0xA55A, b"\xA5\x5A"),
    ("16_8", 0xE0, 0xDF, 0x1234, 0xA5, b"\xA5"),
    ("16_16", 0xE1, 0xE2, 0x1234, 0xA55A, b"\xA5\x5A"),
    ("16_32", 0xE5, 0xE6, 0x1234, 0xA55A0FF0, b"\xA5\x5A\x0F\xF0"),
]


def register_index(width, reg):
    return reg << 8 if width.startswith("8_") else reg


@pytest.mark.parametrize("width, write_code, read_code, reg, value, data", WIDTHS)
def test_write_then_read_every_width(board, camera, width, write_code, read_code, reg, value, data):
    board.clear_log()
    write = getattr(PellixSDK, "Py_Pellix_writeReg_" + width)
    read = getattr(PellixSDK, "Py_Pellix_readReg_" + width)
    assert write(camera, SENSOR, reg, value) == NO_ERROR
    writes = sent(board, write_code)
    assert [(r.bm_request_type, r.w_value, r.w_index, r.data) for r in writes] == [
        (0x40, SENSOR << 8, register_index(width, reg), data)]
    status, read_back = read(camera, SENSOR, reg)
    assert (status, read_back) == (NO_ERROR, value)
    assert type(read_back) is int
    assert len(sent(board, read_code)) == 1


def test_signed_value_travels_as_its_32_bit_pattern(board, camera):
    board.clear_log()
    assert PellixSDK.Py_Pellix_writeReg_16_16(camera, 0x20, 0x1234, -1) == NO_ERROR
    assert PellixSDK.Py_Pellix_writeReg_8_8(camera, 0x20, -1, 5) == NO_ERROR
    assert [(r.w_index, r.data) for r in sent(board)] == [(0x1234, b"\xFF\xFF"), (0xFF00, b"\x05")]


def test_refused_conversion_sends_nothing(board, camera):
    board.clear_log()
    with pytest.raises(OverflowError):
        PellixSDK.Py_Pellix_writeReg_16_16(camera, 0x20, 0x1234, 4294967295)
    with pytest.raises(OverflowError):
        PellixSDK.Py_Pellix_writeReg_16_32(camera, 0x20, 0x1234, -1)
    with pytest.raises(TypeError):
        PellixSDK.Py_Pellix_readReg_8_8(camera, 0x20)
    assert sent(board) == []
    assert PellixSDK.Py_Pellix_writeReg_16_32(camera, 0x20, 0x1234, 4294967295) == NO_ERROR
    assert sent(board, 0xE5)[0].data == b"\xFF\xFF\xFF\xFF"


def test_sensor_registers_use_the_configured_address_and_width(board, camera):
    board.clear_log()
    assert PellixSDK.Py_Pellix_writeSensorReg(camera, 0x3012, 0xBEEF) == NO_ERROR
    assert board.sensor_register(SENSOR, PellixSDK.I2C_MODE_16_16, 0x3012) == 0xBEEF
    assert PellixSDK.Py_Pellix_readSensorReg(camera, 0x3012) == (NO_ERROR, 0xBEEF)
    assert PellixSDK.Py_Pellix_readSensorReg(camera, -1)[0] == NO_ERROR
    assert [(r.b_request, r.w_value, r.w_index) for r in sent(board)] == [
        (0xE1, 0x2000, 0x3012), (0xE2, 0x2000, 0x3012), (0xE2, 0x2000, 0xFFFF)]


def test_old_firmware_refuses_the_32_bit_registers(bus, open_camera):
    board = attach(bus, "usb2", fw_minor=10)
    status, handle, _ = open_camera()
    assert status == NO_ERROR
    board.clear_log()
    assert PellixSDK.Py_Pellix_readReg_16_32(handle, 0x20, 0x1234) == (
        PellixSDK.USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR, 0)
    assert PellixSDK.Py_Pellix_writeReg_16_32(handle, 0x20, 0x1234, 1) == \
        PellixSDK.USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR
    assert sent(board) == []


def test_sensor_configuration_reports_twelve_keys(board, open_camera):
    cfg = make_cfg(u32CameraType=9, u32Size=77, u32Width=320, u32Height=240, u8PixelBits=10)
    status, handle, _ = open_camera(cfg)
    assert status == NO_ERROR
    status, out = PellixSDK.Py_Pellix_getSensorCfg(handle)
    assert status == NO_ERROR and list(out) == OUTPUT_ORDER
    assert out == dict(cfg, u32CameraType=0, u32Size=0, u16Vid=0x3E1D, usbType=PellixSDK.USB_2)
