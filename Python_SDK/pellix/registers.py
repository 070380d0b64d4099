"""Register and user-data access: cam.sensor[addr], cam.reg(chip, width)[addr], cam.user_data.

Reads report the board's I2C status byte in every width and on every board: a chip that did not acknowledge
raises I2cError instead of reading as 0. Writes carry no I2C status: a write that returns has reached the
board, not necessarily the chip; write(..., verify=True) reads the register back to find out."""
import ctypes

from .boards import decode_serial
from .config import I2cMode
from .errors import UserDataError, VerifyError, check
from . import _native
from ._native import sdk

_WRITE_FUNCTIONS = {
    I2cMode.A8_D8: "Py_Pellix_writeReg_8_8",
    I2cMode.A8_D16: "Py_Pellix_writeReg_8_16",
    I2cMode.A16_D8: "Py_Pellix_writeReg_16_8",
    I2cMode.A16_D16: "Py_Pellix_writeReg_16_16",
    I2cMode.A16_D32: "Py_Pellix_writeReg_16_32",
}

_WIDTHS = ", ".join('"%s"' % name[1:].replace("_D", "_") for name in I2cMode.__members__)


def register_mode(width):
    """The I2cMode of a width (an I2cMode, its number, its name or a text such as "16_8"); ValueError
    naming the widths for anything else."""
    try:
        return I2cMode.of(width)
    except (KeyError, ValueError, TypeError):
        raise ValueError("a register width is one of %s, not %r" % (_WIDTHS, width)) from None


def _bits(mode):
    """(register-address bits, value bits) of a width."""
    address, _, value = mode.name[1:].partition("_D")
    return int(address), int(value)


def check_in_range(what, number, bits):
    """`number` itself when it is an int of 0 to 2**bits - 1; TypeError or ValueError naming the range."""
    if isinstance(number, bool) or not isinstance(number, int):
        raise TypeError("%s must be an integer, not %r" % (what, number))
    if not 0 <= number < 1 << bits:
        raise ValueError("%s must be 0 to 0x%X, not %s" % (what, (1 << bits) - 1,
                                                           hex(number) if number >= 0 else number))
    return number


CHIP_BITS = 8


class _Registers:
    """The registers of one chip in one width; what sensor and reg(chip, width) have in common."""

    def __init__(self, camera):
        self._camera = camera

    def _target(self):
        """(chip address, I2cMode)."""
        raise NotImplementedError

    def _name(self, address):
        chip = self._target()[0]
        return "register 0x%X of chip 0x%02X" % (address, chip)

    def _checked(self, address, value=None):
        chip, mode = self._target()
        address_bits, value_bits = _bits(mode)
        check_in_range("the %d-bit register address" % address_bits, address, address_bits)
        if value is not None:
            check_in_range("the %d-bit register value" % value_bits, value, value_bits)
        return chip, mode

    def read(self, address):
        """The value of register `address`; I2cError when the chip did not acknowledge."""
        return self._read(address, "reading")

    def _read(self, address, doing):
        chip, mode = self._checked(address)
        value = ctypes.c_uint32()
        with self._camera._native_calls:
            status = _native.lib.Pellix_readRegChecked(_native.camera_pointer(self._camera.handle), int(mode),
                                                       chip, address, ctypes.byref(value))
        check(status, "%s %s" % (doing, self._name(address)))
        return value.value

    def write(self, address, value, verify=False):
        """Writes `value` to register `address`. The board does not report whether the chip acknowledged a
        write: success means the request reached the board. With verify=True the register is read back:
        I2cError when the chip did not acknowledge, VerifyError when it holds another value (not the
        default: reading some registers has side effects, and some never read back what was written)."""
        chip, mode = self._checked(address, value)
        check(getattr(sdk, _WRITE_FUNCTIONS[mode])(self._camera.handle, chip, address, value),
              "writing " + self._name(address))
        if verify:
            found = self._read(address, "reading back")
            if found != value:
                raise VerifyError("%s reads back 0x%X after writing 0x%X" % (self._name(address), found, value),
                                  written=value, read=found)

    def __getitem__(self, address):
        return self.read(address)

    def __setitem__(self, address, value):
        self.write(address, value)


