"""pellix sync: a group of virtual boards streamed as framesets, continuous and triggered; bad options."""
import re

import pytest

BOARD = "usb2,width=320,height=240,rate=7680000,serial=SYNC-%d"


# The boards free-run at 100 frames/s, started together but not in step: continuous sets are paired within
# most of a period; triggered ones within the default. Triggered sets come at a few a second on a loaded
# machine (3 a second seen), so that run is longer.
@pytest.mark.parametrize("mode", [["--seconds", "1", "--tolerance", "0.008"], ["--seconds", "3", "--trigger"]],
                         ids=["continuous", "trigger"])
def test_sync_shows_the_sets_and_every_board(pellix, mode):
    run = pellix("sync", "--width", "320", "--height", "240", *mode,
                 "--virtual", BOARD % 1, "--virtual", BOARD % 2)
    assert run.status == 0, run.err
    total = run.out.splitlines()[-1]
    sets, complete = map(int, re.search(r"(\d+) sets \((\d+) complete", total).groups())
    # A frame dropped on a loaded machine (FIFO full) leaves its set incomplete; a pairing fault splits them all.
    assert sets > 5 and complete >= 0.9 * sets, total
    assert re.search(r"SYNC-1 [\d.]+/s", total) and re.search(r"SYNC-2 [\d.]+/s", total), total
    assert re.search(r"skew median [\d.]+ ms", total), total


# Boards 2.5 % apart in rate sweep through every phase of each other; a tolerance far below their spread
# leaves one of each pair out, and the line says so.
@pytest.mark.parametrize("tolerance, least, reason", [(None, 0.95, None), ("0.0002", 0, "apart")],
                         ids=["rates apart", "tolerance below the spread"])
def test_sync_pairs_boards_whose_rates_differ_and_says_why_sets_are_incomplete(pellix, tolerance, least, reason):
    slower = "usb2,width=320,height=240,rate=7488000,serial=SYNC-2"
    run = pellix("sync", "--width", "320", "--height", "240", "--seconds", "1.5",
                 *(["--tolerance", tolerance] if tolerance else []), "--virtual", BOARD % 1, "--virtual", slower)
    assert run.status == 0, run.err
    total = run.out.splitlines()[-1]
    sets, complete = map(int, re.search(r"(\d+) sets \((\d+) complete", total).groups())
    assert sets > 50 and complete >= least * sets, total
    if reason:
        assert re.search(r"  incomplete: (SYNC-\d %s \d+(, )?)+  \|" % reason, total), total


@pytest.mark.parametrize("args, status, start", [
    (["--seconds", "0", "--virtual"], 2, "pellix sync: argument --seconds"),
    (["--tolerance", "nan", "--virtual"], 2, "pellix sync: argument --tolerance"),
    (["--serial", "NONE", "--virtual"], 1, "pellix sync: no board with serial number 'NONE'"),
    (["--fps", "130", "--serial", "FPS-1", "--serial", "FPS-2", "--virtual", "usb2,serial=FPS-1;usb2,serial=FPS-2"],
     1, "pellix sync: the streams of FPS-1, FPS-2 need 79.9 MB/s but bus 001 (480 Mb/s)"),
])
def test_sync_refusals_are_one_line(pellix, args, status, start):
    run = pellix("sync", *args)
    assert run.status == status and len(run.err.splitlines()) == 1 and run.err.startswith(start), run
