"""Who may use the server.

- Every /api/ request (each reads frames or board state, or changes something) carries the server's token in
  the header X-Pellix-Token when the server has one; a server bound to any address other than the default
  127.0.0.1 always has one. The page takes it from its address's fragment (#token=...), which browsers never
  send on.
- A server without a token answers only requests addressed to the loopback host by name or number (the
  Host header), so that a web page elsewhere cannot reach it through a name that resolves to 127.0.0.1.
- Whatever changes state is a POST with a JSON body: a web page of another origin cannot send one without
  the browser asking first (which the server never allows). Nothing changes on GET.
- No /api/ request, and nothing that changes state, is answered for another site or origin: one whose
  Sec-Fetch-Site says cross-site or same-site (another port of this host is the same site) or whose Origin
  is not the server's own gets 403, so that a page elsewhere cannot even read a frame through <img src>.
  Browsers send no Origin on the page's own GETs and "same-origin" as its Sec-Fetch-Site; programs such as
  curl send neither.
- A body is read within the body time-out and up to MAX_BODY bytes, as it came (no Content-Encoding), before
  a handler sees the request (408, 413, 415 otherwise).
"""
import asyncio
import hmac
import json

from aiohttp import web

TOKEN_HEADER = "X-Pellix-Token"
LOOPBACK_NAMES = ("127.0.0.1", "localhost", "[::1]")
MAX_BODY = 64 * 1024
# Sec-Fetch-Site values of requests that a page of another origin made.
FOREIGN_SITES = ("cross-site", "same-site")


def _refuse(status, message):
    return web.Response(status=status, text=json.dumps({"error": message}), content_type="application/json")


def _token_matches(given, token):
    # Header values come decoded with surrogate escapes for bytes that are not UTF-8: compared as the bytes
    # that were sent.
    return hmac.compare_digest(given.encode("utf-8", "surrogateescape"), token.encode("utf-8"))


def _foreign(request):
    """Why a request comes from a page of another site or origin, or None."""
    site = request.headers.get("Sec-Fetch-Site")
    if site in FOREIGN_SITES:
        return "requests from another site (Sec-Fetch-Site: %s) are refused" % site
    origin = request.headers.get("Origin")
    if origin is not None and origin != "%s://%s" % (request.scheme, request.host):
        return "requests from another origin (%s) are refused" % origin
    return None


async def _read_body(request, timeout, limit):
    """Reads the body into the request (where request.read() then finds it), or answers why not."""
    if request.headers.get("Content-Encoding", "identity").lower() != "identity":
        return _refuse(415, "bodies are sent as they are, without Content-Encoding")
    if request.content_length is not None and request.content_length > limit:
        return _refuse(413, "bodies have at most %d bytes, not %d" % (limit, request.content_length))
    try:
        await asyncio.wait_for(request.read(), timeout)
    except asyncio.TimeoutError:
        return _refuse(408, "the body did not arrive within %g s" % timeout)
    except web.HTTPRequestEntityTooLarge:
        return _refuse(413, "bodies have at most %d bytes" % limit)
    return None


def guard(token, port, body_timeout, body_limit=MAX_BODY):
    """The middleware that enforces the rules above for a server on `port` with `token` (None: none), reading
    bodies of at most `body_limit` bytes within `body_timeout` seconds."""
    loopback_hosts = {"%s:%d" % (name, port) for name in LOOPBACK_NAMES}

    @web.middleware
    async def middleware(request, handler):
        if token is None and request.host not in loopback_hosts:
            return _refuse(403, "this server answers only requests to %s" % " or ".join(sorted(loopback_hosts)))
        changes = request.method not in ("GET", "HEAD")
        if request.path.startswith("/api/") or changes:
            foreign = _foreign(request)
            if foreign:
                return _refuse(403, foreign)
        if request.path.startswith("/api/"):
            if token is not None and not _token_matches(request.headers.get(TOKEN_HEADER, ""), token):
                return _refuse(401, "missing or wrong token (header %s)" % TOKEN_HEADER)
        if changes:
            if request.content_type != "application/json":
                return _refuse(415, "a request that changes anything sends a JSON body (application/json)")
            refused = await _read_body(request, body_timeout, body_limit)
            if refused is not None:
                return refused
        return await handler(request)

    return middleware
