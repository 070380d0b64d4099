"""The server's connections, before aiohttp sees them: a client has `header_timeout` seconds from connecting to
send its first request's header (aiohttp's keep-alive time-out, set to the same, covers the requests after
it), and at most `limit` connections are open at once. A new connection beyond the limit closes the oldest
one that is still waiting for its first header, so that clients which connect and send nothing, or half a
header, cannot keep the page from being served; when every connection is busy with requests, the new one is
closed instead.

aiohttp's handler of each connection answers what it cannot parse (a header line too long, a byte no header
may hold) with a JSON error like the application's, and logs it in one line rather than with a traceback."""
import asyncio
import logging
import resource

from aiohttp import web, web_protocol

MOST_CONNECTIONS = 256
_HEADER_END = b"\r\n\r\n"
_log = logging.getLogger("pellix.serve")


def connection_limit(most=MOST_CONNECTIONS):
    """At most `most`, and no more than a quarter of the files the process may open: the connections accepted
    beyond the limit stay open for a turn or two of the event loop (up to a few accept_batch of them), and the
    boards, the pictures and the RTSP server need files too."""
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY:
        return most
    return max(4, min(most, soft // 4))


def accept_batch(limit):
    """The listening backlog, which is also how many connections the event loop accepts in one go."""
    return max(1, min(100, limit // 4))


class AcceptFailures:
    """The event loop's exception handler: a failed accept (out of files, out of memory) is logged once a
    minute at most, not once per attempt; everything else goes to the default handler."""

    def __init__(self, log, every=60.0):
        self._log = log
        self._every = every
        self._logged_at = None
        self._missed = 0

    def __call__(self, loop, context):
        if not context.get("message", "").startswith("socket.accept() out of system resource"):
            loop.default_exception_handler(context)
            return
        now = loop.time()
        if self._logged_at is not None and now - self._logged_at < self._every:
            self._missed += 1
            return
        error = context.get("exception")
        self._log.warning("cannot accept connections: %s%s", error,
                          " (%d more times since the last message)" % self._missed if self._missed else "")
        self._logged_at, self._missed = now, 0


class Handler(web_protocol.RequestHandler):
    """aiohttp's handler of one connection, with its answers to requests it cannot parse or serve in JSON."""

    def handle_error(self, request, status=500, exc=None, message=None):
        if status >= 500:
            self.log_exception("Error handling request", exc_info=exc)  # a fault of the server: its traceback
        else:
            _log.debug("refused a malformed request: %s", message or exc)
        if request.writer.output_size > 0:
            raise ConnectionError("the answer has begun already: no error can be sent")
        text = message if status < 500 and message else "the server failed on this request (its log says why)"
        response = web.json_response({"error": text}, status=status)
        response.force_close()
        return response


class Connections:
    """The protocol factory for the event loop's server: wraps each aiohttp handler that `make_handler()`
    makes. Used on the event loop's thread only, which owns its sets."""

    def __init__(self, make_handler, header_timeout, limit):
        self._make_handler = make_handler
        self.header_timeout = header_timeout
        self.limit = limit
        self._open = set()
        # Those still waiting for their first header, oldest first (a dict keeps its insertion order).
        self._waiting = {}

    def __call__(self):
        return _Connection(self, self._make_handler())

    def admit(self, connection):
        """Whether `connection` may be served; makes room by closing the oldest waiting one if needed."""
        if len(self._open) >= self.limit:
            if not self._waiting:
                return False
            oldest = next(iter(self._waiting))
            self.head_arrived(oldest)
            oldest.abort()
        self._open.add(connection)
        self._waiting[connection] = None
        return True

    def head_arrived(self, connection):
        self._waiting.pop(connection, None)

    def forget(self, connection):
        self._open.discard(connection)
        self._waiting.pop(connection, None)


class _Connection(asyncio.Protocol):
    """One connection: hands everything to its aiohttp handler once admitted, and closes itself when the first
    request's header is late."""

    def __init__(self, owner, handler):
        self._owner = owner
        self._handler = handler
        self._transport = None
        self._admitted = False
        self._deadline = None
        self._tail = b""  # the last bytes before the data that comes next, for a header end split over two reads

    def connection_made(self, transport):
        self._transport = transport
        if not self._owner.admit(self):
            transport.abort()
            return
        self._admitted = True
        self._deadline = asyncio.get_running_loop().call_later(self._owner.header_timeout, self.abort)
        self._handler.connection_made(transport)

    def abort(self):
        self._transport.abort()

    def data_received(self, data):
        if not self._admitted:
            return
        if self._deadline is not None:
            seen = self._tail + data
            if _HEADER_END in seen:
                self._deadline.cancel()
                self._deadline = None
                self._owner.head_arrived(self)
            else:
                self._tail = seen[-(len(_HEADER_END) - 1):]
        self._handler.data_received(data)

    def eof_received(self):
        return self._handler.eof_received() if self._admitted else None

    def connection_lost(self, exc):
        if self._deadline is not None:
            self._deadline.cancel()
            self._deadline = None
        self._owner.forget(self)
        if self._admitted:
            self._handler.connection_lost(exc)

    def pause_writing(self):
        self._handler.pause_writing()

    def resume_writing(self):
        self._handler.resume_writing()
