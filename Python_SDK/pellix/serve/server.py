"""The server: the boards' workers and the web application on an event loop of its own thread."""
import asyncio
import logging
import secrets
import socket
import threading
import time

from aiohttp import web

from .app import make_app
from ..controls import DEFAULT_BUDGET
from .board import BoardWorker
from .connections import AcceptFailures, Connections, Handler, accept_batch, connection_limit
from .defaults import DEFAULT_CALL_TIMEOUT, DEFAULT_HOST, DEFAULT_PORT, DEFAULT_READ_TIMEOUT

# How long close() waits for the requests under way, and then for the boards' threads.
REQUESTS_CLOSE_SECONDS = 0.5
BOARDS_CLOSE_SECONDS = 1.0


class Server:
    """Serves the page for the boards of `workers` (BoardWorkers, which the server closes with itself) at
    http://HOST:PORT/. Bound anywhere but the default 127.0.0.1 it has a token (`token`, else a new one);
    port 0 takes a free port (see `port`). Use as `with Server(...) as server:` or start() and close().

    A client has `read_timeout` seconds for a request's header and again for its body; at most
    `max_connections` are open at once (default: by the number of files the process may open). A board call
    is waited for at most `call_timeout` seconds. Recordings made from the page go into the folder
    `recordings` (default ./pellix-recordings); the page shows the RTSP addresses put into `rtsp_urls`
    ({board index: [addresses]})."""

    def __init__(self, workers, host=DEFAULT_HOST, port=DEFAULT_PORT, token=None, read_timeout=DEFAULT_READ_TIMEOUT,
                 call_timeout=DEFAULT_CALL_TIMEOUT, max_connections=None, recordings=None):
        self.workers = list(workers)
        self.read_timeout = read_timeout
        self.call_timeout = call_timeout
        self.max_connections = max_connections or connection_limit()
        self.recordings = recordings
        self.rtsp_urls = {}
        self.host = host
        if token is not None and not token.strip():
            raise ValueError("an empty or blank token would let anyone in: give a real one, or None for a new one")
        if token is None and host != DEFAULT_HOST:
            token = secrets.token_urlsafe(24)
        self.token = token
        self._socket = socket.create_server((host, port), family=socket.AF_INET6 if ":" in host else socket.AF_INET)
        self.port = self._socket.getsockname()[1]
        self._loop = None
        self._runner = None
        self._thread = None

    @classmethod
    def open(cls, boards, settings, controls=(), control_budget=DEFAULT_BUDGET, **options):
        """A server over new workers for `boards` (BoardInfo records): each is opened with the configuration of
        settings(board) (a pellix.config_file.Settings), its controls with `controls`, and its values set; each
        call into a control script may take `control_budget` seconds (0: none)."""
        workers = []
        try:
            for board in boards:
                own = settings(board)
                workers.append(BoardWorker(own.config, index=board.index, values=own.values,
                                           controls=list(own.controls) + list(controls),
                                           control_budget=control_budget))
            return cls(workers, **options)
        except BaseException:
            for worker in workers:
                worker.close()
            raise

    @property
    def url(self):
        host = "[%s]" % self.host if ":" in self.host else self.host
        return "http://%s:%d/%s" % (host, self.port, "#token=" + self.token if self.token else "")

    def start(self):
        """Starts answering on a thread of the server's own; returns at once."""
        self._loop = asyncio.new_event_loop()
        ready = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(ready,), name="pellix-serve", daemon=True)
        self._thread.start()
        ready.wait()
        return self

    def _run(self, ready):
        asyncio.set_event_loop(self._loop)
        app = make_app(self.workers, self.token, self.port, self.call_timeout, self.read_timeout,
                       recordings=self.recordings, rtsp_urls=self.rtsp_urls)
        # aiohttp's keep-alive time-out bounds the wait for the header of every request after a connection's
        # first (the connections' own deadline bounds the first), its lingering time the wait for the rest of
        # a body that was not read (one refused, or late).
        options = dict(access_log=None, keepalive_timeout=self.read_timeout, lingering_time=self.read_timeout)
        self._runner = web.AppRunner(app, **options)
        self._loop.run_until_complete(self._runner.setup())
        connections = Connections(lambda: Handler(self._runner.server, loop=self._loop, **options),
                                  self.read_timeout, self.max_connections)
        self._loop.set_exception_handler(AcceptFailures(logging.getLogger("pellix.serve")))
        listening = self._loop.run_until_complete(self._loop.create_server(
            connections, sock=self._socket, backlog=accept_batch(self.max_connections)))
        # asyncio takes its backlog both for listen() and for the accepts of one turn: the kernel's queue
        # gets the usual length again, so that a burst of clients waits there rather than in SYN retries.
        self._socket.listen(socket.SOMAXCONN)
        ready.set()
        try:
            self._loop.run_forever()
        finally:
            listening.close()
            self._loop.run_until_complete(self._end_requests())
            # What shutdown cancelled (a handler lingering over an unread body) ends before the loop closes.
            left = asyncio.all_tasks(self._loop)
            for task in left:
                task.cancel()
            self._loop.run_until_complete(asyncio.gather(*left, return_exceptions=True))
            self._loop.close()

    async def _end_requests(self):
        await self._runner.shutdown()
        await self._runner.server.shutdown(REQUESTS_CLOSE_SECONDS)
        await self._runner.cleanup()

    def close(self):
        """Stops answering, then ends every board's stream and closes it. Takes at most about 1.5 s: a board
        whose thread is stuck in a call is left to the process's exit (the thread is a daemon)."""
        if self._thread is not None:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join()
            self._thread = None
        self._socket.close()
        for worker in self.workers:
            worker.begin_close()
        deadline = time.monotonic() + BOARDS_CLOSE_SECONDS
        for worker in self.workers:
            worker.close(max(0.0, deadline - time.monotonic()))
        self.workers = []

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()
        return False
