"""The page's view of each board and its recordings, under /api/ beside the rest of the JSON interface:

GET   .../frame.jpg                     the newest shown picture (a JPEG), the same bytes every viewer gets
GET   .../view.mjpg                     every new picture, pushed as multipart/x-mixed-replace (MJPEG)
GET   .../histogram                     the histogram of the newest shown picture
GET   .../view                          the board's state: its last frame (number, time), streaming,
                                        trigger, failure, the view's error, RTSP addresses, recording
POST  .../record {"recording": bool}    starts or stops a recording of the board into the server's folder
GET   /api/recordings                   the finished recordings: name, files, bytes
GET   /api/recordings/NAME              one of their files, by the name the list gives
"""
import asyncio
import os
import stat

from aiohttp import web

from ..recording import RecordingError
from .recordings import Recordings
from .view import BOUNDARY, View

_VIEWS = "pellix.views"
_RECORDINGS = "pellix.recordings"
_STREAM_WAIT = 5.0


def _settings_of(frame):
    """A frame's settings for the board state: {control: value}, or None when the camera could not tell."""
    settings = getattr(frame, "settings", None)
    return None if settings is None else dict(settings)


def _json_error(status, message):
    return web.json_response({"error": message}, status=status)


def _no_picture(view):
    # 404 while the board has sent nothing to show; 502 when what it sent cannot be shown.
    return _json_error(502, view.error) if view.error else _json_error(404, "no frame yet")


def install(app, workers, board, recordings=None, rtsp_urls=None):
    """Adds the routes above to `app` over `workers`; board(request) is the app's BoardWorker of a request
    (404 for none). recordings: the recordings folder; rtsp_urls: {board index: [addresses]}, read at each
    request (the RTSP server may start after the page)."""
    rtsp_urls = {} if rtsp_urls is None else rtsp_urls
    app[_RECORDINGS] = Recordings(recordings)
    app[_VIEWS] = []  # one View per board while the server runs
    streams = set()  # the tasks of the open view.mjpg responses (on the event loop only)

    def view(request):
        worker = board(request)
        views = request.app[_VIEWS]
        if not views:
            raise web.HTTPServiceUnavailable(text='{"error": "the server is closing"}', content_type="application/json")
        return worker, views[workers.index(worker)]

    async def frame_jpeg(request):
        _, shown = view(request)
        picture = await shown.current()
        if picture is None:
            return _no_picture(shown)
        return web.Response(body=picture.jpeg, content_type="image/jpeg", headers={
            "Cache-Control": "no-store", "X-Frame-Number": str(picture.number),
            "X-Frame-Time": "%.6f" % picture.time})

    async def view_stream(request):
        _, shown = view(request)
        response = web.StreamResponse(headers={
            "Content-Type": "multipart/x-mixed-replace; boundary=" + BOUNDARY, "Cache-Control": "no-store"})
        await response.prepare(request)
        # Kept until the whole request is done (its response finished after this returns).
        task = asyncio.current_task()
        streams.add(task)
        task.add_done_callback(streams.discard)
        try:
            number = None
            while request.app[_VIEWS] and request.transport is not None and not request.transport.is_closing():
                picture = await shown.next(number, _STREAM_WAIT)
                if picture is not None:
                    # Waits until the socket took it: a slow viewer is given the newest picture next, not a queue.
                    await response.write(picture.part)
                    number = picture.number
        except ConnectionError:  # the viewer went away
            pass
        return response

    async def histogram(request):
        _, shown = view(request)
        picture = await shown.current()
        if picture is None:
            return _no_picture(shown)
        counts = await asyncio.get_running_loop().run_in_executor(None, shown.histogram, picture)
        return web.json_response(counts)

    async def state(request):
        worker, shown = view(request)
        index = workers.index(worker)
        frame = worker.latest()
        return web.json_response({
            "frame": None if frame is None else {"number": frame.number, "time": frame.time_realtime,
                                                 "settings": _settings_of(frame)},
            "streaming": worker.streaming, "trigger": worker.trigger, "failure": worker.failure,
            "view_error": shown.error, "rtsp": list(rtsp_urls.get(index, ())),
            "recording": request.app[_RECORDINGS].running(index)})

    async def record(request):
        worker = board(request)
        try:
            body = await request.json()
        except (ValueError, UnicodeDecodeError):
            return _json_error(400, "the body is not JSON")
        wanted = body.get("recording") if isinstance(body, dict) else None
        if not isinstance(wanted, bool):
            return _json_error(400, "recording must be true or false, not %r" % (wanted,))
        store, index = request.app[_RECORDINGS], workers.index(worker)
        try:
            if wanted:
                return web.json_response({"recording": await store.start(index, worker)})
            return web.json_response({"recording": None, "summary": await store.stop(index, worker)})
        except (OSError, RecordingError) as error:  # the server's disk, not the request
            return _json_error(503, "recording: %s" % error)

    async def recordings(request):
        return web.json_response({"folder": request.app[_RECORDINGS].folder,
                                  "recordings": request.app[_RECORDINGS].finished()})

    async def download(request):
        name = request.match_info["name"]
        path = request.app[_RECORDINGS].path(name)
        opened = _open_regular(path) if path else None
        if opened is None:
            return _json_error(404, "no finished recording file named %r" % name)
        return web.Response(body=opened, content_type="application/octet-stream", headers={
            "Content-Disposition": 'attachment; filename="%s"' % name, "Cache-Control": "no-store"})

    async def start_views(app):
        loop = asyncio.get_running_loop()
        app[_VIEWS].extend(View(worker, loop) for worker in workers)

    async def stop_views(app):
        views = list(app[_VIEWS])
        app[_VIEWS].clear()
        for shown in views:
            shown.close()
        # The streams see the views gone and end (a viewer that went away has no connection left to wait for).
        if streams:
            await asyncio.wait(list(streams), timeout=_STREAM_WAIT)
        await app[_RECORDINGS].stop_all(workers)

    app.on_startup.append(start_views)
    app.on_shutdown.append(stop_views)
    path = "/api/boards/{board}"
    app.add_routes([
        web.get(path + "/frame.jpg", frame_jpeg),
        web.get(path + "/view.mjpg", view_stream),
        web.get(path + "/histogram", histogram),
        web.get(path + "/view", state),
        web.post(path + "/record", record),
        web.get("/api/recordings", recordings),
        web.get("/api/recordings/{name}", download),
    ])


def _open_regular(path):
    """The file at `path` opened for reading where it is a regular file reached without a symlink, else None."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return None
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        return None
    return os.fdopen(fd, "rb")
