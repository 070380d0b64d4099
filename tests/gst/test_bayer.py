"""pellixsrc's Bayer caps: a raw board's frames as video/x-bayer in the pattern the caps filter names, which
bayer2rgb (gstreamer1.0-plugins-bad) demosaics downstream."""
import pytest

from conftest import attach, buffer_bytes, frame_number

PATTERNS = ["rggb", "bggr", "grbg", "gbrg"]


@pytest.mark.parametrize("pattern", PATTERNS)
def test_bayer_buffers_hold_the_raw_boards_frames(bus, pipelines, pattern):
    board = attach(bus, "usb2,width=64,height=48")
    p = pipelines("pellixsrc name=src num-buffers=3 ! video/x-bayer,format=%s,width=64,height=48 ! "
                  "appsink name=sink sync=false" % pattern)
    p.play()
    numbers = []
    for _ in range(3):
        sample = p.pull()
        assert sample is not None
        assert sample.get_caps().get_structure(0).get_string("format") == pattern
        numbers.append(frame_number(board, buffer_bytes(sample)))
    assert numbers == sorted(numbers) and len(set(numbers)) == 3


def test_an_odd_width_mosaic_is_laid_out_at_bayer2rgbs_stride(bus, pipelines):
    board = attach(bus, "usb2,width=66,height=10")
    p = pipelines("pellixsrc name=src num-buffers=1 ! video/x-bayer,format=rggb,width=66,height=10 ! "
                  "appsink name=sink sync=false")
    p.play()
    data = buffer_bytes(p.pull())
    assert len(data) == 68 * 10  # rows padded to a multiple of four bytes
    frame_number(board, b"".join(data[r * 68:r * 68 + 66] for r in range(10)))


def test_bayer2rgb_demosaics_the_stream(bus, pipelines):
    attach(bus, "usb2,width=64,height=48")
    p = pipelines("pellixsrc name=src num-buffers=2 ! video/x-bayer,format=grbg,width=64,height=48 ! bayer2rgb ! "
                  "video/x-raw,format=RGBx ! appsink name=sink sync=false")
    p.play()
    sample = p.pull()
    assert sample is not None
    s = sample.get_caps().get_structure(0)
    assert (s.get_value("width"), s.get_value("height")) == (64, 48)
    assert len(buffer_bytes(sample)) == 64 * 48 * 4
