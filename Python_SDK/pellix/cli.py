"""The pellix command: lists camera boards, shows what they are, streams, captures, reads and writes their
registers and user data, triggers, and checks the machine for what makes USB cameras fail on Linux.

Every subcommand takes --help and --virtual [BOARD] (run against a virtual board, no hardware needed; the
next word is BOARD only if it is a board description, --virtual=BOARD always; given again, it adds another
board). Exit status: 0 done, 1 the board or the machine failed (one line on
stderr says what), 2 a bad command line, 130 after Ctrl-C and 143 after SIGTERM (either ends a command at once,
whatever its control scripts do; a second one ends it without finishing, e.g. a recording's queued frames).
"""
import argparse
import math
import os
import signal
import struct
import sys
import threading
import time

import pellix
from pellix import (cli_checks, cli_doctor, cli_images, cli_record, cli_serve, cli_settings, cli_sync,
                    cli_usb, cli_virtual, exposure, log)
from pellix._native import CPLD_ADDR as CPLD, CPLD_DATE_REGS, CPLD_VERSION_REG, sdk
from pellix.boards import list_boards
from pellix.camera import Camera
from pellix.config import BAYER_PATTERNS, YUV_ORDERS, CameraConfig, Format, I2cMode
from pellix.cli_checks import UsageError
from pellix.errors import ConfigError, I2cError, PellixError, Timeout

REGISTER_WIDTHS = ("8_8", "8_16", "16_8", "16_16", "16_32")
FORMATS = {member.name.lower(): member for member in Format}
USER_DATA_BYTES = 1024
USER_DATA_LINE = 32
# What the layer has no call for is asked of the board directly: the firmware version and the board clock.
FIRMWARE_REQUEST = 0x80
CLOCK_REQUEST = 0xB0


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


def add_virtual_option(parser):
    # Shown in --help only: main() takes every --virtual out of the command line first (cli_virtual).
    parser.add_argument("--virtual", nargs="?", metavar="BOARD",
                        help="run against a virtual board (default %s; e.g. usb3,width=1280,height=720, several "
                             "separated by ';'; usbfs-mb=N and node-mode=OCTAL set the emulated machine); given "
                             "again it adds another board, in order; the next word is BOARD only if it reads as "
                             "a board description, --virtual=BOARD always" % cli_virtual.DEFAULT_BOARD)


def add_camera_options(parser):
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--index", type=int, help="board index as `pellix list` shows (default 0; `pellix stream` "
                                                 "streams every board when several are attached)")
    which.add_argument("--serial", help="the board with this serial")
    add_configuration_options(parser)


def add_configuration_options(parser, config_file=True):
    """The configuration's options; `config_file` False leaves --config to the command."""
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
    group.add_argument("--pattern", choices=BAYER_PATTERNS + YUV_ORDERS,
                       help="colour layout for pictures: raw's Bayer pattern (default monochrome), or yuv's "
                            "byte order (default YUYV)")
    if config_file:
        group.add_argument("--config", metavar="FILE", help="a configuration file (TOML, see CameraConfig.save) "
                                                            "or a recording; options given here change its fields")
    return group


