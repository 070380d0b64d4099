"""Frames to files: a picture anyone can open (PNG, JPEG, BMP or TIFF, by the name's extension) for every
format, and the frame's bytes as they came (.raw) when asked for.

Pictures are grey for monochrome samples and RGB for colour (Bayer with the configured pattern, RGB565,
YUV, JPEG). 16-bit grey samples are scaled by their pixel bits to the full 16 bits in PNG and TIFF (lossless)
and to 8 bits in the others. A JPEG frame saved as .jpg is written as it came, not encoded again.
"""

from . import colour
from .config import Format

PICTURES = (".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff")
RAW = ".raw"
_SIXTEEN_BIT_PICTURES = (".png", ".tif", ".tiff")


def picture_extension(config):
    """The picture a frame of `config` is saved as by default: its own bytes for JPEG, PNG for the rest."""
    return ".jpg" if config.format == Format.JPG else ".png"


def save(frame, stem, extension=".png", raw=False):
    """Writes a Frame or FrameCopy as STEM+extension (a picture, or the bytes for .raw) and, with `raw`, its
    bytes as STEM.raw too; returns the names written. Statistics frames are written as bytes only."""
    names = []
    if extension != RAW and not frame.is_statistics:
        names.append(_write_picture(frame, stem + extension, extension))
    if raw or extension == RAW or frame.is_statistics:
        names.append(stem + RAW)
        with open(names[-1], "wb") as out:
            out.write(frame.tobytes())
    return names


def _write_picture(frame, name, extension):
    if frame.format == Format.JPG and extension in (".jpg", ".jpeg"):
        with open(name, "wb") as out:
            out.write(frame.tobytes())
        return name
    import cv2
    if not cv2.imwrite(name, picture(frame, extension)):
        raise OSError("could not write %s" % name)
    return name


def picture(frame, extension):
    """The pixels of the frame's picture for a file of `extension`, as OpenCV writes them (BGR for colour)."""
    import cv2
    array, config = frame.array, frame.config
    if array.itemsize == 2 and frame.format != Format.JPG and extension in _SIXTEEN_BIT_PICTURES and \
            not (frame.format in (Format.RAW, Format.RAW_D) and config.pattern):
        bits = config.pixel_bits
        return (array & ((1 << bits) - 1)) << (16 - bits)
    pixels = colour.to_display(array, frame.format, config.pattern, config.pixel_bits)
    return cv2.cvtColor(pixels, cv2.COLOR_RGB2BGR) if pixels.ndim == 3 else pixels
