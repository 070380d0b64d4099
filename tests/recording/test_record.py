"""Recording at the board's full rate, the recording's bytes and metadata, a recording cut by SIGKILL, and
what other programs and `pellix info` make of it."""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

import numpy
import pytest

import pellix
from conftest import (FULL_RATE_BOARD, FULL_RATE_OPTIONS, board_numbers, check_against_board, environment,
                      start_pellix, summary)
from pellix import recording

def test_500_frames_at_full_usb3_rate(cli, tmp_path):
    started = time.time_ns()
    run = cli("record", "-o", "full.ser", "-n", "500", *FULL_RATE_OPTIONS, "--virtual", FULL_RATE_BOARD)
    assert run.status == 0, run.err
    written, path, _, _, overflow = summary(run.out)
    assert path == "full.ser" and written + overflow == 500
    with pellix.open_recording(str(tmp_path / "full.ser")) as rec:
        assert rec.complete
        assert rec.frames.shape == (len(rec), 1080, 1920) and rec.frames.dtype == numpy.dtype("<u2")
        check_against_board(FULL_RATE_BOARD, rec, run.out)
        meta = rec.metadata
        assert meta.number[0] == 0 and (numpy.diff(meta.number.astype(numpy.int64)) > 0).all()
        assert (numpy.diff(meta.monotonic_ns.astype(numpy.int64)) > 0).all()
        assert started <= meta.realtime_ns.min() and meta.realtime_ns.max() <= time.time_ns()
        assert set(meta.length) == {1920 * 1080 * 2} and set(meta.status) == {0}
        # The SER trailer carries the same UTC times.
        assert (rec.times_utc.astype(numpy.int64) == meta.realtime_ns // 100 * 100).all()
        assert rec.config == pellix.CameraConfig(width=1920, height=1080, pixel_bytes=2, pixel_bits=16,
                                                 transfer_level=0, usb_type=pellix.UsbType.USB_3, vid=0x04B4)
        assert rec.board == {"serial": "VB30000000000001", "vid": 0x04B4, "pid": 0x0D51, "usb_type": 3,
                             "speed_mbps": 5000}
    os.unlink(tmp_path / "full.ser")


@pytest.mark.parametrize("board, options, shape, dtype, depth", [
    ("usb2,width=64,height=48", [], (48, 64), "u1", 8),
    ("usb2,width=64,height=48,pixel-bytes=2", ["--pixel-bytes", "2", "--pixel-bits", "12"], (48, 64), "<u2", 12),
    ("usb3-marker,width=32,height=16,format=yuv", ["--format", "yuv"], (16, 32, 2), "u1", 8),
    ("usb2,width=32,height=16,format=raw_d", ["--format", "raw_d"], (16, 64), "u1", 8),
])
def test_formats_map_to_ser_and_back(cli, tmp_path, board, options, shape, dtype, depth):
    cfg = board.split(",")
    size = ["--width", cfg[1][6:], "--height", cfg[2][7:]]
    run = cli("record", "-o", "f.ser", "-n", "12", *size, *options, "--virtual", board)
    assert run.status == 0, run.err
    with pellix.open_recording(str(tmp_path / "f.ser")) as rec:
        assert rec.frames.shape == (12,) + shape and rec.frames.dtype == numpy.dtype(dtype)
        assert rec.ser_depth == depth
        check_against_board(board, rec, run.out)
        if "usb2" in board:
            # The marker stream carries the board's clock.
            assert (rec.metadata.status == recording.STATUS_BOARD_TIME).all()
            assert (numpy.diff(rec.metadata.board_ticks.astype(numpy.int64)) > 0).all()


def test_sigkill_leaves_every_written_frame_readable(tmp_path):
    child = start_pellix(tmp_path, "record", "-o", "cut.ser", "--seconds", "60", *FULL_RATE_OPTIONS,
                         "--virtual", FULL_RATE_BOARD)
    frames_file = tmp_path / ("cut.ser" + recording.FRAMES_SUFFIX)
    try:
        deadline = time.monotonic() + 60
        while (not frames_file.exists() or frames_file.stat().st_size < 4096 + 30 * recording.RECORD.size) \
                and time.monotonic() < deadline and child.poll() is None:
            time.sleep(0.05)
    finally:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
    assert child.returncode == -signal.SIGKILL
    with pellix.open_recording(str(tmp_path / "cut.ser")) as rec:
        assert not rec.complete and rec.times_utc is None
        assert len(rec) >= 30
        board_numbers(FULL_RATE_BOARD, rec)
        header = (tmp_path / "cut.ser").read_bytes()[:recording.SER_HEADER.size]
        header_count = struct.unpack_from("<i", header, recording.SER_COUNT_OFFSET)[0]
        assert 0 < header_count <= len(rec)
    if shutil.which("ffprobe"):
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                                "-of", "json", str(tmp_path / "cut.ser")], capture_output=True, text=True)
        assert int(json.loads(probe.stdout)["streams"][0]["nb_read_frames"]) >= header_count