def build_parser():
    parser = Parser(prog="pellix", description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", action="store_true",
                        help="show the version, and where the package and the module are")
    add_virtual_option(parser)
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)

    def command(name, text, camera=True):
        sub = commands.add_parser(name, help=text, description=text)
        add_virtual_option(sub)
        if camera:
            add_camera_options(sub)
        return sub

    command("list", "list the attached boards: index, serial, USB type, ids, link speed", camera=False)
    sub = command("info", "show a board's firmware, CPLD version and date, USB type, configuration, clock; "
                          "or, given FILE, what a recording holds")
    sub.add_argument("recording", nargs="?", metavar="FILE", help="a recording (SER or Matroska file) to describe")
    sub.add_argument("--save-config", metavar="FILE", help="save the open board's configuration as FILE")
    sub = command("stream", "stream and show frames/s, MB/s, lost, dropped and length-error counts")
    sub.add_argument("--seconds", type=cli_checks.seconds, default=3.0, help="how long (default 3)")
    sub.add_argument("--preview", metavar="FILE", type=cli_checks.preview_file,
                     help="save the last frame as FILE (a picture: %s; or the bytes as they came: .raw)"
                     % ", ".join(cli_images.PICTURES))
    sub.add_argument("--raw", action="store_true", help="also save the preview's bytes as they came (.raw)")
    sub.add_argument("--controls", metavar="FILE", help="controls to register first (a TOML file, as pellix serve "
                                                        "takes; virtual_board/controls.toml for the virtual sensor)")
    sub.add_argument("--auto-exposure", metavar="TARGET", type=fraction,
                     help="keep the frames' mean level at TARGET, a fraction of full scale (e.g. 0.45), by setting "
                          "the registered controls named exposure and gain")
    sub = command("capture", "save N frames into DIR as pictures (PNG; a JPEG board's frames as they came)")
    sub.add_argument("--raw", action="store_true", help="also save each frame's bytes as they came (.raw)")
    sub.add_argument("-n", "--count", type=int, default=1, help="frames to save (default 1)")
    sub.add_argument("-o", "--output", metavar="DIR", default=".", help="folder (default .)")
    cli_record.add_arguments(command("record", cli_record.HELP))
    sub = command("reg", "read or write a register of a chip on the board's I2C bus")
    sub.add_argument("action", choices=("read", "write"))
    sub.add_argument("chip", type=number, help="I2C address of the chip (the CPLD is 0x%02X)" % CPLD)
    sub.add_argument("reg_width", metavar="WIDTH", choices=REGISTER_WIDTHS,
                     help="register address and value widths in bits: " + ", ".join(REGISTER_WIDTHS))
    sub.add_argument("reg_address", metavar="ADDRESS", type=number)
    sub.add_argument("value", type=number, nargs="?")
    sub.add_argument("--verify", action="store_true",
                     help="write: read the register back and fail unless it holds VALUE")
    sub = command("userdata", "read or write the board's 1024-byte user-data area")
    sub.add_argument("action", choices=("read", "write"))
    sub.add_argument("address", type=number, nargs="?", default=0)
    sub.add_argument("data", nargs="?", help="read: the byte count (default to the end); write: hex bytes")
    sub = command("trigger", "take one frame in trigger mode with a soft trigger and save it")
    sub.add_argument("-o", "--output", metavar="STEM", default="trigger", help="file name without extension")
    sub.add_argument("--timeout", type=cli_checks.timeout, default=1.0, help="seconds (default 1)")
    sub = command("sync", "stream several boards as one group: framesets/s, complete sets, skew, each board's "
                          "frames/s", camera=False)
    add_configuration_options(sub)
    cli_sync.add_arguments(sub)
    sub = command("serve", cli_serve.HELP, camera=False)
    cli_serve.add_arguments(sub, add_configuration_options(sub, config_file=False))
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
            line += cli_sync.link_text(bus.speed_mbps)
        print_line(line)
    return 0


def configuration(args):
    """The configuration from the command line's options; a value the layer refuses is a usage error."""
    try:
        options = CameraConfig(width=args.width, height=args.height, format=FORMATS[args.format],
                               pixel_bytes=args.pixel_bytes, pixel_bits=args.pixel_bits or 8 * args.pixel_bytes,
                               i2c_addr=args.i2c_address, i2c_mode=I2cMode.of(args.i2c_mode),
                               transfer_level=args.level, pattern=args.pattern)
        return cli_settings.merged(args, options)
    except ConfigError as error:
        raise UsageError("pellix %s: %s" % (args.command, cli_checks.in_flags(str(error)))) from None


def open_camera(args):
    cam = Camera(configuration(args), index=None if args.serial else (args.index or 0), serial=args.serial)
    cli_settings.apply(args, cam)
    return cam


