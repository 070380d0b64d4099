"""A recording played back by a virtual board (`--virtual replay=FILE`): the recorded board's identity and
format, the same frame bytes, at the recorded times or as fast as the link goes."""
import subprocess
import sys

import numpy
import pytest

import pellix
from conftest import environment, summary
from pellix import recording


def record(cli, name, board, *options, count=24):
    run = cli("record", "-o", name, "-n", str(count), *options, "--virtual", board)
    assert run.status == 0, run.err
    return run


def positions(original, replayed, loop=False):
    """Where each replayed frame is in the original recording, each found after the one before (round
    again from the start with `loop`): a frame that is not byte for byte the next ones fails the test.
    Frames the host dropped while reading the replay are skipped (the summary counts them)."""
    found, last = [], -1
    for index in range(len(replayed)):
        for step in range(1, len(original) + 1):
            at = (last + step) % len(original) if loop else last + step
            if at < len(original) and numpy.array_equal(original[at], replayed[index]):
                break
        else:
            raise AssertionError("replayed frame %d is not one of the recording's next frames" % index)
        found.append(at)
        last = at
    return found


@pytest.mark.parametrize("board, options, ids", [
    ("usb2,serial=REPLAY-USB2", [], "3e1d:3e1d"),
    ("usb3,width=1280,height=720,pixel-bytes=2,serial=REPLAY-USB3",
     ["--width", "1280", "--height", "720", "--pixel-bytes", "2", "--level", "0"], "04b4:0d51"),
])
def test_round_trip_is_byte_exact(cli, tmp_path, board, options, ids):
    record(cli, "a.ser", board, *options)
    listed = cli("list", "--virtual", "replay=a.ser")
    assert listed.status == 0, listed.err
    serial = board.split("serial=")[1]
    assert listed.out.splitlines()[1].split()[1:4] == [serial, "3" if "usb3" in board else "2", ids]
    # The recording is its own configuration file.
    _, _, _, dropped, _ = summary(record(cli, "b.ser", "replay=a.ser", "--config", "a.ser", count=16).out)
    with pellix.open_recording(str(tmp_path / "a.ser")) as a, pellix.open_recording(str(tmp_path / "b.ser")) as b:
        at = positions(a, b)
        assert len(b) == 16 and at[-1] - at[0] - 15 <= dropped
        assert (a.config, a.board) == (b.config, b.board)
        assert list(b.metadata.length) == list(a.metadata.length[at])


def spread(path, interval_ns):
    """Rewrites a recording's host times so that its frames are `interval_ns` apart."""
    with pellix.open_recording(path) as rec:
        count = len(rec)
        start = len(open(path + recording.FRAMES_SUFFIX, "rb").read()) - count * recording.RECORD.size
    records = numpy.memmap(path + recording.FRAMES_SUFFIX, numpy.dtype(recording.RECORD_FIELDS), "r+", start, count)
    records["monotonic_ns"] = records["monotonic_ns"][0] + numpy.arange(count) * interval_ns
    records.flush()


def span_seconds(path):
    with pellix.open_recording(path) as rec:
        times = rec.metadata.monotonic_ns.astype(numpy.int64)
        return (times[-1] - times[0]) / 1e9, len(rec)


# The replay's timing: frames never go out before their recorded time (so a replay at speed=1 takes at
# least the recorded time, less two frames' delay in reading the first), and a loaded host may only make
# it later (the bound above is loose on purpose: 1.5 times plus 0.3 s).
@pytest.mark.parametrize("speed, factor", [("1", 1), ("2", 2)])
def test_replay_keeps_the_recorded_times(cli, tmp_path, speed, factor):
    options = ["--width", "64", "--height", "48"]
    record(cli, "a.ser", "usb2,width=64,height=48", *options, count=20)
    spread(str(tmp_path / "a.ser"), 20_000_000)
    record(cli, "paced.ser", "replay=a.ser,speed=%s" % speed, *options, count=15)
    paced, count = span_seconds(str(tmp_path / "paced.ser"))
    recorded = (count - 1) * 0.020 / factor
    assert recorded - 0.040 / factor <= paced <= 1.5 * recorded + 0.3


