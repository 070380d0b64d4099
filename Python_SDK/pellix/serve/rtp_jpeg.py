"""Which JPEG pictures RTP/JPEG carries as they are: read from a file's header (its markers up to the scan).

RTP/JPEG (what rtpjpegpay sends and ffmpeg, rtpjpegdepay and OpenCV read back) carries only baseline
pictures of 8-bit samples with three components, luma sampled 2x1 (4:2:2, type 0) or 2x2 (4:2:0, type 1)
and each chroma 1x1, 8-bit quantisation tables, and a size given in blocks of 8 pixels up to 255 of them
(restart intervals it carries too).
"""
import dataclasses

MAX_SIDE = 2040
# Markers without a length of their own: SOI, the restart markers, TEM.
_STANDALONE = {0xD8, 0x01} | set(range(0xD0, 0xD8))
_SOF_MARKERS = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF}
_BASELINE, _DQT, _SOS = 0xC0, 0xDB, 0xDA
_LUMA_SAMPLING = {0x21, 0x22}


@dataclasses.dataclass(frozen=True)
class Header:
    """What a JPEG file's header says: its size, whether it is baseline, its components' sampling factors
    (one byte each, horizontal in the high half) and whether every quantisation table is 8-bit."""

    width: int
    height: int
    baseline: bool
    precision: int
    sampling: tuple
    tables_8bit: bool

    def fits_rtp(self):
        return (self.baseline and self.precision == 8 and len(self.sampling) == 3 and self.tables_8bit and
                self.sampling[0] in _LUMA_SAMPLING and self.sampling[1:] == (0x11, 0x11)
                and 0 < self.width <= MAX_SIDE and 0 < self.height <= MAX_SIDE and
                self.width % 8 == 0 and self.height % 8 == 0)


def header(data):
    """The Header of the JPEG file `data` (bytes), or None when its markers up to the scan are not a JPEG's."""
    if data[:2] != b"\xff\xd8":
        return None
    at, frame, tables_8bit = 2, None, True
    while at + 4 <= len(data):
        if data[at] != 0xFF:
            return None
        marker = data[at + 1]
        if marker == 0xFF:  # fill byte
            at += 1
            continue
        if marker in _STANDALONE:
            at += 2
            continue
        length = int.from_bytes(data[at + 2:at + 4], "big")
        body = data[at + 4:at + 2 + length]
        if length < 2 or len(body) != length - 2:
            return None
        if marker in _SOF_MARKERS:
            if frame is not None or len(body) < 6 or len(body) != 6 + 3 * body[5]:
                return None
            frame = (marker, body)
        elif marker == _DQT:
            tables_8bit = tables_8bit and _dqt_8bit(body)
        elif marker == _SOS:
            if frame is None:
                return None
            marker, body = frame
            count = body[5]
            return Header(int.from_bytes(body[3:5], "big"), int.from_bytes(body[1:3], "big"), marker == _BASELINE,
                          body[0], tuple(body[7 + 3 * i] for i in range(count)), tables_8bit)
        at += 2 + length
    return None


def _dqt_8bit(body):
    """Whether every table of a DQT segment's body is of 8-bit entries (a table of 16-bit ones is 129 bytes)."""
    at = 0
    while at < len(body):
        if body[at] >> 4:
            return False
        at += 65
    return at == len(body)
