"""The checks a recording passes before any of it is mapped into arrays: every field of the SER header and of
the frames file's header and description, against the file's size and against each other. A file that
fails one raises RecordingError naming the file and the field; what passes can be shaped without a
ValueError further on. The virtual board's replay reader makes the same checks (virtual_board/src/replay.cpp)."""
import json

from .config import Format
from .config_file import config_from_dict
from .controls import Control
from .errors import ConfigError, PellixError

INT32_MAX = 0x7FFFFFFF
# SER's colour ids: MONO, the Bayer mosaics RGGB GRBG GBRG BGGR, CYYM YCMY YMCY MYYC, RGB and BGR.
SER_COLOURS = (0, 8, 9, 10, 11, 16, 17, 18, 19, 100, 101)
SER_PLANES_FROM = 100   # colour ids from here on have three planes


class RecordingError(PellixError):
    """A file that is not a recording, one this format cannot hold, or one that cannot be written."""

    def __init__(self, message):
        super().__init__(None, message)


def _range(where, field, value, low, high=None):
    """`value` if it is `low` to `high` (or `low` itself); RecordingError naming the field otherwise."""
    high = low if high is None else high
    if not low <= value <= high:
        raise RecordingError("%s: %s is %d, not %s" % (where, field, value,
                                                       low if low == high else "%d to %d" % (low, high)))
    return value


def ser_frame_bytes(path, color, little_endian, width, height, depth, count):
    """Bytes of one frame the SER header describes; RecordingError names the field that is out of range."""
    if color not in SER_COLOURS:
        raise RecordingError("%s: SER ColorID %d is none of SER's (%s)"
                             % (path, color, ", ".join(map(str, SER_COLOURS))))
    _range(path, "SER LittleEndian", little_endian, 0, 1)
    _range(path, "SER ImageWidth", width, 1, INT32_MAX)
    _range(path, "SER ImageHeight", height, 1, INT32_MAX)
    _range(path, "SER PixelDepthPerPlane", depth, 1, 16)
    _range(path, "SER FrameCount", count, 0, INT32_MAX)
    return width * height * (2 if depth > 8 else 1) * (3 if color >= SER_PLANES_FROM else 1)


def frames_header(name, head, file_bytes, header_bytes, record_bytes, version, longest_record=None):
    """Checks the frames file's fixed header `head` (as FRAMES_HEADER unpacks it); returns the offset of the
    first record. Versions from 1 to `version` are read: version 1 has records of `record_bytes`, later ones
    records with settings behind those bytes, up to `longest_record` in all."""
    magic, file_version, record_size, text_bytes, fmt, width, height, pixel_bytes, frame_bytes = head[:9]
    if magic != b"PXFRAMES":
        raise RecordingError("%s: not a frames file" % name)
    _range(name, "version", file_version, 1, version)
    if file_version == 1:
        _range(name, "record size", record_size, record_bytes)
    else:
        _range(name, "record size", record_size, record_bytes + 8, longest_record)
    _range(name, "description bytes", text_bytes, 0, file_bytes - header_bytes)
    if fmt not in Format._value2member_map_:
        raise RecordingError("%s: format is %d, none of %s" % (
            name, fmt, ", ".join("%d (%s)" % (member.value, member.name) for member in Format)))
    if fmt == Format.JPG:
        raise RecordingError("%s: format is JPG, which a SER file cannot hold" % name)
    _range(name, "width", width, 1, 65535)
    _range(name, "height", height, 1, 65535)
    _range(name, "pixel bytes", pixel_bytes, 1, 2)
    expected = largest_frame(Format(fmt), width, height, pixel_bytes)
    if frame_bytes != expected:
        raise RecordingError("%s: frame bytes is %d, not the %d of %dx%d %s frames of %d-byte samples"
                             % (name, frame_bytes, expected, width, height, Format(fmt).name, pixel_bytes))
    return header_bytes + text_bytes


def forward_times(name, monotonic_ns):
    """The frames' host times run forward from 0 on, as CLOCK_MONOTONIC does (the replay paces by them)."""
    import numpy
    times = numpy.asarray(monotonic_ns).astype(numpy.int64)
    if len(times) and times[0] < 0:
        raise RecordingError("%s: monotonic_ns of frame 0 is %d, not 0 or more" % (name, times[0]))
    back = numpy.flatnonzero(times[1:] < times[:-1])
    if len(back):
        i = int(back[0]) + 1
        raise RecordingError("%s: monotonic_ns of frame %d is %d, before frame %d's %d"
                             % (name, i, times[i], i - 1, times[i - 1]))


