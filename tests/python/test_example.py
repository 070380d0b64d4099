"""The main example, examples/stream.py, run as a user runs it: with no board it moves to a virtual board."""
import os
import subprocess
import sys

from PIL import Image

EXAMPLE = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "examples", "stream.py")


def run_example(tmp_path, *options):
    output = tmp_path / "preview.png"
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "UMOCKDEV_DIR")}
    run = subprocess.run([sys.executable, EXAMPLE, "--seconds", "1", "--output", str(output), *options],
                         capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    return run.stdout, output


def test_streams_shows_the_rate_and_saves_a_preview(tmp_path):
    stdout, output = run_example(tmp_path)
    assert "starting again on a virtual board" in stdout
    assert "frames/s" in stdout
    with Image.open(output) as image:
        assert (image.size, image.mode) == ((640, 480), "L")


def test_colour_preview(tmp_path):
    _, output = run_example(tmp_path, "--format", "yuv", "--width", "320", "--height", "240")
    with Image.open(output) as image:
        assert (image.size, image.mode) == ((320, 240), "RGB")
