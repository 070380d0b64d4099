"""Every colour format end to end from the virtual board: Bayer boards of each pattern and depth through
pellix.Camera and Frame.rgb(), JPEG boards through `pellix capture` into files Pillow and OpenCV open."""
import json
import os
import subprocess
import sys

import numpy
import pytest
from PIL import Image

from pellix_command import SOURCE, environment

cv2 = pytest.importorskip("cv2")

# The chart's eight 75 % bars, left to right, as the board draws them.
BARS = [(191, 191, 191), (191, 191, 0), (0, 191, 191), (0, 191, 0), (191, 0, 191), (191, 0, 0), (0, 0, 191),
        (0, 0, 0)]
PATTERNS = ("RGGB", "BGGR", "GRBG", "GBRG")

# Run under the runner: each board's first frame through Frame.rgb(), the bars' middles and the picture's shape.
SCRIPT = """
import json, sys
import pellix
out = []
for serial, pattern in zip(sys.argv[1::2], sys.argv[2::2]):
    changes = json.loads(sys.argv[-1])
    changes["format"] = pellix.Format[changes["format"]]
    with pellix.Camera(serial=serial, pattern=pattern or None, **changes) as cam:
        rgb = cam.grab(timeout=5).rgb()
    y, width = rgb.shape[0] // 3, rgb.shape[1] // 8
    out.append({"shape": list(rgb.shape), "bars": [rgb[y, bar * width + width // 2].tolist() for bar in range(8)]})
print(json.dumps(out))
"""


def run_on_boards(boards, *args):
    command = [os.path.join(SOURCE, "virtual_board", "run")]
    for board in boards:
        command += ["--board", board]
    done = subprocess.run(command + ["--", sys.executable, "-c", SCRIPT] + list(args), env=environment(),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("format, bits", [("raw", 8), ("raw", 12), ("raw_d", 8), ("raw_d", 10), ("raw_d", 12)])
def test_bayer_boards_show_the_bars_in_their_colours(format, bits):
    width, height = 160, 96
    board = "usb2,width=%d,height=%d,format=%s" % (width, height, format)
    changes = {"width": width, "height": height, "format": format.upper(), "pixel_bits": bits}
    if bits > 8:
        board += ",pixel-bytes=2,pixel-bits=%d" % bits
        changes["pixel_bytes"] = 2
    serials = ["VBBAYER%s%05d" % (p, i) for i, p in enumerate(PATTERNS)]
    boards = ["%s,pattern=%s,serial=%s" % (board, p, s) for p, s in zip(PATTERNS, serials)]
    args = [item for pair in zip(serials, PATTERNS) for item in pair] + [json.dumps(changes)]
    for pattern, shown in zip(PATTERNS, run_on_boards(boards, *args)):
        columns = width * (2 if format == "raw_d" else 1)
        assert shown["shape"] == [height, columns, 3], pattern
        assert shown["bars"] == [list(bar) for bar in BARS], pattern


@pytest.mark.parametrize("board, size", [("usb2,format=jpg", (640, 480)),
                                         ("usb3,format=jpg,width=1280,height=720", (1280, 720)),
                                         ("usb3-marker,format=jpg,width=320,height=240", (320, 240))])
def test_jpeg_boards_capture_to_pictures_others_open(pellix, tmp_path, board, size):
    width, height = size
    run = pellix("capture", "-n", "2", "-o", "out", "--format", "jpg", "--width", str(width), "--height",
                 str(height), "--virtual", board)
    assert run.status == 0, run.err
    for name in ("frame-0000.jpg", "frame-0001.jpg"):
        path = str(tmp_path / "out" / name)
        with Image.open(path) as image:
            assert (image.format, image.size) == ("JPEG", size)
            rgb = numpy.asarray(image.convert("RGB")).astype(int)
        assert cv2.imread(path).shape == (height, width, 3)
        middles = rgb[height // 3, [width * (2 * bar + 1) // 16 for bar in range(8)]]
        assert numpy.abs(middles - numpy.array(BARS)).max() <= 12, middles


def test_a_jpeg_frame_decodes_with_rgb():
    shown = run_on_boards(["usb2,format=jpg,serial=VBJPEG0000000001"], "VBJPEG0000000001", "",
                          json.dumps({"format": "JPG"}))
    assert shown[0]["shape"] == [480, 640, 3]
    assert numpy.abs(numpy.array(shown[0]["bars"]) - numpy.array(BARS)).max() <= 12