def test_max_speed_and_loop(cli, tmp_path):
    options = ["--width", "64", "--height", "48"]
    record(cli, "a.ser", "usb2,width=64,height=48", *options, count=10)
    spread(str(tmp_path / "a.ser"), 50_000_000)
    # Three times round a 10-frame recording, far quicker than its 0.45 s a time.
    record(cli, "loop.ser", "replay=a.ser,speed=max,loop=1", *options, count=25)
    fast, _ = span_seconds(str(tmp_path / "loop.ser"))
    assert fast < 0.45
    with pellix.open_recording(str(tmp_path / "a.ser")) as a, pellix.open_recording(str(tmp_path / "loop.ser")) as b:
        positions(a, b, loop=True)


def test_a_replay_that_ends_leaves_a_complete_file_and_says_so(cli, tmp_path):
    options = ["--width", "64", "--height", "48"]
    record(cli, "a.ser", "usb2,width=64,height=48", *options, count=10)
    run = cli("record", "-o", "b.ser", "-n", "20", *options, "--virtual", "replay=a.ser")
    assert run.status == 1 and "no frame" in run.err, run.err
    written, _, _, dropped, _ = summary(run.out)
    with pellix.open_recording(str(tmp_path / "a.ser")) as a, pellix.open_recording(str(tmp_path / "b.ser")) as b:
        assert b.complete and len(b) == written == 10 - dropped
        positions(a, b)


@pytest.fixture(scope="module")
def small_recording(tmp_path_factory):
    """A recording of three frames, made once for the tests that only need one to exist."""
    folder = tmp_path_factory.mktemp("small")
    done = subprocess.run([sys.executable, "-m", "pellix", "record", "-o", "s.ser", "-n", "3", "--width", "64",
                           "--height", "48", "--virtual", "usb2,width=64,height=48"], cwd=folder, env=environment(),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return str(folder / "s.ser")


@pytest.mark.parametrize("description, message", [
    ("replay=missing.ser", "missing.ser: No such file or directory"),
    ("replay=SMALL,speed=0", "bad value for 'speed': '0'"),
    ("replay=SMALL,loop=2", "bad value for 'loop': '2'"),
])
def test_bad_replay_descriptions(cli, small_recording, description, message):
    description = description.replace("SMALL", small_recording)
    run = cli("list", "--virtual", description)
    assert run.status == 2
    assert run.err == "virtual board: bad board description '%s': %s\n" % (description, message)


def test_a_cut_recording_replays_what_it_kept(cli, tmp_path):
    record(cli, "a.ser", "usb2,width=64,height=48", "--width", "64", "--height", "48", count=12)
    with open(tmp_path / "a.ser", "r+b") as ser:
        ser.truncate(recording.SER_HEADER.size + 5 * 64 * 48 + 100)   # 5 frames and a piece of one
    record(cli, "b.ser", "replay=a.ser,speed=max,loop=1", "--width", "64", "--height", "48", count=8)
    with pellix.open_recording(str(tmp_path / "a.ser")) as a, pellix.open_recording(str(tmp_path / "b.ser")) as b:
        assert len(a) == 5
        positions(a, b, loop=True)


def test_a_replay_takes_the_recordings_configuration(cli, tmp_path):
    # A 1280x720 16-bit recording: nothing on the command line says so, yet the replay is read as recorded.
    board = "usb3,width=1280,height=720,pixel-bytes=2"
    record(cli, "a.ser", board, "--width", "1280", "--height", "720", "--pixel-bytes", "2", "--pixel-bits", "12",
           "--level", "0", count=6)
    run = cli("stream", "--seconds", "0.5", "--virtual=replay=a.ser,speed=max,loop=1")
    assert run.status == 0, run.err
    assert " frames " in run.out and run.out.splitlines()[-1].endswith("length errors 0"), run.out
    record(cli, "b.ser", "replay=a.ser,speed=max,loop=1", count=4)
    with pellix.open_recording(str(tmp_path / "a.ser")) as a, pellix.open_recording(str(tmp_path / "b.ser")) as b:
        assert (b.config.width, b.config.height, b.config.pixel_bytes, b.config.pixel_bits) == (1280, 720, 2, 12)
        assert b.config.transfer_level == a.config.transfer_level
        positions(a, b, loop=True)
    # An option given still changes its field, as with --config.
    run = cli("stream", "--seconds", "0.3", "--width", "320", "--virtual=replay=a.ser,speed=max,loop=1")
    assert run.status == 1 and "configured %d" % (320 * 720 * 2) in run.err, run.out + run.err
