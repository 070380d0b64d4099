"""Recordings on disk: a SER file of raw frames and, beside it, a frames file of per-frame metadata.

SER (a documented image-sequence format that planetary and scientific capture and processing programs read,
and ffmpeg too) holds the images: a 178-byte header, the frames one after the other, each of the same size,
and, once the recording is closed, a trailer of one UTC time per frame (100 ns since 0001-01-01).
16-bit samples are little-endian and the header's LittleEndian word is 1, as the format's description says
and as ffmpeg reads it (some astronomy programs read that word the other way round and show 16-bit frames
byte-swapped). A stream's format maps to SER like this:

    RAW, MON            MONO (RAW with a Bayer pattern in the configuration: that pattern), width x height,
                        pixel_bits deep
    RAW_D, MON_D        MONO, 2 * width x height
    RGB (RGB565), YUV   MONO 8-bit, 2 * width x height: the two bytes of each pixel as the board sends them

JPEG frames vary in size and cannot go into SER.

The frames file (PATH + ".frames") holds what SER has no room for: a fixed header (what the board and the
stream were, for a replay), the configuration, the board and the registered controls as JSON, then one
40-byte record per frame,
appended only after that frame's bytes are in the SER file:

    number        u64   the camera's frame number (pellix.Frame.number)
    board_ticks   i64   the board's clock at the frame, 100 ns units; 0 when the stream carries none
    realtime_ns   i64   host CLOCK_REALTIME when the frame began (pellix.Frame.time_realtime)
    monotonic_ns  i64   host CLOCK_MONOTONIC when the frame began (pellix.Frame.time_monotonic)
    length        u32   bytes the frame had (shorter frames are padded with zeros, longer ones cut)
    status        u32   STATUS_* bits

When controls were registered as the recording began, the frames file is of version 2: the description
names them ("settings", at most 63, in the order of "controls"), and each record goes on with the frame's
settings:

    settings_mask    u64   bit i: settings_values[i] holds control i's value in effect for the frame; bit 63:
                           the camera could not tell the frame's settings
    settings_values  i64 per control

A recording cut short (the recorder killed, the machine off) has no trailer and a header whose frame count
may lag; its frames are the complete ones that have a record. Every number is little-endian.
"""
import dataclasses
import json
import operator
import os
import stat
import struct

from .config import CameraConfig, Format
from . import recording_checks as checks
from .recording_checks import RecordingError

SER_HEADER = struct.Struct("<14s7i40s40s40sqq")
SER_ID = b"LUCAM-RECORDER"
SER_COUNT_OFFSET = 38
SER_LITTLE_ENDIAN = 1
SER_MONO = 0
SER_BAYER = {"RGGB": 8, "GRBG": 9, "GBRG": 10, "BGGR": 11}
# 100 ns ticks from 0001-01-01 to 1970-01-01
SER_EPOCH_TICKS = 621_355_968_000_000_000

FRAMES_SUFFIX = ".frames"
FRAMES_MAGIC = b"PXFRAMES"
FRAMES_VERSION = 1
# A frames file whose records carry the frames' settings.
FRAMES_VERSION_SETTINGS = 2
SETTINGS_COLUMNS = 63
SETTINGS_UNKNOWN = 1 << 63
# magic, version, record size, JSON bytes, format, width, height, pixel bytes, frame bytes, vid, pid,
# link speed in Mb/s, usb type, serial
FRAMES_HEADER = struct.Struct("<8s8I2H2I16s")
RECORD = struct.Struct("<QqqqII")
RECORD_FIELDS = [("number", "<u8"), ("board_ticks", "<i8"), ("realtime_ns", "<i8"), ("monotonic_ns", "<i8"),
                 ("length", "<u4"), ("status", "<u4")]

STATUS_BOARD_TIME = 1   # board_ticks is the board's clock
STATUS_SHORT = 2        # the frame had fewer bytes than the format's: padded with zeros
STATUS_LONG = 4         # the frame had more bytes than the format's: cut

