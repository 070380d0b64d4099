"""A running `pellix serve` whose control script never ends on one board: with the default budget the call
fails with the budget's error and the board goes on; with no budget that board's requests time out, the page,
/api/boards and the other board go on, and SIGTERM or Ctrl-C still end the command at once."""
import concurrent.futures
import os
import signal
import time

import pytest

from conftest import call
from test_command import Address, start

# `gain` never returns for the value 7.
LOOPING_CONTROLS = '''
[[control]]
name = "gain"
min = 0
max = 63
default = 16
script = """
function gain(v)
    if v == 7 then while true do end end
    writeReg(0x3060, v)
end
"""
'''
CALL_TIMEOUT = 1.0


@pytest.fixture
def looping_server(tmp_path, request):
    budget = getattr(request, "param", "0")
    (tmp_path / "controls.toml").write_text(LOOPING_CONTROLS)
    process = start(tmp_path, "--controls", "controls.toml", "--call-timeout", str(CALL_TIMEOUT),
                    "--control-budget", budget,
                    "--virtual=usb2,width=320,height=240;usb2,width=320,height=240",
                    "--width", "320", "--height", "240")
    try:
        line = process.stdout.readline()
        assert line.startswith("serving 2 board(s) at "), (line, process.stderr.read())
        yield process, Address(line.split(" at ")[1].strip())
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        process.stdout.close()
        process.stderr.close()


def timed_call(*args, **options):
    begun = time.monotonic()
    return call(*args, **options), time.monotonic() - begun


def sensor_register(server, board, address):
    status, answer = call(server, "/api/boards/%d/registers?chip=0x20&width=16_16&address=%d" % (board, address))
    assert status == 200, answer
    return answer["value"]


@pytest.mark.parametrize("ending", ["SIGTERM", "Ctrl-C"])
def test_a_script_that_never_ends_stalls_only_its_board_and_the_command_still_ends_at_once(looping_server,
                                                                                             ending):
    process, server = looping_server
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        stuck = pool.submit(timed_call, server, "/api/boards/0/controls/gain", {"value": 7})
        # While board 0 runs the script: the page, the list and the other board answer at once.
        time.sleep(0.2)
        assert timed_call(server, "/")[0][0] == 200
        (status, boards), seconds = timed_call(server, "/api/boards")
        assert status == 200 and seconds < CALL_TIMEOUT / 2
        assert boards[0]["busy_seconds"] > 0 and boards[1]["busy_seconds"] is None
        assert call(server, "/api/boards/1/controls/gain", {"value": 5}) == (200, {})
        assert sensor_register(server, 1, 0x3060) == 5
        (status, answer), seconds = stuck.result(timeout=10)
    assert status == 504 and "did not answer within 1 s (it runs on and may yet take effect" in answer["error"]
    assert CALL_TIMEOUT <= seconds < CALL_TIMEOUT + 1.5
    # Still stuck: its next request is answered at once.
    (status, answer), seconds = timed_call(server, "/api/boards/0/registers?chip=0x20&width=16_16&address=1")
    assert status == 503 and "busy" in answer["error"] and seconds < CALL_TIMEOUT / 2
    assert call(server, "/api/boards/0/frame.jpg")[0] == 200
    assert call(server, "/api/boards/1/stats")[1]["streaming"] is True

    begun = time.monotonic()
    if ending == "SIGTERM":
        process.send_signal(signal.SIGTERM)  # the command alone, as a service manager stops it
    else:
        os.killpg(process.pid, signal.SIGINT)  # the terminal's process group, as Ctrl-C does
    status = process.wait(timeout=30)
    assert time.monotonic() - begun < 2.0
    assert status == 0, process.stderr.read()


@pytest.mark.parametrize("looping_server", ["0.3"], indirect=True)
def test_a_script_over_its_budget_fails_its_call_and_the_board_goes_on(looping_server):
    process, server = looping_server
    (status, answer), seconds = timed_call(server, "/api/boards/0/controls/gain", {"value": 7})
    assert (status, answer) == (400, {"error": "control 'gain': the control script ran over its 0.3 s budget"})
    assert seconds < CALL_TIMEOUT
    assert call(server, "/api/boards/0/controls/gain", {"value": 5}) == (200, {})
    assert sensor_register(server, 0, 0x3060) == 5
