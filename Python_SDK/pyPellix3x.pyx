# cython: language_level=3, binding=True, always_allow_keywords=True, autotestdict=False, auto_pickle=False
"\nPellix Python SDK.\n\nPy_Pellix_getSingleFrame in continuous mode takes time_out as a budget of processor time in clock() ticks\n(microseconds; 0: none) and also returns once as much wall time has passed (checked between captures,\nso at most one capture later), with USB_CAMERA_READ_EMPTY_ERROR when no frame came.\n"

# Every function resolves its handle and converts its arguments itself, in its documented order, so the
# parameters stay untyped: a typed parameter would be converted while the arguments are parsed, before the
# handle. The functions marked in their comment "lock held" call the driver without releasing the lock.

cimport cython
from cpython.bytes cimport PyBytes_AS_STRING, PyBytes_FromStringAndSize
from cpython.buffer cimport PyBuffer_FillInfo
from cpython.exc cimport PyErr_Occurred
from cpython.pycapsule cimport PyCapsule_GetPointer, PyCapsule_New, PyCapsule_SetName
from libc.stdlib cimport calloc, free
from libc.string cimport memcpy, memset

cimport PellixLib as lib
from PellixLib cimport Int32, Int64, Uint8, Uint16, Uint32

cdef extern from "pellix_pymodule.h":
    const Py_ssize_t PY_SSIZE_T_MAX
    const int PY_MAJOR_VERSION
    const int PY_MINOR_VERSION
    # Declared without an exception clause: the exception it sets is raised by the caller of the script.
    int check_signals "PyErr_CheckSignals" ()

# The capsule of an open camera carries this name; Py_Pellix_close renames it so that the released camera can
# no longer be taken out of it. Both names are static: a capsule keeps the pointer to its name.
cdef const char *HANDLE_NAME = "AnyNameUWant"
cdef const char *CLOSED_HANDLE_NAME = "AnyNameUWant (closed)"

DEF SCAN_CAPACITY = 255
DEF SERIAL_SIZE = 16


cdef int check_runtime_version() except -1:
    import sys
    import warnings
    running = sys.version_info[:2]
    if running != (PY_MAJOR_VERSION, PY_MINOR_VERSION):
        warnings.warn("compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d"
                      % (PY_MAJOR_VERSION, PY_MINOR_VERSION, __name__, "does not match", running[0], running[1]),
                      RuntimeWarning, 1)
    return 0


cdef inline lib.PellixHandle camera_of(object handle) except NULL:
    return <lib.PellixHandle>PyCapsule_GetPointer(handle, HANDLE_NAME)


# Calls in progress that released the lock, per camera address, those of them that wait for frames, and the
# cameras closed meanwhile.
cdef dict cameras_in_use = {}
cdef dict cameras_waiting = {}
cdef set closed_in_use = set()


cdef void count_use(dict uses, size_t key, int change):
    left = uses.get(key, 0) + change
    if left:
        uses[key] = left
    else:
        del uses[key]


cdef class CameraUse:
    # Held by a function for as long as it uses a camera with the lock released: a Py_Pellix_close on another
    # thread meanwhile closes the handle at once, stops the use if it waits for frames, and the camera is
    # destroyed when the last such use ends.
    cdef lib.PellixHandle cam
    cdef bint waits

    def __cinit__(self, object handle, bint waits=False):
        self.cam = camera_of(handle)
        self.waits = waits
        count_use(cameras_in_use, <size_t>self.cam, 1)
        if waits:
            count_use(cameras_waiting, <size_t>self.cam, 1)

    def __dealloc__(self):
        self.end()

    cdef Uint32 end(self):
        # Ends the use once; the last use of a closed camera destroys it and returns the close's status.
        if self.cam == NULL:
            return lib.USB_CAMERA_NO_ERROR
        cdef lib.PellixHandle cam = self.cam
        self.cam = NULL
        key = <size_t>cam
        if self.waits:
            count_use(cameras_waiting, key, -1)
        count_use(cameras_in_use, key, -1)
        if key in cameras_in_use or key not in closed_in_use:
            return lib.USB_CAMERA_NO_ERROR
        closed_in_use.discard(key)
        return destroy_camera(cam)


cdef Uint32 destroy_camera(lib.PellixHandle cam):
    # The lock is released: the close waits for a capture on another thread, which may be calling a Python
    # log receiver. The controls go first: once closed, the address may be a new camera's.
    registered_controls.pop(<size_t>cam, None)
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_close(cam)
    return status