# What a recording's name says it is: the one rule for `pellix record -o` and Camera.record.
CONTAINERS = {".ser": "SER", ".mkv": "Matroska"}
CHOICES = ".ser (SER: the frames as they came, with their metadata) or .mkv (Matroska: encoded, or a JPEG board's " \
          "pictures as they came)"

# New recordings are made, never opened: O_EXCL fails on any existing name, O_NOFOLLOW on a symlink.
CREATE_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC


class RecordingExists(RecordingError):
    """The recording's file is there already; it is replaced only when asked to (`overwrite`)."""

    def __init__(self, path):
        super().__init__("%s exists" % path)
        self.path = path


def container_for(path):
    """"SER" or "Matroska", as the extension of `path` says (in any case); RecordingError for another name."""
    container = CONTAINERS.get(os.path.splitext(path)[1].lower())
    if container is None:
        raise RecordingError("%s: the extension chooses what is written: %s" % (path, CHOICES))
    return container


@dataclasses.dataclass(frozen=True)
class Layout:
    """How frames of a configuration lie in a SER file."""

    color: int
    width: int      # SER width in samples
    height: int
    depth: int      # bits per sample as SER counts them
    frame_bytes: int


def layout_for(config):
    """The SER layout of frames of `config`; raises RecordingError for JPEG."""
    if config.format == Format.JPG:
        raise RecordingError("JPEG frames vary in size and do not fit a SER file")
    color = SER_BAYER[config.pattern] if config.format == Format.RAW and config.pattern else SER_MONO
    if config.format in (Format.RGB, Format.YUV):
        return Layout(color, 2 * config.width, config.height, 8, config.largest_frame())
    width = config.width * (2 if config.format in (Format.RAW_D, Format.MON_D) else 1)
    # SER takes the sample size from the depth: 9 to 16 bits are two bytes.
    depth = config.pixel_bits if config.pixel_bytes == 1 else max(config.pixel_bits, 9)
    return Layout(color, width, config.height, depth, config.largest_frame())


def ser_header(lay, count, instrument, utc_ticks=0, local_ticks=0):
    return SER_HEADER.pack(SER_ID, 0, lay.color, SER_LITTLE_ENDIAN, lay.width, lay.height, lay.depth, count,
                           b"", instrument.encode("utf-8")[:40], b"", local_ticks, utc_ticks)


def ser_ticks(realtime_ns):
    return SER_EPOCH_TICKS + realtime_ns // 100


def settings_columns(controls):
    """The names of the controls whose settings the records of a recording carry."""
    return [control.name for control in controls][:SETTINGS_COLUMNS]


def settings_part(columns, settings):
    """What a record of a version 2 frames file carries behind its first fields: the frame's settings (a
    mapping from control name to value, or None when the camera could not tell them)."""
    if settings is None:
        return struct.pack("<Q%dq" % len(columns), SETTINGS_UNKNOWN, *([0] * len(columns)))
    mask = sum(1 << i for i, name in enumerate(columns) if name in settings)
    return struct.pack("<Q%dq" % len(columns), mask, *(settings.get(name, 0) for name in columns))


def frames_header(config, lay, board, description, columns=()):
    """The frames file's header and JSON description (with the settings `columns`, if any), padded to a
    multiple of 8 bytes."""
    if columns:
        description = dict(description, settings=list(columns))
    text = json.dumps(description, sort_keys=True).encode("utf-8")
    text += b" " * (-(FRAMES_HEADER.size + len(text)) % 8)
    version = FRAMES_VERSION_SETTINGS if columns else FRAMES_VERSION
    record_size = RECORD.size + 8 + 8 * len(columns) if columns else RECORD.size
    head = FRAMES_HEADER.pack(FRAMES_MAGIC, version, record_size, len(text), int(config.format),
                              config.width, config.height, config.pixel_bytes, lay.frame_bytes,
                              board.get("vid", 0), board.get("pid", 0), board.get("speed_mbps", 0),
                              int(config.usb_type), board.get("serial", "").encode("ascii", "replace")[:16])
    return head + text


