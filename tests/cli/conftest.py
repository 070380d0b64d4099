"""Runs the pellix command as a user does, in a subprocess, each run on a virtual board of its own."""
import os
import subprocess
import sys
from collections import namedtuple

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir))
BUILD = os.environ.get("PELLIX_BUILD_DIR", os.path.join(SOURCE, "build"))
sys.path.insert(0, os.path.join(SOURCE, "virtual_board"))
import virtual_board as vb  # noqa: E402  (board descriptions and expected frames, no bus needed)

Run = namedtuple("Run", "status out err")


def environment():
    """The user's environment: the build's module and the source's package, no emulated tree inherited."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("UMOCKDEV_DIR", "LD_PRELOAD", "PELLIX_CLI_VIRTUAL", "VBOARD_BOARDS")}
    env["PYTHONPATH"] = os.pathsep.join([BUILD, os.path.join(SOURCE, "Python_SDK")])
    return env


@pytest.fixture
def pellix(tmp_path):
    """pellix(*args) runs `python3 -m pellix ARGS` in tmp_path and returns its status, stdout and stderr."""
    def run(*args, timeout=60):
        done = subprocess.run([sys.executable, "-m", "pellix"] + list(args), cwd=tmp_path, env=environment(),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
        return Run(done.returncode, done.stdout, done.stderr)
    return run


def frame_number(board, data, first=0, limit=100000):
    """The number of the described board's image frame whose bytes `data` holds, looked for from `first` on
    (the board keeps counting while a command is busy, so the number can be large); None if none matches."""
    cfg = vb.BoardConfig.parse(board)
    for number in range(first, first + limit):
        if cfg.expected_frame(number) == data:
            return number
    return None
