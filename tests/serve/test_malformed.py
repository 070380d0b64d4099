"""Requests from other sites, and malformed ones (types, nesting, encodings, sizes) against a running server:
a clear 4xx with a JSON error, never a 500, and the board goes on streaming."""
import http.client
import json
import socket

import pytest

import pellix
import virtual_board as vb  # found beside the sources by conftest
from conftest import GAIN, attach, call
from pellix.serve import BoardWorker, Server

REGISTERS = "/api/boards/0/registers"
READ = REGISTERS + "?chip=0x20&width=16_16&address=0x3012"
CONTROL = "/api/boards/0/controls/gain"
OWN = object()  # stands for the server's own origin in the table below


@pytest.fixture(scope="module")
def servers():
    """(a server without a token, one on another address with its token), each over a board of its own; shared
    by the tables below, each case of which leaves the board streaming."""
    with vb.Bus() as bus:
        made = []
        try:
            for host in ("127.0.0.1", "127.0.0.2"):
                serial = attach(bus, "usb2").config.serial.decode()
                made.append(Server([BoardWorker(pellix.CameraConfig(), serial=serial, controls=[GAIN])], host=host,
                                   port=0).start())
            yield made
        finally:
            for server in made:
                server.close()


@pytest.fixture
def server(servers):
    return servers[0]

FOREIGN = [
    ({"Sec-Fetch-Site": "cross-site"}, 403),
    ({"Sec-Fetch-Site": "same-site"}, 403),  # another port of this host
    ({"Origin": "http://evil.example"}, 403),
    ({"Origin": "null"}, 403),
    ({"Origin": "http://127.0.0.1:1"}, 403),
    ({"Sec-Fetch-Site": "same-origin"}, 200),
    ({"Sec-Fetch-Site": "none"}, 200),  # typed into the address bar
    ({"Origin": OWN, "Sec-Fetch-Site": "same-origin"}, 200),
]


@pytest.mark.parametrize("headers, expected", FOREIGN, ids=[str(headers) for headers, _ in FOREIGN])
def test_api_requests_of_other_sites_and_origins_are_refused(server, headers, expected):
    own = "http://%s:%d" % (server.host, server.port)
    headers = {name: own if value is OWN else value for name, value in headers.items()}
    for path, body in ((READ, None), ("/api/boards/0/frame.jpg", None), ("/api/boards", None),
                       ("/api/boards/0/stats", None), ("/api/boards/0/trigger", {"enabled": False})):
        status, answer = call(server, path, body, headers=headers)
        if path.endswith("frame.jpg") and expected == 200:
            assert status in (200, 404), path  # 404 before the first frame
            continue
        assert status == expected, (path, answer)
        if expected == 403:
            assert "refused" in answer["error"]
    assert call(server, "/", headers=headers)[0] == 200  # the page itself is no data


def raw_request(server, data):
    """(status, headers, body) of the answer to the bytes `data` sent as they are."""
    with socket.create_connection((server.host, server.port), timeout=10) as sock:
        sock.sendall(data)
        response = http.client.HTTPResponse(sock)
        response.begin()
        return response.status, response.getheader("Content-Type", ""), response.read()


def post(server, path, body, headers="", content_type="application/json"):
    return (("POST %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\nContent-Type: %s\r\n"
             "Content-Length: %d\r\n%s\r\n")
            % (path, server.host, server.port, content_type, len(body), headers)).encode() + body


def get(server, path, headers=b""):
    return ("GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n" % (path, server.host, server.port)).encode() \
        + headers + b"\r\n"


def jsonb(value):
    return json.dumps(value).encode()