def _open_regular(path):
    """A descriptor of the regular file at `path`, opened for reading. A FIFO or a device is refused without
    being read, so a hostile name cannot make the reader wait or read for ever."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise RecordingError("%s: not a regular file" % path)
    except BaseException:
        os.close(fd)
        raise
    return fd


def _read_at(fd, buffer, offset):
    """Fills `buffer` from the file at `offset`; the bytes it got (fewer at the file's end)."""
    view = memoryview(buffer).cast("B")
    got = 0
    while got < len(view):
        n = os.preadv(fd, [view[got:]], offset + got)
        if n == 0:
            break
        got += n
    return got


def create_files(paths, overwrite=False):
    """Creates each of `paths` as a new file and returns their descriptors, in order. A name that exists (a
    symlink too, even one that leads nowhere) is refused with RecordingExists unless `overwrite`, which
    removes the name first: no file is ever opened through a symlink or truncated in place. When one of them
    cannot be created, those created before it are removed again."""
    created = []
    try:
        for path in paths:
            if overwrite:
                try:
                    os.unlink(path)
                except FileNotFoundError:
                    pass
            try:
                created.append((path, os.open(path, CREATE_FLAGS, 0o644)))
            except FileExistsError:
                raise RecordingExists(path) from None
    except BaseException:
        discard(created)
        raise
    return [fd for _, fd in created]


def discard(created):
    """Closes and removes files create_files made, given as (path, descriptor) pairs."""
    for path, fd in created:
        os.close(fd)
        try:
            os.unlink(path)
        except OSError:
            pass


class Recording:
    """A recording opened for reading: `len(rec)`, `rec[i]` (a read-only numpy array over the file, shaped
    as pellix.Frame.array), iteration, `rec.frames` (all of them, n x frame shape), `rec.metadata` (a numpy
    record array with the fields of the frames file, or None for a SER file without one), `rec.settings`
    (per frame, the controls in effect when it began, as a mapping from control name to value, or None for a
    frame whose settings the camera could not tell; `rec.settings` itself is None when the recording kept
    none: no controls were registered, or it predates them), `rec.config`,
    `rec.board`, `rec.controls` (the controls registered while it was recorded), `rec.times_utc` (the SER
    trailer as numpy datetime64, or None if it has none) and
    `rec.complete` (closed by its recorder). Frames are read from the file when asked for, into arrays of
    their own (rec.frames once, in one read), so a file that is cut or shrinks while it is open can only
    make a read of a frame that is no longer there raise RecordingError; the headers, the frames file and
    the trailer are read on opening. A file whose headers do not hold together raises RecordingError, which
    names the field."""

    def __init__(self, path):
        import numpy
        self.path = path
        self._fd = _open_regular(path)
        try:
            self._open(numpy)
        except BaseException:
            self.close()
            raise

    def _open(self, numpy):
        path = self.path
        file_bytes = os.fstat(self._fd).st_size
        head = bytearray(SER_HEADER.size)
        if _read_at(self._fd, head, 0) < SER_HEADER.size:
            raise RecordingError("%s: not a SER file (shorter than its header)" % path)
        fields = SER_HEADER.unpack_from(head)
        if fields[0] != SER_ID:
            raise RecordingError("%s: not a SER file" % path)
        self.ser_color, little_endian, self.ser_width, self.ser_height, self.ser_depth, header_count = fields[2:8]
        self.frame_bytes = checks.ser_frame_bytes(path, *fields[2:8])
        sample = 2 if self.ser_depth > 8 else 1
        on_disk = (file_bytes - SER_HEADER.size) // self.frame_bytes
        self.settings = None
        self.metadata, self.config, self.board, self.controls = self._read_frames_file(numpy, path + FRAMES_SUFFIX)
        if self.config is None:
            if self.ser_color >= checks.SER_PLANES_FROM or self.ser_width > 65535 or self.ser_height > 65535:
                raise RecordingError("%s: a %dx%d SER file of colour id %d and no frames file is none this reader "
                                     "shapes" % (path, self.ser_width, self.ser_height, self.ser_color))
            self.config = CameraConfig(width=self.ser_width, height=self.ser_height, pixel_bytes=sample,
                                       pixel_bits=self.ser_depth)
        else:
            self._check_layout()
        count = min(on_disk, len(self.metadata)) if self.metadata is not None else min(on_disk, header_count)
        trailer_at = SER_HEADER.size + header_count * self.frame_bytes
        self.complete = header_count == count and file_bytes == trailer_at + 8 * count
        if self.metadata is not None:
            self.metadata = self.metadata[:count]
            if self.settings is not None:
                self.settings = FrameSettings(self.settings, self.metadata)
            checks.forward_times(path + FRAMES_SUFFIX, self.metadata.monotonic_ns)
        self.times_utc = None
        if self.complete and count:
            ticks = numpy.empty(count, "<i8")
            if _read_at(self._fd, ticks, trailer_at) < ticks.nbytes:
                raise RecordingError("%s: the file was cut inside its trailer while it was read" % path)
            self.times_utc = ((ticks - SER_EPOCH_TICKS) * 100).astype("datetime64[ns]")
        from .frame import layout
        item, self._shape = layout(self.config, self.config.largest_frame())
        self._dtype = numpy.dtype(("<u2" if little_endian else ">u2") if item == "H" else "u1")
        self._count = count
        self._frames = None

    def _check_layout(self):
        """The SER header describes the frames of the frames file's configuration."""
        lay = layout_for(self.config)
        for field, value, wanted in (("ColorID", self.ser_color, lay.color), ("ImageWidth", self.ser_width, lay.width),
                                     ("ImageHeight", self.ser_height, lay.height),
                                     ("PixelDepthPerPlane", self.ser_depth, lay.depth)):
            if value != wanted:
                raise RecordingError("%s: SER %s is %d, the recorded configuration's frames have %d"
                                     % (self.path, field, value, wanted))

    def _read_frames_file(self, numpy, name):
        try:
            fd = _open_regular(name)
        except FileNotFoundError:
            return None, None, {}, []
        try:
            meta = bytearray(os.fstat(fd).st_size)
            meta = bytes(meta[:_read_at(fd, meta, 0)])
        finally:
            os.close(fd)
        if len(meta) < FRAMES_HEADER.size:
            raise RecordingError("%s: the frames file is cut inside its header" % name)
        head = FRAMES_HEADER.unpack_from(meta)
        start = checks.frames_header(name, head, len(meta), FRAMES_HEADER.size, RECORD.size,
                                     FRAMES_VERSION_SETTINGS, RECORD.size + 8 + 8 * SETTINGS_COLUMNS)
        text = bytes(meta[FRAMES_HEADER.size:start])
        config, board, controls = checks.description(name, text, head)
        fields = RECORD_FIELDS
        if head[1] == FRAMES_VERSION_SETTINGS:
            self.settings = checks.settings_columns(name, text, head[2], RECORD.size)
            fields = fields + [("settings_mask", "<u8"), ("settings_values", "<i8", (len(self.settings),))]
        if head[8] != self.frame_bytes:
            raise RecordingError("%s: frame bytes is %d, the SER header's frames have %d"
                                 % (name, head[8], self.frame_bytes))
        records = (len(meta) - start) // head[2]
        metadata = numpy.frombuffer(meta, numpy.dtype(fields), records, start).view(numpy.recarray)
        return metadata, config, board, controls

    def _read_frames(self, first, count):
        """Frames first to first + count as one read-only array; RecordingError when the file no longer
        holds them all."""
        import numpy
        if self._fd is None:
            raise RecordingError("%s: the recording is closed" % self.path)
        frames = numpy.empty((count,) + self._shape, self._dtype)
        got = _read_at(self._fd, frames, SER_HEADER.size + first * self.frame_bytes)
        if got < frames.nbytes:
            raise RecordingError("%s: frame %d is no longer in the file (it was cut to %d bytes while it was open)"
                                 % (self.path, first + got // self.frame_bytes, os.fstat(self._fd).st_size))
        frames.flags.writeable = False
        return frames

    @property
    def frames(self):
        """All frames, n x frame shape, read into memory the first time they are asked for (iterating or
        indexing reads one frame at a time instead)."""
        if self._frames is None:
            self._frames = self._read_frames(0, self._count)
        return self._frames

    def __len__(self):
        return self._count

    def __getitem__(self, index):
        if self._frames is not None:
            return self._frames[index]
        if isinstance(index, slice):
            first, stop, step = index.indices(self._count)
            if step == 1:
                return self._read_frames(first, max(stop - first, 0))
            return self.frames[index]
        try:
            number = operator.index(index)
        except TypeError:   # an index array or a tuple: numpy's indexing over all the frames
            return self.frames[index]
        if not -self._count <= number < self._count:
            raise IndexError("frame %d of a recording of %d" % (number, self._count))
        return self._read_frames(number % self._count, 1)[0]

    def __iter__(self):
        for number in range(self._count):
            yield self[number]

    def close(self):
        """Lets go of the file; arrays taken from the recording stay valid."""
        if self._fd is not None:
            os.close(self._fd)
        self._fd = None
        self._frames = self.metadata = self.times_utc = self.settings = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def summary(self):
        """Lines that describe the recording, as `pellix info FILE` prints them."""
        cfg = self.config
        lines = ["file           %s (%s)" % (self.path, "complete" if self.complete else
                                             "not closed: the complete frames are kept"),
                 "frames         %d of %d bytes (SER %dx%d, %d bits, colour id %d)"
                 % (len(self), self.frame_bytes, self.ser_width, self.ser_height, self.ser_depth, self.ser_color),
                 "configuration  %dx%d, %d byte(s)/%d bits per pixel, %s"
                 % (cfg.width, cfg.height, cfg.pixel_bytes, cfg.pixel_bits, cfg.format.name.lower())]
        if self.board:
            board = self.board
            lines.append("board          %s %04x:%04x, %d Mb/s" % (board.get("serial", "?"), board.get("vid", 0),
                                                                 board.get("pid", 0), board.get("speed_mbps", 0)))
        meta = self.metadata
        if meta is not None and len(meta) > 1:
            seconds = (int(meta.monotonic_ns[-1]) - int(meta.monotonic_ns[0])) / 1e9
            lines.append("time           %.3f s, %.1f frames/s, frame numbers %d to %d, %d with a status"
                         % (seconds, (len(meta) - 1) / seconds if seconds else 0.0, meta.number[0], meta.number[-1],
                            int((meta.status & ~STATUS_BOARD_TIME != 0).sum())))
        return lines


class FrameSettings:
    """The settings of a recording's frames, read from its records when asked: `settings[i]` is frame i's (a
    mapping from control name to value, or None when the camera could not tell them)."""

    def __init__(self, columns, metadata):
        self.columns = columns
        self._masks = metadata.settings_mask
        self._values = metadata.settings_values

    def __len__(self):
        return len(self._masks)

    def __getitem__(self, index):
        mask = int(self._masks[index])
        if mask & SETTINGS_UNKNOWN:
            return None
        values = self._values[index]
        return {name: int(values[i]) for i, name in enumerate(self.columns) if mask >> i & 1}

    def __iter__(self):
        return (self[i] for i in range(len(self)))


def open_recording(path):
    """The recording at `path`: a SER file (with its frames file if there is one), its frames read when asked for; or a
    Matroska file (a pellix.matroska.MatroskaRecording, read frame by frame). Its first bytes tell which."""
    from .matroska import EBML_MAGIC, MatroskaRecording
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise RecordingError("%s: not a regular file" % path)
        magic = os.read(fd, len(EBML_MAGIC))
    finally:
        os.close(fd)
    return MatroskaRecording(path) if magic == EBML_MAGIC else Recording(path)
