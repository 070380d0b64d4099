"""Bandwidth planning: what a stream needs of its link, a group refused before streaming when its streams
cannot fit the bus they share (one line saying what fits), a warning where the rate is not known, and the
virtual board's shared link, on which two USB 2 boards at full rate cannot both get their frames."""
import threading
import time

import pytest

import pellix
from conftest import attach
from pellix import bandwidth

VGA = pellix.CameraConfig(width=640, height=480)

PLANS = [
    # (name, entries (serial, bus, speed, fps), the line expected, or None when it fits)
    ("two USB 2 at full rate", [("A", 1, 480, 130), ("B", 1, 480, 130)],
     "the streams of A, B need 79.9 MB/s but bus 001 (480 Mb/s) carries about 40 MB/s: it fits 1 of the 2 "
     "boards at these rates, or every board at 50 % of its rate (A 65.1 frames/s, B 65.1 frames/s)"),
    ("two USB 2 at half rate", [("A", 1, 480, 60), ("B", 1, 480, 60)], None),
    ("USB 2 buses apart", [("A", 1, 480, 130), ("B", 2, 480, 130)], None),
    ("USB 3 and USB 2 on one controller", [("A", 1, 5000, 130), ("B", 1, 480, 100)], None),
    ("rate not known", [("A", 1, 480, None), ("B", 1, 480, 130)], None),
]


@pytest.mark.parametrize("entries, line", [p[1:] for p in PLANS], ids=[p[0] for p in PLANS])
def test_plans_refuse_only_what_cannot_fit(entries, line):
    plan = bandwidth.plan([(serial, bus, speed, VGA, fps) for serial, bus, speed, fps in entries])
    assert plan.overloads() == ([line] if line else [])
    assert plan.unknown == tuple(serial for serial, _, _, fps in entries if fps is None)
    if line:
        with pytest.raises(pellix.BandwidthError, match="fits 1 of the 2"):
            plan.check()


def test_a_camera_says_what_its_stream_needs(bus):
    attach(bus, "usb3")
    with pellix.Camera(VGA) as cam:
        need = cam.link_need(fps=100)
        assert (need.speed_mbps, need.bytes_per_second, need.share) == (5000, 30720000, pytest.approx(0.0768))
        assert cam.link_need().fps is None  # nothing streamed yet: the rate is not known


def test_a_group_that_cannot_fit_is_refused_before_anything_opens(bus):
    attach(bus, "usb2,serial=BW-1")
    attach(bus, "usb2,serial=BW-2")
    with pytest.raises(pellix.BandwidthError, match="fits 1 of the 2 boards"):
        pellix.CameraGroup(serials=["BW-1", "BW-2"], config=VGA, fps=130)
    with pytest.warns(UserWarning, match="frame rate of BW-1, BW-2 is not known"):
        group = pellix.CameraGroup(serials=["BW-1", "BW-2"], config=VGA)
    group.close()
    with pellix.CameraGroup(serials=["BW-1", "BW-2"], config=VGA, fps=60) as group:
        assert next(group.framesets(timeout=2)).number == 0


@pytest.mark.parametrize("shared", [True, False], ids=["one link", "links apart"])
def test_two_usb2_boards_sharing_a_link_at_full_rate_cannot_both_get_their_frames(bus, shared):
    for serial in ("SH-1", "SH-2"):
        attach(bus, "usb2,serial=%s%s" % (serial, ",shared-link=1" if shared else ""))
    cameras = [pellix.Camera(VGA, serial=serial) for serial in ("SH-1", "SH-2")]
    reading = threading.Event()
    reading.set()

    def read(cam):  # every frame taken, so that the rate is the link's, not a full queue's
        while reading.is_set():
            with cam.frame(timeout=2):
                pass

    readers = [threading.Thread(target=read, args=(cam,)) for cam in cameras]
    try:
        for reader in readers:
            reader.start()
        time.sleep(1.0)
        shares = [cam.link_need().share for cam in cameras]
    finally:
        reading.clear()
        for reader in readers:
            reader.join()
        for cam in cameras:
            cam.close()
    if shared:  # together they carry what one link does
        assert sum(shares) < 1.1 and max(shares) < 0.8, shares
    else:       # alone, each takes most of its own
        assert sum(shares) > 1.3, shares
