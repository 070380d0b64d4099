"""The pellix command: lists camera boards, shows what they are, streams, captures, reads and writes their
registers and user data, triggers, and checks the machine for what makes USB cameras fail on Linux.

Every subcommand takes --help and --virtual [BOARD] (run against a virtual board, no hardware needed).
Exit status: 0 done, 1 the board or the machine failed (one line on stderr says what), 2 a bad command line.
"""
import argparse
import os
import struct
import sys
import time

import PellixSDK

from pellix import cli_camera, cli_doctor, cli_images, cli_usb, cli_virtual
from pellix.cli_camera import CameraError

VIRTUAL_DEFAULT = "usb2"
REGISTER_WIDTHS = ("8_8", "8_16", "16_8", "16_16", "16_32")
USER_DATA_BYTES = 1024
USER_DATA_CHUNK = 32


class UsageError(Exception):
    """A bad command line: exit status 2."""


class Parser(argparse.ArgumentParser):
    """argparse with errors as one line (usage goes to --help) and exit status 2."""

    def error(self, message):
        raise UsageError("%s: %s" % (self.prog, message))


def number(text):
    """An integer in decimal or with a 0x, 0o or 0b prefix."""
    try:
        return int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: %r" % text) from None


def add_board_options(parser, stream=True):
    parser.add_argument("--virtual", nargs="?", const=VIRTUAL_DEFAULT, metavar="BOARD",
                        help="run against a virtual board (default %s; e.g. usb3,width=1280,height=720)"
                             % VIRTUAL_DEFAULT)
    if not stream:
        return
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--index", type=int, default=0, help="board index as `pellix list` shows (default 0)")
    which.add_argument("--serial", help="the board with this serial")
    group = parser.add_argument_group("configuration (must match what the board sends)")
    group.add_argument("--width", type=int, default=640)
    group.add_argument("--height", type=int, default=480)
    group.add_argument("--pixel-bytes", type=int, default=1, choices=(1, 2))
    group.add_argument("--pixel-bits", type=int, default=0, help="default 8 per pixel byte")
    group.add_argument("--format", default="raw", choices=sorted(cli_camera.FORMATS))
    group.add_argument("--i2c-address", type=number, default=0x20, help="image sensor (default 0x20)")
    group.add_argument("--i2c-mode", default="16_16", choices=sorted(cli_camera.I2C_MODES),
                       help="sensor register and value widths (default 16_16)")
    group.add_argument("--level", type=int, default=64, help="transfer level 0..128 (default 64)")


def build_parser():
    parser = Parser(prog="pellix", description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", action="store_true", help="show the version and where pellix runs from")
    parser.add_argument("--virtual", nargs="?", const=VIRTUAL_DEFAULT, metavar="BOARD", dest="virtual_all",
                        help="run the command against a virtual board (as on every subcommand)")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)

    def command(name, text, stream=True):
        sub = commands.add_parser(name, help=text, description=text)
        add_board_options(sub, stream)
        return sub

    command("list", "list the attached boards: index, serial, USB type, ids, link speed", stream=False)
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
    sub.add_argument("--timeout", type=int, default=1000, help="milliseconds (default 1000)")
    sub = command("doctor", "check what makes USB cameras fail on Linux and say how to fix it")
    return parser


def print_line(text):
    print(text, flush=True)


def cmd_list(args):
    boards = cli_camera.scan()
    usb = cli_usb.boards()
    if not boards:
        print_line("no camera board found")
        return 1
    print_line("index  serial            USB  vid:pid    link")
    for index, serial in boards:
        bus = usb[index] if index < len(usb) else None
        if bus is None:
            print_line("%5d  %-16s" % (index, serial))
            continue
        kind = "3" if bus.pid in cli_usb.USB3_PRODUCTS else "2"
        print_line("%5d  %-16s  %-3s  %04x:%04x  %g Mb/s (USB %s, bus %03d device %03d)"
                   % (index, serial, kind, bus.vid, bus.pid, bus.speed_mbps, bus.usb_version, bus.bus, bus.address))
    return 0


def open_camera(args):
    return cli_camera.Camera(cli_camera.configuration(args), args.index, args.serial)


