"""The pellix examples, run as a user runs them: with no board each moves to a virtual board."""
import os
import subprocess
import sys

import pytest

EXAMPLES = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "examples")


def run(example, *options, cwd=None):
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "UMOCKDEV_DIR")}
    result = subprocess.run([sys.executable, os.path.join(EXAMPLES, example), *options], capture_output=True,
                            text=True, env=env, timeout=120, cwd=cwd)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "starting again on a virtual board" in result.stdout
    return result.stdout


def test_trigger_example_takes_its_frames():
    out = run("trigger.py", "--frames", "2")
    assert out.count("frame ") == 2 and "(480, 640)" in out


def test_controls_example_sets_the_registers():
    assert "gain register 0x0028, exposure register 0x04B0" in run("controls.py")


def test_arrays_example(tmp_path):
    out = run("arrays.py", "--frames", "5", "--output", str(tmp_path / "edges.png"))
    assert "5 frames, mean brightness" in out
    try:
        import cv2  # noqa: F401
    except ImportError:
        return
    assert (tmp_path / "edges.png").exists()


@pytest.mark.parametrize("options", [(), ("--format", "rgb", "--width", "64", "--height", "48")])
def test_stream_example_reports_the_layers_statistics(tmp_path, options):
    out = run("stream.py", "--seconds", "1", "--output", str(tmp_path / "p.png"), *options)
    assert " 0 lost, " in out and "MB/s" in out and (tmp_path / "p.png").exists()
