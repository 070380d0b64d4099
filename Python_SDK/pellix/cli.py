"""The pellix command: lists camera boards, shows what they are, streams, captures, reads and writes their
registers and user data, triggers, and checks the machine for what makes USB cameras fail on Linux.

Every subcommand takes --help and --virtual [BOARD] (run against a virtual board, no hardware needed; put
it last, or write --virtual=BOARD). Exit status: 0 done, 1 the board or the machine failed (one line on
stderr says what), 2 a bad command line.
"""
import argparse
import os
import struct
import sys
import time

from pellix import cli_doctor, cli_images, cli_usb, cli_virtual
from pellix._native import sdk
from pellix.boards import list_boards
from pellix.camera import Camera
from pellix.config import CameraConfig, Format, I2cMode
from pellix.errors import ConfigError, PellixError, Timeout

VIRTUAL_DEFAULT = "usb2"
REGISTER_WIDTHS = ("8_8", "8_16", "16_8", "16_16", "16_32")
FORMATS = {member.name.lower(): member for member in Format}
USER_DATA_BYTES = 1024
USER_DATA_LINE = 32
# What the layer has no call for is asked of the board directly: the firmware version and the board clock.
FIRMWARE_REQUEST = 0x80
CLOCK_REQUEST = 0xB0
CPLD = 0x46


class UsageError(Exception):
    """A bad command line: exit status 2."""


class Parser(argparse.ArgumentParser):
    """argparse with errors as one line (the usage is in --help) and exit status 2."""

    def error(self, message):
        raise UsageError("%s: %s" % (self.prog, message))


def number(text):
    """An integer in decimal or with a 0x, 0o or 0b prefix."""
    try:
        return int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: %r" % text) from None


def add_virtual_option(parser, dest="virtual"):
    parser.add_argument("--virtual", nargs="?", const=VIRTUAL_DEFAULT, metavar="BOARD", dest=dest,
                        help="run against a virtual board (default %s; e.g. usb3,width=1280,height=720; "
                             "usbfs-mb=N and node-mode=OCTAL set the emulated machine)" % VIRTUAL_DEFAULT)


def add_camera_options(parser):
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--index", type=int, default=0, help="board index as `pellix list` shows (default 0)")
    which.add_argument("--serial", help="the board with this serial")
    defaults = CameraConfig()
    group = parser.add_argument_group("configuration (must match what the board sends)")
    group.add_argument("--width", type=int, default=defaults.width)
    group.add_argument("--height", type=int, default=defaults.height)
    group.add_argument("--pixel-bytes", type=int, default=defaults.pixel_bytes, choices=(1, 2))
    group.add_argument("--pixel-bits", type=int, default=0, help="default 8 per pixel byte")
    group.add_argument("--format", default="raw", choices=sorted(FORMATS))
    group.add_argument("--i2c-address", type=number, default=defaults.i2c_addr,
                       help="image sensor (default 0x%02X)" % defaults.i2c_addr)
    group.add_argument("--i2c-mode", default="16_16", choices=REGISTER_WIDTHS[:4],
                       help="sensor register and value widths (default 16_16)")
    group.add_argument("--level", type=int, default=defaults.transfer_level,
                       help="transfer level 0..128 (default %d)" % defaults.transfer_level)