class SensorRegisters(_Registers):
    """The image sensor's registers at the configured I2C address and widths: `value = cam.sensor[0x3000]`,
    `cam.sensor[0x3000] = 0x12`, `cam.sensor.write(0x3000, 0x12, verify=True)`. A read raises I2cError
    when the sensor did not acknowledge; see write() for what a write's success means."""

    def _target(self):
        config = self._camera.config
        return config.i2c_addr, config.i2c_mode


class ChipRegisters(_Registers):
    """The registers of any chip on the board's I2C bus in one of the five widths (an I2cMode or "16_8"):
    `cam.reg(0x46, "8_8")[0x10]`, `cam.reg(0x46, "8_8").write(0x10, 1, verify=True)`. A read raises
    I2cError when the chip did not acknowledge; see write() for what a write's success means."""

    def __init__(self, camera, chip, width):
        super().__init__(camera)
        self._mode = register_mode(width)
        self._chip = check_in_range("the I2C chip address", chip, CHIP_BITS)

    def _target(self):
        return self._chip, self._mode


USER_AREA = 1024
SERIAL_ADDRESS = 1008
SERIAL_LENGTH = 16
_PIECE = 32  # the most the board moves in one request


def _check_run(address, length):
    if address < 0 or length < 0 or address + length > USER_AREA:
        raise UserDataError(None, "%d bytes at %d do not fit the %d-byte user area" % (length, address, USER_AREA))


class UserData:
    """The board's 1024-byte user-data area: `cam.user_data[0:16]` reads bytes, `cam.user_data[8:11] = b"abc"`
    writes them (in requests of at most 32 bytes); `serial` is the serial number at 1008."""

    def __init__(self, camera):
        self._camera = camera

    def __len__(self):
        return USER_AREA

    def _span(self, key):
        if isinstance(key, slice):
            if key.step not in (None, 1):
                raise UserDataError(None, "user data is read and written in runs, not with a step")
            start = 0 if key.start is None else key.start
            stop = USER_AREA if key.stop is None else key.stop
            if not 0 <= start <= stop <= USER_AREA:
                raise UserDataError(None, "user data [%d:%d] is outside 0 to %d" % (start, stop, USER_AREA))
            return start, stop
        if not 0 <= key < USER_AREA:
            raise UserDataError(None, "user-data address %d is outside 0 to %d" % (key, USER_AREA - 1))
        return key, key + 1

    def read(self, address, length):
        """`length` bytes from `address`."""
        _check_run(address, length)
        out = bytearray()
        for start in range(address, address + length, _PIECE):
            size = min(_PIECE, address + length - start)
            status, data = sdk.Py_Pellix_readUserData(self._camera.handle, start, size)
            check(status, "reading user data at %d" % start)
            out += bytes(data)
        return bytes(out)

    def write(self, address, data):
        """Writes the bytes of `data` from `address`."""
        data = bytes(data)
        _check_run(address, len(data))
        for offset in range(0, len(data), _PIECE):
            piece = data[offset:offset + _PIECE]
            check(sdk.Py_Pellix_writeUserData(self._camera.handle, address + offset, len(piece), piece),
                  "writing user data at %d" % (address + offset))

    def __getitem__(self, key):
        start, stop = self._span(key)
        data = self.read(start, stop - start)
        return data if isinstance(key, slice) else data[0]

    def __setitem__(self, key, value):
        start, stop = self._span(key)
        data = bytes(value) if isinstance(key, slice) else bytes([value])
        if isinstance(key, slice) and len(data) != stop - start:
            raise UserDataError(None, "%d bytes do not fill user data %d to %d" % (len(data), start, stop))
        self.write(start, data)

    @property
    def serial(self):
        """The serial number as text (the bytes before the first NUL)."""
        return decode_serial(self.read(SERIAL_ADDRESS, SERIAL_LENGTH))

    @serial.setter
    def serial(self, text):
        raw = text.encode("ascii") if isinstance(text, str) else bytes(text)
        if len(raw) > SERIAL_LENGTH:
            raise UserDataError(None, "a serial number has at most %d bytes, not %d" % (SERIAL_LENGTH, len(raw)))
        self.write(SERIAL_ADDRESS, raw.ljust(SERIAL_LENGTH, b"\0"))