def vendor_in(cam, request, length):
    status, data = sdk.Py_Pellix_getboardConfig(cam.handle, request, 0, 0, length)
    if status != sdk.USB_CAMERA_NO_ERROR:
        raise PellixError(status, "request 0x%02X" % request)
    return bytes(data)


def cpld_text(cam):
    """The CPLD's version and date, or why there is none."""
    try:
        cpld = cam.reg(CPLD, "8_8")
        version, year, month, day = (cpld[register] for register in (CPLD_VERSION_REG,) + CPLD_DATE_REGS)
    except I2cError:
        return "none (no chip answers at 0x%02X)" % CPLD
    if not any((version, year, month, day)):
        return "none (reads as zeros at 0x%02X)" % CPLD
    return "version %d, %04d-%02d-%02d" % (version, 2000 + year, month, day)


def cmd_info(args):
    if args.recording:
        return cli_record.info(args.recording, print_line)
    with open_camera(args) as cam:
        major, minor = vendor_in(cam, FIRMWARE_REQUEST, 2)[:2]
        print_line("firmware       %d.%02d" % (major, minor))
        print_line("CPLD           " + cpld_text(cam))
        cfg = cam.config
        print_line("USB type       %d (vendor 0x%04X)" % (cfg.usb_type, cfg.vid))
        print_line("configuration  %dx%d, %d byte(s)/%d bits per pixel, %s, sensor 0x%02X, transfer level %d"
                   % (cfg.width, cfg.height, cfg.pixel_bytes, cfg.pixel_bits, cfg.format.name.lower(),
                      cfg.i2c_addr, cfg.transfer_level))
        clock = struct.unpack("<q", vendor_in(cam, CLOCK_REQUEST, 24)[:8])[0]
        print_line("clock          %.3f s (board clock, 100 ns units: %d)" % (clock / 1e7, clock))
        if args.save_config:
            cli_settings.save(args, cam)
            print_line("configuration saved as %s" % args.save_config)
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


# The driver's frame queue, and the transfer sizes the level counts in.
QUEUE_SLOTS = 6
LEVEL_BYTES = 2048


