"""What the page shows of a frame: a JPEG scaled to the view, its histogram, and the downloads of a captured
frame (a PNG, or its bytes). OpenCV does the work and lets go of the interpreter lock while it does."""
import cv2
import numpy

from ..cli_images import picture as file_picture
from ..colour import to_display
from ..config import Format

VIEW_WIDTH = 800
JPEG_QUALITY = 80
_SOI = b"\xff\xd8"


def own_jpeg(frame):
    """The board's own JPEG file where it can be shown as it came (a JPEG frame no wider than the view that
    OpenCV can read: tried at an eighth of its size, which costs a small part of a full decoding), else None."""
    if frame.config.format != Format.JPG or frame.config.width > VIEW_WIDTH:
        return None
    data = frame.tobytes()
    if data[:2] != _SOI:
        return None
    return data if cv2.imdecode(numpy.frombuffer(data, numpy.uint8), cv2.IMREAD_REDUCED_GRAYSCALE_8) is not None \
        else None


def display(frame):
    """The frame as an 8-bit picture (grey or RGB) at most VIEW_WIDTH wide."""
    array, pattern = frame.array, frame.config.pattern
    if frame.format in (Format.MON, Format.RAW) and not (frame.format == Format.RAW and pattern) and \
            array.ndim == 2:
        # Grey samples are scaled first, so that only the view's pixels are made 8-bit.
        array = _fitted(array)
    return _fitted(to_display(array, frame.format, pattern, frame.config.pixel_bits))


def _fitted(picture):
    # Averaged down by a whole factor first (OpenCV's fast case of INTER_AREA), then the last step of less
    # than two by interpolation: a fifth of the work of one INTER_AREA at 1920 to 800, and no aliasing.
    height, width = picture.shape[:2]
    if width <= VIEW_WIDTH:
        return picture
    factor = width // VIEW_WIDTH
    if factor >= 2:
        picture = cv2.resize(picture, (width // factor, max(1, height // factor)), interpolation=cv2.INTER_AREA)
        height, width = picture.shape[:2]
    if width == VIEW_WIDTH:
        return picture
    size = (VIEW_WIDTH, max(1, round(height * VIEW_WIDTH / width)))
    return cv2.resize(picture, size, interpolation=cv2.INTER_LINEAR)


def jpeg(picture):
    """The JPEG file of an 8-bit picture from display()."""
    ok, data = cv2.imencode(".jpg", _bgr(picture), [cv2.IMWRITE_JPEG_QUALITY, JPEG_QUALITY])
    if not ok:
        raise ValueError("the frame could not be encoded")
    return data.tobytes()


def decoded(data):
    """The 8-bit picture (grey or RGB) of a JPEG file."""
    picture = cv2.imdecode(numpy.frombuffer(data, numpy.uint8), cv2.IMREAD_UNCHANGED) if data else None
    if picture is None:
        raise ValueError("the frame's bytes are not a JPEG image OpenCV can decode")
    return cv2.cvtColor(picture, cv2.COLOR_BGR2RGB) if picture.ndim == 3 else picture


def histogram(picture):
    """{"channels": names, "counts": 256 counts per channel} of an 8-bit picture."""
    planes = [picture] if picture.ndim == 2 else cv2.split(picture)
    return {"channels": ["grey"] if picture.ndim == 2 else ["red", "green", "blue"],
            "counts": [cv2.calcHist([plane], [0], None, [256], [0, 256]).astype(int).ravel().tolist()
                       for plane in planes]}


def _bgr(picture):
    return cv2.cvtColor(picture, cv2.COLOR_RGB2BGR) if picture.ndim == 3 else picture


def png(frame):
    """The captured frame as a PNG file, as `pellix capture` writes it (16-bit grey kept at 16 bits)."""
    ok, data = cv2.imencode(".png", file_picture(frame, ".png"))
    if not ok:
        raise ValueError("the frame could not be encoded")
    return data.tobytes()
