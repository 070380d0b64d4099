"""Controls from a TOML file, for programs that have no Python of their own to describe them (pellix serve
--controls, virtual_board/controls.toml for the virtual board's sensor): pellix.load_controls(path) gives the
list that cam.register_controls takes.

    [[control]]
    name = "exposure"          # also the Lua function's name unless func = "..." is given
    min = 1
    max = 1000
    default = 100
    latency = 1                # optional: frames the sensor takes to apply a write (0 unless given)
    script = '''
    function exposure(value)
        writeReg(0x3012, value)
    end
    '''
"""
import tomllib

from .controls import Control
from .errors import ControlError
from .regular_file import read_regular

_REQUIRED = {"name": str, "min": int, "max": int, "default": int, "script": str}
_OPTIONAL = {"func": str, "step": int, "latency": int}


def load_controls(path):
    """The controls the file at `path` describes; ControlError says what is wrong with it."""
    try:
        document = tomllib.loads(read_regular(path).decode("utf-8"))
    except OSError as error:
        raise ControlError("cannot read the controls of %s: %s" % (path, error.strerror)) from None
    except (UnicodeDecodeError, tomllib.TOMLDecodeError) as error:
        raise ControlError("cannot read the controls of %s: %s" % (path, error)) from None
    entries = document.get("control", [])
    if not isinstance(entries, list):
        raise ControlError("%s: controls are [[control]] tables" % path)
    return [_control(path, number, entry) for number, entry in enumerate(entries, 1)]


def _control(path, number, entry):
    if not isinstance(entry, dict):
        raise ControlError("%s: control %d is not a table" % (path, number))
    unknown = set(entry) - set(_REQUIRED) - set(_OPTIONAL)
    if unknown:
        raise ControlError("%s: control %d has unknown keys: %s" % (path, number, ", ".join(sorted(unknown))))
    for key, kind in list(_REQUIRED.items()) + list(_OPTIONAL.items()):
        if (key in _REQUIRED or key in entry) and (type(entry.get(key)) is not kind):
            raise ControlError("%s: control %d needs %s as %s" % (path, number, key, kind.__name__))
    if not entry["min"] <= entry["default"] <= entry["max"]:
        raise ControlError("%s: control %r has its default outside %d to %d"
                           % (path, entry["name"], entry["min"], entry["max"]))
    return Control(**entry)