def largest_frame(fmt, width, height, pixel_bytes):
    """Bytes of a frame of this format and size, as CameraConfig.largest_frame counts them."""
    if fmt in (Format.RGB, Format.YUV):
        return width * height * 2
    return width * height * pixel_bytes * (2 if fmt in (Format.RAW_D, Format.MON_D) else 1)


def description(name, text, head):
    """(config, board, controls) of the frames file's JSON description, checked against its fixed header."""
    try:
        about = json.loads(text.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        raise RecordingError("%s: the description is not JSON: %s" % (name, error)) from None
    if not isinstance(about, dict):
        raise RecordingError("%s: the description is %s, not a JSON object" % (name, type(about).__name__))
    config = _config(name, about.get("config"))
    fmt, width, height, pixel_bytes = head[4:8]
    if (int(config.format), config.width, config.height, config.pixel_bytes) != (fmt, width, height, pixel_bytes):
        raise RecordingError("%s: the description's configuration (%dx%d %s, %d-byte samples) is not the header's "
                             "(%dx%d %s, %d-byte samples)" % (name, config.width, config.height, config.format.name,
                                                              config.pixel_bytes, width, height, Format(fmt).name,
                                                              pixel_bytes))
    board = about.get("board", {})
    if not isinstance(board, dict):
        raise RecordingError("%s: board is %s, not a JSON object" % (name, type(board).__name__))
    for key, kind in (("serial", str), ("vid", int), ("pid", int), ("usb_type", int), ("speed_mbps", int)):
        if key in board and (isinstance(board[key], bool) or not isinstance(board[key], kind)):
            raise RecordingError("%s: board %s is %r, not %s" % (name, key, board[key],
                                                               "a text" if kind is str else "an integer"))
    return config, board, _controls(name, about.get("controls", []))


def settings_columns(name, text, record_size, record_bytes):
    """The control names whose settings the records of a version 2 frames file carry, checked against its
    record size."""
    columns = json.loads(text.decode("utf-8")).get("settings")
    if not isinstance(columns, list) or not all(isinstance(column, str) for column in columns):
        raise RecordingError("%s: settings is %r, not a JSON array of control names" % (name, columns))
    _range(name, "record size", record_size, record_bytes + 8 + 8 * len(columns))
    return columns


def _config(name, fields):
    if not isinstance(fields, dict):
        raise RecordingError("%s: config is %s, not a JSON object" % (
            name, "missing" if fields is None else type(fields).__name__))
    try:
        return config_from_dict(fields, "%s: config" % name)
    except ConfigError as error:
        raise RecordingError(str(error)) from None
    except (TypeError, ValueError) as error:
        raise RecordingError("%s: config: %s" % (name, error)) from None


CONTROL_FIELDS = {"name": str, "min": int, "max": int, "default": int, "script": str, "func": (str, type(None)),
                  "step": int, "flags": int, "latency": int}


def _controls(name, entries):
    if not isinstance(entries, list):
        raise RecordingError("%s: controls is %s, not a JSON array" % (name, type(entries).__name__))
    controls = []
    for number, entry in enumerate(entries, 1):
        here = "%s: control %d" % (name, number)
        if not isinstance(entry, dict):
            raise RecordingError("%s is %s, not a JSON object" % (here, type(entry).__name__))
        unknown = sorted(set(entry) - set(CONTROL_FIELDS))
        if unknown:
            raise RecordingError("%s: unknown field %r" % (here, unknown[0]))
        for key, kind in CONTROL_FIELDS.items():
            if key not in entry:
                if key in ("name", "min", "max", "default", "script"):
                    raise RecordingError("%s: %s is missing" % (here, key))
            elif isinstance(entry[key], bool) or not isinstance(entry[key], kind):
                raise RecordingError("%s: %s is %r, not %s" % (here, key, entry[key],
                                                               "an integer" if kind is int else "a text"))
        controls.append(Control(**entry))
    return controls
