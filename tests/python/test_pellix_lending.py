"""pellix: arrays and views that outlive their frame keep its bytes (the frame's buffer is lent to them), the
bound on held frames and the copies beyond it, newest-only frames."""
import gc
import time

import pytest

import pellix
import PellixSDK
from conftest import shown_frame

# How a program keeps something of a frame past the frame's end.
HOLDERS = {
    "array from a with block": lambda cam: _with_block(cam, lambda f: f.array),
    "data view from a with block": lambda cam: _with_block(cam, lambda f: f.data),
    "slice of an array": lambda cam: _with_block(cam, lambda f: f.array[10:20, 5:]),
    "array from a frames() loop": lambda cam: _from_loop(cam, lambda f: f.array),
    "array of a newest-only loop": lambda cam: _from_loop(cam, lambda f: f.array, latest=True),
}


def _with_block(cam, keep):
    with cam.frame() as f:
        kept = keep(f)
    return f, kept


def _from_loop(cam, keep, latest=False):
    for f in cam.frames(count=1, latest=latest):
        kept = keep(f)
    return f, kept


@pytest.mark.parametrize("hold", HOLDERS.values(), ids=HOLDERS.keys())
def test_held_objects_never_change_over_a_hundred_later_frames(board, cam, hold):
    held = []
    for _ in range(3):
        frame, kept = hold(cam)
        assert frame.released
        with pytest.raises(pellix.FrameReleased):
            frame.array
        held.append((kept, bytes(kept)))
    for f in cam.frames(count=100):
        pass
    for kept, first_seen in held:
        assert bytes(kept) == first_seen
        if len(first_seen) == 640 * 480:
            assert first_seen == board.config.expected_frame(shown_frame(board, first_seen))
    assert cam.statistics().copied == 0


def test_the_natural_loops_run_without_exceptions(board, cam):
    means = []
    for f in cam.frames(count=20):
        img = f.array
        means.append(img.mean())
    with cam.frame() as f:
        a = f.array
        m = a.mean()
    assert a.mean() == m and len(means) == 20


def test_spares_exhausted_frames_are_copies_counted_and_the_stream_goes_on(board):
    with pellix.Camera(held_frames=2) as cam:
        held = []
        for f in cam.frames(count=5):
            held.append(f.array)
        assert cam.statistics().copied == 3
        for f in cam.frames(count=30):
            pass
        numbers = [shown_frame(board, array.tobytes()) for array in held]
        assert numbers == sorted(set(numbers))
        assert all(array.tobytes() == board.config.expected_frame(n) for array, n in zip(held, numbers))
        del held, f
        gc.collect()
        copied = cam.statistics().copied
        kept = [f.array for f in cam.frames(count=2)]
        assert cam.statistics().copied == copied      # the dropped arrays' buffers are spares again
        assert len(kept) == 2


def test_no_spares_means_every_held_frame_is_a_copy(board):
    with pellix.Camera(held_frames=0) as cam:
        with cam.frame() as f:
            kept = f.array
        with cam.frame() as f:
            pass
        assert cam.statistics().copied == 2
        assert kept.tobytes() == board.config.expected_frame(shown_frame(board, kept.tobytes()))


def test_a_held_array_survives_a_reconfiguration_and_the_close(board):
    with pellix.Camera() as cam:
        with cam.frame() as f:
            kept = f.array
        number = shown_frame(board, kept.tobytes())
        # Another geometry of the frames the board sends (307200 bytes): no frame comes in any other size.
        cam.reconfigure(height=240, pixel_bytes=2)
        with cam.frame() as f:
            small = f.array
        assert small.shape == (240, 640)
    gc.collect()
    assert kept.tobytes() == board.config.expected_frame(number)
    del kept, small
    gc.collect()


@pytest.mark.parametrize("count", [-1, 1.5, True, None])
def test_a_bad_held_frames_count_is_refused(board, count):
    with pellix.Camera() as cam:
        with pytest.raises(ValueError):
            cam.held_frames = count


def wait_queued(cam, count):
    while PellixSDK.Py_Pellix_availableImage(cam.handle) < count:
        time.sleep(0.01)


def test_newest_only_drops_the_older_queued_frames_and_counts_them(board, cam):
    cam.start()
    wait_queued(cam, 5)
    with cam.frame(latest=True) as f:
        newest = shown_frame(board, f.data.tobytes())
    skipped = cam.statistics().skipped
    assert skipped >= 4
    with cam.frame() as f:
        assert shown_frame(board, f.data.tobytes()) > newest
    # Before each next frame of the loop, four frames are queued (the one shown may be among them): the
    # loop's next frame is the newest of them, at least three of the board's frames later, and the older
    # ones are skipped.
    skipped = cam.statistics().skipped
    seen = []
    for f in cam.frames(count=5, latest=True):
        seen.append(shown_frame(board, f.data.tobytes()))
        wait_queued(cam, 4)
    assert all(later - earlier >= 3 for earlier, later in zip(seen, seen[1:])), seen
    assert cam.statistics().skipped >= skipped + 4 * 2