cdef object as_integer(object value):
    # The first step of every integer conversion: an int (or subclass) as it is, anything else through its
    # __int__.
    if isinstance(value, int):
        return value
    convert = getattr(type(value), "__int__", None)
    if convert is None:
        raise TypeError("an integer is required")
    value = convert(value)
    if not isinstance(value, int):
        raise TypeError("__int__ returned non-int (type %.200s)" % type(value).__name__)
    return value


cdef object within_64_bits(object value, str type_name):
    # Values beyond 64 bits get the conversion's own message, as values just beyond the type's range do,
    # instead of the interpreter's message about C longs.
    value = as_integer(value)
    if not -2**63 <= value < 2**63:
        raise OverflowError("value too large to convert to %s" % type_name)
    return value


cdef int int_arg(object value) except? -1:
    return within_64_bits(value, "int")


cdef int cfg_from_dict(object cfg, lib.PellixCfg *rec) except -1:
    memset(rec, 0, sizeof(lib.PellixCfg))
    rec.u32CameraType = cfg['u32CameraType']
    rec.u32Width = cfg['u32Width']
    rec.u32Height = cfg['u32Height']
    rec.usbType = cfg['usbType']
    rec.u8PixelBytes = cfg['u8PixelBytes']
    rec.u16Vid = cfg['u16Vid']
    rec.u32Size = cfg['u32Size']
    rec.u32I2cAddr = cfg['u32I2cAddr']
    rec.u8PixelBits = cfg['u8PixelBits']
    rec.emI2cMode = within_64_bits(cfg['emI2cMode'], "i2c_mode")
    rec.emImageFmtMode = within_64_bits(cfg['emImageFmtMode'], "format_mode")
    rec.u32TransLvl = cfg['u32TransLvl']
    return 0


cdef inline Uint32 mode_pattern(const void *field) nogil:
    # The two mode fields hold whatever 32-bit pattern the caller gave, also values that are no member of
    # their enumeration: read them as the pattern, never as an enumeration value.
    cdef Uint32 pattern
    memcpy(&pattern, field, sizeof(Uint32))
    return pattern


cdef dict cfg_to_dict(const lib.PellixCfg *rec):
    return {
        'u32CameraType': rec.u32CameraType,
        'u32Width': rec.u32Width,
        'u32Height': rec.u32Height,
        'usbType': rec.usbType,
        'u8PixelBytes': rec.u8PixelBytes,
        'u16Vid': rec.u16Vid,
        'u32Size': rec.u32Size,
        'u8PixelBits': rec.u8PixelBits,
        'u32I2cAddr': rec.u32I2cAddr,
        'emI2cMode': mode_pattern(&rec.emI2cMode),
        'emImageFmtMode': mode_pattern(&rec.emImageFmtMode),
        'u32TransLvl': rec.u32TransLvl,
    }


cdef Uint32 frame_length(const lib.PellixCfg *rec) nogil:
    cdef Uint32 w = rec.u32Width
    cdef Uint32 h = rec.u32Height
    cdef Uint32 b = rec.u8PixelBytes
    cdef Uint32 fmt = mode_pattern(&rec.emImageFmtMode)
    if fmt == lib.FORMAT_MODE_RAW or fmt == lib.FORMAT_MODE_MON:
        return w * h * b
    if fmt == lib.FORMAT_MODE_RGB or fmt == lib.FORMAT_MODE_YUV:
        return w * h * 2
    if fmt == lib.FORMAT_MODE_RAW_D or fmt == lib.FORMAT_MODE_MON_D:
        return w * h * b * 2
    return rec.u32Size


@cython.final
cdef class FrameBuffer:
    """Read-only bytes of one frame slot, kept alive for as long as a view of them exists."""
    cdef lib.PellixFrameRef ref
    cdef const Uint8 *data
    cdef Py_ssize_t length

    def __init__(self):
        raise TypeError("frame buffers are made by the module only")

    def __getbuffer__(self, Py_buffer *view, int flags):
        PyBuffer_FillInfo(view, self, <void *>self.data, self.length, 1, flags)

    def __dealloc__(self):
        lib.Pellix_releaseFrame(self.ref)


