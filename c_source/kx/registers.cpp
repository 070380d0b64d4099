// Register access over the board's I2C bus in the five address/value widths, the sensor-register shortcuts
// that take width and address from the configuration, and the report of that configuration.
//
// A register request carries the I2C address in the high byte of wValue and the register address in wIndex
// (in its high byte for 8-bit register addresses). Values travel most significant byte first; a read asks
// for one byte more than the value has, the board's I2C status byte.
#include "KxUsbCameraLib.h"

namespace {

constexpr Uint8 HOST_TO_DEVICE = 0x00;
constexpr Uint8 DEVICE_TO_HOST = 0x80;

struct RegisterRequest {
    Uint8 u8Command;
    Uint8 u8ValueBytes;
    bool bWideAddress; // 16-bit register address
};

constexpr RegisterRequest WRITE_8_8{0xD7, 1, false};
constexpr RegisterRequest READ_8_8{0xD6, 1, false};
constexpr RegisterRequest WRITE_8_16{0xD5, 2, false};
constexpr RegisterRequest READ_8_16{0xD4, 2, false};
constexpr RegisterRequest WRITE_16_8{0xE0, 1, true};
constexpr RegisterRequest READ_16_8{0xDF, 1, true};
constexpr RegisterRequest WRITE_16_16{0xE1, 2, true};
constexpr RegisterRequest READ_16_16{0xE2, 2, true};
constexpr RegisterRequest WRITE_16_32{0xE5, 4, true};
constexpr RegisterRequest READ_16_32{0xE6, 4, true};

inline Uint16 ShipValue(Uint32 u32ShipAddr)
{
    return static_cast<Uint16>((u32ShipAddr & 0xFF) << 8);
}

inline Uint16 RegisterIndex(const RegisterRequest &stReq, Uint32 u32RegAddr)
{
    return static_cast<Uint16>(stReq.bWideAddress ? (u32RegAddr & 0xFFFF) : ((u32RegAddr & 0xFF) << 8));
}

Uint32 WriteRegister(UsbCameraLib &camera, const RegisterRequest &stReq, Uint32 u32ShipAddr, Uint32 u32RegAddr,
                     Uint32 u32Val)
{
    Uint8 au8Data[4];
    for (Uint8 i = 0; i < stReq.u8ValueBytes; ++i)
        au8Data[i] = static_cast<Uint8>(u32Val >> (8 * (stReq.u8ValueBytes - 1 - i)));
    Uint32 u32Count = 0;
    return camera.SendVRCommand(stReq.u8Command, HOST_TO_DEVICE, ShipValue(u32ShipAddr),
                                RegisterIndex(stReq, u32RegAddr), stReq.u8ValueBytes, au8Data, &u32Count);
}

struct RegisterReply {
    Uint32 u32Status;  // status of the control transfer
    Uint32 u32Value;   // the value bytes, most significant first
    Uint8 u8I2cStatus; // the byte after the value
};

// The reply buffer starts cleared, so the bytes a failed or short reply did not deliver read as 0; the
// status byte's place starts as u8Undelivered.
RegisterReply ReadRegister(UsbCameraLib &camera, const RegisterRequest &stReq, Uint32 u32ShipAddr,
                           Uint32 u32RegAddr, Uint8 u8Undelivered = 0)
{
    Uint8 au8Reply[5] = {};
    au8Reply[stReq.u8ValueBytes] = u8Undelivered;
    Uint32 u32Count = 0;
    RegisterReply stReply{};
    stReply.u32Status =
        camera.SendVRCommand(stReq.u8Command, DEVICE_TO_HOST, ShipValue(u32ShipAddr), RegisterIndex(stReq, u32RegAddr),
                             stReq.u8ValueBytes + 1u, au8Reply, &u32Count);
    for (Uint8 i = 0; i < stReq.u8ValueBytes; ++i)
        stReply.u32Value = (stReply.u32Value << 8) | au8Reply[i];
    stReply.u8I2cStatus = au8Reply[stReq.u8ValueBytes];
    return stReply;
}

// The narrow reads store the value whatever the transfer's outcome and report the transfer status.
Uint32 ReadNarrow(UsbCameraLib &camera, const RegisterRequest &stReq, Uint32 u32ShipAddr, Uint32 u32RegAddr,
                  Uint32 *pu32Val)
{
    RegisterReply stReply = ReadRegister(camera, stReq, u32ShipAddr, u32RegAddr);
    *pu32Val = stReply.u32Value;
    return stReply.u32Status;
}

// Indexed by i2c_mode.
constexpr RegisterRequest CHECKED_READS[] = {READ_8_8, READ_8_16, READ_16_8, READ_16_16, READ_16_32};
constexpr Uint32 CHECKED_MODES = sizeof(CHECKED_READS) / sizeof(CHECKED_READS[0]);

// No status byte the board sends: its place keeps this when a reply stops short of it.
constexpr Uint8 NO_STATUS_BYTE = 0xFF;

Uint32 I2cStatusCode(Uint8 u8StatusByte)
{
    switch (u8StatusByte) {
    case 0:
        return USB_CAMERA_NO_ERROR;
    case 6:
        return USB_CAMERA_I2C_BIT_ERROR;
    case 7:
        return USB_CAMERA_I2C_NACK_ERROR;
    case 10:
        return USB_CAMERA_I2C_TIMEOUT;
    default:
        return USB_CAMERA_VR_COMMAND_ERROR;
    }
}

} // namespace

