"""`pellix serve`: the web page (and with --rtsp the RTSP streams) of the boards of this machine."""
import argparse
import signal
import threading

from .boards import list_boards
from .errors import NotFound
from ._native import sdk

HELP = "serve a web page (and RTSP streams) of the boards: live view, controls, registers, trigger, capture"


def add_arguments(parser):
    from .serve.defaults import DEFAULT_HOST, DEFAULT_PORT, DEFAULT_RTSP_FPS, DEFAULT_RTSP_PORT
    parser.add_argument("--port", type=int, default=DEFAULT_PORT, help="the page's port (default %d)" % DEFAULT_PORT)
    parser.add_argument("--bind", metavar="ADDR", default=DEFAULT_HOST,
                        help="the address to serve on (default %s); any other needs the token" % DEFAULT_HOST)
    parser.add_argument("--token", help="the token other addresses need (default: a new one, printed)")
    parser.add_argument("--serial", help="serve only the board with this serial (default: every board)")
    parser.add_argument("--controls", metavar="FILE", help="controls to register on every board (a TOML file)")
    parser.add_argument("--rtsp", metavar="PORT", type=int, nargs="?", const=DEFAULT_RTSP_PORT,
                        help="also serve each board as rtsp://HOST:PORT/SERIAL and /INDEX (default port %d)"
                             % DEFAULT_RTSP_PORT)
    parser.add_argument("--recordings", metavar="DIR",
                        help="the folder of the recordings started from the page (default ./pellix-recordings)")
    parser.add_argument("--rtsp-fps", metavar="N", type=_rate, default=DEFAULT_RTSP_FPS,
                        help="at most N frames a second on each RTSP stream, paced evenly (default %g)"
                             % DEFAULT_RTSP_FPS)


def run(args, config, print_line):
    """Serves until interrupted (Ctrl-C or SIGTERM); returns the exit status."""
    from .serve import Server
    from .serve.control_file import load_controls
    controls = load_controls(args.controls) if args.controls else []
    boards = [board for board in list_boards() if args.serial in (None, board.serial)]
    if not boards:
        raise NotFound(sdk.USB_CAMERA_USB_CREATE_ERROR,
                       "no board with serial %r" % args.serial if args.serial else "no camera board found")
    done = threading.Event()
    previous = signal.signal(signal.SIGTERM, lambda *_: done.set())
    try:
        with Server.open(config, boards, controls, host=args.bind, port=args.port, token=args.token,
                         recordings=args.recordings) as server:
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
