"""The web application: the page, and a JSON interface under /api/boards/INDEX/ that the page uses.

GET   /api/boards                       the boards: index, serial, configuration, state
GET   .../stats                         statistics samples (one a second) and the state
GET   .../controls                      the registered controls: name, range, value
POST  .../controls/NAME {"value": n}    sets a control
GET   .../registers?chip=&width=&address=   reads a register
POST  .../registers {"chip", "width", "address", "value"}   writes one
POST  .../trigger {"enabled": bool}     trigger mode on or off
POST  .../capture {}                    takes a frame (a triggered one in trigger mode) for the downloads
GET   .../capture.png, .../capture.raw  the captured frame as a picture or its bytes
POST  .../start {}, .../stop {}         starts or stops the stream
The live view (frame.jpg, view.mjpg, histogram), the board's state and the recordings: pellix.serve.viewer.

Bad input is answered with 400 (404 for what does not exist) and a JSON {"error": text}; nothing reaches the
board before it has been checked. A board call that has not returned within the call time-out is answered
with 504, and while one has been running longer than that the board's calls are answered with 503 at once;
the other boards and the page go on meanwhile.
"""
import asyncio
import dataclasses
import json
import logging
import os

from aiohttp import web

from ..errors import ControlError, PellixError
from ..registers import CHIP_BITS
from . import pictures, viewer
from .defaults import DEFAULT_CALL_TIMEOUT, DEFAULT_READ_TIMEOUT
from .security import MAX_BODY, guard

STATIC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")
WIDTHS = {"8_8": (8, 8), "8_16": (8, 16), "16_8": (16, 8), "16_16": (16, 16), "16_32": (16, 32)}
_BOARDS = "pellix.boards"
_CALL_TIMEOUT = "pellix.call_timeout"
_log = logging.getLogger("pellix.serve")


class BadRequest(Exception):
    """Input the server refuses (400)."""


def _error(status, message):
    return web.json_response({"error": message}, status=status)


def integer(value, name, low, high):
    """`value` (a JSON number or a text such as "0x3012") as an int in [low, high], else BadRequest."""
    if isinstance(value, str):
        try:
            value = int(value, 0)
        except ValueError:
            raise BadRequest("%s is not a number: %r" % (name, value)) from None
    if isinstance(value, bool) or not isinstance(value, int):
        raise BadRequest("%s must be an integer, not %r" % (name, value))
    if not low <= value <= high:
        raise BadRequest("%s must be %d to %d, not %d" % (name, low, high, value))
    return value


def register_target(fields):
    """(chip, width, address) from the request's fields, each checked."""
    width = fields.get("width")
    if not isinstance(width, str) or width not in WIDTHS:
        raise BadRequest("width must be one of %s, not %r" % (", ".join(WIDTHS), width))
    address_bits, _ = WIDTHS[width]
    return (integer(fields.get("chip"), "chip", 0, (1 << CHIP_BITS) - 1), width,
            integer(fields.get("address"), "address", 0, (1 << address_bits) - 1))


