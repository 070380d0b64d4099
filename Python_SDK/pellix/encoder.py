"""Encoded recordings: frames of a camera through a GStreamer encoder into a Matroska file that players open.

    with pellix.Camera(...) as cam:
        summary = pellix.EncodedRecorder(cam, "run.mkv", "h264").run(seconds=10)

Encoders (GStreamer elements Debian provides): h264 (x264enc, from gstreamer1.0-plugins-ugly), vp8
(vp8enc, -good), mjpeg (jpegenc, -good). A JPEG stream is not encoded again: its frames go into the file as
they came (encoder "jpeg", the only one for it). Frames carry their host read times as presentation times.

Every encoder gets 4:2:0 pictures (I420), which players, browsers and phones all take; H.264 comes out in
the High profile. VideoFrames makes what the pipeline is fed: 8-bit grey scaled by the configured pixel bits
(so a 10-bit sensor is not shown near black), Bayer demosaicked to RGB, RGB565 and YUV as they came; the
conversion to I420 (I420_CONVERSION) then runs on several threads.

The reading thread hands each frame to appsrc, whose queue (bounded by queue_bytes) feeds the encoder on
GStreamer's own streaming thread; a frame that would overflow that queue is not pushed and is counted.
matroskamux writes clusters as it goes, so a file cut by SIGKILL still plays up to its last cluster; only a
file closed by close() has its index and duration.
"""
import os
import time

from . import colour
from .config import Format
from .recorder import DEFAULT_QUEUE_BYTES, FrameSink, RecordSummary
from .statistics import Statistics

# ultrafast turns CABAC and the 8x8 transform off, which leaves only the Constrained Baseline profile: both are
# turned on again (at about ultrafast's cost; superfast costs a fifth more) for the High profile.
ENCODERS = {"h264": "x264enc speed-preset=ultrafast tune=zerolatency threads=0 option-string=cabac=1:8x8dct=1 ! "
                    "video/x-h264,profile=high ! h264parse",
            "vp8": "vp8enc deadline=1 threads=%d" % min(8, os.cpu_count() or 1), "mjpeg": "jpegenc"}

# The pipeline's step from VideoFrames' caps to the 4:2:0 pictures every encoder takes, on several threads.
I420_CONVERSION = "videoconvert n-threads=%d ! video/x-raw,format=I420" % min(8, os.cpu_count() or 1)


class VideoFrames:
    """What a GStreamer pipeline is fed for frames of `config`: `caps` (an appsrc caps string) and
    buffer(frame), the frame's bytes in that layout (rows padded to GStreamer's 4-byte stride). JPEG frames
    go as they came; grey samples as 8-bit grey scaled by the configured pixel bits, Bayer (RAW and RAW_D
    with a pattern) demosaicked to RGB, RGB565 and YUV 4:2:2 as they came. Follow raw caps with
    I420_CONVERSION for an encoder. Frames of statistics have no picture: leave them out."""

    def __init__(self, config):
        self.config = config
        width, height = config.width, config.height
        if config.format == Format.JPG:
            self.caps = "image/jpeg,width=%d,height=%d" % (width, height)
            self._convert, pixel_bytes = None, 1
        else:
            if config.format in (Format.RAW_D, Format.MON_D):
                width *= 2
            bayer = config.format in (Format.RAW, Format.RAW_D) and config.pattern is not None
            if bayer:
                layout, pixel_bytes = "RGB", 3
                self._convert = lambda f: colour.to_rgb(f.array, f.format, config.pattern, config.pixel_bits)
            elif config.format == Format.RGB:
                layout, pixel_bytes, self._convert = "RGB16", 2, lambda f: f.array
            elif config.format == Format.YUV:
                layout, pixel_bytes, self._convert = "UYVY" if config.pattern == "UYVY" else "YUY2", 2, lambda f: f.array
            else:
                layout, pixel_bytes = "GRAY8", 1
                self._convert = lambda f: colour.to_8bit(f.array, config.pixel_bits)
            self.caps = "video/x-raw,format=%s,width=%d,height=%d" % (layout, width, height)
        self._row_bytes = width * pixel_bytes
        self._stride = (self._row_bytes + 3) // 4 * 4

    def buffer(self, frame):
        """The bytes of `frame` (a Frame or FrameCopy of this configuration) as the caps say."""
        if self._convert is None:
            return frame.tobytes()
        pixels = self._convert(frame)
        if self._stride == self._row_bytes:
            return pixels.tobytes()
        import numpy
        rows = pixels.reshape(pixels.shape[0], -1).view(numpy.uint8)
        out = numpy.zeros((rows.shape[0], self._stride), numpy.uint8)
        out[:, :self._row_bytes] = rows
        return out.tobytes()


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
        self._frames = VideoFrames(config)
        middle = "identity" if jpeg else I420_CONVERSION + " ! " + ENCODERS[encoder]
        self._pipeline = Gst.parse_launch(
            "appsrc name=source is-live=true format=time max-bytes=%d caps=%s ! %s ! matroskamux ! "
            "filesink name=sink" % (queue_bytes, self._frames.caps, middle))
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
        data = self._frames.buffer(frame)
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
