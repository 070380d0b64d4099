"""Camera.record, like `pellix record -o`, writes what the name's extension says: .ser SER, .mkv Matroska (any
case), and refuses any other name, or an option the kind has not, before a file is made."""
import json
import os
import subprocess
import sys

import pytest

import pellix
from pellix import recording
from pellix.matroska import MatroskaRecording
from pellix_command import environment

SCRIPT = r"""
import json, sys
import pellix
results = {}
with pellix.Camera(width=64, height=48) as cam:
    for name, options in json.loads(sys.argv[1]):
        try:
            with cam.record(name, **options) as rec:
                for _ in range(3):
                    with cam.frame() as frame:
                        rec.add(frame)
            results[name] = [type(rec).__name__, rec.close().written]
        except pellix.RecordingError as error:
            results[name] = ["RecordingError", str(error)]
print(json.dumps(results))
"""

CASES = [
    ("a.ser", {}, ["Recorder", 3]),
    ("b.SER", {"queue_bytes": 1 << 20}, ["Recorder", 3]),
    ("c.mkv", {}, ["EncodedRecorder", 3]),
    ("d.MKV", {"encoder": "vp8", "queue_bytes": 1 << 20}, ["EncodedRecorder", 3]),
    ("e.avi", {}, ["RecordingError", "e.avi: the extension chooses what is written: " + recording.CHOICES]),
    ("f", {}, ["RecordingError", "f: the extension chooses what is written: " + recording.CHOICES]),
    ("g.ser.mkv.txt", {}, ["RecordingError", "g.ser.mkv.txt: the extension chooses what is written: " +
                           recording.CHOICES]),
    ("h.ser", {"encoder": "h264"}, ["RecordingError", "h.ser: an encoder writes Matroska: name the output .mkv"]),
    ("i.mkv", {"sync_seconds": 1}, ["RecordingError", "i.mkv: sync_seconds is for .ser recordings"]),
]


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    folder = tmp_path_factory.mktemp("by-name")
    cases = [(str(folder / name), options) for name, options, _ in CASES]
    done = subprocess.run([os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "virtual_board", "run"),
                           "--board", "usb2,width=64,height=48", "--", sys.executable, "-c", SCRIPT,
                           json.dumps(cases)], env=environment(), capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return folder, json.loads(done.stdout)


@pytest.mark.parametrize("name, options, outcome", CASES, ids=[name for name, _, _ in CASES])
def test_the_extension_chooses_the_recorder(recorded, name, options, outcome):
    folder, results = recorded
    path = str(folder / name)
    kind, detail = results[path]
    if outcome[0] == "RecordingError":
        assert (kind, detail) == ("RecordingError", "%s/%s" % (folder, outcome[1]))
        assert not any(entry.startswith(name) for entry in os.listdir(folder))
        return
    assert [kind, detail] == outcome
    with pellix.open_recording(path) as rec:
        assert isinstance(rec, MatroskaRecording if kind == "EncodedRecorder" else recording.Recording)
        assert len(rec) == 3
