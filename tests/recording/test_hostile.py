"""Hostile recordings: a SER file or frames file with a header field out of range, out of step with the
other file or with the description, or a description that is not what the recorder writes. Each is refused
with a RecordingError that names the field, by open_recording and by `pellix info` (one line, exit 1), and
those the replay reads too are refused by the virtual board at once."""
import dataclasses
import json
import os
import struct

import pytest

import pellix
from pellix import recording
from pellix.config_file import config_to_dict

CONFIG = pellix.CameraConfig(width=64, height=48)
LAYOUT = recording.layout_for(CONFIG)
BOARD = {"serial": "HOSTILE", "vid": 0x3E1D, "pid": 0x3E1D, "usb_type": 2, "speed_mbps": 480}
CONTROL = dataclasses.asdict(pellix.Control("gain", 0, 9, 1, "function gain(v) end"))
FRAMES = 3


def description(**changes):
    about = {"config": config_to_dict(CONFIG), "board": BOARD, "controls": [CONTROL]}
    about.update(changes)
    return about


def write(folder, ser_fields=(), meta_fields=(), about=None, text=None, meta_bytes=None):
    """A good three-frame recording in `folder`, then with SER header fields (offset, struct format, value),
    frames-file header fields likewise, another description (an object, or raw `text`) or the frames file
    cut to `meta_bytes`; returns the SER file's path."""
    ser = bytearray(recording.ser_header(LAYOUT, FRAMES, "pellix HOSTILE"))
    ser += bytes(range(256)) * (FRAMES * LAYOUT.frame_bytes // 256) + struct.pack("<3q", 1, 2, 3)
    head = bytearray(recording.frames_header(CONFIG, LAYOUT, BOARD, description() if about is None else about))
    if text is not None:
        text += b" " * (-(recording.FRAMES_HEADER.size + len(text)) % 8)
        head = head[:recording.FRAMES_HEADER.size] + text
        struct.pack_into("<I", head, 16, len(text))
    meta = head + b"".join(recording.RECORD.pack(n, 0, 10 ** 9 + n, 10 ** 9 + n * 10 ** 7, LAYOUT.frame_bytes, 0)
                           for n in range(FRAMES))
    for offset, kind, value in ser_fields:
        struct.pack_into(kind, ser, offset, value)
    for offset, kind, value in meta_fields:
        struct.pack_into(kind, meta, offset, value)
    path = folder / "h.ser"
    path.write_bytes(bytes(ser))
    (folder / ("h.ser" + recording.FRAMES_SUFFIX)).write_bytes(bytes(meta[:meta_bytes]))
    return path


SER, FR = "h.ser", "h.ser.frames"
FRAMES_START = len(recording.frames_header(CONFIG, LAYOUT, BOARD, description()))   # the first record
# (case, what write() is given, the file the message names, the message after "FILE: ", replayed too)
CASES = [
    ("ser width -1", dict(ser_fields=[(26, "<I", 0xFFFFFFFF)]), SER, "SER ImageWidth is -1, not 1 to 2147483647", True),
    ("ser height 0", dict(ser_fields=[(30, "<i", 0)]), SER, "SER ImageHeight is 0, not 1 to 2147483647", True),
    ("ser depth 0", dict(ser_fields=[(34, "<i", 0)]), SER, "SER PixelDepthPerPlane is 0, not 1 to 16", True),
    ("ser depth 17", dict(ser_fields=[(34, "<i", 17)]), SER, "SER PixelDepthPerPlane is 17, not 1 to 16", True),
    ("ser colour", dict(ser_fields=[(18, "<i", 7)]), SER,
     "SER ColorID 7 is none of SER's (0, 8, 9, 10, 11, 16, 17, 18, 19, 100, 101)", True),
    ("ser endianness", dict(ser_fields=[(22, "<i", 2)]), SER, "SER LittleEndian is 2, not 0 to 1", True),
    ("ser count", dict(ser_fields=[(38, "<i", -5)]), SER, "SER FrameCount is -5, not 0 to 2147483647", True),
    ("ser frame size", dict(ser_fields=[(26, "<i", 128)]), FR, "frame bytes is 3072, the SER header's frames have 6144",
     True),
    ("ser colour of another pattern", dict(ser_fields=[(18, "<i", 8)]), SER,
     "SER ColorID is 8, the recorded configuration's frames have 0", False),
    ("ser depth of another configuration", dict(ser_fields=[(34, "<i", 7)]), SER,
     "SER PixelDepthPerPlane is 7, the recorded configuration's frames have 8", False),
    ("magic", dict(meta_fields=[(0, "8s", b"PXFRAMEZ")]), FR, "not a frames file", True),
    ("version", dict(meta_fields=[(8, "<I", 3)]), FR, "version is 3, not 1 to 2", True),
    ("settings records too short", dict(meta_fields=[(8, "<I", 2)]), FR, "record size is 40, not 48 to 552", True),
    ("settings not named", dict(meta_fields=[(8, "<I", 2), (12, "<I", 48)]), FR,
     "settings is None, not a JSON array of control names", False),
    ("record size", dict(meta_fields=[(12, "<I", 39)]), FR, "record size is 39, not 40", True),
    ("description bytes", dict(meta_fields=[(16, "<I", 0xFFFFFFFF)]), FR, "description bytes is 4294967295, not 0 to ",
     True),
    ("format", dict(meta_fields=[(20, "<I", 9)]), FR,
     "format is 9, none of 0 (RAW), 1 (RGB), 2 (YUV), 3 (JPG), 4 (MON), 5 (RAW_D), 6 (MON_D)", True),
    ("format jpg", dict(meta_fields=[(20, "<I", 3)]), FR, "format is JPG, which a SER file cannot hold", True),
    ("width", dict(meta_fields=[(24, "<I", 0xFFFFFFFF)]), FR, "width is 4294967295, not 1 to 65535", True),
    ("height", dict(meta_fields=[(28, "<I", 0)]), FR, "height is 0, not 1 to 65535", True),
    ("pixel bytes", dict(meta_fields=[(32, "<I", 3)]), FR, "pixel bytes is 3, not 1 to 2", True),
    ("frame bytes", dict(meta_fields=[(36, "<I", 3073)]), FR,
     "frame bytes is 3073, not the 3072 of 64x48 RAW frames of 1-byte samples", True),
    ("cut header", dict(meta_bytes=40), FR, "the frames file is cut inside its header", True),
    ("time backwards", dict(meta_fields=[(FRAMES_START + 2 * 40 + 24, "<q", 5)]), FR,
     "monotonic_ns of frame 2 is 5, before frame 1's 1010000000", True),
    ("time negative", dict(meta_fields=[(FRAMES_START + 24, "<q", -2 ** 63)]), FR,
     "monotonic_ns of frame 0 is -9223372036854775808, not 0 or more", True),
    ("not json", dict(text=b'{"config": '), FR, "the description is not JSON: ", False),
    ("not utf-8", dict(text=b'{"config": "\xff\xfe"}'), FR, "the description is not JSON: ", False),
    ("json array", dict(text=b"[1, 2]"), FR, "the description is list, not a JSON object", False),
    ("no config", dict(about={"board": BOARD}), FR, "config is missing, not a JSON object", False),
    ("config a number", dict(about=description(config=5)), FR, "config is int, not a JSON object", False),
    ("config width a text", dict(about=description(config=dict(config_to_dict(CONFIG), width="64"))), FR,
     "config: width must be an integer, not '64'", False),
    ("config field unknown", dict(about=description(config=dict(config_to_dict(CONFIG), widht=64))), FR,
     "config: unknown field 'widht'", False),
    ("config format unknown", dict(about=description(config=dict(config_to_dict(CONFIG), format="BAYER"))), FR,
     "config: format must be one of RAW, RGB, YUV, JPG, MON, RAW_D, MON_D, not 'BAYER'", False),
    ("config bits", dict(about=description(config=dict(config_to_dict(CONFIG), pixel_bits=12))), FR,
     "config: pixel_bits must be 1 to 8, not 12", False),
    ("config of another size", dict(about=description(config=dict(config_to_dict(CONFIG), width=32))), FR,
     "the description's configuration (32x48 RAW, 1-byte samples) is not the header's (64x48 RAW, 1-byte samples)",
     False),
    ("board a list", dict(about=description(board=[1])), FR, "board is list, not a JSON object", False),
    ("board vid a text", dict(about=description(board=dict(BOARD, vid="x"))), FR, "board vid is 'x', not an integer",
     False),
    ("controls an object", dict(about=description(controls={})), FR, "controls is dict, not a JSON array", False),
    ("control a number", dict(about=description(controls=[3])), FR, "control 1 is int, not a JSON object", False),
    ("control without script", dict(about=description(controls=[{k: v for k, v in CONTROL.items() if k != "script"}])),
     FR, "control 1: script is missing", False),
    ("control min a text", dict(about=description(controls=[dict(CONTROL, min="0")])), FR,
     "control 1: min is '0', not an integer", False),
    ("control field unknown", dict(about=description(controls=[dict(CONTROL, colour=1)])), FR,
     "control 1: unknown field 'colour'", False),
]


@pytest.mark.parametrize("changes, named, message, replayed", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_a_malformed_recording_is_refused_naming_the_field(cli, tmp_path, changes, named, message, replayed):
    path = write(tmp_path, **changes)
    with pytest.raises(recording.RecordingError) as raised:
        pellix.open_recording(str(path))
    assert isinstance(raised.value, pellix.PellixError)
    assert str(raised.value).startswith("%s: %s" % (tmp_path / named, message))
    run = cli("info", "h.ser")
    assert run.status == 1 and run.out == "" and run.err.startswith("pellix info: %s: %s" % (named, message))
    assert len(run.err.splitlines()) == 1, run.err
    if replayed:
        run = cli("list", "--virtual", "replay=h.ser")
        assert run.status == 2 and len(run.err.splitlines()) == 1, run.err
        assert run.err.startswith("virtual board: bad board description 'replay=h.ser': %s: %s" % (named, message))


def test_the_good_recording_is_read(tmp_path):
    # What the table mutates is itself a recording both readers take.
    with pellix.open_recording(str(write(tmp_path))) as rec:
        assert rec.complete and len(rec) == FRAMES and rec.board == BOARD
        assert rec.controls == [pellix.Control(**CONTROL)] and rec.config == CONFIG


@pytest.mark.parametrize("make, message", [
    (lambda path: path.write_bytes(b""), "not a SER file (shorter than its header)"),
    (lambda path: path.write_bytes(b"LUCAM-RECORDER" + bytes(100)), "not a SER file (shorter than its header)"),
    (lambda path: path.write_bytes(b"NOT-A-RECORDER" + bytes(200)), "not a SER file"),
    (lambda path: os.mkfifo(path), "not a regular file"),   # never opened for reading: nothing waits
    (lambda path: path.mkdir(), "not a regular file"),
])
def test_what_is_no_recording_at_all(cli, tmp_path, make, message):
    make(tmp_path / "x.ser")
    run = cli("info", "x.ser")
    assert (run.status, run.out, run.err) == (1, "", "pellix info: x.ser: %s\n" % message)


def test_a_hostile_matroska_file_is_one_line(cli, tmp_path):
    (tmp_path / "x.mkv").write_bytes(b"\x1a\x45\xdf\xa3" + bytes(range(256)) * 4)
    run = cli("info", "x.mkv")
    assert run.status == 1 and run.out == "" and len(run.err.splitlines()) == 1, run.err
    assert run.err.startswith("pellix info: x.mkv: ")
