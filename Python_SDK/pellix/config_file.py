"""Configuration files: a camera configuration, and optionally scripted controls with the values to set, in
TOML (read with Python's tomllib; written by this module, which needs nothing outside the standard library).

    # pellix camera configuration
    [camera]
    width = 1920
    height = 1080
    format = "RAW"            # RAW RGB YUV JPG MON RAW_D MON_D
    pixel_bytes = 2
    pixel_bits = 12
    i2c_addr = 32
    i2c_mode = "A16_D16"      # A8_D8 A8_D16 A16_D8 A16_D16 A16_D32
    transfer_level = 0
    camera_type = 0
    vid = 0
    usb_type = 0
    pattern = "RGGB"          # RAW: a Bayer pattern, YUV: YUYV or UYVY; left out: none

    [[control]]               # registered in this order on open, then set to `value` in this order
    name = "exposure"
    min = 1
    max = 1000
    default = 100
    value = 250               # optional
    script = '''
    function exposure(value) writeReg(0x3012, value) end
    '''

Every key of [camera] is optional (the default otherwise); a key this module does not know, a value of the
wrong kind or out of range is refused with one line that names the file and the field.
"""
import dataclasses
import tomllib

from .config import CameraConfig, Format, I2cMode
from .controls import Control
from .errors import ConfigError
from .regular_file import read_regular

_ENUMS = {"format": Format, "i2c_mode": I2cMode}
_CONTROL_KEYS = {field.name for field in dataclasses.fields(Control)} | {"value"}


@dataclasses.dataclass(frozen=True)
class Settings:
    """A configuration file's content: the camera configuration, the controls and the values to set."""

    config: CameraConfig
    controls: tuple = ()
    values: tuple = ()   # (control name, value) in the order to set them

    def apply(self, camera):
        """Registers the controls on an open camera and sets the values, in order."""
        if self.controls:
            camera.register_controls(self.controls)
        for name, value in self.values:
            camera.set_control(name, value)


def config_to_dict(config):
    """The configuration's fields, enums by name."""
    return {field.name: (getattr(config, field.name).name if field.name in _ENUMS else getattr(config, field.name))
            for field in dataclasses.fields(config)}


def config_from_dict(fields, where="configuration"):
    """A CameraConfig from a mapping of field names (enums by name or number); ConfigError names the field."""
    known = {field.name for field in dataclasses.fields(CameraConfig)}
    for key in fields:
        if key not in known:
            raise ConfigError("%s: unknown field %r (known: %s)" % (where, key, ", ".join(sorted(known))))
    values = dict(fields)
    for key, enum_type in _ENUMS.items():
        if isinstance(values.get(key), str):
            name = values[key].upper()
            if name not in enum_type.__members__:
                raise ConfigError("%s: %s must be one of %s, not %r"
                                  % (where, key, ", ".join(enum_type.__members__), values[key]))
            values[key] = enum_type[name]
    try:
        return CameraConfig(**values)
    except ConfigError as error:
        raise ConfigError("%s: %s" % (where, error)) from None


def _toml_value(value):
    if isinstance(value, str):
        if "'''" in value:
            raise ConfigError("a text with ''' cannot be saved: %r" % value[:40])
        return "'''\n%s'''" % value if "\n" in value else '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"')
    return str(int(value))


def dumps(config, controls=(), values=None):
    """The TOML text of a configuration and of controls (a list of Control) with values ({name: value})."""
    values = dict(values or {})
    lines = ["# pellix camera configuration", "[camera]"]
    # TOML has no null: a field that is None is left out, and reads back as its default, None.
    lines += ["%s = %s" % (key, _toml_value(value)) for key, value in config_to_dict(config).items()
              if value is not None]
    for control in controls:
        lines += ["", "[[control]]"]
        for field in dataclasses.fields(Control):
            value = getattr(control, field.name)
            if value is not None:
                lines.append("%s = %s" % (field.name, _toml_value(value)))
        if control.name in values:
            lines.append("value = %s" % _toml_value(values.pop(control.name)))
    if values:
        raise ConfigError("values for controls that are not saved: %s" % ", ".join(sorted(values)))
    return "\n".join(lines) + "\n"


def save(path, config, controls=(), values=None):
    text = dumps(config, controls, values)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def loads(text, where="configuration"):
    """The Settings a TOML text describes."""
    try:
        document = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        raise ConfigError("%s: not TOML: %s" % (where, error)) from None
    for key in document:
        if key not in ("camera", "control"):
            raise ConfigError("%s: unknown table %r (known: camera, control)" % (where, key))
    camera = document.get("camera", {})
    if not isinstance(camera, dict):
        raise ConfigError("%s: camera must be a table" % where)
    config = config_from_dict(camera, where)
    entries = document.get("control", [])
    if not isinstance(entries, list):
        raise ConfigError("%s: control must be an array of tables ([[control]])" % where)
    controls, values = [], []
    for number, entry in enumerate(entries, 1):
        here = "%s: control %d" % (where, number)
        unknown = sorted(set(entry) - _CONTROL_KEYS)
        if unknown:
            raise ConfigError("%s: unknown field %r" % (here, unknown[0]))
        for key in ("name", "min", "max", "default", "script"):
            if key not in entry:
                raise ConfigError("%s: %s is missing" % (here, key))
        for key in ("name", "script", "func"):
            if key in entry and not isinstance(entry[key], str):
                raise ConfigError("%s: %s must be a text, not %r" % (here, key, entry[key]))
        for key in ("min", "max", "default", "step", "flags", "latency", "value"):
            if key in entry and (isinstance(entry[key], bool) or not isinstance(entry[key], int)):
                raise ConfigError("%s: %s must be an integer, not %r" % (here, key, entry[key]))
        fields = {key: value for key, value in entry.items() if key != "value"}
        controls.append(Control(**fields))
        if "value" in entry:
            values.append((entry["name"], entry["value"]))
    return Settings(config, tuple(controls), tuple(values))


def load(path):
    """The Settings of the file at `path`; ConfigError (one line naming the file and the field) if bad."""
    try:
        data = read_regular(path)
    except OSError as error:
        raise ConfigError("%s: %s" % (path, error.strerror)) from None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise ConfigError("%s: not UTF-8 text" % path) from None
    return loads(text, path)