cdef object frame_result(lib.PellixHandle cam, Uint32 status, const lib.PellixOutData *frame, bint with_time):
    # The frame's record, its slot buffer and a share in that buffer are taken in one step, so that another
    # thread's reconfiguration can neither free the buffer under the view nor pair it with another slot's
    # record. The share is owned before anything else is built, so that a failure below releases it again.
    cdef FrameBuffer owner = FrameBuffer.__new__(FrameBuffer)
    cdef lib.PellixSharedFrame shared
    cdef Uint32 taken
    with nogil:
        taken = lib.Pellix_shareFrame(cam, frame, &shared)
    if taken == lib.USB_CAMERA_READ_EMPTY_ERROR:
        return taken, None, None
    if taken != lib.USB_CAMERA_NO_ERROR:
        raise MemoryError()
    owner.ref = shared.ref
    owner.data = shared.stFrame.pu8ImageData
    cfg = cfg_to_dict(&shared.stFrame.stImagePara)
    if with_time:
        cfg['u64Time'] = shared.stFrame.u64Time
    # A configuration stored without new buffers (refused by the firmware check) can describe a frame
    # larger than its slot: the view ends with the buffer.
    owner.length = min(frame_length(&shared.stFrame.stImagePara), shared.u32BufferSize)
    return status, memoryview(owner), cfg


@cython.final
cdef class ReadBuffer:
    """Bytes that a reading function hands out, owned by their memoryview."""
    cdef void *data
    cdef Py_ssize_t length

    def __init__(self):
        raise TypeError("read buffers are made by the module only")

    def __getbuffer__(self, Py_buffer *view, int flags):
        PyBuffer_FillInfo(view, self, self.data, self.length, 1, flags)

    def __dealloc__(self):
        free(self.data)


cdef size_t read_size(object length) except? 0:
    # The size of a reading function's buffer, checked before anything else: a negative length is refused
    # with the size conversion's own message.
    cdef size_t size = length * 1
    return size


cdef object read_view(size_t size):
    # Zero-filled memory that the system provides page by page as it is touched: a request moves at most
    # 255 bytes, so a huge length costs address space, not memory, and bytes the board does not deliver read
    # as 0 rather than as old heap contents.
    if size == 0:
        return memoryview(b'')
    if size > <size_t>PY_SSIZE_T_MAX:
        raise MemoryError()
    cdef ReadBuffer owner = ReadBuffer.__new__(ReadBuffer)
    owner.data = calloc(size, 1)
    if owner.data == NULL:
        raise MemoryError()
    owner.length = <Py_ssize_t>size
    return memoryview(owner)


cdef bytes write_buffer_from(object datas):
    cdef Py_ssize_t count = len(datas)
    cdef Py_ssize_t i
    cdef Uint8 value
    buffer = PyBytes_FromStringAndSize(NULL, count)
    cdef Uint8 *bytes_out = <Uint8 *>PyBytes_AS_STRING(buffer)
    for i in range(count):
        value = datas[i]
        bytes_out[i] = value
    return buffer


cdef int check_datas_cover(bytes buffer, Uint32 moved) except -1:
    # The request sends `moved` bytes out of the buffer: never more than the caller's datas provided.
    cdef Py_ssize_t held = 0 if buffer is None else len(buffer)
    if moved > held:
        raise ValueError("datas holds %d bytes, fewer than the %d bytes to send" % (held, moved))
    return 0


cdef inline Uint8 *buffer_pointer(bytes buffer):
    if buffer is None:
        return NULL
    return <Uint8 *>PyBytes_AS_STRING(buffer)


cdef inline Uint8 *view_pointer(object datas):
    if len(datas) == 0:
        return NULL
    return <Uint8 *>(<ReadBuffer>datas.obj).data


ctypedef Uint32 (*RegisterWrite)(lib.PellixHandle, Uint32, Uint32, Uint32) nogil
ctypedef Uint32 (*RegisterRead)(lib.PellixHandle, Uint32, Uint32, Uint32 *) nogil


cdef object write_register(RegisterWrite write, object handle, object shipAddr, object regAddr, object val,
                           bint unsigned_val):
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef int ship = int_arg(shipAddr)
    cdef int reg = int_arg(regAddr)
    cdef unsigned int value_unsigned
    cdef int value_signed
    cdef Uint32 value
    if unsigned_val:
        value_unsigned = val
        value = value_unsigned
    else:
        value_signed = int_arg(val)
        value = <Uint32>value_signed
    cdef Uint32 status
    with nogil:
        status = write(cam, <Uint32>ship, <Uint32>reg, value)
    return status


cdef object read_register(RegisterRead read, object handle, object shipAddr, object regAddr):
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef int ship = int_arg(shipAddr)
    cdef int reg = int_arg(regAddr)
    cdef Uint32 value = 0
    cdef Uint32 status
    with nogil:
        status = read(cam, <Uint32>ship, <Uint32>reg, &value)
    return status, value


check_runtime_version()

import ctypes

