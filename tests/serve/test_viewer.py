"""The live view shared by every viewer (frame.jpg, the MJPEG stream), the board's own JPEG passed through,
and the recordings made from the server: what they answer, and what they refuse."""
import os
import threading
import time
import urllib.request

import cv2
import numpy
import pytest

import pellix
from conftest import call
from pellix.serve import pictures
from pellix.serve.view import ENCODER_SHARE, Picture, read_parts


def until(condition, timeout=10):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.02)


def open_stream(server, board=0):
    url = "http://%s:%d/api/boards/%d/view.mjpg" % (server.host, server.port, board)
    return urllib.request.urlopen(url, timeout=10)


def test_every_viewer_gets_the_same_picture_made_once_per_shown_frame(serve, monkeypatch):
    encoded = []
    encode = pictures.jpeg

    def counting(picture):
        data = encode(picture)
        encoded.append(data)
        return data
    monkeypatch.setattr(pictures, "jpeg", counting)
    server, _ = serve(["usb2,width=320,height=240"], config=pellix.CameraConfig(width=320, height=240))
    seen = [dict() for _ in range(6)]

    def watch(into):
        with open_stream(server) as stream:
            for headers, data in read_parts(stream):
                into[int(headers["x-frame-number"])] = data
                if len(into) >= 12:
                    return
    viewers = [threading.Thread(target=watch, args=(into,)) for into in seen]
    for viewer in viewers:
        viewer.start()
    polled = {}
    while any(viewer.is_alive() for viewer in viewers):
        status, data = call(server, "/api/boards/0/frame.jpg")
        assert status == 200
        polled[data] = True
    made = len(encoded)
    for viewer in viewers:
        viewer.join()
    # One encoding per picture, whatever the number of viewers: each picture any viewer got was made once,
    # and the same number always carries the same bytes.
    pictures_seen = {number: data for into in seen for number, data in into.items()}
    assert all(into[number] == pictures_seen[number] for into in seen for number in into)
    assert set(pictures_seen.values()) <= set(encoded)
    # frame.jpg answers from the same pictures.
    assert set(polled) <= set(encoded)
    assert made <= len(set(pictures_seen.values()) | set(polled)) + 2
    decoded = cv2.imdecode(numpy.frombuffer(next(iter(polled)), numpy.uint8), cv2.IMREAD_UNCHANGED)
    assert decoded.shape == (240, 320)


def test_the_shown_rate_gives_way_when_pictures_are_dear(serve, monkeypatch):
    encode, cost = pictures.jpeg, 0.02

    def dear(picture):
        started = time.thread_time()
        while time.thread_time() - started < cost:
            pass
        return encode(picture)
    monkeypatch.setattr(pictures, "jpeg", dear)
    server, _ = serve(["usb2,width=320,height=240"], config=pellix.CameraConfig(width=320, height=240))
    numbers = set()
    with open_stream(server) as stream:
        parts = read_parts(stream)
        next(parts)
        deadline = time.monotonic() + 1.6
        for headers, _ in parts:
            numbers.add(headers["x-frame-number"])
            if time.monotonic() >= deadline:
                break
    # 20 ms of processor time a picture, at most a quarter of a core: one picture per 80 ms, not per 50 ms.
    assert len(numbers) <= 1.6 * ENCODER_SHARE / cost + 2


class _JpegFrame:
    """What Picture.of reads of a JPEG frame, around a file that OpenCV made."""

    def __init__(self, width, height):
        picture = numpy.tile(numpy.arange(width, dtype=numpy.uint8), (height, 1))
        self.data = cv2.imencode(".jpg", cv2.merge([picture, picture[::-1], picture]))[1].tobytes()
        self.config = pellix.CameraConfig(width=width, height=height, format=pellix.Format.JPG)
        self.format = pellix.Format.JPG
        self.array = numpy.frombuffer(self.data, numpy.uint8)
        self.number, self.time_realtime = 7, 1700000000.25

    def tobytes(self):
        return self.data


@pytest.mark.parametrize("width, height, passed", [(640, 480, True), (1280, 720, False)])
def test_a_boards_jpeg_is_shown_as_it_came_unless_it_needs_scaling(width, height, passed):
    frame = _JpegFrame(width, height)
    picture = Picture.of(frame)
    assert (picture.jpeg == frame.data) is passed
    shown = cv2.imdecode(numpy.frombuffer(picture.jpeg, numpy.uint8), cv2.IMREAD_COLOR)
    assert shown.shape[1] == min(width, pictures.VIEW_WIDTH)
    head, _, rest = picture.part.partition(b"\r\n\r\n")
    assert b"Content-Length: %d" % len(picture.jpeg) in head and b"X-Frame-Number: 7" in head
    assert rest == picture.jpeg + b"\r\n"
    # Bytes that only begin as a JPEG file does are never handed on as a picture.
    frame.data = frame.data[:2] + bytes(len(frame.data) - 2)
    frame.array = numpy.frombuffer(frame.data, numpy.uint8)
    with pytest.raises(ValueError, match="not a JPEG image"):
        Picture.of(frame)


