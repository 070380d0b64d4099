"""pellix.to_rgb and Frame.rgb against references computed here: a Bayer chart whose demosaic is known, RGB565
and YUV by their formulas, JPEG by Pillow, 16-bit samples scaled by their pixel bits."""
import io

import numpy
import pytest
from PIL import Image

import pellix

# Colour needs OpenCV; a machine without it (the arm64 stage) has only the grey conversions.
pytest.importorskip("cv2")
from conftest import attach

F = pellix.Format
# A chart of four flat colour patches, 8 x 8 pixels each (a demosaic is exact inside a flat patch).
PATCHES = numpy.array([[[200, 40, 10], [10, 220, 60]], [[30, 70, 250], [128, 128, 128]]], numpy.uint8)
CHART = PATCHES.repeat(8, axis=0).repeat(8, axis=1)
CHANNEL = {"R": 0, "G": 1, "B": 2}


def mosaic(rgb, pattern):
    """The samples a sensor with the Bayer `pattern` takes of the picture `rgb`."""
    out = numpy.zeros(rgb.shape[:2], rgb.dtype)
    for position, colour in enumerate(pattern):
        row, column = divmod(position, 2)
        out[row::2, column::2] = rgb[row::2, column::2, CHANNEL[colour]]
    return out


def inner(picture):
    """The pixels of each patch away from its edges (where neighbours of other patches blend in)."""
    return [picture[r * 8 + 2:r * 8 + 6, c * 8 + 2:c * 8 + 6] for r in range(2) for c in range(2)]


@pytest.mark.parametrize("pattern", ["RGGB", "BGGR", "GRBG", "GBRG"])
@pytest.mark.parametrize("bits", [8, 10, 12, 16])
def test_bayer_demosaic_gives_the_charts_colours(pattern, bits):
    samples = mosaic(CHART, pattern)
    if bits > 8:
        samples = samples.astype(numpy.uint16) << (bits - 8)
    rgb = pellix.to_rgb(samples, F.RAW, pattern, pixel_bits=bits)
    assert rgb.shape == CHART.shape and rgb.dtype == numpy.uint8
    for patch, expected in zip(inner(rgb), PATCHES.reshape(4, 3)):
        assert (patch == expected).all(), (pattern, patch[0, 0], expected)


def test_bits_above_the_pixel_bits_are_ignored():
    samples = (mosaic(CHART, "RGGB").astype(numpy.uint16) << 2) | 0xFC00  # 10-bit samples, noise above
    assert (pellix.to_rgb(samples, F.RAW, "RGGB", pixel_bits=10)[2:6, 2:6] == PATCHES[0, 0]).all()


@pytest.mark.parametrize("format, dtype, bits", [(F.RAW, numpy.uint8, 8), (F.MON, numpy.uint16, 12),
                                                 (F.MON, numpy.uint16, 16), (F.MON_D, numpy.uint8, 8),
                                                 (F.MON, numpy.uint8, 6)])
def test_grey_is_scaled_by_the_pixel_bits(format, dtype, bits):
    values = numpy.arange(1 << bits, dtype=numpy.uint32)[:4096].astype(dtype).reshape(-1, 64)
    expected = (values >> (bits - 8)) if bits >= 8 else (values << (8 - bits))
    rgb = pellix.to_rgb(values, format, None, pixel_bits=bits)
    assert rgb.shape == values.shape + (3,)
    for channel in range(3):
        assert (rgb[..., channel] == expected.astype(numpy.uint8)).all()


def test_rgb565():
    values = numpy.arange(0, 65536, 7, dtype=numpy.uint16)[:9300].reshape(93, 100)
    pairs = values.astype("<u2").view(numpy.uint8).reshape(93, 100, 2)
    expected = numpy.stack([(values >> 11) << 3, ((values >> 5) & 63) << 2, (values & 31) << 3], axis=-1)
    assert (pellix.to_rgb(pairs, F.RGB) == expected).all()


