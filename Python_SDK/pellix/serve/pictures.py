"""What the page shows of a frame: a JPEG scaled to the view, its histogram, and the downloads of a captured
frame (a PNG, or its bytes). Each is made once per frame, whatever the number of viewers."""
import functools

import cv2
import numpy

from ..cli_images import picture as file_picture
from ..colour import to_display

VIEW_WIDTH = 800
JPEG_QUALITY = 80


@functools.lru_cache(maxsize=8)
def _display(frame):
    """The frame as an 8-bit picture (grey or RGB) at most VIEW_WIDTH wide."""
    picture = to_display(frame.array, frame.format, frame.config.pattern, frame.config.pixel_bits)
    height, width = picture.shape[:2]
    if width > VIEW_WIDTH:
        size = (VIEW_WIDTH, max(1, round(height * VIEW_WIDTH / width)))
        picture = cv2.resize(picture, size, interpolation=cv2.INTER_AREA)
    return picture


def _bgr(picture):
    return cv2.cvtColor(picture, cv2.COLOR_RGB2BGR) if picture.ndim == 3 else picture


@functools.lru_cache(maxsize=8)
def view_jpeg(frame):
    """The JPEG file the live view shows for `frame` (a FrameCopy)."""
    ok, data = cv2.imencode(".jpg", _bgr(_display(frame)), [cv2.IMWRITE_JPEG_QUALITY, JPEG_QUALITY])
    if not ok:
        raise ValueError("the frame could not be encoded")
    return data.tobytes()


@functools.lru_cache(maxsize=8)
def histogram(frame):
    """{"channels": names, "counts": 256 counts per channel} of the displayed picture."""
    picture = _display(frame)
    planes = [picture] if picture.ndim == 2 else [picture[..., c] for c in range(3)]
    return {"channels": ["grey"] if picture.ndim == 2 else ["red", "green", "blue"],
            "counts": [numpy.bincount(plane.reshape(-1), minlength=256).tolist() for plane in planes]}


def png(frame):
    """The captured frame as a PNG file, as `pellix capture` writes it (16-bit grey kept at 16 bits)."""
    ok, data = cv2.imencode(".png", file_picture(frame, ".png"))
    if not ok:
        raise ValueError("the frame could not be encoded")
    return data.tobytes()