RAW_RG = lib.RAW_RG
RAW_GR = lib.RAW_GR
RAW_GB = lib.RAW_GB
RAW_BG = lib.RAW_BG
I2C_MODE_8_8 = lib.I2C_MODE_8_8
I2C_MODE_8_16 = lib.I2C_MODE_8_16
I2C_MODE_16_8 = lib.I2C_MODE_16_8
I2C_MODE_16_16 = lib.I2C_MODE_16_16
I2C_MODE_16_32 = lib.I2C_MODE_16_32
FORMAT_MODE_RAW = lib.FORMAT_MODE_RAW
FORMAT_MODE_RGB = lib.FORMAT_MODE_RGB
FORMAT_MODE_YUV = lib.FORMAT_MODE_YUV
FORMAT_MODE_JPG = lib.FORMAT_MODE_JPG
FORMAT_MODE_MON = lib.FORMAT_MODE_MON
FORMAT_MODE_RAW_D = lib.FORMAT_MODE_RAW_D
FORMAT_MODE_MON_D = lib.FORMAT_MODE_MON_D
USB_1 = lib.USB_1
USB_2 = lib.USB_2
USB_3 = lib.USB_3
USB_3_2 = lib.USB_3_2
EXTERNAL_TRIGGER_MODE = lib.EXTERNAL_TRIGGER_MODE
CONTINUOUS_MODE = lib.CONTINUOUS_MODE
USB_CAMERA_NO_ERROR = lib.USB_CAMERA_NO_ERROR
USB_CAMERA_USB_CREATE_ERROR = lib.USB_CAMERA_USB_CREATE_ERROR
USB_CAMERA_USB_SET_CONTEXT_ERROR = lib.USB_CAMERA_USB_SET_CONTEXT_ERROR
USB_CAMERA_VR_COMMAND_ERROR = lib.USB_CAMERA_VR_COMMAND_ERROR
USB_CAMERA_USB_VERSION_ERROR = lib.USB_CAMERA_USB_VERSION_ERROR
USB_CAMERA_BUFFER_ERROR = lib.USB_CAMERA_BUFFER_ERROR
USB_CAMERA_NOT_FOUND_DEVICE_ERROR = lib.USB_CAMERA_NOT_FOUND_DEVICE_ERROR
USB_CAMERA_I2C_BIT_ERROR = lib.USB_CAMERA_I2C_BIT_ERROR
USB_CAMERA_I2C_NACK_ERROR = lib.USB_CAMERA_I2C_NACK_ERROR
USB_CAMERA_I2C_TIMEOUT = lib.USB_CAMERA_I2C_TIMEOUT
USB_CAMERA_USB_TASK_ERROR = lib.USB_CAMERA_USB_TASK_ERROR
USB_CAMERA_DATA_OVERFLOW_ERROR = lib.USB_CAMERA_DATA_OVERFLOW_ERROR
USB_CAMERA_DATA_LACK_ERROR = lib.USB_CAMERA_DATA_LACK_ERROR
USB_CAMERA_FIFO_FULL_ERROR = lib.USB_CAMERA_FIFO_FULL_ERROR
USB_CAMERA_DATA_LEN_ERROR = lib.USB_CAMERA_DATA_LEN_ERROR
USB_CAMERA_FRAME_INDEX_ERROR = lib.USB_CAMERA_FRAME_INDEX_ERROR
USB_CAMERA_USB_TIMEOUT_ERROR = lib.USB_CAMERA_USB_TIMEOUT_ERROR
USB_CAMERA_READ_EMPTY_ERROR = lib.USB_CAMERA_READ_EMPTY_ERROR
USB_CAMERA_DEL_EMPTY_ERROR = lib.USB_CAMERA_DEL_EMPTY_ERROR
USB_CAMERA_SIZE_EXCEED_ERROR = lib.USB_CAMERA_SIZE_EXCEED_ERROR
USB_USERDATA_ADDR_ERROR = lib.USB_USERDATA_ADDR_ERROR
USB_USERDATA_LEN_ERROR = lib.USB_USERDATA_LEN_ERROR
USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR = lib.USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR


def Py_Pellix_autoopen(cfg):
    "\n    Py_Pellix_autoopen(cfg)\n    return error_code,handle,cfg \n    "
    cdef lib.PellixCfg rec
    cfg_from_dict(cfg, &rec)
    cdef lib.PellixHandle cam = NULL
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_autoopen(cam, &rec)
    if cam == NULL:
        raise MemoryError()
    out = cfg_to_dict(&rec)
    return status, PyCapsule_New(cam, HANDLE_NAME, NULL), out