def cmd_info(args):
    with open_camera(args) as cam:
        major, minor = cam.vendor_in(cli_camera.FIRMWARE_REQUEST, 2)[:2]
        print_line("firmware       %d.%02d" % (major, minor))
        cpld = [PellixSDK.Py_Pellix_readReg_8_8(cam.handle, cli_camera.CPLD_ADDRESS, reg) for reg in (0, 5, 6, 7)]
        version, year, month, day = (value for _, value in cpld)
        if any(status != 0 for status, _ in cpld) or not any((version, year, month, day)):
            print_line("CPLD           none (reads as zeros at 0x%02X)" % cli_camera.CPLD_ADDRESS)
        else:
            print_line("CPLD           version %d, %04d-%02d-%02d" % (version, 2000 + year, month, day))
        cfg = cam.cfg
        print_line("USB type       %d (vendor 0x%04X)" % (cfg["usbType"], cfg["u16Vid"]))
        fmt = next((name for name, code in cli_camera.FORMATS.items() if code == cfg["emImageFmtMode"]),
                   str(cfg["emImageFmtMode"]))
        print_line("configuration  %dx%d, %d byte(s)/%d bits per pixel, %s, sensor 0x%02X, transfer level %d"
                   % (cfg["u32Width"], cfg["u32Height"], cfg["u8PixelBytes"], cfg["u8PixelBits"], fmt,
                      cfg["u32I2cAddr"], cfg["u32TransLvl"]))
        clock = struct.unpack("<q", cam.vendor_in(cli_camera.CLOCK_REQUEST, 24)[:8])[0]
        print_line("clock          %.3f s (board clock, 100 ns units: %d)" % (clock / 1e7, clock))
    return 0


class StreamLine:
    """The live line of `pellix stream`: rewritten in place on a terminal, a plain line a second when piped."""

    def __init__(self, out):
        self.out = out
        self.tty = out.isatty()
        self.interval = 0.25 if self.tty else 1.0
        self.start = self.window_start = time.monotonic()
        self.frames = self.window_frames = 0
        self.bytes = self.window_bytes = 0

    def add(self, size):
        self.frames += 1
        self.window_frames += 1
        self.bytes += size
        self.window_bytes += size

    def text(self, counts, frames, size, seconds):
        return ("%6.1f s  %d frames  %.1f frames/s  %.1f MB/s  lost %d  dropped %d  length errors %d"
                % (time.monotonic() - self.start, self.frames, frames / seconds if seconds else 0.0,
                   size / seconds / 1e6 if seconds else 0.0, counts["lost"], counts["dropped"],
                   counts["length_errors"]))

    def update(self, counts):
        now = time.monotonic()
        if now - self.window_start < self.interval:
            return
        line = self.text(counts, self.window_frames, self.window_bytes, now - self.window_start)
        self.out.write(("\r\033[K" + line) if self.tty else line + "\n")
        self.out.flush()
        self.window_start, self.window_frames, self.window_bytes = now, 0, 0

    def finish(self, counts):
        line = "total " + self.text(counts, self.frames, self.bytes, time.monotonic() - self.start)
        self.out.write(("\r\033[K" if self.tty else "") + line + "\n")
        self.out.flush()


def new_counts():
    return {"lost": 0, "dropped": 0, "length_errors": 0, "timeouts": 0}


def cmd_stream(args):
    counts = new_counts()
    line = StreamLine(sys.stdout)
    end = time.monotonic() + args.seconds
    last = None
    with open_camera(args) as cam:
        for frame in cam.frames(counts, lambda: time.monotonic() < end):
            line.add(len(cli_images.image_bytes(frame.data, frame.cfg)))
            last = frame
            line.update(counts)
    line.finish(counts)
    if last is None:
        raise CameraError("no frame arrived in %g s" % args.seconds)
    if args.preview:
        stem, _ = os.path.splitext(args.preview)
        print_line("last frame saved as %s" % cli_images.save(last.data, last.cfg, stem))
    return 0


def progress(total):
    """tqdm: one small module in Debian, writes to stderr, and switches itself off when that is no terminal."""
    from tqdm import tqdm
    return tqdm(total=total, unit="frame", file=sys.stderr, disable=None, leave=False)


def cmd_capture(args):
    if args.count < 1:
        raise UsageError("pellix capture: -n must be at least 1")
    os.makedirs(args.output, exist_ok=True)
    counts = new_counts()
    saved = []
    with open_camera(args) as cam, progress(args.count) as bar:
        for frame in cam.frames(counts, lambda: len(saved) < args.count):
            saved.append(cli_images.save(frame.data, frame.cfg, os.path.join(args.output, "frame-%04d" % len(saved))))
            bar.update(1)
    print_line("%d frames saved in %s (%s ... %s)" % (len(saved), args.output, os.path.basename(saved[0]),
                                                      os.path.basename(saved[-1])))
    return 0


