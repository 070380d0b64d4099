"""pellix: a stream stopped and started again begins with frames the board sent after the start; what was
queued before the stop is dropped unread and counted."""
import time

from conftest import shown_frame


def test_after_stop_and_start_the_first_frames_were_sent_after_the_start(board, cam):
    for frame in cam.frames(20):
        pass
    time.sleep(0.3)          # the queue fills meanwhile
    cam.stop()
    time.sleep(0.5)
    first = board.next_frame_number()
    started = time.monotonic()
    cam.start()
    shown, times = [], []
    for frame in cam.frames(5):
        shown.append(shown_frame(board, frame.tobytes()))
        times.append(frame.time_monotonic)
    assert min(shown) >= first, shown
    assert shown == sorted(shown)
    assert min(times) >= started - 0.005, [t - started for t in times]
    assert cam.statistics().skipped > 0      # the frames queued before the stop, dropped unread