@pytest.mark.skipif(shutil.which("ffmpeg") is None, reason="ffmpeg is not installed")
def test_ffmpeg_reads_the_frames(cli, tmp_path):
    board = "usb2,width=64,height=48,pixel-bytes=2"
    run = cli("record", "-o", "ff.ser", "-n", "5", "--width", "64", "--height", "48", "--pixel-bytes", "2",
                 "--virtual", board)
    assert run.status == 0, run.err
    decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", str(tmp_path / "ff.ser"), "-f", "rawvideo",
                              "-pix_fmt", "gray16le", "-"], capture_output=True, check=True).stdout
    with pellix.open_recording(str(tmp_path / "ff.ser")) as rec:
        assert decoded == rec.frames.tobytes()


def test_info_describes_a_recording(cli, tmp_path):
    assert cli("record", "-o", "i.ser", "-n", "20", "--width", "64", "--height", "48",
                  "--virtual", "usb2,width=64,height=48,serial=INFO-1").status == 0
    run = cli("info", "i.ser")
    assert run.status == 0, run.err
    lines = run.out.splitlines()
    assert lines[0] == "file           i.ser (complete)"
    assert lines[1] == "frames         20 of 3072 bytes (SER 64x48, 8 bits, colour id 0)"
    assert lines[2] == "configuration  64x48, 1 byte(s)/8 bits per pixel, raw"
    assert lines[3] == "board          INFO-1 3e1d:3e1d, 480 Mb/s"
    assert lines[4].startswith("time           ") and "frame numbers 0 to 19, 0 with a status" in lines[4]
    assert cli("info", "nothing.ser").err.startswith("pellix info: ")


def test_recorder_in_python(tmp_path):
    script = ("import pellix\n"
              "with pellix.Camera(width=64, height=48, pattern='GBRG') as cam:\n"
              "    cam.register_controls([pellix.Control('gain', 0, 9, 1, 'function gain(v) end')])\n"
              "    with cam.record(%r) as rec:\n"
              "        for _ in range(7):\n"
              "            with cam.frame() as f:\n"
              "                assert rec.add(f)\n"
              "    print(rec.close().written)\n" % str(tmp_path / "py.ser"))
    done = subprocess.run([os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "virtual_board", "run"),
                           "--board", "usb2,width=64,height=48", "--", sys.executable, "-c", script],
                          env=environment(), capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout) == (0, "7\n"), done.stderr
    with pellix.open_recording(str(tmp_path / "py.ser")) as rec:
        assert len(rec) == 7 and rec.ser_color == recording.SER_BAYER["GBRG"] and rec.config.pattern == "GBRG"
        assert rec.controls == [pellix.Control("gain", 0, 9, 1, "function gain(v) end")]


def test_sync_keeps_every_frame(cli, tmp_path):
    board = "usb2,width=64,height=48"
    run = cli("record", "-o", "s.ser", "-n", "20", "--sync", "0.01", "--width", "64", "--height", "48",
              "--virtual", board)
    assert run.status == 0, run.err
    with pellix.open_recording(str(tmp_path / "s.ser")) as rec:
        assert rec.complete and len(rec) == 20
        check_against_board(board, rec, run.out)


def test_a_write_failure_is_one_line_and_leaves_a_readable_file(tmp_path):
    import resource

    def limit_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (2 << 20, 2 << 20))
    done = subprocess.run([sys.executable, "-m", "pellix", "record", "-o", "big.ser", "-n", "200", "--virtual", "usb2"],
                          cwd=tmp_path, env=environment(), capture_output=True, text=True, timeout=60,
                          preexec_fn=limit_files)
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr == "pellix record: writing big.ser: [Errno 27] File too large\n"
    with pellix.open_recording(str(tmp_path / "big.ser")) as rec:
        assert not rec.complete and len(rec) == (2 << 20) // (640 * 480)
        board_numbers("usb2", rec)


def test_ctrl_c_leaves_a_complete_file_and_a_summary(tmp_path):
    child = start_pellix(tmp_path, "record", "-o", "c.ser", "--width", "64", "--height", "48",
                         "--virtual", "usb2,width=64,height=48")
    frames_file = tmp_path / ("c.ser" + recording.FRAMES_SUFFIX)
    try:
        deadline = time.monotonic() + 60
        while (not frames_file.exists() or frames_file.stat().st_size < 4096 + 10 * recording.RECORD.size) \
                and time.monotonic() < deadline and child.poll() is None:
            time.sleep(0.05)
        os.killpg(child.pid, signal.SIGINT)   # what a terminal's Ctrl-C does
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
            child.communicate()
    assert child.returncode == 0, err
    written = summary(out.decode())[0]
    with pellix.open_recording(str(tmp_path / "c.ser")) as rec:
        assert rec.complete and len(rec) == written >= 10