def build_parser():
    parser = Parser(prog="pellix", description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", action="store_true", help="show where the command's package and module are")
    add_virtual_option(parser, dest="virtual_all")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)

    def command(name, text, camera=True):
        sub = commands.add_parser(name, help=text, description=text)
        add_virtual_option(sub)
        if camera:
            add_camera_options(sub)
        return sub

    command("list", "list the attached boards: index, serial, USB type, ids, link speed", camera=False)
    command("info", "show a board's firmware, CPLD version and date, USB type, configuration, clock")
    sub = command("stream", "stream and show frames/s, MB/s, lost, dropped and length-error counts")
    sub.add_argument("--seconds", type=float, default=3.0, help="how long (default 3)")
    sub.add_argument("--preview", metavar="FILE", help="save the last frame as FILE (.png, .jpg or .raw)")
    sub = command("capture", "save N frames into DIR (PNG, .jpg for JPEG, raw bytes otherwise)")
    sub.add_argument("-n", "--count", type=int, default=1, help="frames to save (default 1)")
    sub.add_argument("-o", "--output", metavar="DIR", default=".", help="folder (default .)")
    sub = command("reg", "read or write a register of a chip on the board's I2C bus")
    sub.add_argument("action", choices=("read", "write"))
    sub.add_argument("chip", type=number, help="I2C address of the chip (the CPLD is 0x46)")
    sub.add_argument("reg_width", metavar="WIDTH", choices=REGISTER_WIDTHS,
                     help="register address and value widths in bits: " + ", ".join(REGISTER_WIDTHS))
    sub.add_argument("reg_address", metavar="ADDRESS", type=number)
    sub.add_argument("value", type=number, nargs="?")
    sub = command("userdata", "read or write the board's 1024-byte user-data area")
    sub.add_argument("action", choices=("read", "write"))
    sub.add_argument("address", type=number, nargs="?", default=0)
    sub.add_argument("data", nargs="?", help="read: the byte count (default to the end); write: hex bytes")
    sub = command("trigger", "take one frame in trigger mode with a soft trigger and save it")
    sub.add_argument("-o", "--output", metavar="STEM", default="trigger", help="file name without extension")
    sub.add_argument("--timeout", type=float, default=1.0, help="seconds (default 1)")
    sub = command("doctor", "check what makes USB cameras fail on Linux and say how to fix it", camera=False)
    sub.add_argument("--level", type=int, default=CameraConfig().transfer_level,
                     help="the transfer level the streams use (default %d)" % CameraConfig().transfer_level)
    return parser


def print_line(text):
    print(text, flush=True)


def cmd_list(args):
    boards = list_boards()
    if not boards:
        print_line("no camera board found")
        return 1
    usb = cli_usb.boards()
    print_line("index  serial            USB  vid:pid    link")
    for board in boards:
        kind = "3" if board.pid in cli_usb.USB3_PRODUCTS else "2"
        line = "%5d  %-16s  %-3s  %04x:%04x" % (board.index, board.serial, kind, board.vid, board.pid)
        if board.index < len(usb):
            bus = usb[board.index]
            line += "  %g Mb/s (USB %s, bus %03d device %03d)" % (bus.speed_mbps, bus.usb_version, bus.bus,
                                                                bus.address)
        print_line(line)
    return 0


def configuration(args):
    """The configuration from the command line's options; a value the layer refuses is a usage error."""
    try:
        return CameraConfig(width=args.width, height=args.height, format=FORMATS[args.format],
                            pixel_bytes=args.pixel_bytes, pixel_bits=args.pixel_bits or 8 * args.pixel_bytes,
                            i2c_addr=args.i2c_address, i2c_mode=I2cMode.of(args.i2c_mode),
                            transfer_level=args.level)
    except ConfigError as error:
        raise UsageError("pellix %s: %s" % (args.command, error)) from None


def open_camera(args):
    return Camera(configuration(args), index=None if args.serial else args.index, serial=args.serial)


def vendor_in(cam, request, length):
    status, data = sdk.Py_Pellix_getboardConfig(cam.handle, request, 0, 0, length)
    if status != sdk.USB_CAMERA_NO_ERROR:
        raise PellixError(status, "request 0x%02X" % request)
    return bytes(data)


