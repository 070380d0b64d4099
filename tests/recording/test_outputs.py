"""What `pellix record` writes where: the extension chooses the container, an existing file or a symlink is
never written over or through, a full disk leaves no empty file, and a JPEG board's pictures go into
Matroska as they came and come back out frame by frame."""
import json
import os
import resource
import shutil
import subprocess
import sys

import numpy
import pytest

import pellix
from conftest import environment, summary, vb
from pellix.encoder import EncodedRecorder
from pellix.statistics import Statistics

SMALL = ["--width", "64", "--height", "48", "--virtual", "usb2,width=64,height=48"]
JPEG_BOARD = "usb2,width=64,height=48,format=jpg"
needs_ffprobe = pytest.mark.skipif(shutil.which("ffprobe") is None, reason="ffmpeg is not installed")


@pytest.mark.parametrize("existing, named", [
    (["run.ser"], "run.ser"),
    (["run.ser.frames"], "run.ser.frames"),          # the frames file alone is enough to refuse
    (["run.mkv"], "run.mkv"),
])
def test_an_existing_output_is_refused_and_kept(cli, tmp_path, existing, named):
    for name in existing:
        (tmp_path / name).write_bytes(b"keep me")
    output = "run.mkv" if named.endswith(".mkv") else "run.ser"
    run = cli("record", "-o", output, "-n", "2", *SMALL)
    assert (run.status, run.out, run.err) == (1, "", "pellix record: %s exists: give --overwrite to replace it\n"
                                              % named)
    assert sorted(os.listdir(tmp_path)) == sorted(existing)
    assert all((tmp_path / name).read_bytes() == b"keep me" for name in existing)


@pytest.mark.parametrize("dangling", [False, True])
def test_a_symlink_is_never_written_through(cli, tmp_path, dangling):
    target = tmp_path / "target.ser"
    if not dangling:
        target.write_bytes(b"keep me")
    for name in ("link.ser", "link.ser.frames"):
        os.symlink(target, tmp_path / name)
    run = cli("record", "-o", "link.ser", "-n", "2", *SMALL)
    assert (run.status, run.err) == (1, "pellix record: link.ser exists: give --overwrite to replace it\n")
    # --overwrite puts new files in the links' place; what they pointed at is left as it was.
    run = cli("record", "-o", "link.ser", "--overwrite", "-n", "3", *SMALL)
    assert run.status == 0, run.err
    assert not (tmp_path / "link.ser").is_symlink() and not (tmp_path / "link.ser.frames").is_symlink()
    assert target.exists() != dangling and (dangling or target.read_bytes() == b"keep me")
    with pellix.open_recording(str(tmp_path / "link.ser")) as rec:
        assert rec.complete and len(rec) == 3


def test_overwrite_replaces_a_recording(cli, tmp_path):
    assert cli("record", "-o", "r.ser", "-n", "5", *SMALL).status == 0
    run = cli("record", "-o", "r.ser", "--overwrite", "-n", "2", *SMALL)
    assert run.status == 0, run.err
    with pellix.open_recording(str(tmp_path / "r.ser")) as rec:
        assert rec.complete and len(rec) == 2 == len(rec.metadata)


def limit_file_size(size):
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return apply


# A disk full from the start: the SER header cut (100 bytes), the SER header written but the frames file's
# cut (200), the Matroska header cut. The limit is the process's own, so the emulated board still fits.
@pytest.mark.parametrize("output, limit, created", [
    ("f.ser", 100, ("f.ser", "f.ser.frames")),
    ("f.ser", 200, ("f.ser", "f.ser.frames")),
    ("f.mkv", 100, ("f.mkv",)),
])
def test_a_full_disk_leaves_no_file_behind(tmp_path, output, limit, created):
    done = subprocess.run([sys.executable, "-m", "pellix", "record", "-o", output, "-n", "3", "--width", "320",
                           "--height", "240", "--virtual", "usb2,width=320,height=240"],
                          cwd=tmp_path, env=environment(), capture_output=True, text=True, timeout=60,
                          preexec_fn=limit_file_size(limit))
    assert done.returncode == 1 and done.stdout == "" and len(done.stderr.splitlines()) == 1, done.stderr
    assert done.stderr.startswith("pellix record: ") and output in done.stderr
    assert not any((tmp_path / name).exists() for name in created)


