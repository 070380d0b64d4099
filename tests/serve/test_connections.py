"""Clients that connect and send half a request: closed after the read time-out, never more than the
connection limit at once, and the page answers meanwhile; also under a low limit of open files."""
import signal
import socket
import time

import pytest

from conftest import call
from test_command import Address, start

READ_TIMEOUT = 1.0


def connect(server):
    return socket.create_connection((server.host, server.port), timeout=10)


def closed_by_server(sock, within):
    """Whether the server closes `sock` within `within` seconds (what it answered first does not matter)."""
    sock.settimeout(within)
    try:
        while sock.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def head(server, path="/api/boards", method="GET", extra=""):
    return ("%s %s HTTP/1.1\r\nHost: %s:%d\r\n%s" % (method, path, server.host, server.port, extra)).encode()


# What a slow client sends before it stops sending; every connection is closed within the time-out.
SLOW = [
    ("nothing", lambda server: b""),
    ("half a request line", lambda server: b"GET /api/boa"),
    ("half a header", lambda server: head(server)),
    ("a header without its body", lambda server: head(server, "/api/boards/0/trigger", "POST",
                                                      "Content-Type: application/json\r\nContent-Length: 20\r\n\r\n{")),
    ("a second request's half header", lambda server: head(server, extra="\r\n") + head(server)),
]


@pytest.mark.parametrize("name, sent", SLOW, ids=[name for name, _ in SLOW])
def test_a_slow_client_is_closed_after_the_read_timeout(serve, name, sent):
    server, _ = serve(read_timeout=READ_TIMEOUT)
    with connect(server) as sock:
        begun = time.monotonic()
        sock.sendall(sent(server))
        assert closed_by_server(sock, READ_TIMEOUT + 3), name
        assert time.monotonic() - begun >= READ_TIMEOUT * 0.9 or "body" in name


def test_a_late_body_is_answered_408(serve):
    server, _ = serve(read_timeout=READ_TIMEOUT)
    with connect(server) as sock:
        sock.sendall(SLOW[3][1](server))
        sock.settimeout(READ_TIMEOUT + 3)
        assert sock.recv(65536).startswith(b"HTTP/1.1 408 ")


def test_many_half_sent_requests_neither_keep_their_connections_nor_the_page_from_answering(serve):
    server, _ = serve(read_timeout=READ_TIMEOUT, max_connections=20)
    slow = [connect(server) for _ in range(50)]
    try:
        for sock in slow:
            sock.sendall(head(server))
        # The limit is full of waiting connections: a new client closes the oldest of them and is served.
        begun = time.monotonic()
        assert call(server, "/api/boards")[0] == 200
        assert time.monotonic() - begun < READ_TIMEOUT
        assert all(closed_by_server(sock, READ_TIMEOUT + 3) for sock in slow)
    finally:
        for sock in slow:
            sock.close()
    assert call(server, "/api/boards")[0] == 200


def test_under_a_low_open_file_limit_half_sent_requests_neither_stop_the_page_nor_flood_the_log(tmp_path):
    # 128 files: the server keeps at most 64 connections, well below what the process can open.
    process = start(tmp_path, "--virtual", "usb2,width=320,height=240", "--width", "320", "--height", "240",
                    "--read-timeout", str(READ_TIMEOUT), prefix=("prlimit", "--nofile=128:128"))
    try:
        line = process.stdout.readline()
        assert line.startswith("serving 1 board(s) at "), (line, process.stderr.read())
        server = Address(line.split(" at ")[1].strip())
        slow = [connect(server) for _ in range(300)]
        try:
            for sock in slow:
                sock.sendall(head(server))
            assert call(server, "/api/boards")[0] == 200
            assert call(server, "/api/boards/0/frame.jpg")[0] == 200
            assert all(closed_by_server(sock, READ_TIMEOUT + 5) for sock in slow)
        finally:
            for sock in slow:
                sock.close()
        assert call(server, "/api/boards")[0] == 200
    finally:
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=30)
    assert process.returncode == 0, err
    assert err.count("\n") < 5, err
