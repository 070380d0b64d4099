"""The pellix command and its control scripts: a looping control ends with the budget's error, a control named
after a built-in is refused, and SIGINT and SIGTERM end the command whatever a script is doing."""
import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import environment

CONFIG = """
[camera]
width = 640
height = 480

[[control]]
name = "%(name)s"
min = 0
max = 100
default = 0
value = 7
script = '''
function gain(v)
  if v == 7 then
    print("spinning")
    while true do end
  end
  writeReg(0x3060, v)
end
'''
"""


def config(tmp_path, name="gain"):
    path = tmp_path / "looping.toml"
    path.write_text(CONFIG % {"name": name})
    return str(path)


def test_a_looping_control_ends_the_stream_with_the_budget_error(pellix, tmp_path):
    run = pellix("stream", "--seconds", "30", "--config", config(tmp_path), "--virtual")
    assert run.status == 1, run.err
    assert run.err.splitlines()[-1] == "pellix stream: control 'gain': the control script ran over its 1 s budget"


def test_a_control_named_after_a_builtin_is_refused(pellix, tmp_path):
    run = pellix("stream", "--seconds", "30", "--config", config(tmp_path, name="print"), "--virtual")
    assert run.status == 1, run.err
    assert run.err.splitlines()[-1] == ("pellix stream: 1 of 1 control scripts failed: control 'print': 'print' is "
                                        "a built-in of the control scripts, not a function its script defines")


def start(tmp_path, *args):
    return subprocess.Popen([sys.executable, "-m", "pellix", *args], cwd=tmp_path, env=environment(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)


# A terminal's Ctrl-C reaches the whole group; a service manager's SIGTERM the command alone.
SENDERS = {signal.SIGINT: lambda child: os.killpg(child.pid, signal.SIGINT),
           signal.SIGTERM: lambda child: os.kill(child.pid, signal.SIGTERM)}


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
@pytest.mark.parametrize("during", ["script", "stream"])
def test_a_signal_ends_the_command_within_two_seconds(tmp_path, signum, during):
    args = ["stream", "--seconds", "60", "--virtual"] + (["--config", config(tmp_path)] if during == "script" else [])
    child = start(tmp_path, *args)
    try:
        line = child.stdout.readline()
        assert line == "spinning\n" if during == "script" else " frames/s " in line, line
        SENDERS[signum](child)
        sent = time.monotonic()
        out, err = child.communicate(timeout=20)
        took = time.monotonic() - sent
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
    # Interrupted, not ended by the script's budget (1 s, which would exit 1 with its error).
    assert (child.returncode, err.splitlines()[-1:]) == (128 + signum, ["pellix stream: interrupted"]), err
    assert took < 2.0


# A command whose ending hangs (a board that no longer answers, a thread that never joins).
HANGING = r'''
import signal, time
from pellix import cli
signal.signal(signal.SIGTERM, cli._on_interrupt)
try:
    print("ready", flush=True)
    time.sleep(60)
finally:
    print("ending", flush=True)
    while True:
        time.sleep(1)
'''


@pytest.mark.parametrize("signals, told", [
    (2, "pellix: ended at once, without finishing the command\n"),
    (1, "pellix: ended at once, the command did not end in 1.5 s\n"),
], ids=["second signal", "one signal"])
def test_a_command_whose_ending_hangs_still_ends(tmp_path, signals, told):
    child = subprocess.Popen([sys.executable, "-c", HANGING], cwd=tmp_path, env=environment(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        assert child.stdout.readline() == "ready\n"
        child.send_signal(signal.SIGTERM)
        assert child.stdout.readline() == "ending\n"
        if signals == 2:
            child.send_signal(signal.SIGTERM)
        out, err = child.communicate(timeout=20)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert (child.returncode, err) == (128 + signal.SIGTERM, told)
