"""Configuration files: every field round-trips, bad files are refused in one line that names the field,
and the command's --config and info --save-config."""
import pytest

import pellix
from pellix import config_file
from pellix.config import Format, I2cMode

SCRIPT = "function exposure(value)\n    writeReg(0x3012, value)\nend\n"
EXPOSURE = pellix.Control("exposure", 1, 1000, 100, SCRIPT)
GAIN = pellix.Control("gain", 0, 63, 8, 'function set_gain(v) writeReg(0x305E, v) end', func="set_gain", step=2,
                      flags=1)


@pytest.mark.parametrize("config, controls, values", [
    (pellix.CameraConfig(), (), {}),
    (pellix.CameraConfig(width=1920, height=1080, format=Format.RAW_D, pixel_bytes=2, pixel_bits=12, i2c_addr=0x36,
                         i2c_mode=I2cMode.A8_D16, transfer_level=0, camera_type=0xFFFFFFFF, vid=0x04B4, usb_type=3),
     (EXPOSURE, GAIN), {"gain": 20}),
    (pellix.CameraConfig(width=1, height=65535, format=Format.JPG), (EXPOSURE,), {"exposure": 250}),
    (pellix.CameraConfig(format=Format.YUV, pattern="UYVY"), (), {}),
    (pellix.CameraConfig(pattern="BGGR"), (), {}),
])
def test_round_trip(tmp_path, config, controls, values):
    path = str(tmp_path / "c.toml")
    config.save(path, controls, values)
    assert pellix.CameraConfig.load(path) == config
    settings = config_file.load(path)
    assert settings.controls == controls and dict(settings.values) == values


@pytest.mark.parametrize("text, message", [
    ("[camera]\nwidth = 0\n", "width must be 1 to 65535, not 0"),
    ("[camera]\nwidth = '640'\n", "width must be an integer, not '640'"),
    ("[camera]\npixel_bytes = 3\n", "pixel_bytes must be 1 or 2, not 3"),
    ("[camera]\nformat = 'bayer'\n", "format must be one of RAW, RGB, YUV, JPG, MON, RAW_D, MON_D, not 'bayer'"),
    ("[camera]\ni2c_mode = 'A8_D32'\n", "i2c_mode must be one of A8_D8, A8_D16, A16_D8, A16_D16, A16_D32, not 'A8_D32'"),
    ("[camera]\nwidht = 640\n", "unknown field 'widht' (known: camera_type, format, height, i2c_addr, i2c_mode, "
                                "pattern, pixel_bits, pixel_bytes, transfer_level, usb_type, vid, width)"),
    ("[camara]\n", "unknown table 'camara' (known: camera, control)"),
    ("camera = 3\n", "camera must be a table"),
    ("[camera]\nwidth = \n", "not TOML: Invalid value (at line 2, column 9)"),
    ("[[control]]\nname = 'x'\nmin = 0\nmax = 1\ndefault = 0\n", "control 1: script is missing"),
    ("[[control]]\nname = 'x'\nmin = 0\nmax = 1.5\ndefault = 0\nscript = ''\n", "control 1: max must be an integer, not 1.5"),
    ("[[control]]\nname = 'x'\nmin = 0\nmax = 1\ndefault = 0\nscript = ''\nvalu = 1\n", "control 1: unknown field 'valu'"),
])
def test_bad_files_name_the_field(tmp_path, text, message):
    path = tmp_path / "bad.toml"
    path.write_text(text)
    with pytest.raises(pellix.ConfigError) as raised:
        config_file.load(str(path))
    assert str(raised.value) == "%s: %s" % (path, message)


def test_the_command_takes_a_configuration(cli, tmp_path):
    pellix.CameraConfig(width=320, height=240, pixel_bytes=2, pixel_bits=10).save(str(tmp_path / "c.toml"))
    run = cli("record", "-o", "c.ser", "-n", "3", "--config", "c.toml", "--virtual", "usb2,width=320,height=240,pixel-bytes=2")
    assert run.status == 0, run.err
    with pellix.open_recording(str(tmp_path / "c.ser")) as rec:
        assert (rec.config.width, rec.config.height, rec.config.pixel_bits, rec.ser_depth) == (320, 240, 10, 10)
    # An option given on the command line changes the file's field.
    run = cli("stream", "--config", "c.toml", "--width", "160", "--seconds", "0.3",
              "--virtual", "usb2,width=160,height=240,pixel-bytes=2")
    assert run.status == 0 and "length errors 0" in run.out.splitlines()[-1], run.out + run.err
    run = cli("info", "--config", "c.toml", "--save-config", "saved.toml", "--virtual", "usb2,width=320,height=240")
    assert run.status == 0 and run.out.endswith("configuration saved as saved.toml\n"), run.err
    saved = pellix.CameraConfig.load(str(tmp_path / "saved.toml"))
    assert (saved.width, saved.pixel_bits, saved.usb_type, saved.vid) == (320, 10, 2, 0x3E1D)


def test_the_command_refuses_a_bad_file_in_one_line(cli, tmp_path):
    (tmp_path / "bad.toml").write_text("[camera]\nheight = -1\n")
    run = cli("capture", "--config", "bad.toml", "--virtual", "usb2")
    assert (run.status, run.out, run.err) == (2, "", "pellix capture: bad.toml: height must be 1 to 65535, not -1\n")
