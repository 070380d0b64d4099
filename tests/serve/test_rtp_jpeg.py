"""Which JPEG files go out over RTSP as RTP/JPEG unchanged: files Pillow writes in each layout, and bytes that
only look like a JPEG file."""
import io

import numpy
import pytest
from PIL import Image

import pellix
from pellix.serve import rtp_jpeg
from pellix.serve.rtsp import jpeg_passes


def jpeg(width=64, height=48, mode="RGB", **options):
    picture = numpy.random.default_rng(1).integers(0, 255, (height, width, 3), numpy.uint8)
    buffer = io.BytesIO()
    Image.fromarray(picture).convert(mode).save(buffer, "JPEG", **options)
    return buffer.getvalue()


def restarted():
    """A 4:2:0 file with a restart interval (OpenCV writes one where Pillow does not)."""
    import cv2
    ok, data = cv2.imencode(".jpg", numpy.zeros((48, 64, 3), numpy.uint8), [cv2.IMWRITE_JPEG_RST_INTERVAL, 4])
    assert ok and b"\xff\xdd" in data.tobytes()
    return data.tobytes()


@pytest.mark.parametrize("data, fits", [
    (jpeg(subsampling=2), True),                    # 4:2:0
    (jpeg(subsampling=1), True),                    # 4:2:2
    (restarted(), True),
    (jpeg(subsampling=0), False),                   # 4:4:4
    (jpeg(subsampling=2, progressive=True), False),
    (jpeg(mode="L"), False),                        # one component
    (jpeg(mode="CMYK"), False),
    (jpeg(width=60), False),                        # no whole number of 8-pixel blocks
    (jpeg(width=2048, height=16, subsampling=2), False),
    (jpeg(width=2040, height=16, subsampling=2), True),
])
def test_only_what_rtp_jpeg_carries_goes_out_as_it_came(data, fits):
    found = rtp_jpeg.header(data)
    assert found is not None and found.fits_rtp() is fits


def test_a_file_of_16_bit_tables_does_not_fit():
    data = bytearray(jpeg(subsampling=2))
    at = data.index(b"\xff\xdb")
    # One 8-bit table (1 + 64 bytes) written as a 16-bit one (1 + 128 bytes): Pq is the high half of its first byte.
    length = int.from_bytes(data[at + 2:at + 4], "big")
    table = data[at + 4:at + 4 + 65]
    sixteen = bytes([0x10 | table[0]]) + b"".join(bytes([0, value]) for value in table[1:])
    data[at:at + 4 + 65] = b"\xff\xdb" + (length + 64).to_bytes(2, "big") + sixteen
    assert rtp_jpeg.header(bytes(data)).tables_8bit is False


@pytest.mark.parametrize("data", [b"", b"\xff\xd8", b"\xff\xd8" + bytes(100), jpeg()[:40], b"\xff\xd8\xff\xda\x00\x02",
                                  b"\xff\xd8\xff\xc0\x00\x30" + bytes(10), b"\x89PNG\r\n\x1a\n" + bytes(40)])
def test_bytes_that_are_no_jpeg_header_have_none(data):
    assert rtp_jpeg.header(data) is None


def test_a_picture_of_another_size_than_configured_does_not_pass():
    config = pellix.CameraConfig(format=pellix.Format.JPG, width=64, height=48)
    assert jpeg_passes(config, jpeg(subsampling=2))
    assert not jpeg_passes(config, jpeg(width=128, subsampling=2))
    assert not jpeg_passes(config, None)
