"""Register and user-data access: cam.sensor[addr], cam.reg(chip, width)[addr], cam.user_data."""
from .boards import decode_serial
from .config import I2cMode
from .errors import UserDataError, check
from ._native import sdk

# Two register reads hand back the board's own I2C status byte in place of a status code.
_I2C_STATUS_BYTES = {6: sdk.USB_CAMERA_I2C_BIT_ERROR, 7: sdk.USB_CAMERA_I2C_NACK_ERROR, 10: sdk.USB_CAMERA_I2C_TIMEOUT}


def _check_read(status, message):
    check(_I2C_STATUS_BYTES.get(status, status), message)


_REGISTER_FUNCTIONS = {
    I2cMode.A8_D8: ("Py_Pellix_readReg_8_8", "Py_Pellix_writeReg_8_8"),
    I2cMode.A8_D16: ("Py_Pellix_readReg_8_16", "Py_Pellix_writeReg_8_16"),
    I2cMode.A16_D8: ("Py_Pellix_readReg_16_8", "Py_Pellix_writeReg_16_8"),
    I2cMode.A16_D16: ("Py_Pellix_readReg_16_16", "Py_Pellix_writeReg_16_16"),
    I2cMode.A16_D32: ("Py_Pellix_readReg_16_32", "Py_Pellix_writeReg_16_32"),
}


class SensorRegisters:
    """The image sensor's registers at the configured I2C address and widths: `value = cam.sensor[0x3000]`,
    `cam.sensor[0x3000] = 0x12`."""

    def __init__(self, camera):
        self._camera = camera

    def __getitem__(self, address):
        status, value = sdk.Py_Pellix_readSensorReg(self._camera.handle, address)
        _check_read(status, "reading sensor register 0x%X" % address)
        return value

    def __setitem__(self, address, value):
        check(sdk.Py_Pellix_writeSensorReg(self._camera.handle, address, value),
              "writing sensor register 0x%X" % address)


class ChipRegisters:
    """The registers of any chip on the board's I2C bus in one of the five widths (an I2cMode or "16_8")."""

    def __init__(self, camera, chip, width):
        self._camera = camera
        self._chip = chip
        read, write = _REGISTER_FUNCTIONS[I2cMode.of(width)]
        self._read = getattr(sdk, read)
        self._write = getattr(sdk, write)

    def __getitem__(self, address):
        status, value = self._read(self._camera.handle, self._chip, address)
        _check_read(status, "reading register 0x%X of chip 0x%02X" % (address, self._chip))
        return value

    def __setitem__(self, address, value):
        check(self._write(self._camera.handle, self._chip, address, value),
              "writing register 0x%X of chip 0x%02X" % (address, self._chip))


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
