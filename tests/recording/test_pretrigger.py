"""The pre-trigger ring of `pellix record --pre S --on-trigger`: the frames of the last S seconds before
SIGUSR1, then the frames after it."""
import os
import re
import signal
import time

import numpy

import pellix
from conftest import start_pellix, summary

PRE_SECONDS = 0.3


def test_ring_holds_the_last_seconds_before_the_trigger(tmp_path):
    child = start_pellix(tmp_path, "record", "-o", "t.ser", "--pre", str(PRE_SECONDS), "--on-trigger", "-n", "10",
                         "--virtual", "usb2")
    try:
        line = child.stdout.readline().decode()
        pid = int(re.fullmatch(r"keeping the last 0.3 s: trigger with kill -USR1 (\d+)\n", line).group(1))
        time.sleep(3 * PRE_SECONDS)   # the ring fills, then frames leave it
        os.kill(pid, signal.SIGUSR1)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
            child.communicate()
    assert child.returncode == 0, err
    trigger_line, summary_line = out.decode().splitlines()
    trigger_s, kept = map(float, re.fullmatch(r"trigger: at ([\d.]+) s \(CLOCK_MONOTONIC\), ([\d.]+) s before it "
                                              r"recorded", trigger_line).groups())
    written, _, lost, dropped, overflow = summary(summary_line + "\n")
    with pellix.open_recording(str(tmp_path / "t.ser")) as rec:
        times = rec.metadata.monotonic_ns.astype(numpy.int64)
        numbers = rec.metadata.number.astype(numpy.int64)
        trigger_ns = int(round(trigger_s * 1e9))
        before = times < trigger_ns
        # Every frame begun in the last PRE_SECONDS before the trigger, and none older: the first is within one
        # frame interval of the window's start, the numbers run on without a gap, then 10 frames after it.
        window_start = trigger_ns - int(PRE_SECONDS * 1e9)
        assert before[:before.sum()].all() and times[0] >= window_start
        assert times[0] - window_start <= numpy.diff(times).max() + 1_000_000
        assert list(numbers) == list(range(numbers[0], numbers[0] + len(rec)))
        # -n counts the frames read after the trigger; the one arriving at the trigger began before it.
        assert (~before).sum() >= 10 - 1 and written == len(rec) and lost == dropped == overflow == 0
        assert abs(kept - (trigger_ns - times[0]) / 1e9) < 0.001   # printed to the millisecond


def test_pre_and_on_trigger_go_together(cli):
    run = cli("record", "-o", "t.ser", "--pre", "1", "--virtual", "usb2")
    assert (run.status, run.err) == (2, "pellix record: --pre SECONDS (more than 0) and --on-trigger go together\n")
