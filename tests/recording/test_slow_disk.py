"""A disk slower than the stream is told at once, with both rates, before the queue overflows; and the
flushes of a synced recording run beside the writes, not between them."""
import threading
import time

import pellix
from pellix import recorder as recorder_module
from pellix.statistics import Statistics

FRAME_BYTES = 256 * 1024


class Board:
    serial, vid, pid = "SLOW", 0x3E1D, 0x3E1D


class StillCamera:
    """Just enough of a camera for the recorder: a 512x512 configuration, no statistics, no controls."""

    closed = True
    board = Board()
    controls = {}

    def __init__(self):
        self.config = pellix.CameraConfig(width=512, height=512)

    def statistics(self):
        return Statistics()


class Still:
    is_statistics = False
    timestamp_source = "host"

    def __init__(self, number):
        self.number = number
        self.size = FRAME_BYTES
        self.data = memoryview(bytes([number % 256]) * FRAME_BYTES)
        self.time_realtime = time.time()
        self.time_monotonic = time.monotonic()


def test_a_slow_disk_is_told_before_the_queue_overflows(tmp_path, monkeypatch):
    write = recorder_module._write_all

    def slow_write(fd, data):   # a disk of about 25 MB/s for frames, as fast as any for the headers
        if len(data) == FRAME_BYTES:
            time.sleep(0.01)
        write(fd, data)
    monkeypatch.setattr(recorder_module, "_write_all", slow_write)
    told = []
    rec = pellix.Recorder(StillCamera(), str(tmp_path / "s.ser"), sync_seconds=0.2, on_slow_disk=told.append,
                          queue_bytes=4000 * FRAME_BYTES)
    number = 0
    deadline = time.monotonic() + 10
    while not told and time.monotonic() < deadline:   # about 100 MB/s: four times what the disk keeps
        rec.add(Still(number))
        number += 1
        time.sleep(0.0025)
    assert rec.overflow == 0
    summary = rec.close()
    assert len(told) == 1, told
    disk, stream = (float(word) for word in told[0].split() if word.replace(".", "").isdigit())
    assert told[0] == "the disk keeps %.0f MB/s; the stream needs %.0f MB/s: frames are lost once the queue is " \
                      "full" % (disk, stream)
    assert 10 <= disk <= 30 and disk * 2 < stream
    assert summary.written == number and summary.overflow == 0
    with pellix.open_recording(str(tmp_path / "s.ser")) as rec:
        assert rec.complete and len(rec) == number


def test_writes_go_on_while_a_flush_runs(tmp_path, monkeypatch):
    flushing = threading.Event()
    release = threading.Event()
    fdatasync = recorder_module.os.fdatasync

    def slow_fdatasync(fd):     # the first flush holds until the writer has written beside it
        if not flushing.is_set():
            flushing.set()
            release.wait(10)
        fdatasync(fd)
    monkeypatch.setattr(recorder_module.os, "fdatasync", slow_fdatasync)
    rec = pellix.Recorder(StillCamera(), str(tmp_path / "f.ser"), sync_seconds=0.01)
    rec.add(Still(0))
    assert flushing.wait(10)
    for number in range(1, 6):
        rec.add(Still(number))
    written = tmp_path / "f.ser"
    deadline = time.monotonic() + 10
    while written.stat().st_size < 178 + 6 * FRAME_BYTES and time.monotonic() < deadline:
        time.sleep(0.01)
    # The five frames reached the file while the flush of the first was still running, and no record names
    # a frame no flush has covered yet.
    assert written.stat().st_size >= 178 + 6 * FRAME_BYTES
    assert rec.written == 0
    release.set()
    assert rec.close().written == 6
    with pellix.open_recording(str(written)) as done:
        assert len(done) == 6 and list(done.metadata.number) == list(range(6))
