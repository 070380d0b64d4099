"""`pellix serve`: a web page for the boards of this machine (live view, histogram, statistics, controls,
registers, trigger, capture, start and stop) and, with GStreamer's RTSP server, an RTSP stream of each.

    from pellix.serve import BoardWorker, Server
    with Server([BoardWorker(pellix.CameraConfig())], port=8470) as server:
        print(server.url)
        ...

The page and its script are files of this package (static/); nothing is fetched at run time. Who may use
the server is described in pellix.serve.security.
"""
from .defaults import DEFAULT_HOST, DEFAULT_PORT

__all__ = ["BoardWorker", "DEFAULT_HOST", "DEFAULT_PORT", "Server"]


def __getattr__(name):
    # The server and the board worker bring aiohttp and OpenCV: imported at first use, not with the package,
    # so that the command's other subcommands start without them.
    if name == "Server":
        from .server import Server
        return Server
    if name == "BoardWorker":
        from .board import BoardWorker
        return BoardWorker
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
