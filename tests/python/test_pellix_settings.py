"""pellix: the controls in effect for each frame (Frame.settings), with and without a latency."""
import os
import sys

import pytest

import pellix
from pellix import recording
from pellix.control_file import load_controls

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from pellix_command import command_runner  # noqa: E402  (the pellix command in a child process)

SCRIPT = "function exposure(v) writeReg(0x3012, v) end"


def exposure(latency=0):
    return pellix.Control("Exposure time", 1, 500, 100, SCRIPT, func="exposure", latency=latency)


@pytest.mark.parametrize("latency", [0, 1])
def test_triggered_frames_show_a_write_from_the_frame_it_reaches(cam, latency):
    cam.register_controls([exposure(latency)])
    cam.trigger_mode(True)
    assert cam.single_frame(timeout=2.0).settings == {}
    cam.set_control("Exposure time", 900)  # clamped
    seen = [dict(cam.single_frame(timeout=2.0).settings) for _ in range(latency + 2)]
    assert seen == [{}] * latency + [{"Exposure time": 500}] * 2


def test_streamed_frames_change_once_at_the_write_and_copies_keep_it(cam):
    cam.register_controls([exposure()])
    cam.set_control("Exposure time", 10)
    cam.start()
    with cam.frame(timeout=2.0) as first:
        before = first.copy()
    cam.set_control("Exposure time", 20)
    seen = []
    for frame in cam.frames(12, timeout=2.0):
        seen.append(frame.settings["Exposure time"])
        with pytest.raises(TypeError):
            frame.settings["Exposure time"] = 1
    assert before.settings == {"Exposure time": 10}
    # Frames queued or begun before the write show the old value, every later one the new: at most the
    # queue's frames and the one in progress come before the change.
    changed = seen.index(20)
    assert changed <= 7
    assert seen == [10] * changed + [20] * (len(seen) - changed)


def test_a_latency_comes_from_a_control_file(tmp_path, cam):
    path = tmp_path / "controls.toml"
    path.write_text('[[control]]\nname = "exposure"\nmin = 1\nmax = 500\ndefault = 100\nlatency = 1\n'
                    "script = '''\n%s\n'''\n" % SCRIPT)
    (control,) = load_controls(path)
    assert control.latency == 1
    cam.register_controls([control])
    cam.trigger_mode(True)
    cam.single_frame(timeout=2.0)
    cam.set_control("exposure", 7)
    assert [dict(cam.single_frame(timeout=2.0).settings) for _ in range(2)] == [{}, {"exposure": 7}]


@pytest.mark.parametrize("latency", [-1, 1.5, True, 2**32])
def test_a_latency_that_is_no_frame_count_is_refused(cam, latency):
    with pytest.raises(ValueError, match="latency"):
        cam.register_controls([exposure(latency)])


def _record(cam, path, before, after):
    """Records frames with exposure `before`, then with `after`; returns the values the frames carried."""
    carried = []
    with cam.record(path) as recorder:
        for value, count in ((before, 3), (after, 8)):
            cam.set_control("Exposure time", value)
            for frame in cam.frames(count, timeout=2.0):
                recorder.add(frame)
                carried.append(frame.settings)
    return carried


def test_a_recording_keeps_each_frames_settings_and_replays(cam, tmp_path):
    cam.register_controls([exposure(), pellix.Control("gain", 0, 9, 0, "function gain(v) end")])
    path = str(tmp_path / "set.ser")
    carried = _record(cam, path, 30, 40)
    assert carried[-1] == {"Exposure time": 40}
    with pellix.open_recording(path) as rec:
        assert rec.settings.columns == ["Exposure time", "gain"]
        assert len(rec.settings) == len(rec) == len(carried)
        assert [rec.settings[i] for i in range(len(rec))] == [dict(s) for s in carried]
        assert list(rec.metadata.number) == list(range(len(rec)))
    # The virtual board plays the longer records back like any other.
    replayed = command_runner(tmp_path, timeout=60)("record", "-o", "again.ser", "-n", "3", "--config", path,
                                                    "--virtual", "replay=set.ser")
    assert replayed.status == 0, replayed.err
    with pellix.open_recording(path) as rec, pellix.open_recording(str(tmp_path / "again.ser")) as again:
        assert len(again) == 3
        assert any((again[0] == rec[i]).all() for i in range(len(rec)))


def test_a_recording_without_controls_keeps_the_first_layout(cam, tmp_path):
    path = str(tmp_path / "plain.ser")
    with cam.record(path) as recorder:
        for frame in cam.frames(2, timeout=2.0):
            recorder.add(frame)
    head = recording.FRAMES_HEADER.unpack_from(open(path + recording.FRAMES_SUFFIX, "rb").read())
    assert head[1:3] == (1, recording.RECORD.size)
    with pellix.open_recording(path) as rec:
        assert rec.settings is None and len(rec) == 2


def test_settings_a_camera_could_not_tell_stay_unknown(tmp_path):
    columns = ["exposure", "gain"]
    assert recording.settings_part(columns, None)[:8] == recording.SETTINGS_UNKNOWN.to_bytes(8, "little")
    part = recording.settings_part(columns, {"gain": -3})
    assert part == (2).to_bytes(8, "little") + bytes(8) + (-3).to_bytes(8, "little", signed=True)
