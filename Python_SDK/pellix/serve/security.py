"""Who may use the server.

- Every /api/ request (each reads frames or board state, or changes something) carries the server's token in
  the header X-Pellix-Token when the server has one; a server bound to any address other than the default
  127.0.0.1 always has one. The page takes it from its address's fragment (#token=...), which browsers never
  send on.
- A server without a token answers only requests addressed to the loopback host by name or number (the
  Host header), so that a web page elsewhere cannot reach it through a name that resolves to 127.0.0.1.
- Whatever changes state is a POST with a JSON body: a web page of another origin cannot send one without
  the browser asking first (which the server never allows), and a POST that names another origin in Origin
  is refused. Nothing changes on GET.
"""
import hmac
import json

from aiohttp import web

TOKEN_HEADER = "X-Pellix-Token"
LOOPBACK_NAMES = ("127.0.0.1", "localhost", "[::1]")


def _refuse(status, message):
    return web.Response(status=status, text=json.dumps({"error": message}), content_type="application/json")


def guard(token, port):
    """The middleware that enforces the rules above for a server on `port` with `token` (None: none)."""
    loopback_hosts = {"%s:%d" % (name, port) for name in LOOPBACK_NAMES}

    @web.middleware
    async def middleware(request, handler):
        if token is None and request.host not in loopback_hosts:
            return _refuse(403, "this server answers only requests to %s" % " or ".join(sorted(loopback_hosts)))
        if request.path.startswith("/api/"):
            given = request.headers.get(TOKEN_HEADER, "")
            if token is not None and not hmac.compare_digest(given.encode(), token.encode()):
                return _refuse(401, "missing or wrong token (header %s)" % TOKEN_HEADER)
        if request.method not in ("GET", "HEAD"):
            origin = request.headers.get("Origin")
            if origin is not None and origin != "%s://%s" % (request.scheme, request.host):
                return _refuse(403, "requests from another origin (%s) are refused" % origin)
            if request.content_type != "application/json":
                return _refuse(415, "a request that changes anything sends a JSON body (application/json)")
        return await handler(request)

    return middleware