def Py_Pellix_close(handle):
    "\n    Py_Pellix_close(handle)\n    return error_code\n    "
    # The close is a use of its own, so that the camera outlives the stop below whichever call ends first.
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    PyCapsule_SetName(handle, CLOSED_HANDLE_NAME)
    closed_in_use.add(<size_t>cam)
    while <size_t>cam in cameras_waiting:
        # Another thread's call waits for frames: the stop makes it return promptly (the lock is released, as
        # in Py_Pellix_endCaptureImage). A call that released the lock but had not reached the driver yet
        # misses a stop, so it is repeated until every such call has returned. The camera goes when the last
        # call in progress has returned.
        with nogil:
            lib.Pellix_endCaptureImage(cam)
    return use.end()


@cython.always_allow_keywords(False)
def Py_Pellix_scan():
    "\n    Py_Pellix_scan()\n    return count,(index,...),(serials,...)\n    "
    cdef lib.PellixIndexinfo entries[SCAN_CAPACITY]
    memset(entries, 0, sizeof(entries))
    cdef Uint32 count
    with nogil:
        count = lib.Pellix_scann(entries, SCAN_CAPACITY)
    indices = []
    serials = []
    cdef Uint32 i
    for i in range(min(count, SCAN_CAPACITY)):
        indices.append(entries[i].u8UsbIndex)
        serials.append(memoryview(PyBytes_FromStringAndSize(<char *>entries[i].u8SerialNum, SERIAL_SIZE)))
    return count, indices, serials


def Py_Pellix_open(cfg, usbIdx):
    "\n    Py_Pellix_open(cfg,usbIdx)\n    return error_code,handle,cfg\n    "
    cdef int index = int_arg(usbIdx)
    cdef lib.PellixCfg rec
    cfg_from_dict(cfg, &rec)
    cdef lib.PellixHandle cam = NULL
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_open(cam, &rec, <Uint32>index)
    if cam == NULL:
        raise MemoryError()
    out = cfg_to_dict(&rec)
    return status, PyCapsule_New(cam, HANDLE_NAME, NULL), out


def Py_Pellix_setCamCfg(handle, cfg):
    "\n    Py_Pellix_setCamCfg(handle, cfg)\n    return error_code\n    "
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef lib.PellixCfg rec
    cfg_from_dict(cfg, &rec)
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_setCamCfg(cam, &rec)
    return status


def Py_Pellix_beginCaptureImage(handle):
    "\n    Py_Pellix_beginCaptureImage(handle)\n    return error_code\n    "
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_beginCaptureImage(cam)
    return status


def Py_Pellix_endCaptureImage(handle):
    "\n    Py_Pellix_endCaptureImage(handle)\n    return error_code\n    "
    # The lock is released: the stop waits for a capture on another thread, which may be calling a Python
    # log receiver.
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_endCaptureImage(cam)
    return status


def Py_Pellix_captureImage(handle):
    "\n    Py_Pellix_captureImage(handle)\n    return error_code\n    "
    cdef CameraUse use = CameraUse(handle, True)
    cdef lib.PellixHandle cam = use.cam
    cdef Uint32 result
    with nogil:
        result = lib.Pellix_captureImage(cam)
    return result


def Py_Pellix_readImage(handle):
    "\n    Py_Pellix_readImage(handle)\n    return error_code,data,cfg\n    "
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef const lib.PellixOutData *frame = NULL
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_readImage(cam, frame)
    if status != lib.USB_CAMERA_NO_ERROR:
        return status, None, None
    return frame_result(cam, status, frame, True)


def Py_Pellix_del(handle):
    "\n    Py_Pellix_del(handle)\n    return error_code\n    "
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_del(cam)
    return status


def Py_Pellix_flush(handle):
    "\n    Py_Pellix_flush(handle)\n    return error_code\n    "
    # Lock held.
    return lib.Pellix_flush(camera_of(handle))


def Py_Pellix_availableImage(handle):
    "\n    Py_Pellix_availableImage(handle)\n    return error_code\n    "
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef Uint32 count
    with nogil:
        count = lib.Pellix_availableImage(cam)
    return count


def Py_Pellix_writeSensorReg(handle, regAddr, val):
    "\n    Py_Pellix_writeSensorReg(handle,regAddr,val)\n    return error_code\n    "
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef unsigned int reg = regAddr
    cdef unsigned int value = val
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_writeSensorReg(cam, reg, value)
    return status


def Py_Pellix_getSensorCfg(handle):
    "\n    Py_Pellix_getSensorCfg(handle)\n    return error_code,cfg\n    "
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef lib.PellixCfg rec
    memset(&rec, 0, sizeof(rec))
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_getSensorCfg(cam, &rec)
    return status, cfg_to_dict(&rec)


