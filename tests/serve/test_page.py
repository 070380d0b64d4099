"""The served page in headless chromium, and the JSON interface it uses: what it shows, what it changes on
the board, what it refuses."""
import os
import re
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

import pellix
from conftest import GAIN, GAIN_REGISTER, call
from pellix.serve.rtsp import RtspServer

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


def painted(browser, canvas):
    return browser.execute_script("""
        const c = document.getElementById(arguments[0]);
        return c.getContext("2d").getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 == 3 && v);""",
        canvas)


def view_state(browser):
    return browser.find_element(By.ID, "view-state").text


def test_a_board_that_sends_nothing_shows_its_own_state_not_the_last_boards_picture(serve, browser):
    small = pellix.CameraConfig(width=160, height=120)
    server, (_, silent) = serve(["usb2,width=160,height=120", "usb2,width=160,height=120"], config=small)
    wait(browser, lambda: call(server, "/api/boards/1/view")[1]["frame"])
    silent.set_bulk_silent(True)
    browser.get(server.url)
    wait(browser, lambda: live_pixels(browser) and painted(browser, "histogram"))
    Select(browser.find_element(By.ID, "board")).select_by_value("1")
    wait(browser, lambda: re.fullmatch(r"no frames since \d\d:\d\d:\d\d \(frame \d+\)", view_state(browser)))
    assert not browser.find_element(By.ID, "live").is_displayed()
    assert not painted(browser, "histogram") and browser.find_element(By.ID, "frame-number").text == "-"
    # A board whose stream failed says why.
    silent.unplug()
    failure = wait(browser, lambda: call(server, "/api/boards/1/view")[1]["failure"])
    wait(browser, lambda: view_state(browser).endswith(": " + failure))
    assert view_state(browser).startswith("stopped; no frames since ")
    # Back on the streaming board, its picture comes back.
    Select(browser.find_element(By.ID, "board")).select_by_value("0")
    wait(browser, lambda: browser.find_element(By.ID, "live").is_displayed() and not view_state(browser))


BROKEN = pellix.Control("broken", 0, 10, 5, 'function broken(value) error("the sensor refuses") end')


def test_sliders_show_what_was_last_set_and_the_defaults_are_applied(serve, browser):
    server, (board,) = serve(controls=(GAIN, BROKEN))
    # The default was written when the controls were registered.
    assert board.sensor_register(SENSOR, A16_D16, GAIN_REGISTER) == GAIN.default
    assert call(server, "/api/boards/0/controls/gain", {"value": 40}) == (200, {})
    browser.get(server.url)
    slider = wait(browser, lambda: browser.find_elements(By.ID, "control-gain"))[0]
    assert slider.get_attribute("value") == "40"
    shown = {row.text.split(" (")[0]: row.text.rsplit("\n", 1)[-1].split(")")[-1].strip()
             for row in browser.find_elements(By.CSS_SELECTOR, "#controls .control")}
    assert shown == {"gain": "40", "broken": "not set"}


def test_the_stream_plot_has_axes_with_units(serve, browser):
    server, _ = serve(["usb2,width=320,height=240"], config=pellix.CameraConfig(width=320, height=240))
    browser.get(server.url)
    wait(browser, lambda: int(browser.find_element(By.ID, "plot").get_attribute("data-samples") or 0) >= 3)
    plot = browser.find_element(By.ID, "plot")
    assert [unit.text for unit in plot.find_elements(By.CSS_SELECTOR, "text.unit")] == \
        ["frames/s", "MB/s", "frames", "seconds"]
    ticks = [tick.text for tick in plot.find_elements(By.CSS_SELECTOR, "text.tick")]
    # Three value ticks per panel (0, half, top), then the time axis from 0 back.
    fps_top = float(ticks[2])
    legend = dict(item.text.rsplit(" ", 1) for item in browser.find_elements(By.CSS_SELECTOR, "#legend span"))
    assert ticks[0] == "0" and fps_top >= float(legend["frames/s"]) > fps_top / 10
    assert ticks[9:11] == ["0", "-10"]
    samples = int(plot.get_attribute("data-samples"))
    line = plot.find_element(By.CSS_SELECTOR, 'polyline[data-series="fps"]').get_attribute("points").split()
    assert len(line) >= min(samples, 3)


def test_the_page_shows_the_boards_configuration_and_its_rtsp_addresses(serve, browser):
    server, _ = serve(["usb2,width=320,height=240"], config=pellix.CameraConfig(width=320, height=240))
    rtsp = RtspServer(server.workers, port=0).start()
    try:
        server.rtsp_urls.update(rtsp.board_urls())
        browser.get(server.url)
        wait(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#rtsp li:not(.none)"))
        assert [item.text for item in browser.find_elements(By.CSS_SELECTOR, "#rtsp li")] == rtsp.urls()
        terms = [item.text for item in browser.find_elements(By.CSS_SELECTOR, "#config dt")]
        values = [item.text for item in browser.find_elements(By.CSS_SELECTOR, "#config dd")]
        config = dict(zip(terms, values))
        assert config["width"] == "320" and config["height"] == "240" and config["format"] == "RAW"
    finally:
        rtsp.close()


def test_the_record_button_records_on_the_server_and_lists_the_recording(serve, browser, tmp_path):
    folder = tmp_path / "recordings"
    server, _ = serve(["usb2,width=160,height=120"], config=pellix.CameraConfig(width=160, height=120),
                      recordings=str(folder))
    browser.get(server.url)
    wait(browser, lambda: browser.find_element(By.ID, "board-info").text)
    assert browser.find_element(By.CSS_SELECTOR, "#recordings li").text == "none yet"
    browser.find_element(By.ID, "record").click()
    state = wait(browser, lambda: browser.find_element(By.ID, "record-state").text)
    name = state.rsplit(" ", 1)[1]
    assert state == "recording into " + name and browser.find_element(By.ID, "record").text == "Stop recording"
    wait(browser, lambda: (folder / name).stat().st_size > 10 * 160 * 120)
    browser.find_element(By.ID, "record").click()
    links = wait(browser, lambda: browser.find_elements(By.CSS_SELECTOR, "#recordings a"))
    assert [link.text for link in links] == [name, name + ".frames"]
    assert browser.find_element(By.ID, "status").text.startswith("recorded ")
    with pellix.open_recording(str(folder / name)) as recording:
        assert recording.complete and len(recording) >= 10


def test_with_a_token_the_page_streams_its_view_from_the_address_it_was_given(serve, browser):
    server, _ = serve(["usb2,width=160,height=120"], config=pellix.CameraConfig(width=160, height=120),
                      host="127.0.0.2")
    browser.get(server.url)
    wait(browser, lambda: live_pixels(browser))
    assert browser.find_element(By.ID, "live").is_displayed() and not view_state(browser)
    assert browser.find_element(By.CSS_SELECTOR, "#recordings li").text == "none yet"