def batch_note(config, stats):
    """Why a stream of small frames drops many (5 % or more): one bulk transfer can complete more frames at
    once than the queue takes while the reader holds one, however fast it reads. None when that is not so
    (a few drops are a reader that was late)."""
    sent = stats.delivered + stats.fifo_full + stats.lost
    if not stats.fifo_full or stats.fifo_full * 20 < sent or config.format == Format.JPG or not stats.seconds:
        return None
    frame = config.largest_frame()
    transfer = (config.transfer_level or 64) * LEVEL_BYTES
    at_once = transfer // frame + 1
    if at_once < QUEUE_SLOTS:
        return None
    fitting = -(-(QUEUE_SLOTS - 1) * frame // LEVEL_BYTES) - 1  # the largest level of fewer frames at once
    return ("dropped %d: a %d-byte transfer completes up to %d frames of %d bytes at once, more than the "
            "%d-slot queue takes while one is read; %.1f of %.1f frames/s kept%s"
            % (stats.fifo_full, transfer, at_once, frame, QUEUE_SLOTS, stats.fps, sent / stats.seconds,
               " (--level %d or lower brings at most %d at once)" % (fitting, QUEUE_SLOTS - 1) if fitting >= 1
               else ""))


def fraction(text):
    """A number between 0 and 1, both excluded, for argparse."""
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not 0 < value < 1:
        raise argparse.ArgumentTypeError("must be a fraction of full scale between 0 and 1, not %r" % text)
    return value


def cmd_stream(args):
    extension = os.path.splitext(args.preview)[1].lower() if args.preview else None
    if args.serial is None and args.index is None and len(pellix.list_boards()) > 1:
        if args.controls or args.auto_exposure is not None:
            raise UsageError("pellix stream: --controls and --auto-exposure take one board: give --index or --serial")
        return stream_every_board(args, extension)
    last = None
    # The status line counts length errors, and a stream of nothing else ends with the board's frame size.
    with log.warnings_dropped(), open_camera(args) as cam:
        if args.controls:
            cam.register_controls(pellix.load_controls(args.controls))
        if args.auto_exposure is not None:
            cam.auto_exposure(args.auto_exposure)
        level = None
        end = time.monotonic() + args.seconds
        line = StreamLine(sys.stdout)
        while time.monotonic() < end:
            try:
                with cam.frame(timeout=min(1.0, max(end - time.monotonic(), 0.01))) as frame:
                    if args.preview:
                        last = frame.copy()
                    else:
                        last = True
                    if args.auto_exposure is not None:
                        level = exposure.level(frame)
            except Timeout:
                pass
            line.update(cam)
        cam.stop()
        stats = cam.statistics()
        line.finish(stats)
        note = batch_note(cam.config, stats)
        if note:
            print_line(note)
        if level is not None:
            print_line("auto exposure: level %.3f of full scale at %s" % (level, ", ".join(
                "%s %d" % (name, cam.control_value(name)) for name in ("exposure", "gain") if name in cam.controls)))
    if last is None:
        raise PellixError(None, "no frame arrived in %g s" % args.seconds)
    if args.preview:
        stem, _ = os.path.splitext(args.preview)
        print_line("last frame saved as %s" % ", ".join(cli_images.save(last, stem, extension, args.raw)))
    return 0


def stream_every_board(args, extension):
    """`pellix stream` with several boards attached: all of them as one group, live as `pellix sync` shows
    it, and with --preview each board's frame of the last set as STEM-SERIAL.EXT."""
    saved = []

    def save_previews(group, frameset):
        stem, _ = os.path.splitext(args.preview)
        for serial in group.serials:
            # A board missing from the last set (boards at other rates often are) gives its next frame.
            frame = frameset[serial] if serial in frameset else group.cameras[serial].frame(timeout=1.0)
            saved.extend(cli_images.save(frame, "%s-%s" % (stem, serial), extension, args.raw))

    sync = argparse.Namespace(serial=None, seconds=args.seconds, trigger=False, fps=None, tolerance=None)
    with log.warnings_dropped():
        status = cli_sync.run(sync, configuration(args), save_previews if args.preview else None)
    if status != 0:
        raise PellixError(None, "no frameset arrived in %g s" % args.seconds)
    if saved:
        print_line("last frames saved as %s" % ", ".join(saved))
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
    extension = cli_images.picture_extension(configuration(args))
    with log.warnings_dropped(), open_camera(args) as cam, progress(args.count) as bar:
        for frame in cam.frames(count=args.count):
            saved.append(cli_images.save(frame, os.path.join(args.output, "frame-%04d" % len(saved)), extension,
                                         args.raw)[0])
            bar.update(1)
    print_line("%d frames saved in %s (%s ... %s)" % (len(saved), args.output, os.path.basename(saved[0]),
                                                      os.path.basename(saved[-1])))
    return 0


def cmd_reg(args):
    value_bits = int(args.reg_width.split("_")[1])
    with open_camera(args) as cam:
        registers = cam.reg(args.chip, args.reg_width)
        if args.action == "read":
            print_line("0x%0*X" % (value_bits // 4, registers.read(args.reg_address)))
        else:
            registers.write(args.reg_address, args.value, verify=args.verify)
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
    if length < 1 or args.address + length > USER_DATA_BYTES:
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
    folder = os.path.dirname(args.output)
    if folder:
        os.makedirs(folder, exist_ok=True)
    with open_camera(args) as cam:
        cam.trigger_mode(True)
        name = cli_images.save(cam.single_frame(timeout=args.timeout), args.output,
                               cli_images.picture_extension(cam.config))[0]
    print_line("triggered frame saved as %s" % name)
    return 0


def cmd_sync(args):
    return cli_sync.run(args, configuration(args))


def cmd_doctor(args):
    return cli_doctor.run(print_line, args.level)


def cmd_version(args):
    here = os.path.dirname(os.path.abspath(__file__))
    print_line("pellix %s (package %s, module %s)" % (pellix.__version__, here, sdk.__file__))
    return 0


COMMANDS = {"list": cmd_list, "info": cmd_info, "stream": cmd_stream, "capture": cmd_capture, "reg": cmd_reg,
            "userdata": cmd_userdata, "trigger": cmd_trigger, "sync": cmd_sync, "doctor": cmd_doctor,
            "record": lambda args: cli_record.run(args, open_camera, UsageError, print_line),
            "serve": lambda args: cli_serve.run(args, configuration, print_line)}


# The signals that end a command; its exit status is then 128 + the signal's number.
_ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM)

# The ending signals received: whatever error the ending then brings (a stream that ends under it, a wait
# cut short), the command was interrupted.
_interrupted = []

# Seconds a command has to end after the first ending signal before the process ends without it (a board
# that no longer answers its close, an emulated bus that stalls); None for `pellix record`, whose ending
# writes what it still holds, however long that takes.
_grace = [1.5]


def _end_now(signum, why):
    os.write(2, b"pellix: ended at once, " + why + b"\n")
    os._exit(128 + signum)


def _on_interrupt(signum, frame):
    """Ctrl-C (SIGINT) or SIGTERM. The first raises KeyboardInterrupt in the main thread, which also stops a
    control script that runs there (one on another thread holds the interpreter no longer than its budget), and
    the command ends as it does after an error: streams stopped, boards closed, recordings finished. A command
    that has not ended 1.5 s later (a recording excepted: it ends once written) ends the process then; so does
    a second ending signal, at once."""
    _interrupted.append(signum)
    if len(_interrupted) > 1:
        _end_now(signum, b"without finishing the command")
    if _grace[0] is not None:
        watchdog = threading.Timer(_grace[0], _end_now, (signum, b"the command did not end in %g s" % _grace[0]))
        watchdog.daemon = True
        watchdog.start()
    raise KeyboardInterrupt


def _exit_status():
    """The exit status of a command that an ending signal interrupted: 128 + the signal's number."""
    return 128 + (_interrupted[0] if _interrupted else signal.SIGINT)


def main(argv=None):
    """Runs the command line `argv` (default sys.argv[1:]); returns the exit status."""
    argv = sys.argv[1:] if argv is None else argv
    command = "pellix"
    try:
        # Only where the signal does what it does by default: a program that ignores one keeps it ignored.
        for signum in _ENDING_SIGNALS:
            if signal.getsignal(signum) in (signal.default_int_handler, signal.SIG_DFL):
                signal.signal(signum, _on_interrupt)
        try:
            boards, argv = cli_virtual.take_options(argv)
        except ValueError as error:
            raise UsageError("pellix: %s" % error) from None
        args = build_parser().parse_args(argv)
        if args.version:
            return cmd_version(args)
        if args.command is None:
            raise UsageError("pellix: a COMMAND is needed (pellix --help lists them)")
        command = "pellix " + args.command
        if args.command == "record":
            _grace[0] = None
        cli_checks.check(args)
        if hasattr(args, "width"):
            configuration(args)
        if boards and not cli_virtual.on_virtual_board():
            return cli_virtual.run_on_virtual_board(boards, argv)
        if cli_virtual.on_virtual_board():
            cli_virtual.prepare_emulated_machine()
        return COMMANDS[args.command](args)
    except UsageError as error:
        print(error, file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("%s: interrupted" % command, file=sys.stderr)
        return _exit_status()
    except (PellixError, RuntimeError, OSError, ValueError, ImportError) as error:
        if _interrupted:
            print("%s: interrupted" % command, file=sys.stderr)
            return _exit_status()
        print("%s: %s" % (command, error), file=sys.stderr)
        return 1
    except (TypeError, OverflowError) as error:
        # A value of a type or size the layer refused that no check above caught.
        print("%s: %s" % (command, error), file=sys.stderr)
        return 2
    except Exception as error:  # no traceback for the command's user, but what failed
        print("%s: unexpected %s: %s" % (command, type(error).__name__, error), file=sys.stderr)
        return 1
