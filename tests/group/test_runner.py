"""virtual_board/run with several boards of one kind: each has a serial of its own, by position as the
pellix command gives them, so a CameraGroup of every attached board opens and pairs them."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, os.pardir, os.pardir, "virtual_board", "run")

PROGRAM = """
import warnings
import pellix
warnings.simplefilter("ignore")
print(sorted(board.serial for board in pellix.list_boards()))
with pellix.CameraGroup(config=pellix.CameraConfig(width=320, height=240)) as group:
    print(sum(fs.complete for fs in group.framesets(count=30, timeout=2)))
"""


def test_boards_of_one_kind_get_serials_by_position_and_pair():
    # This process runs under an emulated bus of its own: the runner's child must not see it.
    env = {key: value for key, value in os.environ.items() if key not in ("UMOCKDEV_DIR", "LD_PRELOAD")}
    board = "usb2,width=320,height=240,rate=7680000"
    run = subprocess.run([RUN, "--board", board, "--board", board + ";usb3,width=320,height=240,rate=7680000", "--", sys.executable, "-c", PROGRAM],
                         env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    serials, complete = run.stdout.splitlines()
    assert serials == str(["VB00000000000001", "VB00000000000002", "VB30000000000003"]), run.stdout
    # Most sets whole: on a loaded machine the first sets can miss a board that started late.
    assert int(complete) >= 20, run.stdout
