"""Frames to files: PNG for 8- and 16-bit raw and mono images, .jpg for JPEG, the bytes as they came for
every other format."""
from .config import Format

GREY_FORMATS = (Format.RAW, Format.MON, Format.RAW_D, Format.MON_D)


def save(frame, stem):
    """Writes a Frame or FrameCopy as STEM.png, STEM.jpg or STEM.raw; returns the file's name."""
    if frame.format in GREY_FORMATS and not frame.is_statistics:
        from PIL import Image
        name = stem + ".png"
        Image.fromarray(frame.array).save(name)
        return name
    name = stem + (".jpg" if frame.format == Format.JPG and not frame.is_statistics else ".raw")
    with open(name, "wb") as out:
        out.write(frame.tobytes())
    return name