def test_a_recording_started_and_stopped_over_http_holds_the_boards_frames(serve, tmp_path):
    server, (board,) = serve(["usb2,width=160,height=120"], config=pellix.CameraConfig(width=160, height=120),
                             recordings=str(tmp_path / "recs"))
    status, started = call(server, "/api/boards/0/record", {"recording": True})
    assert status == 200 and started["recording"].endswith(".ser")
    assert call(server, "/api/boards/0/record", {"recording": True})[0] == 409
    # A recording in progress is neither listed nor downloadable.
    assert call(server, "/api/recordings")[1]["recordings"] == []
    assert call(server, "/api/recordings/" + started["recording"])[0] == 404
    assert call(server, "/api/boards/0/view")[1]["recording"] == started["recording"]
    until(lambda: os.path.getsize(tmp_path / "recs" / started["recording"]) > 20 * 160 * 120)
    status, stopped = call(server, "/api/boards/0/record", {"recording": False})
    assert status == 200 and stopped["recording"] is None and "recorded" in stopped["summary"]
    assert call(server, "/api/boards/0/record", {"recording": False})[0] == 409
    (entry,) = call(server, "/api/recordings")[1]["recordings"]
    assert entry["name"] == started["recording"] and entry["files"] == [entry["name"], entry["name"] + ".frames"]
    status, data = call(server, "/api/recordings/" + entry["name"])
    assert status == 200 and data == (tmp_path / "recs" / entry["name"]).read_bytes()
    with pellix.open_recording(str(tmp_path / "recs" / entry["name"])) as recording:
        assert recording.complete and len(recording) >= 20
        numbers = [int(number) for number in recording.metadata.number]
        assert numbers == list(range(numbers[0], numbers[0] + len(numbers)))
        # Every frame is one the board sent, in the board's order (a small board outruns the worker's queue,
        # so the board's own numbers may skip where the queue was full).
        sent = {board.config.expected_frame(n): n for n in range(board.next_frame_number())}
        board_numbers = [sent.get(frame.tobytes()) for frame in recording]
        assert None not in board_numbers and board_numbers == sorted(set(board_numbers))


def test_a_recording_is_closed_whole_when_the_server_closes_and_a_bad_folder_is_refused(serve, tmp_path):
    server, _ = serve(["usb2,width=160,height=120"], config=pellix.CameraConfig(width=160, height=120),
                      recordings=str(tmp_path / "recs"))
    name = call(server, "/api/boards/0/record", {"recording": True})[1]["recording"]
    until(lambda: os.path.getsize(tmp_path / "recs" / name) > 5 * 160 * 120)
    server.close()
    with pellix.open_recording(str(tmp_path / "recs" / name)) as recording:
        assert recording.complete and len(recording) >= 5
    (tmp_path / "a-file").write_bytes(b"")
    server, _ = serve(recordings=str(tmp_path / "a-file"))
    status, answer = call(server, "/api/boards/0/record", {"recording": True})
    assert status == 503 and "a-file" in answer["error"]
    assert call(server, "/api/boards/0/view")[1]["recording"] is None
    assert call(server, "/api/recordings")[1]["recordings"] == []


def test_recordings_are_served_by_their_own_names_only(serve, tmp_path):
    folder = tmp_path / "recs"
    folder.mkdir()
    (folder / "kept.ser").write_bytes(b"SER")
    (tmp_path / "secret.ser").write_bytes(b"not for the page")
    (folder / "link.ser").symlink_to(tmp_path / "secret.ser")
    (folder / ".hidden.ser").write_bytes(b"hidden")
    (folder / "sub.ser").mkdir()
    server, _ = serve(recordings=str(folder))
    assert [entry["name"] for entry in call(server, "/api/recordings")[1]["recordings"]] == ["kept.ser"]
    assert call(server, "/api/recordings/kept.ser") == (200, b"SER")
    for name in ("..%2Fsecret.ser", "%2E%2E%2Fsecret.ser", "link.ser", ".hidden.ser", "sub.ser", "none.ser",
                 "kept.ser%00", "%2Fetc%2Fpasswd", "kept.ser%2F..%2F..%2Fsecret.ser"):
        status, answer = call(server, "/api/recordings/" + name)
        assert status == 404 and answer["error"], name
    for body in ({"recording": "yes"}, {}, [True]):
        assert call(server, "/api/boards/0/record", body)[0] == 400, body
    assert call(server, "/api/boards/5/record", {"recording": True})[0] == 404
