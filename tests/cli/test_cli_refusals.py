"""The pellix command refuses hostile command lines with one line and exit status 2 before it opens a board,
and reports a chip that does not answer with exit status 1 in every register width on every board kind."""
import os

import pytest

WIDTHS = ["8_8", "8_16", "16_8", "16_16", "16_32"]
BOARD_KINDS = ["usb2", "usb3", "usb3-marker"]

HOSTILE = [
    (["reg", "read", "0x46", "8_8", "0x10000000000"], "ADDRESS (8 bits for width 8_8) must be 0 to 0xFF"),
    (["reg", "read", "0x46", "8_8", "0x100"], "ADDRESS (8 bits for width 8_8) must be 0 to 0xFF, not 0x100"),
    (["reg", "read", "0x46", "16_16", "-1"], "ADDRESS (16 bits for width 16_16) must be 0 to 0xFFFF, not -1"),
    (["reg", "read", "0x200", "8_8", "0"], "CHIP must be 0 to 0xFF, not 0x200"),
    (["reg", "read", "-1", "8_8", "0"], "CHIP must be 0 to 0xFF, not -1"),
    (["reg", "write", "0x20", "16_16", "0x3012", "0x10000"], "VALUE (16 bits for width 16_16) must be 0 to 0xFFFF"),
    (["reg", "write", "0x20", "16_32", "0", "0x100000000"], "VALUE (32 bits for width 16_32) must be 0 to 0xFFFFFFFF"),
    (["reg", "read", "0x46", "8_8", "0", "--verify"], "--verify is for write"),
    (["trigger", "--timeout", "nan"], "argument --timeout: must be a finite number of seconds above 0"),
    (["trigger", "--timeout", "inf"], "argument --timeout: must be a finite number of seconds above 0"),
    (["trigger", "--timeout", "1e308"], "and at most 2147483, not '1e308'"),
    (["stream", "--seconds", "-1"], "argument --seconds: must be a finite number of seconds above 0, not '-1'"),
    (["stream", "--seconds", "nan"], "argument --seconds: must be a finite number of seconds above 0, not 'nan'"),
    (["stream", "--preview", "x.gif"],
     "argument --preview: FILE must end in .png, .jpg, .jpeg, .bmp, .tif, .tiff or .raw, not 'x.gif'"),
    (["stream", "--preview", "no/such/folder/x.png"], "argument --preview: no folder 'no/such/folder'"),
    (["stream", "--auto-exposure", "1.5"],
     "argument --auto-exposure: must be a fraction of full scale between 0 and 1, not '1.5'"),
    (["stream", "--auto-exposure", "nan"],
     "argument --auto-exposure: must be a fraction of full scale between 0 and 1, not 'nan'"),
    (["stream", "--pixel-bits", "9"], "pellix stream: --pixel-bits must be 1 to 8, not 9"),
    (["stream", "--i2c-address", "0x200"], "pellix stream: --i2c-address must be 0 to 255, not 512"),
    (["capture", "--width", "99999999999999999999"], "pellix capture: --width must be 1 to 65535"),
    (["info", "--level", "129"], "pellix info: --level must be 0 to 128, not 129"),
    (["doctor", "--level", "-5"], "pellix doctor: --level must be 0 to 128, not -5"),
    (["userdata", "read", "-5"], "pellix userdata: ADDRESS must be 0 to 1023, not -5"),
    (["userdata", "write", "0x10000000000", "ab"], "pellix userdata: ADDRESS must be 0 to 1023"),
]


@pytest.mark.parametrize("args, message", HOSTILE, ids=[" ".join(args) for args, _ in HOSTILE])
def test_hostile_command_lines_are_refused_in_one_line(pellix, tmp_path, args, message):
    run = pellix(*args, "--virtual")
    assert (run.status, run.out) == (2, ""), run
    assert len(run.err.splitlines()) == 1 and message in run.err, run.err
    assert "Traceback" not in run.err
    assert not (tmp_path / "no").exists() and os.listdir(tmp_path) == []


def test_a_bad_board_description_names_its_key(pellix):
    run = pellix("list", "--virtual", "usb2,foo=1")
    assert run.status == 2
    assert run.err.splitlines() == ["virtual board: bad board description 'usb2,foo=1': unknown key 'foo'"]


@pytest.mark.parametrize("kind", BOARD_KINDS)
@pytest.mark.parametrize("width", WIDTHS)
def test_reading_a_chip_that_does_not_answer_fails(pellix, kind, width):
    run = pellix("reg", "read", "0x50", width, "0x10", "--virtual", kind)
    assert (run.status, run.out) == (1, ""), run
    assert run.err == "pellix reg: reading register 0x10 of chip 0x50: USB_CAMERA_I2C_NACK_ERROR (0xFF0C)\n"


def test_a_verified_write_reports_a_register_that_reads_back_another_value(pellix):
    run = pellix("reg", "write", "0x46", "8_8", "0", "0xFF", "--verify", "--virtual")
    assert run.status == 1
    assert run.err.startswith("pellix reg: register 0x0 of chip 0x46 reads back 0x") and \
        run.err.endswith(" after writing 0xFF\n")
    assert pellix("reg", "write", "0x20", "16_16", "0x3012", "0x0100", "--verify", "--virtual") == (0, "", "")


def test_trigger_creates_the_folders_of_its_output(pellix, tmp_path):
    run = pellix("trigger", "-o", "missing/dir/shot", "--width", "64", "--height", "48", "--virtual",
                 "usb2,width=64,height=48")
    assert (run.status, run.out) == (0, "triggered frame saved as missing/dir/shot.png\n"), run.err
    assert (tmp_path / "missing" / "dir" / "shot.png").is_file()


def test_version_is_the_projects(pellix):
    with open(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "CMakeLists.txt")) as cmake:
        version = next(line for line in cmake if line.startswith("project(")).split("VERSION ")[1].split()[0]
    run = pellix("--version")
    assert run.status == 0 and run.out.startswith("pellix %s (package " % version), run
