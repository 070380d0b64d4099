"""`pellix record --encode h264` of every picture format: 4:2:0 High-profile H.264 that players take, showing
the board's chart (grey scaled by the pixel bits, Bayer in colour), and VideoFrames' layout for GStreamer."""
import shutil
import subprocess

import numpy
import pytest

import pellix
from pellix.encoder import VideoFrames
from conftest import summary

pytestmark = pytest.mark.skipif(shutil.which("ffprobe") is None, reason="ffmpeg is not installed")
F = pellix.Format


def first_picture(path, width, height):
    """The file's first frame as ffmpeg decodes it, (height, width, 3) RGB."""
    done = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                           "rgb24", "-"], capture_output=True, check=True)
    return numpy.frombuffer(done.stdout, numpy.uint8).reshape(height, width, 3)


@pytest.mark.parametrize("board, options, bars", [
    ("usb2,width=320,height=96", [], "grey"),
    ("usb2,width=320,height=96,pixel-bytes=2,pixel-bits=10", ["--pixel-bytes", "2", "--pixel-bits", "10"], "grey"),
    ("usb2,width=320,height=96,format=yuv", ["--format", "yuv"], "colour"),
    ("usb2,width=320,height=96,pattern=GRBG", ["--pattern", "GRBG"], "colour"),
])
def test_h264_is_yuv420p_high_profile_and_shows_the_chart(cli, tmp_path, board, options, bars):
    run = cli("record", "-o", "h.mkv", "-n", "8", "--width", "320", "--height", "96", "--encode", "h264",
              *options, "--virtual", board)
    assert run.status == 0, run.err
    done = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                           "stream=profile,pix_fmt,nb_read_frames", "-of", "csv=p=0", str(tmp_path / "h.mkv")],
                          capture_output=True, text=True, check=True)
    assert done.stdout.strip() == "High,yuv420p,%d" % summary(run.out)[0]
    middles = first_picture(tmp_path / "h.mkv", 320, 96)[32, 20::40].astype(int)
    if bars == "grey":
        # the bars' luma steps down from white to black (a 10-bit board read as 8 bits would stay near black)
        assert middles[0].min() > 150 and middles[-1].max() < 40 and (numpy.diff(middles[:, 1]) < 0).all()
    else:
        # 75 % white, yellow, cyan, green, magenta, red, blue, black: which channels are lit
        lit = (middles > 95).astype(int).tolist()
        assert lit == [[1, 1, 1], [1, 1, 0], [0, 1, 1], [0, 1, 0], [1, 0, 1], [1, 0, 0], [0, 0, 1], [0, 0, 0]]


class _Frame:
    def __init__(self, config, array):
        self.config, self.format, self.array = config, config.format, array

    def tobytes(self):
        return self.array.tobytes()


@pytest.mark.parametrize("changes, caps, length", [
    ({"width": 6, "height": 2}, "video/x-raw,format=GRAY8,width=6,height=2", 16),             # rows padded to 8
    ({"width": 6, "height": 2, "format": F.MON_D}, "video/x-raw,format=GRAY8,width=12,height=2", 24),
    ({"width": 6, "height": 2, "pattern": "RGGB"}, "video/x-raw,format=RGB,width=6,height=2", 40),  # 18 -> 20
    ({"width": 6, "height": 2, "format": F.YUV, "pattern": "UYVY"}, "video/x-raw,format=UYVY,width=6,height=2", 24),
])
def test_video_frames_caps_and_row_stride(changes, caps, length):
    config = pellix.CameraConfig(**changes)
    frames = VideoFrames(config)
    assert frames.caps == caps
    shape = pellix.frame.layout(config, config.largest_frame())[1]
    array = numpy.arange(numpy.prod(shape), dtype=numpy.uint8).reshape(shape)
    assert len(frames.buffer(_Frame(config, array))) == length