Uint32 KxUsbCameraLib::readRegChecked(Uint32 u32Mode, Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val)
{
    if (u32Mode >= CHECKED_MODES)
        return USB_CAMERA_VR_COMMAND_ERROR;
    if (u32Mode == I2C_MODE_16_32 && !Supports16_32Registers())
        return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    RegisterReply stReply = ReadRegister(*this, CHECKED_READS[u32Mode], u32ShipAddr, u32RegAddr, NO_STATUS_BYTE);
    if (stReply.u32Status != USB_CAMERA_NO_ERROR)
        return stReply.u32Status;
    Uint32 u32Status = I2cStatusCode(stReply.u8I2cStatus);
    if (u32Status == USB_CAMERA_NO_ERROR)
        *pu32Val = stReply.u32Value;
    return u32Status;
}

bool KxUsbCameraLib::Supports16_32Registers() const
{
    const Uint32 u32Version = BoardFirmwareVersion();
    return (u32Version >> 8) == 3 && (u32Version & 0xFF) >= 20;
}

Uint32 KxUsbCameraLib::writeReg_8_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val)
{
    return WriteRegister(*this, WRITE_8_8, u32ShipAddr, u32RegAddr, u32Val);
}

// Boards of device type 3 report the I2C status byte of an 8-bit read; the others report success.
Uint32 KxUsbCameraLib::readReg_8_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val)
{
    RegisterReply stReply = ReadRegister(*this, READ_8_8, u32ShipAddr, u32RegAddr);
    *pu32Val = stReply.u32Value;
    if (stReply.u32Status != USB_CAMERA_NO_ERROR)
        return stReply.u32Status;
    return BoardDeviceType() == 3 ? stReply.u8I2cStatus : USB_CAMERA_NO_ERROR;
}

Uint32 KxUsbCameraLib::writeReg_8_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val)
{
    return WriteRegister(*this, WRITE_8_16, u32ShipAddr, u32RegAddr, u32Val);
}

Uint32 KxUsbCameraLib::readReg_8_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val)
{
    return ReadNarrow(*this, READ_8_16, u32ShipAddr, u32RegAddr, pu32Val);
}

Uint32 KxUsbCameraLib::writeReg_16_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val)
{
    return WriteRegister(*this, WRITE_16_8, u32ShipAddr, u32RegAddr, u32Val);
}

Uint32 KxUsbCameraLib::readReg_16_8(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val)
{
    return ReadNarrow(*this, READ_16_8, u32ShipAddr, u32RegAddr, pu32Val);
}

Uint32 KxUsbCameraLib::writeReg_16_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val)
{
    return WriteRegister(*this, WRITE_16_16, u32ShipAddr, u32RegAddr, u32Val);
}

Uint32 KxUsbCameraLib::readReg_16_16(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val)
{
    return ReadNarrow(*this, READ_16_16, u32ShipAddr, u32RegAddr, pu32Val);
}

Uint32 KxUsbCameraLib::writeReg_16_32(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 u32Val)
{
    if (!Supports16_32Registers())
        return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    return WriteRegister(*this, WRITE_16_32, u32ShipAddr, u32RegAddr, u32Val);
}

// Stores the value only when the transfer succeeded, and then reports the I2C status byte.
Uint32 KxUsbCameraLib::readReg_16_32(Uint32 u32ShipAddr, Uint32 u32RegAddr, Uint32 *pu32Val)
{
    if (!Supports16_32Registers())
        return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    RegisterReply stReply = ReadRegister(*this, READ_16_32, u32ShipAddr, u32RegAddr);
    if (stReply.u32Status != USB_CAMERA_NO_ERROR)
        return stReply.u32Status;
    *pu32Val = stReply.u32Value;
    return stReply.u8I2cStatus;
}
