"""Encoded recordings: frames of a camera through a GStreamer encoder into a Matroska file that players open.

    with pellix.Camera(...) as cam:
        summary = pellix.EncodedRecorder(cam, "run.mkv", "h264").run(seconds=10)

Encoders (GStreamer elements Debian provides): h264 (x264enc, from gstreamer1.0-plugins-ugly), vp8
(vp8enc, -good), mjpeg (jpegenc, -good). A JPEG stream is not encoded again: its frames go into the file as
they came (encoder "jpeg", the only one for it). Frames carry their host read times as presentation times.

The reading thread hands each frame to appsrc, whose queue (bounded by queue_bytes) feeds the encoder on
GStreamer's own streaming thread; a frame that would overflow that queue is not pushed and is counted.
matroskamux writes clusters as it goes, so a file cut by SIGKILL still plays up to its last cluster; only a
file closed by close() has its index and duration.
"""
import time

from .config import Format
from .recorder import DEFAULT_QUEUE_BYTES, FrameSink, RecordSummary
from .statistics import Statistics

ENCODERS = {"h264": "x264enc speed-preset=ultrafast tune=zerolatency ! h264parse",
            "vp8": "vp8enc deadline=1", "mjpeg": "jpegenc"}


def _caps(config):
    if config.format == Format.JPG:
        return "image/jpeg,width=%d,height=%d" % (config.width, config.height)
    width = config.width * (2 if config.format in (Format.RAW_D, Format.MON_D) else 1)
    raw = {Format.RGB: "RGB16", Format.YUV: "YUY2"}.get(config.format)
    if raw is None:
        raw = "GRAY16_LE" if config.pixel_bytes == 2 else "GRAY8"
    return "video/x-raw,format=%s,width=%d,height=%d" % (raw, width, config.height)


class EncodedRecorder(FrameSink):
    """Encodes a camera's frames into `path` (Matroska); see the module's doc. add(frame) pushes one frame,
    run(count=, seconds=, stop=) reads them from the camera, close() finishes the file."""

    def __init__(self, camera, path, encoder="h264", *, queue_bytes=DEFAULT_QUEUE_BYTES):
        import gi
        gi.require_version("Gst", "1.0")
        from gi.repository import Gst
        Gst.init(None)
        self._gst = Gst
        self.camera = camera
        self.path = path
        config = camera.config
        jpeg = config.format == Format.JPG
        if (encoder == "jpeg") != jpeg or (not jpeg and encoder not in ENCODERS):
            raise ValueError("encoder %r does not fit %s frames (%s)" % (
                encoder, config.format.name, "jpeg" if jpeg else ", ".join(sorted(ENCODERS))))
        middle = "identity" if jpeg else "videoconvert ! " + ENCODERS[encoder]
        self._pipeline = Gst.parse_launch(
            "appsrc name=source is-live=true format=time max-bytes=%d caps=%s ! %s ! matroskamux ! "
            "filesink name=sink" % (queue_bytes, _caps(config), middle))
        self._pipeline.get_by_name("sink").set_property("location", path)
        self._source = self._pipeline.get_by_name("source")
        self._queue_bytes = queue_bytes
        self.taken = self.written = self.overflow = self.skipped = 0
        self._bytes = 0
        self._first_ns = None
        self._start_counts = camera.statistics()
        self._started = time.monotonic()
        self._closed = None
        if self._pipeline.set_state(Gst.State.PLAYING) == Gst.StateChangeReturn.FAILURE:
            raise RuntimeError("the encoding pipeline did not start (%s)" % encoder)

    def add(self, frame):
        """Pushes a copy of `frame`; False when the encoder's queue was full (counted in overflow)."""
        if frame.is_statistics:
            self.skipped += 1
            return True
        self.taken += 1
        data = frame.tobytes()
        if self._source.get_property("current-level-bytes") + len(data) > self._queue_bytes:
            self.overflow += 1
            return False
        now = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        if self._first_ns is None:
            self._first_ns = now
        buffer = self._gst.Buffer.new_wrapped(data)
        buffer.pts = now - self._first_ns
        if self._source.emit("push-buffer", buffer) != self._gst.FlowReturn.OK:
            raise RuntimeError("the encoder refused a frame: %s" % self._error_text())
        self.written += 1
        self._bytes += len(data)
        return True

    def _error_text(self):
        message = self._pipeline.get_bus().pop_filtered(self._gst.MessageType.ERROR)
        return message.parse_error()[0].message if message else "stream ended"

    def close(self):
        """Ends the stream, waits for the encoder to finish the file, returns the RecordSummary."""
        if self._closed is None:
            Gst = self._gst
            self._source.emit("end-of-stream")
            message = self._pipeline.get_bus().timed_pop_filtered(
                30 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
            self._pipeline.set_state(Gst.State.NULL)
            if message is None or message.type == Gst.MessageType.ERROR:
                raise RuntimeError("encoding into %s failed: %s" % (
                    self.path, message.parse_error()[0].message if message else "it did not finish in 30 s"))
            counts = Statistics() if self.camera.closed else self.camera.statistics() - self._start_counts
            self._closed = RecordSummary(self.path, self.written, self.overflow, counts.lost, counts.fifo_full,
                                         self.skipped, self._bytes, time.monotonic() - self._started)
        return self._closed