def yuv_reference(y, u, v):
    """BT.601 with video-range luma (16..235), as the boards' YUV sensors send it."""
    luma = 1.164 * (y - 16.0)
    rgb = [luma + 1.596 * (v - 128.0), luma - 0.391 * (u - 128.0) - 0.813 * (v - 128.0), luma + 2.018 * (u - 128.0)]
    return numpy.clip(numpy.stack(rgb, axis=-1), 0, 255)


@pytest.mark.parametrize("order", ["YUYV", "UYVY", None])
def test_yuv422_in_both_byte_orders(order):
    rng = numpy.random.default_rng(7)
    y = rng.integers(16, 236, (32, 48)).astype(numpy.uint8)
    u = rng.integers(16, 241, (32, 24)).astype(numpy.uint8)
    v = rng.integers(16, 241, (32, 24)).astype(numpy.uint8)
    frame = numpy.zeros((32, 48, 2), numpy.uint8)
    chroma = numpy.zeros((32, 48), numpy.uint8)
    chroma[:, 0::2], chroma[:, 1::2] = u, v
    luma_byte = 1 if order == "UYVY" else 0
    frame[..., luma_byte], frame[..., 1 - luma_byte] = y, chroma
    expected = yuv_reference(y, u.repeat(2, axis=1), v.repeat(2, axis=1))
    assert numpy.abs(pellix.to_rgb(frame, F.YUV, order).astype(float) - expected).max() <= 2.5


def test_jpeg_is_decoded():
    buffer = io.BytesIO()
    Image.fromarray(CHART).save(buffer, "JPEG", quality=95)
    data = numpy.frombuffer(buffer.getvalue(), numpy.uint8)
    with Image.open(io.BytesIO(buffer.getvalue())) as reference:
        expected = numpy.asarray(reference.convert("RGB")).astype(int)
    assert numpy.abs(pellix.to_rgb(data, F.JPG).astype(int) - expected).max() <= 1


@pytest.mark.parametrize("format, array, pattern", [
    (F.JPG, numpy.frombuffer(b"\xff\xd8 not a picture \xff\xd9", numpy.uint8), None),
    (F.JPG, numpy.zeros(0, numpy.uint8), None),
    (F.RAW, numpy.zeros((4, 4), numpy.uint8), "RGBG"),
    (F.YUV, numpy.zeros((4, 4, 2), numpy.uint8), "YVYU"),
])
def test_what_cannot_be_converted_raises(format, array, pattern):
    with pytest.raises(ValueError):
        pellix.to_rgb(array, format, pattern)


@pytest.mark.parametrize("changes", [{"pattern": "UYVY"}, {"format": F.MON, "pattern": "RGGB"},
                                     {"format": F.YUV, "pattern": "RGGB"}, {"pattern": "rggb"}])
def test_a_pattern_that_does_not_fit_the_format_is_refused(changes):
    with pytest.raises(pellix.ConfigError):
        pellix.CameraConfig(**changes)


@pytest.mark.parametrize("spec, changes", [
    ("usb2,width=64,height=48", {"pattern": "GRBG"}),
    ("usb2,width=64,height=48,format=mon,pixel-bytes=2", {"format": F.MON, "pixel_bytes": 2, "pixel_bits": 10}),
    ("usb2,width=64,height=48,format=yuv", {"format": F.YUV, "pattern": "UYVY"}),
    ("usb2,width=64,height=48,format=rgb", {"format": F.RGB}),
])
def test_frames_of_a_board_convert_with_the_cameras_configuration(bus, spec, changes):
    attach(bus, spec)
    with pellix.Camera(width=64, height=48, **changes) as cam:
        assert cam.config.pattern == changes.get("pattern")
        with cam.frame(timeout=2) as f:
            rgb = f.rgb()
            expected = pellix.to_rgb(f.array, f.format, changes.get("pattern"), f.config.pixel_bits)
        kept = cam.grab()
    assert rgb.shape == (48, 64, 3) and (rgb == expected).all()
    assert kept.rgb().shape == (48, 64, 3)