async def _body(request):
    # The guard has read the body already, within its time and size limits. JSON is UTF-8 whatever the
    # request's charset says.
    data = await request.read()
    try:
        body = json.loads(data.decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        raise BadRequest("the body is not JSON") from None
    except RecursionError:
        raise BadRequest("the body's JSON is nested too deeply") from None
    if not isinstance(body, dict):
        raise BadRequest("the body is a JSON object")
    return body


def _board(request):
    boards = request.app[_BOARDS]
    text = request.match_info["board"]
    try:
        # Plain digits only: int() would also take "-1" (counted from the end), " 1" and other scripts' digits.
        if not (text.isascii() and text.isdigit()):
            raise ValueError(text)
        return boards[int(text)]
    except (ValueError, IndexError):
        raise web.HTTPNotFound(text=json.dumps({"error": "no board %s" % request.match_info["board"]}),
                               content_type="application/json") from None


async def _on_board(request, job):
    """Runs job(camera) on the board's thread and answers with its result as JSON (or its error); 503 while
    the board is stuck in an earlier call, 504 when this one does not return within the call time-out."""
    worker = _board(request)
    timeout = request.app[_CALL_TIMEOUT]
    busy = worker.busy_seconds()
    if busy is not None and (busy > timeout or worker.overran()):
        return _error(503, "board %s is busy: a call has been running for %.0f s"
                      % (request.match_info["board"], busy))
    future = worker.call(job)
    try:
        # On time-out the job is cancelled if its turn has not come yet; one already running runs on.
        result = await asyncio.wait_for(asyncio.wrap_future(future), timeout)
    except asyncio.TimeoutError:
        if not future.cancelled():
            # Its turn may have come after this request was made: its own running time can still be below
            # the time-out, yet the board is stuck in it.
            worker.note_overrun(future)
        fate = ("it was not run" if future.cancelled() else
                "it runs on and may yet take effect; the board's requests get 503 meanwhile")
        return _error(504, "board %s did not answer within %g s (%s)" % (request.match_info["board"], timeout, fate))
    return web.json_response({} if result is None else result)


@web.middleware
async def errors(request, handler):
    try:
        return await handler(request)
    except BadRequest as error:
        return _error(400, str(error))
    except ControlError as error:
        return _error(400, str(error))
    except ValueError as error:
        return _error(409, str(error))
    except PellixError as error:
        # The board refused or failed (an absent chip, a board gone): the request was sound.
        return _error(502, str(error))
    except web.HTTPException as error:
        if error.status < 400 or error.content_type == "application/json":
            raise
        return _error(error.status, error.text or error.reason)
    except ConnectionError:  # the client went away: nobody to answer
        raise
    except Exception:  # a fault of the server's own: logged with its traceback, answered without it
        _log.exception("%s %s failed", request.method, request.path)
        return _error(500, "the server failed on this request (its log says why)")


def describe(index, worker):
    camera = worker.camera
    return {"index": index, "serial": camera.board.serial, "config": {
        key: (value.name if hasattr(value, "name") else value)
        for key, value in dataclasses.asdict(camera.config).items()},
        "streaming": worker.streaming, "trigger": worker.trigger, "failure": worker.failure,
        "busy_seconds": worker.busy_seconds()}


async def boards(request):
    return web.json_response([describe(i, w) for i, w in enumerate(request.app[_BOARDS])])


async def stats(request):
    worker = _board(request)
    return web.json_response({"samples": [dataclasses.asdict(s) for s in worker.history()],
                              "streaming": worker.streaming, "trigger": worker.trigger,
                              "failure": worker.failure})


async def controls(request):
    worker = _board(request)
    return web.json_response([{"name": c.name, "min": c.min, "max": c.max, "step": c.step,
                               "value": worker.control_values.get(c.name, c.default)}
                              for c in worker.camera.controls.values()])


async def set_control(request):
    worker = _board(request)
    name = request.match_info["name"]
    control = worker.camera.controls.get(name)
    if control is None:
        return _error(404, "no control named %r" % name)
    value = integer((await _body(request)).get("value"), "value", control.min, control.max)
    return await _on_board(request, lambda camera: worker.set_control(camera, name, value))


async def read_register(request):
    chip, width, address = register_target(request.query)
    return await _on_board(request, lambda camera: {"value": camera.reg(chip, width)[address]})


async def write_register(request):
    body = await _body(request)
    chip, width, address = register_target(body)
    value = integer(body.get("value"), "value", 0, (1 << WIDTHS[width][1]) - 1)

    def write(camera):
        camera.reg(chip, width)[address] = value
    return await _on_board(request, write)


async def trigger(request):
    enabled = (await _body(request)).get("enabled")
    if not isinstance(enabled, bool):
        raise BadRequest("enabled must be true or false, not %r" % (enabled,))
    worker = _board(request)
    return await _on_board(request, lambda camera: worker.set_trigger_mode(camera, enabled))


async def capture(request):
    await _body(request)
    worker = _board(request)
    return await _on_board(request, lambda camera: {"frame": worker.capture(camera)})


async def _download(request, extension, content_type, make):
    frame = _board(request).captured()
    if frame is None:
        return _error(404, "no frame captured yet (POST capture first)")
    data = await asyncio.get_running_loop().run_in_executor(None, make, frame)
    name = "frame-%06d%s" % (frame.number, extension)
    return web.Response(body=data, content_type=content_type,
                        headers={"Content-Disposition": 'attachment; filename="%s"' % name})


async def capture_png(request):
    return await _download(request, ".png", "image/png", pictures.png)


async def capture_raw(request):
    return await _download(request, ".raw", "application/octet-stream", lambda frame: frame.tobytes())


async def start(request):
    await _body(request)
    worker = _board(request)
    return await _on_board(request, worker.start)


async def stop(request):
    await _body(request)
    worker = _board(request)
    return await _on_board(request, worker.stop)


async def index(request):
    return web.FileResponse(os.path.join(STATIC, "index.html"), headers={"Cache-Control": "no-store"})


def make_app(workers, token, port, call_timeout=DEFAULT_CALL_TIMEOUT, body_timeout=DEFAULT_READ_TIMEOUT,
             **viewer_options):
    """The application over the BoardWorkers `workers` (their list index is the board's index on the page);
    `call_timeout` bounds the wait for a board call, `body_timeout` the reading of a request's body;
    `viewer_options` go to pellix.serve.viewer.install."""
    app = web.Application(middlewares=[errors, guard(token, port, body_timeout, MAX_BODY)],
                          client_max_size=MAX_BODY)
    app[_BOARDS] = list(workers)
    app[_CALL_TIMEOUT] = call_timeout
    board = "/api/boards/{board}"
    app.add_routes([
        web.get("/", index),
        web.static("/static", STATIC),
        web.get("/api/boards", boards),
        web.get(board + "/stats", stats),
        web.get(board + "/controls", controls),
        web.post(board + "/controls/{name}", set_control),
        web.get(board + "/registers", read_register),
        web.post(board + "/registers", write_register),
        web.post(board + "/trigger", trigger),
        web.post(board + "/capture", capture),
        web.get(board + "/capture.png", capture_png),
        web.get(board + "/capture.raw", capture_raw),
        web.post(board + "/start", start),
        web.post(board + "/stop", stop),
    ])
    viewer.install(app, app[_BOARDS], _board, **viewer_options)
    return app
