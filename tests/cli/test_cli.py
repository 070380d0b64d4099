"""The pellix command on virtual boards: every subcommand, its output, its files and its exit status."""
import json
import os
import pty
import re
import signal
import subprocess
import sys

import numpy
import pytest
from PIL import Image

from conftest import BUILD, SOURCE, environment, frame_number

SUBCOMMANDS = ("list", "info", "stream", "capture", "reg", "userdata", "trigger", "doctor", "serve")


@pytest.mark.parametrize("board, kind, ids, speed", [
    ("usb2,serial=CLI-LIST-000001", "2", "3e1d:3e1d", "480"),
    ("usb3,serial=CLI-LIST-000002", "3", "04b4:0d51", "5000"),
    ("usb3-marker,serial=CLI-LIST-000003,speed=480", "3", "04b4:0d52", "480"),
])
def test_list_shows_each_board(pellix, board, kind, ids, speed):
    run = pellix("list", "--virtual", board)
    assert run.status == 0, run.err
    serial = re.search(r"serial=([^,]+)", board).group(1)
    assert re.search(r"^\s*0\s+%s\s+%s\s+%s\s+%s Mb/s" % (serial, kind, ids, speed), run.out, re.M), run.out


def test_list_two_boards_in_discovery_order(pellix):
    run = pellix("--virtual", "usb2,serial=CLI-TWO-A;usb3,serial=CLI-TWO-B", "list")
    assert run.status == 0, run.err
    rows = [line.split()[:2] for line in run.out.splitlines()[1:]]
    assert sorted(serial for _, serial in rows) == ["CLI-TWO-A", "CLI-TWO-B"]
    assert [index for index, _ in rows] == ["0", "1"]


def test_list_without_board_fails(pellix):
    run = pellix("list")
    assert (run.status, run.out) == (1, "no camera board found\n")


def info_fields(out):
    """`pellix info` prints a label in 15 columns, then the value."""
    return {line[:15].strip(): line[15:] for line in out.splitlines()}


def test_info(pellix):
    run = pellix("info", "--virtual", "usb2,fw=3.20")
    assert run.status == 0, run.err
    fields = info_fields(run.out)
    assert fields["firmware"] == "3.20"
    assert re.fullmatch(r"version \d+, 20\d\d-\d\d-\d\d", fields["CPLD"])
    assert fields["USB type"].startswith("2 (vendor 0x3E1D)")
    assert fields["configuration"].startswith("640x480, 1 byte(s)/8 bits per pixel, raw")
    assert re.fullmatch(r"[\d.]+ s \(board clock, 100 ns units: \d+\)", fields["clock"])


def test_info_without_cpld(pellix):
    run = pellix("info", "--virtual", "usb2,cpld=0")
    assert run.status == 0, run.err
    assert "CPLD           none (no chip answers at 0x46)" in run.out


def test_stream_piped_prints_plain_lines(pellix):
    run = pellix("stream", "--seconds", "2", "--virtual")
    assert run.status == 0, run.err
    assert "\r" not in run.out and "\033" not in run.out
    lines = run.out.splitlines()
    pattern = (r"(total )?\s*[\d.]+ s  (\d+) frames  ([\d.]+) frames/s  ([\d.]+) MB/s  lost \d+  dropped \d+  "
               r"length errors (\d+)")
    assert all(re.fullmatch(pattern, line) for line in lines), lines
    assert len(lines) >= 2 and lines[-1].startswith("total ")
    total = re.fullmatch(pattern, lines[-1])
    assert int(total.group(2)) > 50 and float(total.group(4)) > 10  # 640x480 at USB 2: ~40 MB/s, ~130 frames/s
    assert total.group(5) == "0"


def test_stream_on_a_terminal_rewrites_its_line(tmp_path):
    leader, follower = pty.openpty()
    try:
        done = subprocess.run([sys.executable, "-m", "pellix", "stream", "--seconds", "1.5", "--virtual"],
                              cwd=tmp_path, env=environment(), stdin=subprocess.DEVNULL, stdout=follower,
                              stderr=subprocess.PIPE, timeout=60)
        os.close(follower)
        follower = None
        out = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal's other side has closed
                break
            if not chunk:
                break
            out += chunk
    finally:
        os.close(leader)
        if follower is not None:
            os.close(follower)
    assert done.returncode == 0, done.stderr
    text = out.decode()
    assert text.startswith("\r\033[K") and "\r\033[Ktotal " in text and text.endswith("\r\n"), text


