"""pellix: frame callbacks on the camera's thread: exceptions logged and counted, slow callbacks, the frames'
lifetime, the camera usable afterwards."""
import threading
import time

import pytest

import pellix
from conftest import shown_frame


def _raises(frame):
    raise RuntimeError("from the callback")


# (what the callback does besides keeping an array, whether its calls count as errors)
CALLBACKS = {
    "raises": (_raises, True),
    "slow": (lambda frame: time.sleep(0.02), False),
    "quick": (lambda frame: None, False),
}


@pytest.mark.parametrize("how", ["on_frame", "start"])
@pytest.mark.parametrize("body, counted", CALLBACKS.values(), ids=CALLBACKS.keys())
def test_a_callback_gets_every_frame_on_its_thread_and_never_kills_the_stream(board, cam, caplog, body, counted,
                                                                                how):
    seen = []
    enough = threading.Event()

    def callback(frame):
        seen.append((frame.number, frame.array, threading.current_thread().name))
        if len(seen) == 12:
            enough.set()
        body(frame)

    getattr(cam, how)(callback)
    assert enough.wait(10)
    with pytest.raises(pellix.PellixError):
        cam.frame()
    cam.stop()
    stats = cam.statistics()
    assert (stats.callback_errors >= 12) == counted and (stats.callback_errors == 0) == (not counted)
    assert ("the frame callback raised" in caplog.text) == counted
    # Every frame the camera delivered went to the callback, in order: the numbers run 0, 1, 2, ... unbroken.
    numbers = [number for number, _, _ in seen]
    assert numbers == list(range(len(numbers)))
    assert {thread for _, _, thread in seen} == {"pellix-callback"}
    for _, array, _ in seen:                         # more arrays than held_frames: the later ones are copies
        assert array.tobytes() == board.config.expected_frame(shown_frame(board, array.tobytes()))
    with cam.frame() as f:                           # the frames are the application's again
        assert f.array.shape == (480, 640)


def test_a_callback_that_is_not_callable_is_refused(cam):
    with pytest.raises(TypeError):
        cam.on_frame(42)
    assert not cam.streaming


def _raises_by_parity(frame):
    if frame.number % 2:
        raise ValueError("odd frame %d" % frame.number)
    raise KeyError(frame.number)


# (the callback, how many kinds of exception it raises: each is one traceback)
RAISING = {"one kind": (_raises, 1), "two kinds": (_raises_by_parity, 2)}


@pytest.mark.parametrize("body, kinds", RAISING.values(), ids=RAISING.keys())
def test_a_raising_callback_logs_each_kinds_traceback_once_and_counts_the_repeats(cam, caplog, body, kinds):
    errors = threading.Event()

    def callback(frame):
        if frame.number >= 60:
            errors.set()
        body(frame)

    started = time.monotonic()
    cam.on_frame(callback)
    assert errors.wait(20)
    cam.stop()
    seconds = time.monotonic() - started
    records = [r for r in caplog.records if r.name == "pellix.callback"]
    tracebacks = [r for r in records if r.exc_info]
    summaries = [r for r in records if not r.exc_info]
    assert len(tracebacks) == kinds
    assert {r.exc_info[0] for r in tracebacks} == ({RuntimeError} if kinds == 1 else {ValueError, KeyError})
    told = [int(r.getMessage().split(" raised ")[1].split(" more time")[0]) for r in summaries]
    assert 1 <= len(summaries) <= int(seconds) + 1
    assert kinds + sum(told) == cam.statistics().callback_errors >= 60
