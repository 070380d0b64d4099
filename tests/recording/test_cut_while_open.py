"""A recording cut or emptied by another program while it is open for reading: every frame still in the file
reads as it was written, one that is gone raises RecordingError naming it, whichever way the frames are
asked for; nothing reads past the file's end (no SIGBUS) and what was read before stays as it was."""
import os

import numpy
import pytest

import pellix
from pellix import recording

CONFIG = pellix.CameraConfig(width=32, height=8, pixel_bytes=2, pixel_bits=12)
LAYOUT = recording.layout_for(CONFIG)
BOARD = {"serial": "CUT", "vid": 0x3E1D, "pid": 0x3E1D, "usb_type": 2, "speed_mbps": 480}
FRAMES = 4


def frame_bytes(number):
    return numpy.full(LAYOUT.frame_bytes // 2, 1000 + number, "<u2").tobytes()


@pytest.fixture
def path(tmp_path):
    """A complete recording of FRAMES frames, frame n all samples 1000 + n."""
    name = tmp_path / "cut.ser"
    times = b"".join(recording.RECORD.pack(n, 0, n, n * 10 ** 6, LAYOUT.frame_bytes, 0) for n in range(FRAMES))
    name.write_bytes(recording.ser_header(LAYOUT, FRAMES, "pellix CUT") + b"".join(map(frame_bytes, range(FRAMES))) +
                     b"".join(recording.SER_EPOCH_TICKS.to_bytes(8, "little") for _ in range(FRAMES)))
    about = {"config": pellix.config_file.config_to_dict(CONFIG), "board": BOARD, "controls": []}
    (tmp_path / ("cut.ser" + recording.FRAMES_SUFFIX)).write_bytes(
        recording.frames_header(CONFIG, LAYOUT, BOARD, about) + times)
    return str(name)


def by_index(rec):
    return [rec[n] for n in range(len(rec))]


def by_negative_index(rec):
    return [rec[n - len(rec)] for n in range(len(rec))]


def by_iteration(rec):
    return list(rec)


def by_slice(rec):
    return list(rec[0:len(rec)])


def by_index_array(rec):
    return list(rec[numpy.arange(len(rec))])


def all_at_once(rec):
    return list(rec.frames)


WAYS = [by_index, by_negative_index, by_iteration, by_slice, by_index_array, all_at_once]


@pytest.mark.parametrize("read", WAYS)
@pytest.mark.parametrize("kept_frames", [0, 1.5, 3])
def test_a_frame_cut_off_while_open_raises_and_the_rest_read_right(path, read, kept_frames):
    with pellix.open_recording(path) as rec:
        assert rec.complete and len(rec) == FRAMES
        first = rec[0].copy() if kept_frames else None
        os.truncate(path, recording.SER_HEADER.size + int(kept_frames * LAYOUT.frame_bytes))
        with pytest.raises(recording.RecordingError) as raised:
            read(rec)
        # the first frame that is gone is named, also when several were asked for in one read
        assert str(raised.value).startswith("%s: frame %d is no longer in the file" % (path, int(kept_frames)))
        for number in range(int(kept_frames)):
            assert (rec[number] == 1000 + number).all()
        if first is not None:
            assert (first == 1000).all()
        assert len(rec.metadata) == FRAMES and list(rec.metadata.number) == list(range(FRAMES))


def test_frames_read_before_the_cut_stay_valid_after_it_and_after_close(path):
    with pellix.open_recording(path) as rec:
        frames = rec.frames
        one = rec[2]
        os.truncate(path, 0)
        os.truncate(path + recording.FRAMES_SUFFIX, 0)
        assert [int(f[0, 0]) for f in rec] == [1000 + n for n in range(FRAMES)]   # read once, kept
    assert (frames[3] == 1003).all() and (one == 1002).all()
    assert not frames.flags.writeable


def test_a_closed_recording_raises_rather_than_reads(path):
    rec = pellix.open_recording(path)
    rec.close()
    with pytest.raises(recording.RecordingError, match="closed"):
        rec[0]
