"""The camera configuration: a dataclass with defaults, checked before anything reaches the driver."""
import dataclasses
import enum

from .errors import ConfigError


class Format(enum.IntEnum):
    """Image formats of the stream."""

    RAW = 0
    RGB = 1      # RGB565, two bytes per pixel
    YUV = 2      # YUV 4:2:2, two bytes per pixel
    JPG = 3
    MON = 4
    RAW_D = 5    # two samples of pixel_bytes each per pixel position
    MON_D = 6


class I2cMode(enum.IntEnum):
    """Register widths of the image sensor: address bits and value bits."""

    A8_D8 = 0
    A8_D16 = 1
    A16_D8 = 2
    A16_D16 = 3
    A16_D32 = 4

    @classmethod
    def of(cls, value):
        """An I2cMode from a member, its int, its name, or a text such as "16_8"."""
        if isinstance(value, str):
            text = value.upper()
            if text in cls.__members__:
                return cls[text]
            address, _, data = text.partition("_")
            return cls["A%s_D%s" % (address, data)]
        return cls(value)


class UsbType(enum.IntEnum):
    """USB link of a board."""

    USB_1 = 1
    USB_2 = 2
    USB_3 = 3
    USB_3_2 = 4


_U32 = 0xFFFFFFFF

# Colour layouts of the samples (see CameraConfig.pattern).
BAYER_PATTERNS = ("RGGB", "BGGR", "GRBG", "GBRG")
YUV_ORDERS = ("YUYV", "UYVY")


def _integer(name, value, low, high):
    if isinstance(value, bool) or not isinstance(value, int):
        raise ConfigError("%s must be an integer, not %r" % (name, value))
    if not low <= value <= high:
        raise ConfigError("%s must be %d to %d, not %d" % (name, low, high, value))
    return value


def _member(name, enum_type, value, convert):
    try:
        return convert(value)
    except (ValueError, KeyError, TypeError):
        choices = ", ".join(member.name for member in enum_type)
        raise ConfigError("%s must be one of %s, not %r" % (name, choices, value)) from None


@dataclasses.dataclass(frozen=True)
class CameraConfig:
    """What the camera streams and how its image sensor is reached.

    width, height      image size in pixels, 1 to 65535
    format             a Format
    pixel_bytes        bytes per sample, 1 or 2
    pixel_bits         significant bits per sample, 1 to 8 * pixel_bytes
    i2c_addr           the image sensor's I2C address, 0 to 255
    i2c_mode           the image sensor's register widths, an I2cMode
    transfer_level     bulk transfer size in units of 2048 bytes, 1 to 128, or 0 for 128 KiB
    camera_type        free number the driver hands back with every frame
    vid                vendor id of the board to open, 0 for any board the library knows; after opening,
                       the board's own
    usb_type           filled in from the board on opening (a UsbType), 0 before
    pattern            how colour is laid out, for Frame.rgb(): RAW and RAW_D a Bayer pattern "RGGB", "BGGR",
                       "GRBG" or "GBRG" (None: a monochrome sensor); YUV the byte order "YUYV" (None means this
                       one) or "UYVY"; None for every other format. The driver never sees it.

    Frozen, so that frames can share it. Every change goes through the same checks:
    dataclasses.replace(config, width=0) raises ConfigError, as the constructor does.
    """

    width: int = 640
    height: int = 480
    format: Format = Format.RAW
    pixel_bytes: int = 1
    pixel_bits: int = 8
    i2c_addr: int = 0x20
    i2c_mode: I2cMode = I2cMode.A16_D16
    transfer_level: int = 64
    camera_type: int = 0
    vid: int = 0
    usb_type: int = 0
    pattern: str = None

    def __post_init__(self):
        _integer("width", self.width, 1, 65535)
        _integer("height", self.height, 1, 65535)
        object.__setattr__(self, "format", _member("format", Format, self.format, Format))
        if self.pixel_bytes not in (1, 2) or isinstance(self.pixel_bytes, bool):
            raise ConfigError("pixel_bytes must be 1 or 2, not %r" % (self.pixel_bytes,))
        _integer("pixel_bits", self.pixel_bits, 1, 8 * self.pixel_bytes)
        _integer("i2c_addr", self.i2c_addr, 0, 255)
        object.__setattr__(self, "i2c_mode", _member("i2c_mode", I2cMode, self.i2c_mode, I2cMode.of))
        _integer("transfer_level", self.transfer_level, 0, 128)
        _integer("camera_type", self.camera_type, 0, _U32)
        _integer("vid", self.vid, 0, 0xFFFF)
        _integer("usb_type", self.usb_type, 0, 4)
        layouts = {Format.RAW: BAYER_PATTERNS, Format.RAW_D: BAYER_PATTERNS, Format.YUV: YUV_ORDERS}.get(self.format, ())
        if self.pattern is not None and self.pattern not in layouts:
            raise ConfigError("pattern of %s must be %s, not %r" % (
                self.format.name, " or ".join(("None",) + layouts), self.pattern))
        if self.largest_frame() > _U32:
            raise ConfigError("a %dx%d %s frame of %d-byte samples does not fit in 32 bits"
                              % (self.width, self.height, self.format.name, self.pixel_bytes))

    def largest_frame(self):
        """Bytes of one frame of this configuration (for JPEG: the most a frame can have)."""
        pixels = self.width * self.height
        if self.format in (Format.RGB, Format.YUV):
            return pixels * 2
        if self.format in (Format.RAW_D, Format.MON_D):
            return pixels * self.pixel_bytes * 2
        return pixels * self.pixel_bytes

    def to_module(self):
        """The module's twelve-key configuration dictionary."""
        return {
            "u32CameraType": self.camera_type, "u32Width": self.width, "u32Height": self.height,
            "usbType": self.usb_type, "u8PixelBytes": self.pixel_bytes, "u16Vid": self.vid,
            "u32Size": self.largest_frame(), "u32I2cAddr": self.i2c_addr, "u8PixelBits": self.pixel_bits,
            "emI2cMode": int(self.i2c_mode), "emImageFmtMode": int(self.format),
            "u32TransLvl": self.transfer_level,
        }

    def save(self, path, controls=(), values=None):
        """Writes the configuration (and controls, a list of Control, with values {name: value}) to a TOML
        file; see pellix.config_file."""
        from . import config_file
        config_file.save(path, self, controls, values)

    @classmethod
    def load(cls, path):
        """The configuration of a TOML file (its controls: pellix.config_file.load); ConfigError, naming the
        file and the field, if it is bad."""
        from . import config_file
        return config_file.load(path).config

    @classmethod
    def from_module(cls, cfg, pattern=None):
        """The configuration a module dictionary describes (statistics frames excepted: see Frame), with the
        colour `pattern` the module does not know."""
        return cls(pattern=pattern, width=cfg["u32Width"], height=cfg["u32Height"], format=cfg["emImageFmtMode"],
                   pixel_bytes=cfg["u8PixelBytes"], pixel_bits=cfg["u8PixelBits"], i2c_addr=cfg["u32I2cAddr"],
                   i2c_mode=cfg["emI2cMode"], transfer_level=cfg["u32TransLvl"],
                   camera_type=cfg["u32CameraType"], vid=cfg["u16Vid"], usb_type=cfg["usbType"])