def Py_Pellix_readSensorReg(handle, regAddr):
    "\n    Py_Pellix_readSensorReg(handle,regAddr)\n    return error_code,regValue\n    "
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef int reg = int_arg(regAddr)
    cdef Uint32 value = 0
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_readSensorReg(cam, <Uint32>reg, &value)
    return status, value


def Py_Pellix_writeReg_8_8(handle, shipAddr, regAddr, val):
    "\n    Py_Pellix_writeReg_8_8(handle,shipAddr,regAddr,val)\n    return error_code\n    "
    return write_register(lib.Pellix_writeReg_8_8, handle, shipAddr, regAddr, val, False)


def Py_Pellix_readReg_8_8(handle, shipAddr, regAddr):
    "\n    Py_Pellix_readReg_8_8(handle,shipAddr,regAddr)\n    return error_code,regValue\n    "
    return read_register(lib.Pellix_readReg_8_8, handle, shipAddr, regAddr)


def Py_Pellix_writeReg_8_16(handle, shipAddr, regAddr, val):
    "\n    Py_Pellix_writeReg_8_16(handle,shipAddr,regAddr,val)\n    return error_code\n    "
    return write_register(lib.Pellix_writeReg_8_16, handle, shipAddr, regAddr, val, False)


def Py_Pellix_readReg_8_16(handle, shipAddr, regAddr):
    "\n    Py_Pellix_readReg_8_16(handle,shipAddr,regAddr)\n    return error_code,regValue\n    "
    return read_register(lib.Pellix_readReg_8_16, handle, shipAddr, regAddr)


def Py_Pellix_writeReg_16_8(handle, shipAddr, regAddr, val):
    "\n    Py_Pellix_writeReg_16_8(handle,shipAddr,regAddr,val)\n    return error_code\n    "
    return write_register(lib.Pellix_writeReg_16_8, handle, shipAddr, regAddr, val, False)


def Py_Pellix_readReg_16_8(handle, shipAddr, regAddr):
    "\n    Py_Pellix_readReg_16_8(handle,shipAddr,regAddr)\n    return error_code,regValue\n    "
    return read_register(lib.Pellix_readReg_16_8, handle, shipAddr, regAddr)


def Py_Pellix_writeReg_16_16(handle, shipAddr, regAddr, val):
    "\n    Py_Pellix_writeReg_16_16(handle,shipAddr,regAddr,val)\n    return error_code\n    "
    return write_register(lib.Pellix_writeReg_16_16, handle, shipAddr, regAddr, val, False)


def Py_Pellix_readReg_16_16(handle, shipAddr, regAddr):
    "\n    Py_Pellix_readReg_16_16(handle,shipAddr,regAddr)\n    return error_code,regValue\n    "
    return read_register(lib.Pellix_readReg_16_16, handle, shipAddr, regAddr)


def Py_Pellix_writeReg_16_32(handle, shipAddr, regAddr, val):
    "\n    Py_Pellix_writeReg_16_32(handle,shipAddr,regAddr,val)\n    return error_code\n    "
    return write_register(lib.Pellix_writeReg_16_32, handle, shipAddr, regAddr, val, True)


def Py_Pellix_readReg_16_32(handle, shipAddr, regAddr):
    "\n    Py_Pellix_readReg_16_32(handle,shipAddr,regAddr)\n    return error_code,regValue\n    "
    return read_register(lib.Pellix_readReg_16_32, handle, shipAddr, regAddr)


def Py_Pellix_enableForceRead(handle):
    "\n    Py_Pellix_enableForceRead(handle)\n    "
    # Lock held.
    lib.Pellix_enableForceRead(camera_of(handle))


def Py_Pellix_disableForceRead(handle):
    "\n    Py_Pellix_disableForceRead(handle)\n    "
    # Lock held.
    lib.Pellix_disableForceRead(camera_of(handle))


def Py_Pellix_setboardConfig(handle, command, value, index, buffsize, datas):
    "\n    Py_Pellix_setboardConfig(handle,command,value,index,buffsize,datas)\n    return error_code\n    "
    buffer = write_buffer_from(datas) if datas is not None and len(datas) > 0 and buffsize != 0 else None
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef int u8Command = int_arg(command)
    cdef int u16Value = int_arg(value)
    cdef int u16Index = int_arg(index)
    cdef int u32BufSize = int_arg(buffsize)
    check_datas_cover(buffer, <Uint32>u32BufSize)
    cdef Uint8 *data = buffer_pointer(buffer)
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_setboardConfig(cam, <Uint8>u8Command, <Uint16>u16Value, <Uint16>u16Index,
                                           <Uint32>u32BufSize, data)
    return status


