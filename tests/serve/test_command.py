"""`pellix serve` as a user starts it: the address it prints, its token, its controls file, its end."""
import os
import signal
import subprocess
import sys
import urllib.parse

import pytest

from conftest import call

CONTROLS = '''
[[control]]
name = "gain"
min = 0
max = 63
default = 16
script = """
function gain(value)
    writeReg(0x3060, value)
end
"""
'''


class Address:
    """What call() needs of a server: the host and port of a printed address."""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.host, self.port = parts.hostname, parts.port
        self.token = urllib.parse.parse_qs(parts.fragment).get("token", [None])[0]


def start(tmp_path, *args, prefix=()):
    """`pellix serve --port 0 ARGS` in `tmp_path`, run through the command `prefix` if given."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("UMOCKDEV_DIR", "LD_PRELOAD", "PELLIX_CLI_VIRTUAL", "VBOARD_BOARDS")}
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(path) for path in env["PYTHONPATH"].split(os.pathsep))
    # A session of its own, so that nothing but the command itself gets the signals the test sends.
    return subprocess.Popen([*prefix, sys.executable, "-m", "pellix", "serve", "--port", "0", *args], cwd=tmp_path,
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)


def end(process):
    # The command alone, as a service manager stops it: the child serving the virtual board ends with it.
    process.send_signal(signal.SIGTERM)
    status = process.wait(timeout=30)
    process.stdout.close()
    process.stderr.close()
    return status


def test_serve_prints_its_address_with_the_token_and_ends_on_sigterm(tmp_path):
    (tmp_path / "controls.toml").write_text(CONTROLS)
    process = start(tmp_path, "--bind", "127.0.0.2", "--controls", "controls.toml", "--virtual",
                    "usb2,serial=SERVE-CMD-00001")
    try:
        line = process.stdout.readline()
        assert line.startswith("serving 1 board(s) at http://127.0.0.2:"), (line, process.stderr.read())
        server = Address(line.split(" at ")[1].strip())
        assert server.token
        status, boards = call(server, "/api/boards", token=server.token)
        assert status == 200 and boards[0]["serial"] == "SERVE-CMD-00001"
        assert call(server, "/api/boards/0/controls", token=server.token)[1][0]["max"] == 63
        assert call(server, "/api/boards/0/controls", token=None)[0] == 401
    finally:
        assert end(process) == 0


@pytest.mark.parametrize("text, message", [
    ("[[control]]\nname = 'gain'\nmin = 0\nmax = 10\ndefault = 20\nscript = ''\n", "default outside"),
    ("[[control]]\nname = 'gain'\nmin = 0\nmax = '10'\ndefault = 2\nscript = ''\n", "max as int"),
    ("[[control]\n", "cannot read"),
])
def test_a_bad_controls_file_is_refused_with_what_is_wrong(tmp_path, text, message):
    (tmp_path / "controls.toml").write_text(text)
    process = start(tmp_path, "--controls", "controls.toml", "--virtual")
    out, err = process.communicate(timeout=60)
    assert process.returncode == 1 and message in err and not out, err
