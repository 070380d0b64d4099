"""Shared fixtures of the module tests: the module, configuration dictionaries and camera handles."""
import pytest

import PellixSDK


@pytest.fixture
def sdk():
    return PellixSDK


def make_cfg(**overrides):
    """A configuration dictionary for a 640 x 480 RAW8 sensor at I2C address 0x20, with overrides."""
    cfg = {
        "u32CameraType": 0,
        "u32Width": 640,
        "u32Height": 480,
        "usbType": 0,
        "u8PixelBytes": 1,
        "u16Vid": 0,
        "u32Size": 0,
        "u32I2cAddr": 0x20,
        "u8PixelBits": 8,
        "emI2cMode": PellixSDK.I2C_MODE_16_16,
        "emImageFmtMode": PellixSDK.FORMAT_MODE_RAW,
        "u32TransLvl": 64,
    }
    cfg.update(overrides)
    return cfg


@pytest.fixture
def cfg():
    return make_cfg()


@pytest.fixture
def boardless_handle():
    """The handle of a camera whose open found no board: valid until closed, every request refused."""
    status, handle, _ = PellixSDK.Py_Pellix_open(make_cfg(), 200)
    assert status == PellixSDK.USB_CAMERA_USB_CREATE_ERROR
    yield handle
    PellixSDK.Py_Pellix_close(handle)
