"""Frames as pictures: any frame array of the boards' formats converted to 8-bit RGB for display.

    rgb = pellix.to_rgb(frame_array, pellix.Format.RAW, "RGGB", pixel_bits=10)   # (h, w, 3) uint8

The conversions are OpenCV's (Debian: python3-opencv): Bayer demosaic (bilinear), RGB565, YUV 4:2:2 in
either byte order, and JPEG decoding. Grey pictures (to_display) need only numpy. OpenCV is imported at the
first conversion that needs it, not with the package. Samples not of 8 bits are scaled to 8 in one pass
before OpenCV converts them: by OpenCV for bytes (a table) and for 16 significant bits, else by numpy.

`pattern` says how colour is laid out in the samples:
    RAW, RAW_D  a Bayer pattern, named by the colours of the top-left 2 x 2 block read row by row: "RGGB",
          "BGGR", "GRBG", "GBRG"; None for a monochrome sensor (RAW_D: over its rows of 2 * width samples)
    YUV   the byte order of each pixel pair: "YUYV" (None means this one) or "UYVY"
Other formats take None.
"""
from .config import BAYER_PATTERNS, Format

# OpenCV names a Bayer conversion after the second row's second and third samples, not the top-left block.
_BAYER_CODES = {"RGGB": "COLOR_BayerBG2RGB", "BGGR": "COLOR_BayerRG2RGB", "GRBG": "COLOR_BayerGB2RGB",
                "GBRG": "COLOR_BayerGR2RGB"}
_YUV_CODES = {"YUYV": "COLOR_YUV2RGB_YUYV", "UYVY": "COLOR_YUV2RGB_UYVY"}
_GREY_FORMATS = (Format.RAW, Format.MON, Format.RAW_D, Format.MON_D)
_BAYER_FORMATS = (Format.RAW, Format.RAW_D)

def _cv2():
    try:
        import cv2
    except ImportError:
        raise ImportError("colour conversion needs OpenCV (Debian: python3-opencv)") from None
    return cv2


def _scaler(array, pixel_bits):
    """A function scale(source, out) writing `source`'s samples scaled to 8 bits into the uint8 array `out`
    in one pass, or None when the samples are 8-bit already."""
    import numpy
    bits = pixel_bits or array.dtype.itemsize * 8
    if array.dtype == numpy.uint8 and bits == 8:
        return None
    # Truncating to 8 bits drops the bits above pixel_bits: (x & mask) >> k == (x >> k) & 0xFF.
    if bits >= 8:
        shift = lambda source, out: numpy.right_shift(source, bits - 8, out=out, casting="unsafe")  # noqa: E731
    else:
        shift = lambda source, out: numpy.left_shift(source, 8 - bits, out=out, casting="unsafe")  # noqa: E731
    cv2 = _optional_cv2() if array.ndim == 2 and array.size else None  # OpenCV refuses empty arrays
    if cv2 is None:
        return shift
    if array.dtype == numpy.uint8:
        # Every byte through a table of the shift's own 256 answers, on OpenCV's threads.
        table = numpy.empty(256, numpy.uint8)
        shift(numpy.arange(256, dtype=numpy.uint8), table)
        return lambda source, out: cv2.LUT(source, table, dst=out)
    if bits == 16 and array.dtype == numpy.uint16 and array.dtype.isnative:
        return _top_byte(cv2)
    return shift


def _optional_cv2():
    try:
        import cv2
    except ImportError:
        return None
    return cv2


def _top_byte(cv2):
    """OpenCV's x >> 8 of 16-bit samples into uint8 (faster than numpy's shift and cast). Where fewer bits
    are significant numpy's shift stays: OpenCV would saturate the bits above them rather than drop them,
    and masking them first costs more than it saves."""
    # convertScaleAbs rounds x / 256 - 255 / 512 to the nearest integer: that is x >> 8 exactly, since the
    # fraction ends within 1/512 of +-1/2, never on a tie; below 0 it lies above -1/2 and its absolute
    # value rounds to 0 as well.
    return lambda source, out: cv2.convertScaleAbs(source, dst=out, alpha=1 / 256, beta=-255 / 512)


def to_8bit(array, pixel_bits=None):
    """Samples scaled to 8 bits by their significant bits (default: all bits of the array's type); bits above
    `pixel_bits` are ignored. An 8-bit array of 8 significant bits is returned as it is."""
    import numpy
    scale = _scaler(array, pixel_bits)
    if scale is None:
        return array
    out = numpy.empty(array.shape, numpy.uint8)
    scale(array, out)
    return out


def _grey_rgb(array, pixel_bits):
    """Grey samples as (h, w, 3) RGB: scaled to 8 bits, then spread to three channels by OpenCV (by numpy where
    there is no OpenCV)."""
    import numpy
    grey = to_8bit(array, pixel_bits)
    cv2 = _optional_cv2() if grey.size else None  # OpenCV refuses empty arrays
    if cv2 is None:
        out = numpy.empty(grey.shape + (3,), numpy.uint8)
        numpy.copyto(out, grey[..., None])
        return out
    return cv2.cvtColor(grey, cv2.COLOR_GRAY2RGB)


def to_display(array, format, pattern=None, pixel_bits=None):
    """The frame as an 8-bit picture: (h, w) grey for monochrome samples, else (h, w, 3) RGB."""
    format = Format(format)
    if format in _GREY_FORMATS:
        samples = to_8bit(array, pixel_bits)
        if format in _BAYER_FORMATS and pattern is not None:
            cv2 = _cv2()
            return cv2.cvtColor(samples, getattr(cv2, _bayer_code(pattern)))
        return samples
    return _colour(array, format, pattern)


def _bayer_code(pattern):
    if pattern not in BAYER_PATTERNS:
        raise ValueError("a Bayer pattern is one of %s, not %r" % (", ".join(BAYER_PATTERNS), pattern))
    return _BAYER_CODES[pattern]


def _colour(array, format, pattern):
    cv2 = _cv2()
    if format == Format.RGB:
        return cv2.cvtColor(array, cv2.COLOR_BGR5652RGB)
    if format == Format.YUV:
        order = pattern or "YUYV"
        if order not in _YUV_CODES:
            raise ValueError("a YUV byte order is YUYV or UYVY, not %r" % (order,))
        return cv2.cvtColor(array, getattr(cv2, _YUV_CODES[order]))
    # OpenCV asserts (cv2.error) rather than answer None on no bytes at all.
    picture = cv2.imdecode(array, cv2.IMREAD_COLOR) if array.size else None
    if picture is None:
        raise ValueError("the frame's bytes are not a JPEG image OpenCV can decode")
    return cv2.cvtColor(picture, cv2.COLOR_BGR2RGB, dst=picture)


def to_rgb(array, format, pattern=None, pixel_bits=None):
    """The frame array `array` of `format` (a Format) as a (h, w, 3) uint8 RGB array (see the module's doc
    for `pattern`); 16-bit samples are scaled to 8 bits by `pixel_bits`."""
    format = Format(format)
    if format in _GREY_FORMATS and (pattern is None or format not in _BAYER_FORMATS):
        return _grey_rgb(array, pixel_bits)
    return to_display(array, format, pattern, pixel_bits)
