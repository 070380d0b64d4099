"""Fixtures of the pellixsrc tests: GStreamer with the build tree's plugin, virtual boards, pipelines."""
import os
import sys

import gi
import pytest

gi.require_version("Gst", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import Gst, GstVideo  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "virtual_board"))
import virtual_board as vb  # noqa: E402  (found beside the sources, not installed)

# Before any bus exists: the registry scan runs in helper processes, which must not see an emulated tree.
Gst.init(None)


@pytest.fixture
def bus():
    with vb.Bus() as emulated:
        yield emulated


def attach(bus, spec, **fields):
    return bus.attach(vb.BoardConfig.parse(spec, **fields))


class Pipeline:
    """A parsed pipeline, set to NULL when the test ends; `sink` is the element named "sink" if any."""

    def __init__(self, description):
        self.element = Gst.parse_launch(description)
        self.src = self.element.get_by_name("src")
        self.sink = self.element.get_by_name("sink")
        self.bus = self.element.get_bus()

    def play(self):
        assert self.element.set_state(Gst.State.PLAYING) != Gst.StateChangeReturn.FAILURE

    def pull(self, timeout_s=5.0):
        """The next sample of the appsink, or None at its end or after the time-out."""
        return self.sink.emit("try-pull-sample", int(timeout_s * Gst.SECOND))

    def pop(self, types, timeout_s=5.0):
        return self.bus.timed_pop_filtered(int(timeout_s * Gst.SECOND), types)

    def statistics(self):
        stats = self.src.get_property("statistics")
        return {name: stats.get_value(name) for name in ("delivered", "lost", "dropped", "length-errors", "copied")}

    def stop(self):
        self.element.set_state(Gst.State.NULL)


@pytest.fixture
def pipelines():
    made = []

    def make(description):
        made.append(Pipeline(description))
        return made[-1]

    yield make
    for pipeline in made:
        pipeline.stop()


def packed(sample):
    """The frame of a raw video sample with its rows packed, read at the buffer's strides (its video meta's,
    else GStreamer's default ones for the caps)."""
    info = GstVideo.VideoInfo.new_from_caps(sample.get_caps())
    meta = GstVideo.buffer_get_video_meta(sample.get_buffer())
    stride = meta.stride[0] if meta is not None else info.stride[0]
    row = info.width * info.finfo.pixel_stride[0]
    data = buffer_bytes(sample)
    return b"".join(data[r * stride:r * stride + row] for r in range(info.height))


def buffer_bytes(sample):
    buf = sample.get_buffer()
    ok, mapped = buf.map(Gst.MapFlags.READ)
    assert ok
    try:
        return bytes(mapped.data)
    finally:
        buf.unmap(mapped)


def frame_number(board, data):
    """The sequence number of the board's image frame whose bytes `data` holds, all of them compared."""
    for frame in range(board.next_frame_number(), -1, -1):
        if data == board.config.expected_frame(frame):
            return frame
    pytest.fail("the buffer holds no frame of the board")