def test_ctrl_c_ends_the_stream(tmp_path):
    child = subprocess.Popen([sys.executable, "-m", "pellix", "stream", "--seconds", "60", "--virtual"],
                             cwd=tmp_path, env=environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        first = child.stdout.readline()
        assert " frames/s " in first
        os.killpg(child.pid, signal.SIGINT)
        out, err = child.communicate(timeout=20)
    finally:
        if child.poll() is None:
            child.kill()
    assert (child.returncode, err) == (130, "pellix stream: interrupted\n")


@pytest.mark.parametrize("command, board, sent, configured", [
    # 640x400 frames to a host configured for 640x480; 640x480 to 320x240 and to 800x600.
    ("stream --seconds 5", "usb2,height=400", "256000 bytes per frame (e.g. 640x400 at 1 byte/pixel)", 307200),
    ("stream --seconds 5 --width 320 --height 240", "usb3", "307200 bytes per frame (e.g. 640x480 at 1 byte/pixel)", 76800),
    ("capture -n 2 -o out --width 800 --height 600", "usb3-marker",
     "307200 bytes per frame (e.g. 640x480 at 1 byte/pixel)", 480000),
])
def test_a_board_that_sends_another_size_ends_with_the_boards_size(pellix, command, board, sent, configured):
    run = pellix(*command.split(), "--virtual", board)
    assert run.status == 1
    assert run.err == "pellix %s: the board sends %s; configured %d: USB_CAMERA_DATA_LEN_ERROR (0xFF24)\n" % (
        command.split()[0], sent, configured)


def test_stream_preview(pellix, tmp_path):
    run = pellix("stream", "--seconds", "0.5", "--preview", "preview.png", "--width", "64", "--height", "32",
                 "--virtual", "usb2,width=64,height=32")
    assert run.status == 0, run.err
    assert run.out.splitlines()[-1] == "last frame saved as preview.png"
    with Image.open(tmp_path / "preview.png") as image:
        assert (image.mode, image.size) == ("L", (64, 32))
        assert frame_number("usb2,width=64,height=32", image.tobytes()) is not None


def test_stream_with_several_boards_streams_them_together(pellix, tmp_path):
    boards = ["usb2,width=64,height=32,serial=STREAM-A", "usb3,width=64,height=32,serial=STREAM-B"]
    run = pellix("stream", "--seconds", "1", "--preview", "p.png", "--width", "64", "--height", "32",
                 "--virtual", ";".join(boards))
    assert run.status == 0, run.err
    total = run.out.splitlines()[-2]
    assert re.fullmatch(r"total\s+[\d.]+ s  \d+ sets \(\d+ complete, \d+ incomplete\)  [\d.]+ sets/s  skew .*  \|  "
                        r"STREAM-. [1-9][\d.]*/s  STREAM-. [1-9][\d.]*/s", total), total
    assert "STREAM-A" in total and "STREAM-B" in total
    saved = run.out.splitlines()[-1]
    assert saved.startswith("last frames saved as ") and \
        sorted(saved[len("last frames saved as "):].split(", ")) == ["p-STREAM-A.png", "p-STREAM-B.png"], saved
    for board in boards:  # each preview is a frame of its own board
        assert frame_number(board, decode(tmp_path / ("p-%s.png" % board.split("serial=")[1]), "L")) is not None
    # A board picked by index (or serial) streams alone, as before.
    alone = pellix("stream", "--seconds", "0.3", "--index", "0", "--width", "64", "--height", "32",
                   "--virtual", ";".join(boards))
    assert alone.status == 0 and alone.out.splitlines()[-1].startswith("total ") and "sets" not in alone.out


def decode(path, mode):
    """The pixels of a PNG as the frame's bytes (16-bit PNGs read back as Pillow's 32-bit mode I)."""
    with Image.open(path) as image:
        assert image.mode == mode
        return numpy.asarray(image).astype("<u2").tobytes() if mode == "I" else image.tobytes()


@pytest.mark.parametrize("board, options, mode", [
    ("usb2,width=64,height=48", [], "L"),
    ("usb2,width=64,height=48,format=mon", ["--format", "mon"], "L"),
    ("usb2,width=64,height=48,pixel-bytes=2", ["--pixel-bytes", "2"], "I"),
])
def test_capture_five_grey_frames_as_the_board_sent_them(pellix, tmp_path, board, options, mode):
    run = pellix("capture", "-n", "5", "-o", "out", "--width", "64", "--height", "48", *options, "--virtual", board)
    assert run.status == 0, run.err
    names = sorted(os.listdir(tmp_path / "out"))
    assert names == ["frame-%04d.png" % i for i in range(5)]
    numbers = []
    for name in names:
        numbers.append(frame_number(board, decode(tmp_path / "out" / name, mode),
                                    first=numbers[-1] + 1 if numbers else 0))
        assert numbers[-1] is not None, name  # one of the board's frames, after the one before it


def to_rgb(raw, options):
    """What a picture of the raw frame bytes must show, by pellix's conversion."""
    sys.path.insert(0, BUILD)
    import pellix
    fields = dict(zip(options[::2], options[1::2]))
    config = pellix.CameraConfig(width=64, height=48, format=pellix.Format[fields.get("--format", "raw").upper()],
                                 pattern=fields.get("--pattern"))
    frame_array = numpy.frombuffer(raw, numpy.uint8).reshape(pellix.frame.layout(config, len(raw))[1])
    return pellix.to_rgb(frame_array, config.format, config.pattern)


# Colour frames and scaled 16-bit ones: the picture shows the conversion of the bytes saved beside it.
@pytest.mark.parametrize("board, options, mode", [
    ("usb3,width=64,height=48,format=yuv", ["--format", "yuv"], "RGB"),
    ("usb2,width=64,height=48,format=yuv", ["--format", "yuv", "--pattern", "UYVY"], "RGB"),
    ("usb2,width=64,height=48,format=rgb", ["--format", "rgb"], "RGB"),
    ("usb2,width=64,height=48", ["--pattern", "GBRG"], "RGB"),
    ("usb2,width=64,height=48,pixel-bytes=2", ["--pixel-bytes", "2", "--pixel-bits", "12"], "I"),
])
def test_capture_pictures_of_every_format_beside_the_raw_bytes(pellix, tmp_path, board, options, mode):
    run = pellix("capture", "-n", "2", "--raw", "-o", "out", "--width", "64", "--height", "48", *options,
                 "--virtual", board)
    assert run.status == 0, run.err
    assert sorted(os.listdir(tmp_path / "out")) == ["frame-0000.png", "frame-0000.raw", "frame-0001.png",
                                                    "frame-0001.raw"]
    for stem in ("frame-0000", "frame-0001"):
        raw = (tmp_path / "out" / (stem + ".raw")).read_bytes()
        assert frame_number(board, raw) is not None
        with Image.open(tmp_path / "out" / (stem + ".png")) as image:
            assert image.mode == mode
            picture = numpy.asarray(image)
        if mode == "I":
            expected = (numpy.frombuffer(raw, "<u2") & 0xFFF) << 4
            assert (picture.reshape(-1) == expected).all()
        else:
            assert (picture == to_rgb(raw, options)).all()


@pytest.mark.parametrize("name", ["preview.bmp", "preview.jpg", "preview.tiff"])
def test_stream_preview_is_written_in_the_format_its_name_asks_for(pellix, tmp_path, name):
    run = pellix("stream", "--seconds", "0.3", "--preview", name, "--format", "yuv", "--width", "64", "--height",
                 "32", "--virtual", "usb3,width=64,height=32,format=yuv")
    assert run.status == 0, run.err
    with Image.open(tmp_path / name) as image:
        assert (image.format, image.mode, image.size) == (
            {"bmp": "BMP", "jpg": "JPEG", "tiff": "TIFF"}[name.split(".")[1]], "RGB", (64, 32))


def test_capture_jpeg_keeps_the_bytes(pellix, tmp_path):
    run = pellix("capture", "-n", "2", "-o", "out", "--format", "jpg", "--virtual", "usb2,format=jpg")
    assert run.status == 0, run.err
    for name in ("frame-0000.jpg", "frame-0001.jpg"):
        data = (tmp_path / "out" / name).read_bytes()
        assert data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9"


def test_reg_reads_what_info_shows(pellix):
    info = info_fields(pellix("info", "--virtual").out)
    version, year, month, day = map(int, re.fullmatch(r"version (\d+), (\d+)-(\d+)-(\d+)", info["CPLD"]).groups())
    for register, value in ((0, version), (5, year - 2000), (6, month), (7, day)):
        run = pellix("reg", "read", "0x46", "8_8", str(register), "--virtual")
        assert (run.status, run.out) == (0, "0x%02X\n" % value), run.err


# The command in-process on a board of this process's own emulated bus, which is then asked what the command
# left in it (a --virtual run's board goes with the run's process). Prints the command's output, then the
# board's user area and its sensor 0x20's register 0x10 in every width on the last line.
ON_OWN_BOARD = """
import json, sys
import virtual_board as vb
from pellix import cli
with vb.Bus() as bus:
    board = bus.attach(vb.BoardConfig.parse("usb2"))
    status = cli.main(sys.argv[1:])
    widths = {"8_8": 0, "8_16": 1, "16_8": 2, "16_16": 3, "16_32": 4}
    print(json.dumps({"status": status, "user_area": board.user_area().hex(),
                      "register": {name: board.sensor_register(0x20, code, 0x10) for name, code in widths.items()}}))
"""


def on_own_board(tmp_path, *args):
    """Runs `pellix ARGS` against a board that outlives the command: (status, output lines, board state)."""
    env = environment()
    env["PYTHONPATH"] = os.pathsep.join([env["PYTHONPATH"], os.path.join(SOURCE, "virtual_board")])
    env["PELLIX_BUILD_DIR"] = BUILD
    done = subprocess.run(["umockdev-wrapper", sys.executable, "-c", ON_OWN_BOARD] + list(args), cwd=tmp_path,
                          env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    *output, state = done.stdout.splitlines()
    state = json.loads(state)
    return state["status"], output, state


@pytest.mark.parametrize("width, value", [("8_8", "0xA5"), ("16_16", "0xBEEF"), ("16_32", "0x12345678")])
def test_reg_write(pellix, tmp_path, width, value):
    run = pellix("reg", "write", "0x20", width, "0x10", value, "--virtual")
    assert (run.status, run.out, run.err) == (0, "", "")
    # The register holds the value afterwards.
    status, output, state = on_own_board(tmp_path, "reg", "write", "0x20", width, "0x10", value)
    assert (status, output, state["register"][width]) == (0, [], int(value, 16))


def test_userdata_reads_the_serial(pellix):
    run = pellix("userdata", "read", "1008", "16", "--virtual", "usb2,serial=CLI-USERDATA-001")
    assert run.status == 0, run.err
    assert run.out == "0x3F0: %s\n" % b"CLI-USERDATA-001".hex(" ")


def test_userdata_read_in_chunks_to_the_end(pellix):
    run = pellix("userdata", "read", "960", "--virtual")
    assert run.status == 0, run.err
    assert [line.split(":")[0] for line in run.out.splitlines()] == ["0x3C0", "0x3E0"]
    assert all(len(line.split(": ")[1].split()) == 32 for line in run.out.splitlines())


def test_userdata_write(pellix, tmp_path):
    run = pellix("userdata", "write", "0x10", "0102030405", "--virtual")
    assert (run.status, run.out) == (0, "5 byte(s) written at 0x10\n"), run.err
    # The user area holds the bytes afterwards, and only those changed.
    status, output, state = on_own_board(tmp_path, "userdata", "write", "0x10", "0102030405")
    before = on_own_board(tmp_path, "userdata", "read", "0", "16")[2]["user_area"]
    assert (status, output) == (0, ["5 byte(s) written at 0x10"])
    expected = bytearray.fromhex(before)
    expected[0x10:0x15] = bytes.fromhex("0102030405")
    assert bytes.fromhex(state["user_area"]) == bytes(expected)


def test_trigger_saves_one_frame(pellix, tmp_path):
    run = pellix("trigger", "-o", "shot", "--width", "64", "--height", "48", "--virtual", "usb2,width=64,height=48")
    assert (run.status, run.out) == (0, "triggered frame saved as shot.png\n"), run.err
    assert frame_number("usb2,width=64,height=48", decode(tmp_path / "shot.png", "L")) is not None


def test_doctor_healthy(pellix):
    run = pellix("doctor", "--virtual")
    assert run.status == 0, run.out
    assert [line.split()[0] for line in run.out.splitlines()[:-1]] == ["ok"] * 4
    assert run.out.splitlines()[-1] == "no problem found"


def test_doctor_says_which_boards_share_a_bus(pellix):
    run = pellix("doctor", "--virtual", "usb2;usb2;usb3")
    assert run.status == 0, run.out
    usb2 = [line.split()[2] for line in run.out.splitlines() if line.endswith("link: 480 Mb/s, a USB 2 board")]
    shared = [line for line in run.out.splitlines() if "is shared" in line]
    # The two USB 2 boards share bus 001's 480 Mb/s; the USB 3 board's link is apart.
    assert shared == ["?    bus 001 (480 Mb/s, about 40 MB/s) is shared by boards %s: their streams together get "
                      "no more" % ", ".join(usb2)], run.out
    assert "CameraGroup(fps=N)" in run.out


@pytest.mark.parametrize("board, failing, fix", [
    ("usb2,usbfs-mb=2", "usbfs memory: 2 MB allowed, 1 board(s) x 32 transfers of 128 KiB (level 64) need 4.0 MB",
     "echo 16 | sudo tee /sys/module/usbcore/parameters/usbfs_memory_mb"),
    ("usb2,node-mode=000", "board 0 node /dev/bus/usb/001/002: c---------", "60-pellix.rules /etc/udev/rules.d/"),
    ("usb3,speed=480", "board 0 link: 480 Mb/s, a USB 3 board", "plug it into a USB 3 port"),
])
def test_doctor_finds_each_problem_and_its_fix(pellix, board, failing, fix):
    run = pellix("doctor", "--virtual", board)
    assert run.status == 1
    lines = run.out.splitlines()
    failed = [i for i, line in enumerate(lines) if line.startswith("FAIL")]
    assert len(failed) == 1, run.out
    assert lines[failed[0]].startswith("FAIL " + failing), run.out
    assert lines[failed[0] + 1].startswith("     fix: ") and fix in lines[failed[0] + 1]
    assert lines[-1] == "1 problem(s) found"


@pytest.mark.parametrize("args", [
    ["bogus"],
    [],
    ["reg", "read", "0x46", "9_9", "0"],
    ["reg", "read", "0x46", "8_8"],
    ["reg", "write", "0x46", "8_8", "4"],
    ["reg", "write", "0x46", "8_8", "4", "0x100"],
    ["capture", "-n", "0"],
    ["stream", "--seconds", "soon"],
    ["userdata", "write", "0", "zz"],
    ["userdata", "read", "1020", "8"],
    ["trigger", "--timeout", "0"],
    ["list", "--index", "1"],
])
def test_bad_arguments_exit_2_with_one_line(pellix, args):
    run = pellix(*args, "--virtual")
    assert run.status == 2, run
    assert run.out == "" and len(run.err.splitlines()) == 1 and run.err.startswith("pellix"), run.err


def test_board_failures_exit_1_with_one_line(pellix):
    run = pellix("info", "--serial", "NO-SUCH-BOARD", "--virtual")
    assert run.status == 1
    assert run.err.splitlines() == [
        "pellix info: no board with serial number 'NO-SUCH-BOARD': USB_CAMERA_USB_CREATE_ERROR (0xFF01)"]


@pytest.mark.parametrize("command", SUBCOMMANDS)
def test_every_subcommand_has_help(pellix, command):
    run = pellix(command, "--help")
    assert run.status == 0 and run.out.startswith("usage: pellix " + command), run.err
    assert "--virtual [BOARD]" in run.out


def test_doctor_names_the_process_holding_a_node(tmp_path):
    # The check behind "board N is open in ...": any file another process holds open stands in for the node.
    sys.path[:0] = [BUILD, os.path.join(SOURCE, "Python_SDK")]
    from pellix.cli_doctor import holders
    node = tmp_path / "node"
    node.write_bytes(b"")
    holder = subprocess.Popen([sys.executable, "-c", "import sys, time; f = open(sys.argv[1]); print(flush=True); "
                               "time.sleep(60)", str(node)], stdout=subprocess.PIPE)
    try:
        holder.stdout.readline()
        assert (holder.pid, "python3") in holders(str(node))
    finally:
        holder.kill()
        holder.wait()
    assert holders(str(node)) == []
