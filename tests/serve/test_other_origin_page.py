"""In the real browser: a page of another origin cannot show a board's frame through <img src>, whether it is
served by another port of the same host (same site) or under another name (another site), while the server's
own page shows it."""
import http.server
import threading

import pytest

import pellix
from conftest import call
from test_page import live_pixels, wait


@pytest.fixture
def other_page():
    """other_page(host, html): the address of `html` served by another server on `host`."""
    servers = []

    def serve_page(host, html):
        class Page(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                data = html.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        servers.append(server)
        return "http://%s:%d/" % (host, server.server_address[1])

    yield serve_page
    for server in servers:
        server.shutdown()
        server.server_close()


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_a_page_of_another_origin_cannot_show_a_frame_but_the_servers_own_page_can(serve, browser, other_page,
                                                                                  host):
    server, _ = serve(["usb2,width=320,height=240"], config=pellix.CameraConfig(width=320, height=240))
    wait(browser, lambda: call(server, "/api/boards/0/frame.jpg")[0] == 200)
    frame = "http://%s:%d/api/boards/0/frame.jpg" % (server.host, server.port)
    browser.get(other_page(host, '<img id="frame" src="%s">' % frame))
    wait(browser, lambda: browser.execute_script("return document.getElementById('frame').complete"))
    assert browser.execute_script("return document.getElementById('frame').naturalWidth") == 0
    browser.get(server.url)
    assert wait(browser, lambda: live_pixels(browser))
