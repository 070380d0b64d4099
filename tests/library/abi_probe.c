/* Compiled once as C11 and once as C++17 for each target by check_c_abi.sh, which requires the two
 * assemblies to be the same: a C caller passing pointers and a C++ caller passing references make the same
 * calls, and every public record has the same layout in both languages. */
#include <stddef.h>

#include "PellixLib.h"

#ifdef __cplusplus
#define OUT(pointer) (*(pointer))
#define PROBE extern "C"
#else
#define OUT(pointer) (pointer)
#define PROBE
#endif

PROBE Uint32 probe_autoopen(PellixHandle *handle, PellixCfg *cfg) { return Pellix_autoopen(OUT(handle), cfg); }
PROBE Uint32 probe_open(PellixHandle *handle, PellixCfg *cfg, Uint32 index)
{
    return Pellix_open(OUT(handle), cfg, index);
}
PROBE Uint32 probe_readImage(PellixHandle handle, const PellixOutData **frame)
{
    return Pellix_readImage(handle, OUT(frame));
}
PROBE Uint32 probe_getFrameSettings(PellixHandle handle, const Uint8 *data, PellixSetting *settings, Uint32 capacity,
                                    Uint32 *count)
{
    return Pellix_getFrameSettings(handle, data, settings, capacity, count);
}
PROBE Uint32 probe_getSingleFrame(PellixHandle handle, const PellixOutData **frame, int timeout)
{
    return Pellix_getSingleFrame(handle, OUT(frame), timeout);
}

#define AT(record, field) offsetof(record, field)
PROBE const size_t probe_layout[] = {
    sizeof(PellixCfg), AT(PellixCfg, u32CameraType), AT(PellixCfg, u16Vid), AT(PellixCfg, u32Width),
    AT(PellixCfg, u32Height), AT(PellixCfg, u8PixelBytes), AT(PellixCfg, u8PixelBits), AT(PellixCfg, u32I2cAddr),
    AT(PellixCfg, u32Size), AT(PellixCfg, usbType), AT(PellixCfg, emI2cMode), AT(PellixCfg, emImageFmtMode),
    AT(PellixCfg, u32TransLvl),
    sizeof(PellixOutData), AT(PellixOutData, stImagePara), AT(PellixOutData, u64Time), AT(PellixOutData, pu8ImageData),
    sizeof(PellixIndexinfo), AT(PellixIndexinfo, u8UsbIndex), AT(PellixIndexinfo, u8SerialNum),
    sizeof(PellixSharedFrame), AT(PellixSharedFrame, stFrame), AT(PellixSharedFrame, u32BufferSize),
    AT(PellixSharedFrame, ref),
    sizeof(PellixStatistics), AT(PellixStatistics, u64Delivered), AT(PellixStatistics, u64Timeouts),
    sizeof(PellixFrameTime), AT(PellixFrameTime, f64Uncertainty), AT(PellixFrameTime, u32Source),
    sizeof(PellixSetting), AT(PellixSetting, szName), AT(PellixSetting, s64Value),
    sizeof(Control), AT(Control, min), AT(Control, max), AT(Control, step), AT(Control, def), AT(Control, flags),
    AT(Control, name), AT(Control, func), AT(Control, code),
    sizeof(UTC_PARA_OUT), AT(UTC_PARA_OUT, f64A), AT(UTC_PARA_OUT, f64B),
    sizeof(UTC_PARA_IN), AT(UTC_PARA_IN, s64U0),
    sizeof(format_mode), sizeof(i2c_mode), sizeof(PellixHandle), sizeof(BOOL),
};