def Py_Pellix_getboardConfig(handle, command, value, index, buffsize):
    "\n    Py_Pellix_getboardConfig(handle,command,value,index,buffsize)\n    return error_code,datas\n    "
    cdef size_t size = read_size(buffsize) if buffsize != 0 else 0
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef int u8Command = int_arg(command)
    cdef int u16Value = int_arg(value)
    cdef int u16Index = int_arg(index)
    cdef int u32BufSize = int_arg(buffsize)
    datas = read_view(size)
    cdef Uint8 *data = view_pointer(datas)
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_getboardConfig(cam, <Uint8>u8Command, <Uint16>u16Value, <Uint16>u16Index,
                                           <Uint32>u32BufSize, data)
    return status, datas


def Py_Pellix_readUserData(handle, u16Addr, u8Len):
    "\n    Py_Pellix_readUserData(handle,u16Addr,u8Len)\n    return error_code,datas\n    "
    cdef size_t size = read_size(u8Len) if u8Len != 0 else 0
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef int address = int_arg(u16Addr)
    cdef int length = int_arg(u8Len)
    datas = read_view(size)
    cdef Uint8 *data = view_pointer(datas)
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_readUserData(cam, <Uint16>address, <Uint8>length, data)
    return status, datas


def Py_Pellix_writeUserData(handle, address, length, datas):
    "\n    Py_Pellix_writeUserData(handle,address,length,datas)\n    return error_code\n    "
    buffer = write_buffer_from(datas) if datas is not None and len(datas) > 0 and length != 0 else None
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef int u16Addr = int_arg(address)
    cdef int u8Len = int_arg(length)
    check_datas_cover(buffer, <Uint8>u8Len)
    cdef Uint8 *data = buffer_pointer(buffer)
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_writeUserData(cam, <Uint16>u16Addr, <Uint8>u8Len, data)
    return status


def Py_Pellix_softTrigger(handle):
    "\n    Py_Pellix_softTrigger(handle)\n    return error_code\n    "
    # Lock held.
    return lib.Pellix_softTrigger(camera_of(handle))


cdef tuple SINGLE_FRAME_PARAMETERS = ("handle", "time_out")


cdef tuple single_frame_arguments(tuple args, dict kwargs):
    # (handle, time_out = 1500) parsed as the generated parsers of the other functions parse theirs, but with
    # a count message that says how many positional arguments the function takes exactly.
    cdef Py_ssize_t given = len(args)
    if given > 2 or (given == 0 and "handle" not in kwargs):
        taken = 1 if given == 0 else 2
        raise TypeError("Py_Pellix_getSingleFrame() takes exactly %d positional argument%s (%d given)"
                        % (taken, "" if taken == 1 else "s", given))
    values = list(args) + [1500] * (2 - given)
    for key, value in kwargs.items():
        if key not in SINGLE_FRAME_PARAMETERS:
            raise TypeError("Py_Pellix_getSingleFrame() got an unexpected keyword argument '%s'" % key)
        position = SINGLE_FRAME_PARAMETERS.index(key)
        if position < given:
            raise TypeError("Py_Pellix_getSingleFrame() got multiple values for keyword argument '%s'" % key)
        values[position] = value
    return tuple(values)


cdef object single_frame_signature():
    import inspect
    return inspect.Signature([
        inspect.Parameter("handle", inspect.Parameter.POSITIONAL_OR_KEYWORD),
        inspect.Parameter("time_out", inspect.Parameter.POSITIONAL_OR_KEYWORD, default=1500),
    ])


def Py_Pellix_getSingleFrame(*args, **kwargs):
    "\n    Py_Pellix_getSingleFrame(handle,time_out = 1500)\n    return error_code,data,cfg\n    "
    handle, time_out = single_frame_arguments(args, kwargs)
    cdef CameraUse use = CameraUse(handle, True)
    cdef lib.PellixHandle cam = use.cam
    cdef int timeout = int_arg(time_out)
    cdef const lib.PellixOutData *frame = NULL
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_getSingleFrame(cam, frame, timeout)
    if status != USB_CAMERA_NO_ERROR:
        return status, None, None
    return frame_result(cam, status, frame, False)


Py_Pellix_getSingleFrame.__signature__ = single_frame_signature()


def Py_Pellix_setMode(handle, mode):
    "\n    Py_Pellix_setMode(handle,mode)\n    return error_code\n    "
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef int trigger_mode = int_arg(mode)
    cdef Uint32 status
    with nogil:
        status = lib.Pellix_setMode(cam, trigger_mode)
    return status


