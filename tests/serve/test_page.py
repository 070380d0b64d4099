"""The served page in headless chromium, and the JSON interface it uses: what it shows, what it changes on
the board, what it refuses."""
import os
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

import pellix
from conftest import GAIN_REGISTER, call

A16_D16 = int(pellix.I2cMode.A16_D16)
SENSOR = 0x20


def wait(browser, condition, timeout=10):
    return WebDriverWait(browser, timeout, poll_frequency=0.05).until(lambda _: condition())


def live_pixels(browser):
    """The live image's pixels as the browser decoded them (a data URL of a canvas it was drawn on)."""
    return browser.execute_script("""
        const img = document.getElementById("live");
        if (!img.complete || !img.naturalWidth) return null;
        const c = document.createElement("canvas");
        c.width = img.naturalWidth; c.height = img.naturalHeight;
        c.getContext("2d").drawImage(img, 0, 0);
        return c.toDataURL();""")


def test_the_page_shows_the_live_board_its_histogram_and_statistics(serve, browser):
    server, _ = serve(["usb2,width=320,height=240"], config=pellix.CameraConfig(width=320, height=240))
    browser.get(server.url)
    first = wait(browser, lambda: live_pixels(browser))
    wait(browser, lambda: (live_pixels(browser) or first) != first)
    # Statistics are sampled once a second: two samples make the first line of the plot.
    wait(browser, lambda: int(browser.find_element(By.ID, "plot").get_attribute("data-samples") or 0) >= 2)
    legend = dict(item.text.rsplit(" ", 1) for item in browser.find_elements(By.CSS_SELECTOR, "#legend span"))
    assert set(legend) == {"frames/s", "MB/s", "lost", "dropped"}
    assert legend["lost"].isdigit() and legend["dropped"].isdigit()
    # The board streams about 130 frames/s: the plot shows the stream's rate, not the page's.
    assert float(legend["frames/s"]) > 50
    painted = browser.execute_script("""
        const c = document.getElementById(arguments[0]);
        return c.getContext("2d").getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 == 3 && v);""",
        "histogram")
    assert painted
    assert browser.find_element(By.ID, "board-info").text.startswith("VB")
    browser.save_screenshot(os.path.join(os.environ.get("TMPDIR", "/tmp"), "pellix-serve-page.png"))


def test_moving_the_slider_changes_the_register_on_the_board(serve, browser):
    server, (board,) = serve()
    browser.get(server.url)
    slider = wait(browser, lambda: browser.find_elements(By.ID, "control-gain"))[0]
    assert [slider.get_attribute(name) for name in ("min", "max", "value")] == ["0", "63", "16"]
    slider.send_keys(Keys.RIGHT, Keys.RIGHT, Keys.RIGHT)
    wait(browser, lambda: board.sensor_register(SENSOR, A16_D16, GAIN_REGISTER) == 19)
    assert call(server, "/api/boards/0/controls")[1][0]["value"] == 19


def test_the_register_panel_writes_and_reads_the_board(serve, browser):
    server, (board,) = serve()
    browser.get(server.url)
    wait(browser, lambda: browser.find_element(By.ID, "board-info").text)
    for field, text in (("reg-chip", "0x20"), ("reg-address", "0x3012"), ("reg-value", "0xBEEF")):
        element = browser.find_element(By.ID, field)
        element.clear()
        element.send_keys(text)
    browser.find_element(By.ID, "reg-write").click()
    wait(browser, lambda: board.sensor_register(SENSOR, A16_D16, 0x3012) == 0xBEEF)
    board.set_sensor_register(SENSOR, A16_D16, 0x3012, 0x1234)
    browser.find_element(By.ID, "reg-read").click()
    wait(browser, lambda: browser.find_element(By.ID, "reg-value").get_attribute("value") == "0x1234")


def test_trigger_mode_capture_and_the_downloads(serve):
    server, (board,) = serve()
    assert call(server, "/api/boards/0/trigger", {"enabled": True}) == (200, {})
    status, result = call(server, "/api/boards/0/capture", {})
    assert status == 200
    raw = call(server, "/api/boards/0/capture.raw")[1]
    assert any(raw == board.config.expected_frame(n) for n in range(board.next_frame_number() + 1))
    png = call(server, "/api/boards/0/capture.png")[1]
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    assert call(server, "/api/boards/0/stats")[1]["trigger"] is True
    assert call(server, "/api/boards/0/trigger", {"enabled": False}) == (200, {})
    assert call(server, "/api/boards/0/stop", {}) == (200, {})
    assert call(server, "/api/boards/0/stats")[1]["streaming"] is False
    assert call(server, "/api/boards/0/start", {}) == (200, {})