@pytest.mark.parametrize("args, message", [
    (["-o", "run.avi"], "-o run.avi: the extension chooses what is written: .ser (SER: the frames as they came, "
                        "with their metadata) or .mkv (Matroska: encoded, or a JPEG board's pictures as they came)"),
    (["-o", "run"], "-o run: the extension chooses what is written: .ser (SER: the frames as they came, with their "
                    "metadata) or .mkv (Matroska: encoded, or a JPEG board's pictures as they came)"),
    (["-o", "run.ser", "--encode", "h264"], "--encode writes Matroska: name the output .mkv, not run.ser"),
    (["-o", "run.mkv", "--sync", "1"], "--pre and --sync are for .ser recordings, not run.mkv"),
    (["-o", "run.ser", "--format", "jpg", "--virtual", JPEG_BOARD],
     "JPEG frames vary in size and do not fit a SER file: record them into Matroska (-o run.mkv)"),
])
def test_the_extension_chooses_the_container(cli, tmp_path, args, message):
    run = cli("record", "-n", "2", *args)
    assert (run.status, run.out, run.err) == (2, "", "pellix record: %s\n" % message)
    assert os.listdir(tmp_path) == []


@needs_ffprobe
def test_a_jpeg_board_records_into_matroska_as_it_came(cli, tmp_path):
    run = cli("record", "-o", "j.mkv", "-n", "8", "--width", "64", "--height", "48", "--format", "jpg",
              "--virtual", JPEG_BOARD)
    assert run.status == 0, run.err
    written = summary(run.out)[0]
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_entries",
                            "stream=codec_name,width,height,nb_read_packets", "-of", "csv=p=0", str(tmp_path / "j.mkv")],
                           capture_output=True, text=True, check=True)
    assert probe.stdout.strip() == "mjpeg,64,48,%d" % written
    cfg = vb.BoardConfig.parse(JPEG_BOARD)
    expected = {cfg.expected_frame(number) for number in range(3000)}
    with pellix.open_recording(str(tmp_path / "j.mkv")) as rec:
        assert len(rec) == written and rec.codec == "mjpeg" and rec.config.format == pellix.Format.JPG
        frames = [frame.tobytes() for frame in rec]
        assert all(frame in expected for frame in frames)
        assert rec[written - 1].tobytes() == frames[-1] and rec[0].tobytes() == frames[0]
        assert (numpy.diff(rec.times) >= 0).all()


class PictureCamera:
    """Just enough of a camera for the encoded recorder: a JPEG configuration, no statistics."""

    closed = True

    def __init__(self, width, height):
        self.config = pellix.CameraConfig(width=width, height=height, format=pellix.Format.JPG)

    def statistics(self):
        return Statistics()


class Picture:
    is_statistics = False

    def __init__(self, data):
        self.data = data

    def tobytes(self):
        return self.data


@needs_ffprobe
def test_real_jpeg_pictures_go_through_unchanged(tmp_path):
    cv2 = pytest.importorskip("cv2")
    pictures = []
    for number in range(6):
        image = numpy.zeros((48, 80, 3), numpy.uint8)
        image[:, number * 10:number * 10 + 10] = (40 * number, 255 - 40 * number, 128)
        pictures.append(cv2.imencode(".jpg", image)[1].tobytes())
    path = str(tmp_path / "p.mkv")
    recorder = EncodedRecorder(PictureCamera(80, 48), path, "jpeg")
    assert all(recorder.add(Picture(data)) for data in pictures)
    assert recorder.close().written == 6
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                            "stream=codec_name,width,height,nb_read_frames", "-of", "json", path],
                           capture_output=True, text=True, check=True)
    assert json.loads(probe.stdout)["streams"] == [{"codec_name": "mjpeg", "width": 80, "height": 48,
                                                    "nb_read_frames": "6"}]
    with pellix.open_recording(path) as rec:
        assert [frame.tobytes() for frame in rec] == pictures
        assert cv2.imdecode(rec[3], cv2.IMREAD_COLOR).shape == (48, 80, 3)


@needs_ffprobe
def test_info_describes_a_matroska_recording(cli):
    assert cli("record", "-o", "e.mkv", "-n", "4", "--encode", "vp8", *SMALL).status == 0
    run = cli("info", "e.mkv")
    assert run.status == 0, run.err
    lines = run.out.splitlines()
    assert lines[:2] == ["file           e.mkv (Matroska)", "frames         4 vp8 frames of 64x48"]
