#!/usr/bin/python3
"""Groups of free-running boards, each run on a fresh emulated bus (so the boards start at new phases
against each other): for 2 and 4 usb2 boards, and for 2 boards whose rates differ by 2.5 %, the share of
complete sets in every run, and why the others were not. Then triggered sets of 1 and 4 boards against the
boards' free rate (sets of one trigger each).

    /usr/bin/python3 bench/group_pairing.py [runs [seconds]]      (default 20 runs of 3 s; 0 runs: the
                                                                   triggered figures alone)

The build is taken as virtual_board/run takes it ($PELLIX_BUILD_DIR, else build/).
"""
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, os.pardir, "virtual_board", "run")

# One run inside the emulated bus: prints a JSON line of its figures.
ONE_RUN = """
import json, sys, time, warnings
import pellix
warnings.simplefilter("ignore")
seconds, trigger = float(sys.argv[1]), sys.argv[2] == "trigger"
with pellix.CameraGroup(trigger=trigger) as group:
    sets = group.framesets(timeout=2)
    next(sets)
    start = time.monotonic()
    count = 0
    while time.monotonic() - start < seconds:
        next(sets)
        count += 1
    rate = count / (time.monotonic() - start)
    counts = group.set_statistics()
    stats = group.statistics()
print(json.dumps({"rate": rate, "sets": counts.sets, "complete": counts.complete, "missing": counts.missing,
                  "queue_full": {serial: s.fifo_full for serial, s in stats.items()}}))
"""


def run(boards, seconds, trigger=False):
    """The figures of one run of a group of `boards` (board descriptions)."""
    command = [RUN] + [word for board in boards for word in ("--board", board)]
    command += ["--", "/usr/bin/python3", "-c", ONE_RUN, str(seconds), "trigger" if trigger else "free"]
    env = {key: value for key, value in os.environ.items() if key not in ("UMOCKDEV_DIR", "LD_PRELOAD")}
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=seconds + 60)
    if done.returncode != 0:
        sys.exit("a run failed:\n" + done.stderr)
    return json.loads(done.stdout.splitlines()[-1])


def why(missing):
    """The reasons of a run's incomplete sets, summed over its boards."""
    totals = {}
    for reasons in missing.values():
        for reason, count in reasons.items():
            totals[reason] = totals.get(reason, 0) + count
    return ", ".join("%s %d" % item for item in sorted(totals.items()) if item[1]) or "-"


def pairing(name, boards, runs, seconds):
    shares = []
    for number in range(runs):
        figures = run(boards, seconds)
        share = figures["complete"] / figures["sets"]
        shares.append(share)
        print("  %-26s run %2d  %4d sets  %5.1f %% complete  incomplete: %s" %
              (name, number + 1, figures["sets"], 100 * share, why(figures["missing"])), flush=True)
    print("%-28s %d runs: complete %.1f %% at the least, median %.1f %%, %d runs below 95 %%" %
          (name, runs, 100 * min(shares), 100 * statistics.median(shares), sum(s < 0.95 for s in shares)),
          flush=True)


def triggered(name, boards, seconds):
    free = run(boards, seconds)["rate"]
    figures = run(boards, seconds, trigger=True)
    print("%-28s free %.1f sets/s, triggered %.1f sets/s: %.2f of the free rate (%d of %d complete)" %
          (name, free, figures["rate"], figures["rate"] / free, figures["complete"], figures["sets"]), flush=True)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
    if runs > 0:
        pairing("2 usb2 boards", ["usb2"] * 2, runs, seconds)
        pairing("4 usb2 boards", ["usb2"] * 4, runs, seconds)
        pairing("2 usb2 boards 2.5 % apart", ["usb2", "usb2,rate=39000000"], runs, seconds)
    triggered("triggered, 1 usb2 board", ["usb2"], seconds)
    triggered("triggered, 4 usb2 boards", ["usb2"] * 4, seconds)


main()
