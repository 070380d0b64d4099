"""`pellix record --encode`: frames through GStreamer encoders into Matroska files that ffmpeg reads."""
import shutil
import subprocess

import pytest

from conftest import summary, vb

pytestmark = pytest.mark.skipif(shutil.which("ffprobe") is None, reason="ffmpeg is not installed")


def probe(path):
    done = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                           "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", str(path)],
                          capture_output=True, text=True, check=True)
    return done.stdout.strip()


@pytest.mark.parametrize("encoder, codec", [("h264", "h264"), ("mjpeg", "mjpeg"), ("vp8", "vp8")])
def test_encoded_files_open(cli, tmp_path, encoder, codec):
    run = cli("record", "-o", "e.mkv", "-n", "12", "--width", "320", "--height", "240", "--encode", encoder,
              "--virtual", "usb2,width=320,height=240")
    assert run.status == 0, run.err
    written = summary(run.out)[0]
    assert probe(tmp_path / "e.mkv") == "%s,320,240,%d" % (codec, written)


def test_jpeg_frames_go_in_as_they_came(cli, tmp_path):
    board = "usb2,width=64,height=48,format=jpg"
    run = cli("record", "-o", "j.mkv", "-n", "6", "--width", "64", "--height", "48", "--format", "jpg",
              "--encode", "jpeg", "--virtual", board)
    assert run.status == 0, run.err
    subprocess.run(["ffmpeg", "-v", "quiet", "-i", str(tmp_path / "j.mkv"), "-c", "copy", "-f", "image2",
                    str(tmp_path / "f%02d.jpg")], check=True)
    cfg = vb.BoardConfig.parse(board)
    frames = [(tmp_path / ("f%02d.jpg" % i)).read_bytes() for i in range(1, summary(run.out)[0] + 1)]
    expected = {cfg.expected_frame(number) for number in range(3000)}
    assert frames and all(frame in expected for frame in frames)


def test_encoder_must_fit_the_format(cli):
    run = cli("record", "-o", "j.mkv", "-n", "2", "--encode", "jpeg", "--virtual", "usb2")
    assert (run.status, run.err) == (2, "pellix record: encoder 'jpeg' does not fit RAW frames (h264, mjpeg, vp8)\n")