def cmd_reg(args):
    if (args.value is None) == (args.action == "write"):
        raise UsageError("pellix reg: %s" % ("write needs a VALUE" if args.action == "write"
                                             else "read takes no VALUE"))
    value_bits = int(args.reg_width.split("_")[1])
    if args.value is not None and not 0 <= args.value < 1 << value_bits:
        raise UsageError("pellix reg: VALUE 0x%X does not fit %d bits" % (args.value, value_bits))
    with open_camera(args) as cam:
        if args.action == "read":
            status, value = getattr(PellixSDK, "Py_Pellix_readReg_" + args.reg_width)(cam.handle, args.chip,
                                                                                    args.reg_address)
            cam.check(status, "reading register 0x%X of chip 0x%02X" % (args.reg_address, args.chip))
            print_line("0x%0*X" % (value_bits // 4, value))
        else:
            status = getattr(PellixSDK, "Py_Pellix_writeReg_" + args.reg_width)(cam.handle, args.chip,
                                                                                 args.reg_address, args.value)
            cam.check(status, "writing register 0x%X of chip 0x%02X" % (args.reg_address, args.chip))
    return 0


def user_data_span(args):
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
        for offset in range(0, length, USER_DATA_CHUNK):
            size = min(USER_DATA_CHUNK, length - offset)
            address = args.address + offset
            if data is None:
                status, chunk = PellixSDK.Py_Pellix_readUserData(cam.handle, address, size)
                cam.check(status, "reading user data at 0x%X" % address)
                print_line("0x%03X: %s" % (address, bytes(chunk).hex(" ")))
            else:
                status = PellixSDK.Py_Pellix_writeUserData(cam.handle, address, size, data[offset:offset + size])
                cam.check(status, "writing user data at 0x%X" % address)
    if data is not None:
        print_line("%d byte(s) written at 0x%X" % (length, args.address))
    return 0


def cmd_trigger(args):
    if args.timeout < 1:
        raise UsageError("pellix trigger: --timeout must be at least 1 ms (0 would wait for ever)")
    with open_camera(args) as cam:
        # The trigger mode first, then the trigger (the board holds the frame), then the read, whose
        # transfers release the frame and keep this first time-out.
        cam.check(PellixSDK.Py_Pellix_setMode(cam.handle, PellixSDK.EXTERNAL_TRIGGER_MODE), "trigger mode")
        cam.check(PellixSDK.Py_Pellix_softTrigger(cam.handle), "soft trigger")
        status, data, cfg = PellixSDK.Py_Pellix_getSingleFrame(cam.handle, args.timeout)
        cam.check(status, "no triggered frame")
        name = cli_images.save(bytes(data), cfg, args.output)
    print_line("triggered frame saved as %s" % name)
    return 0


def cmd_doctor(args):
    return cli_doctor.run(print_line)


def cmd_version(args):
    here = os.path.dirname(os.path.abspath(__file__))
    print_line("pellix %s (package %s, module %s)" % (cli_doctor.version(), here, PellixSDK.__file__))
    return 0


COMMANDS = {"list": cmd_list, "info": cmd_info, "stream": cmd_stream, "capture": cmd_capture, "reg": cmd_reg,
            "userdata": cmd_userdata, "trigger": cmd_trigger, "doctor": cmd_doctor}


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    parser = build_parser()
    try:
        args = parser.parse_args(argv)
        if args.version:
            return cmd_version(args)
        if args.command is None:
            raise UsageError("pellix: a COMMAND is needed (pellix --help lists them)")
        board = args.virtual or args.virtual_all
        if board and not cli_virtual.on_virtual_board():
            return cli_virtual.run_on_virtual_board(board, argv)
        if cli_virtual.on_virtual_board():
            cli_virtual.prepare_emulated_machine()
        return COMMANDS[args.command](args)
    except UsageError as error:
        print(error, file=sys.stderr)
        return 2
    except (CameraError, RuntimeError, OSError) as error:
        print("pellix %s: %s" % (args.command, error), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("pellix: interrupted", file=sys.stderr)
        return 130
