"""Frames to files: PNG for 8- and 16-bit raw and mono images, .jpg for JPEG, the bytes as they came for
every other format."""
from PIL import Image

import PellixSDK

GREY_FORMATS = (PellixSDK.FORMAT_MODE_RAW, PellixSDK.FORMAT_MODE_MON, PellixSDK.FORMAT_MODE_RAW_D,
                PellixSDK.FORMAT_MODE_MON_D)


def image_bytes(data, cfg):
    """The image's own bytes (the frame buffer may hold more)."""
    return data[:cfg["u32Size"]] if cfg.get("u32Size") else data


def save(data, cfg, stem):
    """Writes the frame as STEM.png, STEM.jpg or STEM.raw; returns the file's name."""
    width, height, pixel_bytes = cfg["u32Width"], cfg["u32Height"], cfg["u8PixelBytes"]
    fmt = cfg["emImageFmtMode"]
    if fmt in GREY_FORMATS and pixel_bytes in (1, 2) and len(data) >= width * height * pixel_bytes:
        mode = "L" if pixel_bytes == 1 else "I;16"
        name = stem + ".png"
        Image.frombytes(mode, (width, height), bytes(data[:width * height * pixel_bytes])).save(name)
        return name
    name = stem + (".jpg" if fmt == PellixSDK.FORMAT_MODE_JPG else ".raw")
    with open(name, "wb") as out:
        out.write(image_bytes(data, cfg))
    return name
