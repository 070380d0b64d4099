"""The pellix command's checks of its command line: every number in its range, every file where it can be
written, and the layer's refusals in the words of the flags, all before a board is opened or a virtual
board started. A refusal is a UsageError: one line, exit status 2."""
import argparse
import math
import os

from pellix.camera import LONGEST_SINGLE_FRAME_MS
from pellix.cli_images import PICTURES, RAW
from pellix.config import CameraConfig
from pellix.errors import ConfigError
from pellix.registers import CHIP_BITS, USER_AREA

LONGEST_TIMEOUT = LONGEST_SINGLE_FRAME_MS // 1000
# The files a preview can be saved as.
PREVIEW_EXTENSIONS = PICTURES + (RAW,)
# The layer's configuration fields as the command's flags.
FLAGS = {"width": "--width", "height": "--height", "pixel_bytes": "--pixel-bytes", "pixel_bits": "--pixel-bits",
         "format": "--format", "i2c_addr": "--i2c-address", "i2c_mode": "--i2c-mode", "transfer_level": "--level",
         "pattern": "--pattern"}


class UsageError(Exception):
    """A bad command line: exit status 2."""


def seconds(text, longest=math.inf):
    """A finite number of seconds above 0 (at most `longest`), for argparse."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number of seconds: %r" % text) from None
    if not (0 < value < math.inf and value <= longest):
        limit = "" if longest == math.inf else " and at most %d" % longest
        raise argparse.ArgumentTypeError("must be a finite number of seconds above 0%s, not %r" % (limit, text))
    return value


def timeout(text):
    """A time-out the driver can wait for, for argparse."""
    return seconds(text, LONGEST_TIMEOUT)


def preview_file(text):
    """A file a preview can be written to: a known extension, in a folder that exists, for argparse."""
    extension = os.path.splitext(text)[1].lower()
    if extension not in PREVIEW_EXTENSIONS:
        raise argparse.ArgumentTypeError("FILE must end in %s or %s, not %r"
                                         % (", ".join(PREVIEW_EXTENSIONS[:-1]), PREVIEW_EXTENSIONS[-1], text))
    folder = os.path.dirname(text) or "."
    if not os.path.isdir(folder):
        raise argparse.ArgumentTypeError("no folder %r to save %r in" % (folder, os.path.basename(text)))
    if not os.access(folder, os.W_OK):
        raise argparse.ArgumentTypeError("folder %r cannot be written" % folder)
    return text


def _in_range(command, name, number, bits):
    if not 0 <= number < 1 << bits:
        raise UsageError("pellix %s: %s must be 0 to 0x%X, not %s"
                         % (command, name, (1 << bits) - 1, hex(number) if number >= 0 else number))


def check_reg(args):
    """CHIP, ADDRESS and VALUE of `pellix reg` in the ranges of the chip address and the width."""
    if (args.value is None) == (args.action == "write"):
        raise UsageError("pellix reg: " + ("write needs a VALUE" if args.action == "write" else "read takes no VALUE"))
    if args.verify and args.action != "write":
        raise UsageError("pellix reg: --verify is for write")
    address_bits, value_bits = (int(bits) for bits in args.reg_width.split("_"))
    _in_range("reg", "CHIP", args.chip, CHIP_BITS)
    _in_range("reg", "ADDRESS (%d bits for width %s)" % (address_bits, args.reg_width), args.reg_address,
              address_bits)
    if args.value is not None:
        _in_range("reg", "VALUE (%d bits for width %s)" % (value_bits, args.reg_width), args.value, value_bits)


def check_userdata(args):
    """ADDRESS of `pellix userdata` inside the area."""
    if not 0 <= args.address < USER_AREA:
        raise UsageError("pellix userdata: ADDRESS must be 0 to %d, not %d" % (USER_AREA - 1, args.address))


def check_doctor(args):
    """--level of `pellix doctor` as the camera takes it."""
    try:
        CameraConfig(transfer_level=args.level)
    except ConfigError as error:
        raise UsageError("pellix doctor: " + in_flags(str(error))) from None


def in_flags(message):
    """A refusal of the layer's configuration in the words of the command's flags."""
    field = message.split(" ", 1)[0]
    return FLAGS[field] + message[len(field):] if field in FLAGS else message


CHECKS = {"reg": check_reg, "userdata": check_userdata, "doctor": check_doctor}


def check(args):
    """Raises UsageError for the first value of the parsed command line that is out of its range."""
    checker = CHECKS.get(args.command)
    if checker is not None:
        checker(args)

