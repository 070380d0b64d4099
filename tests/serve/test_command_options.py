"""`pellix serve` options: a configuration file per board beside one for the others, and the command lines it
refuses (one line, before any board is opened)."""
import signal

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import pellix
from pellix import config_file
from conftest import GAIN, call
from test_command import Address, start
from test_page import wait

BOARDS = {"SERVE-CFG-A": (320, 240), "SERVE-CFG-B": (256, 128), "SERVE-CFG-C": (160, 120)}


def test_each_board_is_opened_and_shown_with_its_own_configuration(tmp_path, browser):
    # A and C have files of their own (A's also sets a control), B takes the one for every other board.
    config_file.save(str(tmp_path / "a.toml"), pellix.CameraConfig(width=320, height=240), [GAIN], {"gain": 33})
    config_file.save(str(tmp_path / "c.toml"), pellix.CameraConfig(width=160, height=120))
    config_file.save(str(tmp_path / "others.toml"), pellix.CameraConfig(width=256, height=128), [GAIN])
    virtual = ";".join("usb2,width=%d,height=%d,serial=%s" % (w, h, serial) for serial, (w, h) in BOARDS.items())
    process = start(tmp_path, "--virtual=" + virtual, "--config", "SERVE-CFG-A=a.toml", "--config", "others.toml",
                    "--config", "SERVE-CFG-C=c.toml")
    try:
        line = process.stdout.readline()
        assert line.startswith("serving 3 board(s) at "), (line, process.stderr.read())
        url = line.split(" at ")[1].strip()
        server = Address(url)
        status, boards = call(server, "/api/boards")
        assert status == 200
        sizes = {board["serial"]: (board["config"]["width"], board["config"]["height"]) for board in boards}
        assert sizes == BOARDS
        index = {board["serial"]: board["index"] for board in boards}
        gain = "/api/boards/%d/registers?chip=0x20&width=16_16&address=0x3060"
        assert call(server, gain % index["SERVE-CFG-A"])[1]["value"] == 33
        assert call(server, gain % index["SERVE-CFG-B"])[1]["value"] != 33
        for board in boards:
            stats = "/api/boards/%d/stats" % board["index"]
            wait(browser, lambda: len(call(server, stats)[1]["samples"]) >= 1, timeout=15)
            sample = call(server, stats)[1]["samples"][-1]
            assert sample["fps"] > 0 and sample["length_errors"] == 0, (board["serial"], sample)
        browser.get(url)
        for serial, (width, height) in BOARDS.items():
            wait(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#board option"))
            Select(browser.find_element(By.ID, "board")).select_by_value(str(index[serial]))
            wait(browser, lambda: browser.find_element(By.ID, "board-info").get_attribute("textContent").startswith(
                "%s  %dx%d " % (serial, width, height)))
    finally:
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=30)
    assert process.returncode == 0, err


REFUSED = [
    (["--token", ""], 2, "argument --token: must not be empty or blank"),
    (["--token", " \t "], 2, "argument --token: must not be empty or blank"),
    (["--bind", "127.0.0.3", "--token="], 2, "argument --token: must not be empty or blank"),
    (["--config", "VB1="], 2, "SERIAL=FILE needs both"),
    (["--config", "=a.toml"], 2, "SERIAL=FILE needs both"),
    (["--config", "VB1=a.toml", "--config", "VB1=b.toml"], 2, "board VB1 is given twice"),
    (["--config", "a.toml", "--config", "b.toml"], 2, "one FILE for every board"),
    (["--config", "VB1=missing.toml"], 2, "missing.toml"),
    (["--config", "NOT-SERVED=a.toml", "--virtual"], 1, "--config names boards not served: NOT-SERVED"),
]


@pytest.mark.parametrize("args, status, message", REFUSED, ids=[" ".join(args) for args, _, _ in REFUSED])
def test_a_bad_command_line_is_refused_in_one_line(tmp_path, args, status, message):
    for name in ("a.toml", "b.toml"):
        config_file.save(str(tmp_path / name), pellix.CameraConfig())
    process = start(tmp_path, *args)
    out, err = process.communicate(timeout=60)
    assert (process.returncode, out) == (status, ""), err
    assert message in err and err.count("\n") == 1, err