def Py_Pellix_isFrameReady(handle):
    "\n    Py_Pellix_isFrameReady(handle)\n    return error_code\n    "
    cdef CameraUse use = CameraUse(handle)
    cdef lib.PellixHandle cam = use.cam
    cdef Uint32 result
    with nogil:
        result = lib.Pellix_isFrameReady(cam)
    return result


# The Control arrays that the scripted controls of each open camera read at every setCtrl, kept alive here
# until the camera's next registerCtrls or its close, whatever the caller keeps. Keyed by camera address.
cdef dict registered_controls = {}


cdef int interrupt_requested(void *context) with gil:
    # Asked between script instructions; the lock is held already (the callers keep it). A pending signal whose handler raises (Ctrl-C's
    # KeyboardInterrupt) stops the script and stays set for the function that ran it.
    return check_signals() != 0


cdef int raise_pending() except -1:
    if PyErr_Occurred() != NULL:
        return -1
    return 0


cdef object records_held(object controls, object contents, size_t address):
    # How many Control records fit between `address` and the end of the ctypes memory block it lies in, when
    # ctypes owns that block: found among the objects that the pointer and its contents keep alive. None for
    # memory ctypes does not own (a pointer made from a bare address), for which the caller answers.
    pending = [contents, controls]
    seen = set()
    while pending:
        item = pending.pop()
        if id(item) in seen or not hasattr(item, "_b_needsfree_"):
            continue
        seen.add(id(item))
        if item._b_needsfree_:
            start = ctypes.addressof(item)
            end = start + ctypes.sizeof(item)
            if start <= address < end:
                return (end - address) // sizeof(lib.Control)
        pending.append(item._b_base_)
        kept = item._objects
        pending.extend(kept.values() if isinstance(kept, dict) else [kept])
    return None


def Py_Pellix_registerCtrls(handle, controls, controls_length):
    # Lock held: the control scripts run under it.
    cdef lib.PellixHandle cam = camera_of(handle)
    cdef int count = int_arg(controls_length)
    cdef size_t address = 0
    kept = None
    if controls:
        contents = controls.contents
        address = ctypes.addressof(contents)
        kept = (controls, contents)
    # The runner reads `count` records from the address: refuse what it cannot read.
    if count < 0:
        raise ValueError("controls_length must not be negative")
    if address == 0 and count != 0:
        raise ValueError("controls_length must be 0 when there are no controls")
    if kept is not None:
        held = records_held(controls, kept[1], address)
        if held is not None and count > held:
            raise ValueError("controls_length exceeds the records that controls holds (%d)" % held)
    registered_controls[<size_t>cam] = kept
    lib.Pellix_setCtrlInterrupt(cam, interrupt_requested, NULL)
    cdef Int32 result = lib.Pellix_registerCtrls(cam, <lib.Control *>address, <Uint32>count)
    raise_pending()
    return result


def Py_Pellix_setCtrl(handle, func_name, val):
    # Lock held: the control script runs under it.
    cdef lib.PellixHandle cam = camera_of(handle)
    name = func_name.encode("UTF-8")
    cdef const char *c_name = name
    cdef Int64 value = val
    lib.Pellix_setCtrlInterrupt(cam, interrupt_requested, NULL)
    cdef Int32 result = lib.Pellix_setCtrl(cam, c_name, value)
    raise_pending()
    return result


def Py_Pellix_getBoardFrameBytes(handle):
    "\n    Py_Pellix_getBoardFrameBytes(handle)\n    return error_code,bytes\n    "
    # Lock held: a read of one counter.
    cdef Uint32 u32Bytes = 0
    status = lib.Pellix_getBoardFrameBytes(camera_of(handle), &u32Bytes)
    return status, u32Bytes


def Py_Pellix_trustCtrlScripts(handle, trusted):
    "\n    Py_Pellix_trustCtrlScripts(handle,trusted)\n    return 0 or -1\n    "
    # Lock held: the scripts' state is replaced under it. The registered array goes with the old state.
    cdef lib.PellixHandle cam = camera_of(handle)
    cdef int trust = 1 if trusted else 0
    cdef Int32 result = lib.Pellix_trustCtrlScripts(cam, trust)
    if result == 0:
        registered_controls.pop(<size_t>cam, None)
    return result


# The module's attributes are exactly the ones above: the frame buffer type serves the views only, and the
# generated code reaches the builtins without the module's own __builtins__ entry.
del globals()['FrameBuffer']
del globals()['ReadBuffer']
del globals()['CameraUse']
del globals()['__builtins__']
