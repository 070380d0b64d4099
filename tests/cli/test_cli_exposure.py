"""`pellix stream --auto-exposure`: the virtual sensor's controls from virtual_board/controls.toml set from
the frames until their level is the one asked for; without such controls the command says what is missing."""
import os
import re

import pytest

from conftest import SOURCE

CONTROLS = os.path.join(SOURCE, "virtual_board", "controls.toml")
BOARD = ["--virtual", "usb2,width=160,height=120", "--width", "160", "--height", "120"]
RESULT = re.compile(r"auto exposure: level ([\d.]+) of full scale at exposure (\d+), gain (\d+)")


@pytest.mark.parametrize("target", [0.2, 0.3])
def test_stream_sets_exposure_until_the_level_is_the_target(pellix, target):
    run = pellix("stream", "--seconds", "1", *BOARD, "--controls", CONTROLS, "--auto-exposure", str(target))
    assert run.status == 0, run.err
    found = [RESULT.fullmatch(line) for line in run.out.splitlines() if line.startswith("auto exposure")]
    assert len(found) == 1 and found[0], run.out
    level, exposure, gain = float(found[0].group(1)), int(found[0].group(2)), int(found[0].group(3))
    assert abs(level - target) <= 0.05 and exposure != 100 and gain == 16, run.out


def test_stream_without_the_controls_says_so(pellix):
    run = pellix("stream", "--seconds", "1", *BOARD, "--auto-exposure", "0.45")
    assert run.status == 1 and "register them first" in run.err and "Traceback" not in run.err, run
