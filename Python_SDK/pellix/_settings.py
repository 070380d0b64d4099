"""The controls in effect for each frame, as the driver tells them: its record of every finished control
write and where each frame began (Pellix_getFrameSettings), and the latency a control declares."""
import ctypes
import types

from . import _native

_NAME_BYTES = 128
# Most controls read in one call; a frame with more is asked again with room for all.
_FIRST_READ = 16


class _SettingRecord(ctypes.Structure):
    """Mirror of PellixSetting."""

    _fields_ = [("szName", ctypes.c_char * _NAME_BYTES), ("s64Value", ctypes.c_int64)]


_lib = _native.lib
_lib.Pellix_getFrameSettings.restype = ctypes.c_uint32
_lib.Pellix_getFrameSettings.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(_SettingRecord),
                                         ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32)]
_lib.Pellix_setCtrlLatency.restype = ctypes.c_uint32
_lib.Pellix_setCtrlLatency.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint32]

NO_SETTINGS = types.MappingProxyType({})


def set_latency(handle, function, frames):
    """Declares that writes of the control script `function` take effect `frames` frames late; returns the
    driver's status."""
    return _lib.Pellix_setCtrlLatency(_native.camera_pointer(handle), function.encode("utf-8"), frames)


def of_frame(handle, view, names):
    """The controls in effect for the queued frame that module view `view` shows, as a read-only mapping
    from control name to value (`names` maps script function names to control names; other functions keep
    their own), or None when the driver can no longer tell them."""
    camera = _native.camera_pointer(handle)
    address = _native.address_of(view)
    count = ctypes.c_uint32(0)
    capacity = _FIRST_READ
    while True:
        records = (_SettingRecord * capacity)()
        status = _lib.Pellix_getFrameSettings(camera, address, records, capacity, ctypes.byref(count))
        if status != 0:
            return None
        if count.value <= capacity:
            break
        capacity = count.value
    if count.value == 0:
        return NO_SETTINGS
    settings = {}
    for record in records[:count.value]:
        function = record.szName.decode("utf-8", "replace")
        settings[names.get(function, function)] = record.s64Value
    return types.MappingProxyType(settings)