@pytest.mark.parametrize("format, pattern, dtype, bits", [(F.MON, None, numpy.uint16, 10), (F.RAW, None, numpy.uint8, 6),
                                                          (F.RAW_D, "GBRG", numpy.uint16, 12),
                                                          (F.RAW, "BGGR", numpy.uint16, 16)])
def test_full_size_frames_convert_like_the_formula(format, pattern, dtype, bits):
    # A full-size frame; noise above the pixel bits must not show.
    rng = numpy.random.default_rng(3)
    samples = rng.integers(0, 1 << 16, (1080, 1440), dtype=numpy.uint32).astype(dtype)
    kept = samples & ((1 << bits) - 1)
    grey = ((kept >> (bits - 8)) if bits >= 8 else (kept << (8 - bits))).astype(numpy.uint8)
    expected = numpy.repeat(grey[..., None], 3, axis=2) if pattern is None else \
        pellix.to_rgb(grey, F.RAW, pattern)
    assert (pellix.to_rgb(samples, format, pattern, pixel_bits=bits) == expected).all()
    if pattern is None:
        assert (pellix.colour.to_display(samples, format, None, bits) == grey).all()



# Every 16-bit value, in layouts OpenCV and numpy each take: native rows, a crop whose rows are strided,
# columns taken one in two, and samples stored big-endian.
EVERY_VALUE = numpy.arange(1 << 16, dtype=numpy.uint16).reshape(256, 256)
LAYOUTS = {"native": lambda v: v, "cropped rows": lambda v: numpy.pad(v, ((0, 0), (3, 5)))[:, 3:-5],
           "every other column": lambda v: numpy.repeat(v, 2, axis=1)[:, ::2],
           "big-endian": lambda v: v.astype(">u2")}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("bits", [9, 10, 12, 14, 16])
def test_every_16_bit_value_keeps_the_top_8_of_its_pixel_bits(layout, bits):
    samples = LAYOUTS[layout](EVERY_VALUE)
    assert (samples == EVERY_VALUE).all()
    expected = ((EVERY_VALUE & ((1 << bits) - 1)) >> (bits - 8)).astype(numpy.uint8)  # truncated, not rounded
    assert (pellix.colour.to_8bit(samples, bits) == expected).all()
    rgb = pellix.to_rgb(samples, F.MON, None, bits)
    assert all((rgb[..., channel] == expected).all() for channel in range(3))
    assert (pellix.to_rgb(samples, F.RAW, "GRBG", bits) == pellix.to_rgb(expected, F.RAW, "GRBG")).all()


@pytest.mark.parametrize("bits", [1, 4, 6, 7, 9, 12])
def test_every_8_bit_value_is_shifted_by_the_pixel_bits(bits):
    # Bytes of fewer significant bits move up (bits above them dropped), of more move down.
    values = numpy.tile(numpy.arange(256, dtype=numpy.uint8), (3, 2))
    wide = values.astype(numpy.uint32)
    expected = ((wide << (8 - bits)) if bits < 8 else (wide >> (bits - 8))) & 0xFF
    assert (pellix.colour.to_8bit(values, bits) == expected).all()
    assert (pellix.to_rgb(values[:, ::2], F.MON, None, bits) == expected[:, ::2, None]).all()


@pytest.mark.parametrize("dtype, bits", [(numpy.uint8, 6), (numpy.uint16, 16), (numpy.uint16, 10)])
@pytest.mark.parametrize("shape", [(0, 8), (8, 0)])
def test_empty_grey_arrays_convert_to_empty_pictures(dtype, bits, shape):
    samples = numpy.zeros(shape, dtype)
    assert pellix.colour.to_8bit(samples, bits).shape == shape
    assert pellix.to_rgb(samples, F.MON, None, bits).shape == shape + (3,)
