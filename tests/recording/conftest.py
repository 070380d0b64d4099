"""Recordings made by the pellix command (or a script) in a child process on a virtual board of its own."""
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from pellix_command import BUILD, SOURCE, command_runner, environment, start_pellix  # noqa: E402,F401
sys.path.insert(0, os.path.join(SOURCE, "virtual_board"))
sys.path.insert(0, os.path.join(SOURCE, "Python_SDK"))
sys.path.insert(0, BUILD)
import virtual_board as vb  # noqa: E402  (board descriptions and expected frames, no bus needed)

# USB 3 at its full rate: 1920x1080 16-bit frames, 400 MB/s.
FULL_RATE_BOARD = "usb3,width=1920,height=1080,pixel-bytes=2"
FULL_RATE_OPTIONS = ["--width", "1920", "--height", "1080", "--pixel-bytes", "2", "--level", "0"]


@pytest.fixture
def cli(tmp_path):
    """cli(*args) runs `python3 -m pellix ARGS` in tmp_path and returns its status, stdout and stderr."""
    return command_runner(tmp_path, timeout=120)


SUMMARY = re.compile(r"recorded (\d+) frames \([\d.]+ MB\) in [\d.]+ s into (\S+): [\d.]+ frames/s, [\d.]+ MB/s, "
                     r"lost (\d+), dropped (\d+), queue overflow (\d+)\n")


def summary(out):
    """The counts of `pellix record`'s summary line: written, path, lost, dropped, overflow."""
    match = SUMMARY.fullmatch(out)
    assert match, out
    written, path, lost, dropped, overflow = match.groups()
    return int(written), path, int(lost), int(dropped), int(overflow)


def check_against_board(board, rec, out):
    """Every recorded frame is one of the board's, in order, and every frame between them that is missing
    is counted in the summary line `out`."""
    written, _, lost, dropped, overflow = summary(out)
    assert len(rec) == written
    return board_numbers(board, rec, missing=lost + dropped + overflow)


def board_numbers(board, recording, first_limit=2000, missing=None):
    """The board's frame number of every recorded frame, each found from the one before on; a frame that
    is none of the board's frames fails the test. With `missing` (the frames the summary counts as not
    recorded), the frames skipped between recorded ones may add up to that many and no more."""
    cfg = vb.BoardConfig.parse(board)
    numbers = []
    candidate = 0
    for index in range(len(recording)):
        data = recording[index].tobytes()
        limit = first_limit if index == 0 else (200 if missing is None else missing + 1)
        for number in range(candidate, candidate + limit):
            if cfg.expected_frame(number) == data:
                break
        else:
            raise AssertionError("recorded frame %d is none of the board's frames %d..%d" % (index, candidate, candidate + limit - 1))
        if index > 0 and missing is not None:
            missing -= number - candidate
        numbers.append(number)
        candidate = number + 1
    return numbers
