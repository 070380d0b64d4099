"""Runs the pellix command as a user does, in a subprocess, each run on a virtual board of its own."""
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from pellix_command import BUILD, SOURCE, command_runner, environment  # noqa: E402,F401
sys.path.insert(0, os.path.join(SOURCE, "virtual_board"))
import virtual_board as vb  # noqa: E402  (board descriptions and expected frames, no bus needed)


@pytest.fixture
def pellix(tmp_path):
    """pellix(*args) runs `python3 -m pellix ARGS` in tmp_path and returns its status, stdout and stderr."""
    return command_runner(tmp_path, timeout=60)


def frame_number(board, data, first=0, limit=100000):
    """The number of the described board's image frame whose bytes `data` holds, looked for from `first` on
    (the board keeps counting while a command is busy, so the number can be large); None if none matches."""
    cfg = vb.BoardConfig.parse(board)
    for number in range(first, first + limit):
        if cfg.expected_frame(number) == data:
            return number
    return None
