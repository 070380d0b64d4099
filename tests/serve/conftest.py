"""Fixtures of the serve tests: virtual boards, a server over them, a headless browser, plain HTTP calls."""
import json
import os
import shutil
import sys
import tempfile
import urllib.error
import urllib.request

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "virtual_board"))
import virtual_board as vb  # noqa: E402  (found beside the sources, not installed)

import pellix  # noqa: E402
from pellix.serve import BoardWorker, Server  # noqa: E402

# The sensor register the test control writes, and the control itself.
GAIN_REGISTER = 0x3060
GAIN = pellix.Control("gain", 0, 63, 16, """
function gain(value)
    writeReg(0x3060, value)
end
""")


@pytest.fixture
def bus():
    with vb.Bus() as emulated:
        yield emulated


def attach(bus, spec, **fields):
    return bus.attach(vb.BoardConfig.parse(spec, **fields))


@pytest.fixture
def serve(bus):
    """serve(specs, host=..., config=..., controls=...) attaches boards and serves them; closed at the end."""
    made = []

    def start(specs=("usb2",), config=None, controls=(GAIN,), **options):
        boards = [attach(bus, spec) for spec in specs]
        config = config or pellix.CameraConfig()
        workers = []
        for board in boards:
            workers.append(BoardWorker(config, serial=board.config.serial.decode(), controls=controls))
        made.append(Server(workers, port=0, **options).start())
        return made[-1], boards

    yield start
    for server in made:
        server.close()


def child_env():
    """The environment of a browser or client process: no emulated USB tree, no preloaded library."""
    return {key: value for key, value in os.environ.items() if key not in ("UMOCKDEV_DIR", "LD_PRELOAD")}


@pytest.fixture(scope="module")
def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    profile = tempfile.mkdtemp(prefix="pellix-chromium.")
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=1400,1000"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver"), env=child_env()), options=options)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def call(server, path, body=None, token=None, headers=None):
    """(status, decoded JSON or bytes) of a request to the server; a POST when `body` is given."""
    request = urllib.request.Request("http://%s:%d%s" % (server.host, server.port, path), method="GET")
    if body is not None:
        request.method = "POST"
        request.data = body if isinstance(body, bytes) else json.dumps(body).encode()
        request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("X-Pellix-Token", token)
    for name, value in (headers or {}).items():
        request.add_header(name, value)
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            status, data, kind = response.status, response.read(), response.headers.get_content_type()
    except urllib.error.HTTPError as error:
        status, data, kind = error.code, error.read(), error.headers.get_content_type()
    return status, json.loads(data) if kind == "application/json" else data
