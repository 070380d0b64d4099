// The board's 1024-byte user-data area, read and written in pieces of at most 32 bytes.
#include "KxUsbCameraLib.h"

namespace {

constexpr Uint32 USER_AREA_SIZE = 1024;
constexpr Uint8 USER_PIECE_MAX = 32;
constexpr Uint16 USER_AREA_WIRE_BASE = 0x1C00;
constexpr Uint8 USER_READ_REQUEST = 0xF7;
constexpr Uint8 USER_WRITE_REQUEST = 0xF8;

// The address test comes first; the sum is formed in 32 bits, so it cannot wrap.
Uint32 CheckUserRange(Uint16 u16Addr, Uint8 u8Len)
{
    if (static_cast<Uint32>(u16Addr) + u8Len > USER_AREA_SIZE)
        return USB_USERDATA_ADDR_ERROR;
    if (u8Len > USER_PIECE_MAX)
        return USB_USERDATA_LEN_ERROR;
    return USB_CAMERA_NO_ERROR;
}

Uint32 UserDataRequest(UsbCameraLib &camera, Uint8 u8Command, Uint8 u8Direction, Uint16 u16Addr, Uint8 u8Len,
                       Uint8 *pu8Data)
{
    Uint32 u32Status = CheckUserRange(u16Addr, u8Len);
    if (u32Status != USB_CAMERA_NO_ERROR)
        return u32Status;
    Uint32 u32Count = 0;
    return camera.SendVRCommand(u8Command, u8Direction, static_cast<Uint16>(USER_AREA_WIRE_BASE + u16Addr),
                                static_cast<Uint16>(u8Len << 8), u8Len, pu8Data, &u32Count);
}

} // namespace

Uint32 KxUsbCameraLib::readUserData(Uint16 u16Addr, Uint8 u8Len, Uint8 *pu8Data)
{
    return UserDataRequest(*this, USER_READ_REQUEST, 0x80, u16Addr, u8Len, pu8Data);
}

Uint32 KxUsbCameraLib::writeUserData(Uint16 u16Addr, Uint8 u8Len, Uint8 *pu8Data)
{
    return UserDataRequest(*this, USER_WRITE_REQUEST, 0x00, u16Addr, u8Len, pu8Data);
}
