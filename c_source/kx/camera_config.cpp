// Taking over a camera configuration, at open and when the caller reconfigures an open camera.
#include <cstdint>

#include "KxUsbCameraLib.h"
#include "cpld_registers.h"
#include "enum_bits.h"

namespace {

constexpr Uint32 MAX_IMAGE_SIDE = 65535;
constexpr Uint32 MAX_TRANSFER_LEVEL = 128;

// A configuration whose slots would not fit 32 bits in whole packets is refused like the other values out
// of range, before anything of it is stored.
bool InRange(const PellixCfg &stCfg, Uint32 u32PacketSize)
{
    if (stCfg.u32Width < 1 || stCfg.u32Width > MAX_IMAGE_SIDE || stCfg.u32Height < 1 ||
        stCfg.u32Height > MAX_IMAGE_SIDE || (stCfg.u8PixelBytes != 1 && stCfg.u8PixelBytes != 2) ||
        stCfg.u32TransLvl > MAX_TRANSFER_LEVEL)
        return false;
    const Uint64 u64Slot = LargestFrameBytes(stCfg.u32Width, stCfg.u32Height, stCfg.u8PixelBytes,
                                             EnumBits(stCfg.emImageFmtMode));
    return u64Slot + u32PacketSize - 1 <= UINT32_MAX;
}

} // namespace

// Out-of-range values change nothing. Otherwise the configuration is stored and the board information
// refreshed; a 16/32-bit sensor on firmware that cannot reach it is refused with the configuration stored.
Uint32 KxUsbCameraLib::InitCameraPara(PellixCfg *pstUseCfg)
{
    if (!InRange(*pstUseCfg, m_u32MaxPacketSize))
        return USB_CAMERA_SIZE_EXCEED_ERROR;
    m_u32CameraType = pstUseCfg->u32CameraType;
    m_u32Width = pstUseCfg->u32Width;
    m_u32Height = pstUseCfg->u32Height;
    m_u8PixelBytes = pstUseCfg->u8PixelBytes;
    m_u8PixelBits = pstUseCfg->u8PixelBits;
    m_u16Vid = pstUseCfg->u16Vid;
    m_u32TransLvl = pstUseCfg->u32TransLvl;
    CopyEnum(m_emI2cMode, pstUseCfg->emI2cMode);
    CopyEnum(m_emImageFmtMode, pstUseCfg->emImageFmtMode);
    m_u32SensorShipAddr = pstUseCfg->u32I2cAddr;

    GetDeviceInfo();
    if (EnumBits(m_emI2cMode) == I2C_MODE_16_32 && !Supports16_32Registers())
        return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    return USB_CAMERA_NO_ERROR;
}

// May run while another thread is inside capture: drop_data keeps capture from decoding, and the decode
// lock keeps the configuration and the frame buffers from changing under a decode already under way.
Uint32 KxUsbCameraLib::setCamCfg(PellixCfg *pstUseCfg)
{
    // Without an open board there are no transfer constants to size buffers with, and no board to pause.
    if (!device_open_Flag)
        return USB_CAMERA_USB_CREATE_ERROR;
    drop_data = true;
    writeReg_8_8(PELLIX_CPLD_ADDR, PELLIX_CPLD_STREAM_REG, PELLIX_CPLD_STREAM_HOLD);
    Uint32 u32Status;
    {
        KxLock lock(m_decodeLock);
        u32Status = InitCameraPara(pstUseCfg);
        if (u32Status == USB_CAMERA_NO_ERROR)
            u32Status = InitVideoBuff();
        // Transfers in flight were aimed for the frames before: none of them lands in step any more.
        ResetLandingStep();
    }
    drop_data = false;
    return u32Status;
}

// Open sets m_u8DevUsbType and m_u32UsbVersion to the same USB type code, so the two agree on every opened
// board. The stream's decisions and the frames' records read m_u8DevUsbType, the member the decoders are set
// up with (the decoder tests give a decoder a type without any open); getSensorCfg reports m_u32UsbVersion,
// the type as the single-frame check knows it.
void KxUsbCameraLib::CopyConfiguration(PellixCfg &stCfg, Uint8 u8UsbType) const
{
    stCfg.u16Vid = m_u16Vid;
    stCfg.u32Width = m_u32Width;
    stCfg.u32Height = m_u32Height;
    stCfg.u8PixelBytes = m_u8PixelBytes;
    stCfg.u8PixelBits = m_u8PixelBits;
    stCfg.u32I2cAddr = m_u32SensorShipAddr;
    stCfg.usbType = u8UsbType;
    CopyEnum(stCfg.emI2cMode, m_emI2cMode);
    CopyEnum(stCfg.emImageFmtMode, m_emImageFmtMode);
    stCfg.u32TransLvl = m_u32TransLvl;
}
