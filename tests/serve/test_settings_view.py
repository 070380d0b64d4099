"""The settings of the board's newest frame in the board state and beside the picture."""
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from conftest import call


def _newest_settings(server, wanted, timeout=5.0):
    """The newest frame's settings once they are `wanted` (or the last seen after `timeout`)."""
    deadline = time.monotonic() + timeout
    while True:
        frame = call(server, "/api/boards/0/view")[1]["frame"]
        settings = frame and frame["settings"]
        if settings == wanted or time.monotonic() > deadline:
            return settings
        time.sleep(0.05)


def test_the_newest_frames_settings_follow_a_control_and_show_beside_the_picture(serve, browser):
    server, _ = serve()
    # The control's default is set at registration, so frames carry it from the start.
    assert _newest_settings(server, {"gain": 16}) == {"gain": 16}
    assert call(server, "/api/boards/0/controls/gain", {"value": 40}) == (200, {})
    assert _newest_settings(server, {"gain": 40}) == {"gain": 40}
    browser.get(server.url)
    WebDriverWait(browser, 10).until(
        lambda b: b.find_element(By.ID, "frame-settings").text == "settings gain 40")