WRITE = {"chip": 0x20, "address": 0x3012, "value": 1}
MALFORMED = [
    # types
    ("a list as width", lambda s: post(s, REGISTERS, jsonb(dict(WRITE, width=["16_16"]))), 400),
    ("an object as width", lambda s: post(s, REGISTERS, jsonb(dict(WRITE, width={"16": 16}))), 400),
    ("a number as width", lambda s: post(s, REGISTERS, jsonb(dict(WRITE, width=16))), 400),
    ("null as value", lambda s: post(s, CONTROL, b'{"value": null}'), 400),
    ("a list as value", lambda s: post(s, CONTROL, b'{"value": [1]}'), 400),
    ("true as value", lambda s: post(s, CONTROL, b'{"value": true}'), 400),
    ("a fraction as value", lambda s: post(s, CONTROL, b'{"value": 1.5}'), 400),
    ("NaN as value", lambda s: post(s, CONTROL, b'{"value": NaN}'), 400),
    ("Infinity as chip", lambda s: post(s, REGISTERS, b'{"chip": Infinity, "width": "8_8", "address": 1, "value": 1}'),
     400),
    ("a huge number", lambda s: post(s, CONTROL, b'{"value": 1' + b"0" * 400 + b"}"), 400),
    ("too many digits", lambda s: post(s, CONTROL, b'{"value": 1' + b"0" * 5000 + b"}"), 400),
    ("too many digits in a text", lambda s: post(s, CONTROL, b'{"value": "1' + b"0" * 5000 + b'"}'), 400),
    ("a list as enabled", lambda s: post(s, "/api/boards/0/trigger", b'{"enabled": [true]}'), 400),
    ("a list as the body", lambda s: post(s, "/api/boards/0/capture", b"[]"), 400),
    ("a text as the body", lambda s: post(s, "/api/boards/0/capture", b'"x"'), 400),
    ("an empty body", lambda s: post(s, "/api/boards/0/capture", b""), 400),
    # nesting
    ("lists nested 20000 deep", lambda s: post(s, CONTROL, b"[" * 20000 + b"]" * 20000), 400),
    ("objects nested 10000 deep", lambda s: post(s, CONTROL, b'{"a":' * 10000 + b"1" + b"}" * 10000), 400),
    ("a value nested 5000 deep", lambda s: post(s, CONTROL, b'{"value": ' + b"[" * 5000 + b"]" * 5000 + b"}"), 400),
    # encodings
    ("bytes that are not UTF-8 in the body", lambda s: post(s, CONTROL, b'{"value": "\xff\xfe"}'), 400),
    ("a UTF-16 body", lambda s: post(s, CONTROL, '{"value": 1}'.encode("utf-16")), 400),
    ("an unknown charset", lambda s: post(s, CONTROL, b'{"value": 2}', content_type="application/json; charset=x-none"),
     200),
    ("bytes that are not UTF-8 in the path", lambda s: get(s, "/api/boards/%ff%fe/stats"), 404),
    ("bytes that are not UTF-8 in a control's name", lambda s: post(s, "/api/boards/0/controls/%ff", b'{"value": 1}'),
     404),
    ("bytes that are not UTF-8 in the query", lambda s: get(s, REGISTERS + "?chip=%ff&width=16_16&address=1"), 400),
    ("raw bytes in the query", lambda s: get(s, REGISTERS + "?chip=\xff&width=\xfe&address=1"), 400),
    ("other scripts' digits as the board", lambda s: get(s, "/api/boards/%D9%A0/stats"), 404),
    ("bytes 0xff 0xfe in the Origin", lambda s: get(s, "/api/boards", b"Origin: \xff\xfe\r\n"), 403),
    ("bytes 0xff 0xfe in Sec-Fetch-Site", lambda s: get(s, "/api/boards", b"Sec-Fetch-Site: \xff\xfe\r\n"), 200),
    ("a compressed body", lambda s: post(s, CONTROL, b'{"value": 1}', "Content-Encoding: gzip\r\n"), 415),
    # sizes
    ("a body over 64 KiB", lambda s: post(s, CONTROL, b'{"value": 1, "pad": "' + b"x" * 70000 + b'"}'), 413),
    ("a Content-Length of a terabyte", lambda s: post(s, CONTROL, b"")[:-len(b"Content-Length: 0\r\n\r\n")]
     + b"Content-Length: 1000000000000\r\n\r\n{", 413),
    ("a chunked body over 64 KiB", lambda s: ("POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\n"
                                              "Transfer-Encoding: chunked\r\n\r\n" % (CONTROL, s.host, s.port)).encode()
     + b"".join(b"4000\r\n" + b" " * 0x4000 + b"\r\n" for _ in range(5)) + b"0\r\n\r\n", 413),
    ("a query of 100 fields", lambda s: get(s, READ + "&x=1" * 100), 200),
    ("a header line over 8 KiB", lambda s: get(s, "/api/boards", b"X-Long: " + b"x" * 9000 + b"\r\n"), 400),
    ("a NUL byte in a header", lambda s: get(s, "/api/boards", b"X-Bad: a\x00b\r\n"), 400),
    ("200 headers", lambda s: get(s, "/api/boards", b"".join(b"X-%d: 1\r\n" % n for n in range(200))), 400),
    ("a request line that is no HTTP", lambda s: b"\xff\xfe / HTTP/1.1\r\n\r\n", 400),
    ("an address of 5000 digits", lambda s: get(s, REGISTERS + "?chip=0x20&width=16_16&address=" + "9" * 5000), 400),
]


@pytest.mark.parametrize("name, request_bytes, expected", MALFORMED, ids=[name for name, _, _ in MALFORMED])
def test_a_malformed_request_gets_a_clear_4xx_with_a_json_error(server, name, request_bytes, expected):
    status, kind, body = raw_request(server, request_bytes(server))
    assert status == expected, (name, body[:300])
    assert kind.startswith("application/json"), (name, kind, body[:300])
    if status >= 400:
        assert json.loads(body)["error"]
    assert call(server, "/api/boards/0/stats")[1]["streaming"] is True


TOKENS = [
    ("bytes 0xff 0xfe", b"\xff\xfe"),
    ("the token and bytes 0xff", None),
    ("the empty token", b""),
]


@pytest.mark.parametrize("name, given", TOKENS, ids=[name for name, _ in TOKENS])
def test_a_malformed_token_is_refused_with_401(servers, name, given):
    server = servers[1]
    given = server.token.encode() + b"\xff" if given is None else given
    status, kind, body = raw_request(server, get(server, "/api/boards", b"X-Pellix-Token: " + given + b"\r\n"))
    assert (status, kind) == (401, "application/json; charset=utf-8"), (status, body)
    status, kind, body = raw_request(server, get(server, "/api/boards",
                                                 b"X-Pellix-Token: " + server.token.encode() + b"\r\n"))
    assert status == 200


def test_an_empty_or_blank_token_is_refused_by_the_server():
    from pellix.serve import Server
    for token in ("", " \t"):
        with pytest.raises(ValueError, match="empty or blank"):
            Server([], host="127.0.0.2", port=0, token=token)