def test_a_server_on_another_address_refuses_whatever_lacks_its_token(serve):
    # 127.0.0.2 stands for a network address: any address but the default needs the token.
    server, (board,) = serve(host="127.0.0.2")
    assert server.token and server.url.endswith("#token=" + server.token)
    write = {"chip": SENSOR, "width": "16_16", "address": 0x3012, "value": 77}
    for path, body in (("/api/boards/0/registers", write), ("/api/boards/0/controls/gain", {"value": 5}),
                       ("/api/boards/0/stop", {}), ("/api/boards/0/frame.jpg", None), ("/api/boards", None)):
        assert call(server, path, body)[0] == 401, path
        assert call(server, path, body, token="wrong" + server.token)[0] == 401, path
    assert board.sensor_register(SENSOR, A16_D16, 0x3012) != 77
    assert call(server, "/api/boards/0/registers", write, token=server.token) == (200, {})
    assert board.sensor_register(SENSOR, A16_D16, 0x3012) == 77
    # The page itself holds nothing: it loads, then asks for the token it was not given.
    assert call(server, "/")[0] == 200


def test_the_default_server_answers_only_requests_addressed_to_loopback(serve):
    server, _ = serve()
    assert server.token is None
    assert call(server, "/api/boards", headers={"Host": "camera.example:%d" % server.port})[0] == 403
    assert call(server, "/api/boards/0/stop", {}, headers={"Origin": "http://camera.example"})[0] == 403
    assert call(server, "/api/boards")[0] == 200


BAD_REQUESTS = [
    ("/api/boards/0/registers", {"chip": 0x20, "width": "16_16", "address": 0x10000, "value": 1}, 400),
    ("/api/boards/0/registers", {"chip": 0x20, "width": "8_8", "address": 1, "value": 256}, 400),
    ("/api/boards/0/registers", {"chip": 0x100, "width": "8_8", "address": 1, "value": 1}, 400),
    ("/api/boards/0/registers", {"chip": 0x20, "width": "12_12", "address": 1, "value": 1}, 400),
    ("/api/boards/0/registers", {"chip": "0x2g", "width": "16_16", "address": 1, "value": 1}, 400),
    ("/api/boards/0/registers", {"chip": 0x20, "width": "16_16", "address": 1.5, "value": 1}, 400),
    ("/api/boards/0/registers", {"chip": 0x20, "width": "16_16", "address": 1}, 400),
    ("/api/boards/0/registers?chip=0x20&width=16_16&address=-1", None, 400),
    ("/api/boards/0/controls/gain", {"value": 64}, 400),
    ("/api/boards/0/controls/gain", {"value": "many"}, 400),
    ("/api/boards/0/controls/exposure", {"value": 1}, 404),
    ("/api/boards/0/trigger", {"enabled": "yes"}, 400),
    ("/api/boards/0/trigger", b"{not json", 400),
    ("/api/boards/0/trigger", b"[true]", 400),
    ("/api/boards/7/stats", None, 404),
    ("/api/boards/-1/stats", None, 404),
    ("/api/boards/x/stats", None, 404),
    ("/api/boards/0/capture.png", None, 404),
    ("/api/boards/0/stop", None, 405),
]


def test_bad_input_gets_a_clear_4xx_and_leaves_the_board_streaming(serve):
    server, _ = serve()
    for path, body, expected in BAD_REQUESTS:
        status, answer = call(server, path, body)
        assert status == expected, (path, body, answer)
        assert status == 405 or answer["error"], path
    status, answer = call(server, "/api/boards/0/stop", b"{}", headers={"Content-Type": "text/plain"})
    assert status == 415
    before = call(server, "/api/boards/0/frame.jpg")
    time.sleep(0.2)
    assert call(server, "/api/boards/0/stats")[1]["streaming"] is True
    assert call(server, "/api/boards/0/frame.jpg") != before