def cmd_info(args):
    with open_camera(args) as cam:
        major, minor = vendor_in(cam, FIRMWARE_REQUEST, 2)[:2]
        print_line("firmware       %d.%02d" % (major, minor))
        try:
            cpld = cam.reg(CPLD, "8_8")
            version, year, month, day = (cpld[register] for register in (0, 5, 6, 7))
        except PellixError:
            version = year = month = day = 0
        if not any((version, year, month, day)):
            print_line("CPLD           none (reads as zeros at 0x%02X)" % CPLD)
        else:
            print_line("CPLD           version %d, %04d-%02d-%02d" % (version, 2000 + year, month, day))
        cfg = cam.config
        print_line("USB type       %d (vendor 0x%04X)" % (cfg.usb_type, cfg.vid))
        print_line("configuration  %dx%d, %d byte(s)/%d bits per pixel, %s, sensor 0x%02X, transfer level %d"
                   % (cfg.width, cfg.height, cfg.pixel_bytes, cfg.pixel_bits, cfg.format.name.lower(),
                      cfg.i2c_addr, cfg.transfer_level))
        clock = struct.unpack("<q", vendor_in(cam, CLOCK_REQUEST, 24)[:8])[0]
        print_line("clock          %.3f s (board clock, 100 ns units: %d)" % (clock / 1e7, clock))
    return 0


class StreamLine:
    """The live line of `pellix stream`: rewritten in place on a terminal, a plain line a second when piped.
    Rates are over the last interval; the counts are the camera's statistics since it opened."""

    def __init__(self, out):
        self.out = out
        self.tty = out.isatty()
        self.interval = 0.25 if self.tty else 1.0
        self.start = self.shown_at = time.monotonic()
        self.shown = None

    def text(self, stats, since, seconds):
        frames = stats.delivered - (since.delivered if since else 0)
        size = stats.bytes - (since.bytes if since else 0)
        return ("%6.1f s  %d frames  %.1f frames/s  %.1f MB/s  lost %d  dropped %d  length errors %d"
                % (time.monotonic() - self.start, stats.delivered, frames / seconds if seconds else 0.0,
                   size / seconds / 1e6 if seconds else 0.0, stats.lost, stats.fifo_full, stats.length_errors))

    def update(self, cam):
        now = time.monotonic()
        if now - self.shown_at < self.interval:
            return
        stats = cam.statistics()
        line = self.text(stats, self.shown, now - self.shown_at)
        self.out.write(("\r\033[K" + line) if self.tty else line + "\n")
        self.out.flush()
        self.shown, self.shown_at = stats, now

    def finish(self, stats):
        line = ("total %6.1f s  %d frames  %.1f frames/s  %.1f MB/s  lost %d  dropped %d  length errors %d"
                % (stats.seconds, stats.delivered, stats.fps, stats.mb_per_s, stats.lost, stats.fifo_full,
                   stats.length_errors))
        self.out.write(("\r\033[K" if self.tty else "") + line + "\n")
        self.out.flush()


def cmd_stream(args):
    last = None
    with open_camera(args) as cam:
        end = time.monotonic() + args.seconds
        line = StreamLine(sys.stdout)
        while time.monotonic() < end:
            try:
                with cam.frame(timeout=min(1.0, max(end - time.monotonic(), 0.01))) as frame:
                    if args.preview:
                        last = frame.copy()
                    else:
                        last = True
            except Timeout:
                pass
            line.update(cam)
        cam.stop()
        line.finish(cam.statistics())
    if last is None:
        raise PellixError(None, "no frame arrived in %g s" % args.seconds)
    if args.preview:
        stem, _ = os.path.splitext(args.preview)
        print_line("last frame saved as %s" % cli_images.save(last, stem))
    return 0


def progress(total):
    """tqdm: one small module in Debian, writes to stderr, and switches itself off when that is no terminal."""
    from tqdm import tqdm
    return tqdm(total=total, unit="frame", file=sys.stderr, disable=None, leave=False)


def cmd_capture(args):
    if args.count < 1:
        raise UsageError("pellix capture: -n must be at least 1")
    os.makedirs(args.output, exist_ok=True)
    saved = []
    with open_camera(args) as cam, progress(args.count) as bar:
        for frame in cam.frames(count=args.count):
            saved.append(cli_images.save(frame, os.path.join(args.output, "frame-%04d" % len(saved))))
            bar.update(1)
    print_line("%d frames saved in %s (%s ... %s)" % (len(saved), args.output, os.path.basename(saved[0]),
                                                      os.path.basename(saved[-1])))
    return 0


