"""`pellix stream` of small frames: when one transfer completes more frames at once than the queue takes, the
figures say so, with the rate kept and the level that brings fewer; at such a level they do not."""
import re

import pytest

TOTAL = re.compile(r"total\s+[\d.]+ s  (\d+) frames  ([\d.]+) frames/s  [\d.]+ MB/s  lost \d+  dropped (\d+)  "
                   r"length errors 0")
NOTE = re.compile(r"dropped (\d+): a (\d+)-byte transfer completes up to (\d+) frames of 19200 bytes at once, "
                  r"more than the 6-slot queue takes while one is read; ([\d.]+) of ([\d.]+) frames/s kept "
                  r"\(--level 46 or lower brings at most 5 at once\)")


# (transfer level, the transfer's bytes and frames at once when the figures explain the drops, else None)
LEVELS = {"level 64": (64, (131072, 7)), "level 46": (46, None)}


@pytest.mark.parametrize("level, batch", LEVELS.values(), ids=LEVELS.keys())
def test_small_frames_dropped_by_the_transfers_batch_are_explained(pellix, level, batch):
    run = pellix("stream", "--seconds", "2", "--virtual", "usb2,width=160,height=120", "--width", "160",
                 "--height", "120", "--level", str(level))
    assert run.status == 0, run.err
    lines = run.out.splitlines()
    total = [TOTAL.fullmatch(line) for line in lines if line.startswith("total")]
    assert len(total) == 1 and total[0], lines
    frames, fps, dropped = total[0].groups()
    notes = [NOTE.fullmatch(line) for line in lines if line.startswith("dropped")]
    if batch is None:
        assert notes == []
        return
    assert int(dropped) > int(frames) // 10          # about a quarter of the board's frames
    assert len(notes) == 1 and notes[0], lines
    note = notes[0].groups()
    assert (int(note[0]), int(note[1]), int(note[2])) == (int(dropped),) + batch
    assert float(note[3]) == pytest.approx(float(fps), abs=0.1)
    assert float(note[4]) > float(note[3])
