"""Matroska recordings read back frame by frame, through PyAV (Debian: python3-av), which demuxes them with
FFmpeg's libraries. An mjpeg track gives each picture's bytes as they are stored (a JPEG board's as the
board sent them); another track (h264, vp8) gives each frame decoded into an RGB picture."""
import dataclasses

from .config import CameraConfig, Format
from .recording_checks import RecordingError

EBML_MAGIC = b"\x1a\x45\xdf\xa3"


def _av():
    try:
        import av
    except ImportError:
        raise RecordingError("reading Matroska needs PyAV (Debian: python3-av)") from None
    return av


@dataclasses.dataclass(frozen=True)
class _Packet:
    seconds: float   # presentation time, from the first frame on
    size: int


class MatroskaRecording:
    """A Matroska recording: `len(rec)`, iteration (one frame after the other, read as it goes), `rec[i]`
    (quick in order; going back reads from the start again), `rec.times` (each frame's presentation time in
    seconds from the first, a numpy array), `rec.codec`, `rec.width`, `rec.height`, `rec.config` (a JPEG
    configuration as far as the file tells it, for an mjpeg track; None for other codecs), and summary(). A JPEG frame is a numpy uint8 array of the
    picture's bytes, as pellix.Frame.array is; a frame of another codec a height x width x 3 RGB array."""

    def __init__(self, path):
        import numpy
        self.path = path
        self._reader = None
        av = _av()
        container = self._open(av)
        try:
            if "matroska" not in container.format.name:
                raise RecordingError("%s: not a Matroska file (%s)" % (path, container.format.long_name))
            if not container.streams.video:
                raise RecordingError("%s: a Matroska file without a video track" % path)
            stream = container.streams.video[0]
            self.codec = stream.codec_context.name
            self.width, self.height = stream.codec_context.width, stream.codec_context.height
            if not (1 <= self.width <= 65535 and 1 <= self.height <= 65535):
                raise RecordingError("%s: the video track's size %dx%d is not 1 to 65535 each way"
                                     % (path, self.width, self.height))
            self.jpeg = self.codec == "mjpeg"
            packets = [_Packet(float(packet.pts * packet.time_base), packet.size)
                       for packet in self._guard(lambda: list(container.demux(stream)))
                       if packet.size and packet.pts is not None]
        finally:
            container.close()
        first = packets[0].seconds if packets else 0.0
        self.times = numpy.array([packet.seconds - first for packet in packets], dtype=numpy.float64)
        self.sizes = numpy.array([packet.size for packet in packets], dtype=numpy.int64)
        self.config = CameraConfig(width=self.width, height=self.height, format=Format.JPG) if self.jpeg else None

    def _open(self, av):
        try:
            with av.logging.Capture():
                return av.open(self.path)
        except av.error.FFmpegError as error:
            raise RecordingError("%s: not a recording FFmpeg reads: %s" % (self.path, error.strerror)) from None

    def _guard(self, read):
        """read(), with FFmpeg's complaints kept off the terminal and its failures as RecordingError."""
        av = _av()
        try:
            with av.logging.Capture():
                return read()
        except (av.error.FFmpegError, ValueError, OverflowError, ZeroDivisionError) as error:
            raise RecordingError("%s: cannot be read on: %s" % (self.path, error)) from None

    def __len__(self):
        return len(self.times)

    def __iter__(self):
        container = self._open(_av())
        try:
            for frame in self._frames(container):
                yield frame
        finally:
            container.close()

    def _frames(self, container):
        import numpy
        stream = container.streams.video[0]
        items = self._guard(lambda: container.demux(stream) if self.jpeg else container.decode(stream))
        while True:
            item = self._guard(lambda: next(items, None))
            if item is None:
                return
            if not self.jpeg:
                yield self._guard(lambda: item.to_ndarray(format="rgb24"))
            elif item.size:
                yield numpy.frombuffer(bytes(item), numpy.uint8)

    def __getitem__(self, index):
        if not -len(self) <= index < len(self):
            raise IndexError("frame %d of a recording of %d" % (index, len(self)))
        index %= len(self)
        if self._reader is None or self._reader[0] > index:
            self._close_reader()
            container = self._open(_av())
            self._reader = [0, container, self._frames(container)]
        while True:
            frame = next(self._reader[2], None)
            if frame is None:
                raise RecordingError("%s: frame %d could not be read" % (self.path, index))
            self._reader[0] += 1
            if self._reader[0] - 1 == index:
                return frame

    def _close_reader(self):
        if self._reader is not None:
            self._reader[1].close()
            self._reader = None

    def close(self):
        self._close_reader()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def summary(self):
        """Lines that describe the recording, as `pellix info FILE` prints them."""
        lines = ["file           %s (Matroska)" % self.path,
                 "frames         %d %s of %dx%d%s" % (len(self), "JPEG pictures" if self.jpeg else self.codec + " frames",
                                                     self.width, self.height,
                                                     ", as the board sent them" if self.jpeg else "")]
        if len(self) > 1:
            seconds = float(self.times[-1])
            lines.append("time           %.3f s, %.1f frames/s, %.1f kB a frame"
                         % (seconds, (len(self) - 1) / seconds if seconds else 0.0, self.sizes.mean() / 1e3))
        return lines