def cmd_reg(args):
    if (args.value is None) == (args.action == "write"):
        raise UsageError("pellix reg: " + ("write needs a VALUE" if args.action == "write" else "read takes no VALUE"))
    value_bits = int(args.reg_width.split("_")[1])
    if args.value is not None and not 0 <= args.value < 1 << value_bits:
        raise UsageError("pellix reg: VALUE 0x%X does not fit %d bits" % (args.value, value_bits))
    with open_camera(args) as cam:
        registers = cam.reg(args.chip, args.reg_width)
        if args.action == "read":
            print_line("0x%0*X" % (value_bits // 4, registers[args.reg_address]))
        else:
            registers[args.reg_address] = args.value
    return 0


def user_data_span(args):
    """(bytes to write or None, length), checked against the area."""
    if args.action == "write":
        if args.data is None:
            raise UsageError("pellix userdata: write needs hex DATA")
        try:
            data = bytes.fromhex(args.data)
        except ValueError:
            raise UsageError("pellix userdata: DATA is not hex bytes: %r" % args.data) from None
        length = len(data)
    else:
        data = None
        try:
            length = USER_DATA_BYTES - args.address if args.data is None else int(args.data, 0)
        except ValueError:
            raise UsageError("pellix userdata: the byte count is not a number: %r" % args.data) from None
    if length < 1 or args.address < 0 or args.address + length > USER_DATA_BYTES:
        raise UsageError("pellix userdata: %d byte(s) at 0x%X leave the %d-byte area"
                         % (length, args.address, USER_DATA_BYTES))
    return data, length


def cmd_userdata(args):
    data, length = user_data_span(args)
    with open_camera(args) as cam:
        if data is not None:
            cam.user_data.write(args.address, data)
            print_line("%d byte(s) written at 0x%X" % (length, args.address))
            return 0
        content = cam.user_data.read(args.address, length)
    for offset in range(0, length, USER_DATA_LINE):
        print_line("0x%03X: %s" % (args.address + offset, content[offset:offset + USER_DATA_LINE].hex(" ")))
    return 0


def cmd_trigger(args):
    if args.timeout <= 0:
        raise UsageError("pellix trigger: --timeout must be more than 0 seconds")
    with open_camera(args) as cam:
        cam.trigger_mode(True)
        name = cli_images.save(cam.single_frame(timeout=args.timeout), args.output)
    print_line("triggered frame saved as %s" % name)
    return 0


def cmd_doctor(args):
    return cli_doctor.run(print_line, args.level)


def cmd_version(args):
    here = os.path.dirname(os.path.abspath(__file__))
    print_line("pellix: package %s, module %s" % (here, sdk.__file__))
    return 0


COMMANDS = {"list": cmd_list, "info": cmd_info, "stream": cmd_stream, "capture": cmd_capture, "reg": cmd_reg,
            "userdata": cmd_userdata, "trigger": cmd_trigger, "doctor": cmd_doctor}


def main(argv=None):
    """Runs the command line `argv` (default sys.argv[1:]); returns the exit status."""
    argv = sys.argv[1:] if argv is None else argv
    command = "pellix"
    try:
        args = build_parser().parse_args(argv)
        if args.version:
            return cmd_version(args)
        if args.command is None:
            raise UsageError("pellix: a COMMAND is needed (pellix --help lists them)")
        command = "pellix " + args.command
        board = args.virtual or args.virtual_all
        if board and not cli_virtual.on_virtual_board():
            return cli_virtual.run_on_virtual_board(board, argv)
        if cli_virtual.on_virtual_board():
            cli_virtual.prepare_emulated_machine()
        return COMMANDS[args.command](args)
    except UsageError as error:
        print(error, file=sys.stderr)
        return 2
    except (PellixError, RuntimeError, OSError) as error:
        print("%s: %s" % (command, error), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("%s: interrupted" % command, file=sys.stderr)
        return 130
