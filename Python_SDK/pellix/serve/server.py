"""The server: the boards' workers and the web application on an event loop of its own thread."""
import asyncio
import secrets
import socket
import threading

from aiohttp import web

from .app import make_app
from .defaults import DEFAULT_HOST, DEFAULT_PORT
from .board import BoardWorker



class Server:
    """Serves the page for the boards of `workers` (BoardWorkers, which the server closes with itself) at
    http://HOST:PORT/. Bound anywhere but the default 127.0.0.1 it has a token (`token`, else a new one);
    port 0 takes a free port (see `port`). Recordings made from the page go into the folder `recordings`
    (default ./pellix-recordings); the page shows the RTSP addresses put into `rtsp_urls` ({board index:
    [addresses]}). Use as `with Server(...) as server:` or start() and close()."""

    def __init__(self, workers, host=DEFAULT_HOST, port=DEFAULT_PORT, token=None, recordings=None):
        self.workers = list(workers)
        self.recordings = recordings
        self.rtsp_urls = {}
        self.host = host
        if token is None and host != DEFAULT_HOST:
            token = secrets.token_urlsafe(24)
        self.token = token
        self._socket = socket.create_server((host, port), family=socket.AF_INET6 if ":" in host else socket.AF_INET)
        self.port = self._socket.getsockname()[1]
        self._loop = None
        self._runner = None
        self._thread = None

    @classmethod
    def open(cls, config, boards, controls=(), **options):
        """A server over new workers for `boards` (BoardInfo records), each opened with `config` and `controls`."""
        workers = []
        try:
            for board in boards:
                workers.append(BoardWorker(config, index=board.index, controls=controls))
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
        self._runner = web.AppRunner(make_app(self.workers, self.token, self.port, recordings=self.recordings,
                                                  rtsp_urls=self.rtsp_urls), access_log=None)
        self._loop.run_until_complete(self._runner.setup())
        self._loop.run_until_complete(web.SockSite(self._runner, self._socket).start())
        ready.set()
        try:
            self._loop.run_forever()
        finally:
            self._loop.run_until_complete(self._runner.cleanup())
            self._loop.close()

    def close(self):
        """Stops answering, then ends every board's stream and closes it."""
        if self._thread is not None:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join()
            self._thread = None
        self._socket.close()
        for worker in self.workers:
            worker.close()
        self.workers = []

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()
        return False
