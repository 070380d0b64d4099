"""`pellix serve`: the web page (and with --rtsp the RTSP streams) of the boards of this machine."""
import argparse
import dataclasses
import os
import signal
import threading

from .boards import list_boards
from .controls import DEFAULT_BUDGET
from .errors import NotFound
from ._native import sdk

HELP = "serve a web page (and RTSP streams) of the boards: live view, controls, registers, trigger, capture"


def token(text):
    """A token for --token: anything but an empty or blank one, which would be no protection, for argparse."""
    if not text.strip():
        raise argparse.ArgumentTypeError("must not be empty or blank (leave --token out for a new one)")
    return text


def budget(text):
    """Seconds for --control-budget: 0 (no budget) or what the camera takes, for argparse."""
    from .controls import budget_milliseconds
    try:
        budget_milliseconds(float(text))
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None
    return float(text)


class _ConfigFiles(argparse.Action):
    """--config FILE for every board, or SERIAL=FILE for the board with that serial; the latter once per board.
    A FILE that exists is always a file, even with a "=" in its name."""

    def __call__(self, parser, namespace, value, option_string=None):
        serial, equals, path = value.partition("=")
        if equals and not os.path.exists(value):
            if not serial or not path:
                parser.error("argument --config: SERIAL=FILE needs both, not %r" % value)
            if serial in namespace.board_configs:
                parser.error("argument --config: board %s is given twice" % serial)
            namespace.board_configs = dict(namespace.board_configs, **{serial: path})
        elif namespace.config is not None:
            parser.error("argument --config: one FILE for every board (%s or %s), or SERIAL=FILE for each"
                         % (namespace.config, value))
        else:
            namespace.config = value


def add_arguments(parser, configuration_group):
    from .serve.defaults import (DEFAULT_CALL_TIMEOUT, DEFAULT_HOST, DEFAULT_PORT, DEFAULT_READ_TIMEOUT,
                                 DEFAULT_RTSP_FPS, DEFAULT_RTSP_PORT)
    from .cli_checks import seconds
    configuration_group.add_argument(
        "--config", metavar="[SERIAL=]FILE", action=_ConfigFiles, default=None,
        help="a configuration file (TOML, see CameraConfig.save) or a recording for every board, or with "
             "SERIAL= for that board alone (once per board, beside one for the others); options given here "
             "change their fields")
    parser.set_defaults(board_configs={})
    parser.add_argument("--port", type=int, default=DEFAULT_PORT, help="the page's port (default %d)" % DEFAULT_PORT)
    parser.add_argument("--bind", metavar="ADDR", default=DEFAULT_HOST,
                        help="the address to serve on (default %s); any other needs the token" % DEFAULT_HOST)
    parser.add_argument("--token", type=token,
                        help="the token other addresses need (default: a new one, printed); never empty")
    parser.add_argument("--serial", help="serve only the board with this serial (default: every board)")
    parser.add_argument("--controls", metavar="FILE", help="controls to register on every board (a TOML file)")
    parser.add_argument("--rtsp", metavar="PORT", type=int, nargs="?", const=DEFAULT_RTSP_PORT,
                        help="also serve each board as rtsp://HOST:PORT/SERIAL and /INDEX (default port %d)"
                             % DEFAULT_RTSP_PORT)
    parser.add_argument("--read-timeout", metavar="SECONDS", type=seconds, default=DEFAULT_READ_TIMEOUT,
                        help="seconds a client has to send a request's header, and again its body, before its "
                             "connection is closed (default %g)" % DEFAULT_READ_TIMEOUT)
    parser.add_argument("--call-timeout", metavar="SECONDS", type=seconds, default=DEFAULT_CALL_TIMEOUT,
                        help="seconds a request waits for its board (a control script, a register) before it is "
                             "answered 504; while a call runs longer, the board's requests get 503 (default %g)"
                             % DEFAULT_CALL_TIMEOUT)
    parser.add_argument("--control-budget", metavar="SECONDS", type=budget, default=DEFAULT_BUDGET,
                        help="seconds each call into a control script may take before it is stopped and fails "
                             "(default %g; 0: none, for trusted scripts that wait long on the board)"
                             % DEFAULT_BUDGET)
    parser.add_argument("--recordings", metavar="DIR",
                        help="the folder of the recordings started from the page (default ./pellix-recordings)")
    parser.add_argument("--rtsp-fps", metavar="N", type=_rate, default=DEFAULT_RTSP_FPS,
                        help="at most N frames a second on each RTSP stream, paced evenly (default %g)"
                             % DEFAULT_RTSP_FPS)


def board_settings(args, configuration):
    """settings(board): the Settings each board is opened with, from its own --config SERIAL=FILE, else the
    --config FILE for every board, else the options; configuration(args) is the command's configuration."""
    from . import cli_settings, config_file

    def settings(path):
        config = configuration(argparse.Namespace(**dict(vars(args), config=path)))
        return dataclasses.replace(cli_settings.settings(path), config=config) if path else \
            config_file.Settings(config)
    shared = settings(args.config)
    own = {serial: settings(path) for serial, path in args.board_configs.items()}
    return lambda board: own.get(board.serial, shared)


def run(args, configuration, print_line):
    """Serves until interrupted (Ctrl-C or SIGTERM); returns the exit status."""
    from .serve import Server
    from .control_file import load_controls
    controls = load_controls(args.controls) if args.controls else []
    settings = board_settings(args, configuration)
    attached = list_boards()
    boards = [board for board in attached if args.serial in (None, board.serial)]
    if not boards:
        raise NotFound(sdk.USB_CAMERA_USB_CREATE_ERROR,
                       "no board with serial %r" % args.serial if args.serial else "no camera board found")
    unknown = sorted(set(args.board_configs) - {board.serial for board in boards})
    if unknown:
        raise NotFound(sdk.USB_CAMERA_USB_CREATE_ERROR, "--config names boards not served: %s (served: %s)"
                       % (", ".join(unknown), ", ".join(board.serial for board in boards)))
    done = threading.Event()
    previous = signal.signal(signal.SIGTERM, lambda *_: done.set())
    try:
        with Server.open(boards, settings, controls, host=args.bind, port=args.port, token=args.token,
                         read_timeout=args.read_timeout, call_timeout=args.call_timeout,
                         control_budget=args.control_budget, recordings=args.recordings) as server:
            rtsp = _start_rtsp(server, args.rtsp, args.rtsp_fps) if args.rtsp is not None else None
            if rtsp:
                server.rtsp_urls.update(rtsp.board_urls())
            try:
                print_line("serving %d board(s) at %s" % (len(boards), server.url))
                for line in rtsp.describe() if rtsp else ():
                    print_line(line)
                while not done.wait(0.5):
                    pass
            finally:
                if rtsp:
                    rtsp.close()
    except KeyboardInterrupt:
        pass
    finally:
        signal.signal(signal.SIGTERM, previous)
    return 0


def _rate(text):
    try:
        rate = float(text)
    except ValueError:
        rate = None
    if rate is None or not 0 < rate <= 1000:
        raise argparse.ArgumentTypeError("a rate is a number of frames a second above 0 and at most 1000, not %r"
                                         % text)
    return rate


def _start_rtsp(server, port, fps):
    from .serve.rtsp import RtspServer
    return RtspServer(server.workers, host=server.host, port=port, token=server.token, fps=fps).start()
