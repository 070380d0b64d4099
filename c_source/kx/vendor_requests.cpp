// The vendor-request channel: every control request the driver sends to a board goes through here.
#include "KxUsbCameraLib.h"
#include "usb_device.h"

namespace {

constexpr Uint8 VENDOR_REQUEST_TYPE = 0x40;
constexpr unsigned int CONTROL_TIMEOUT_MS = 1000;

} // namespace

Uint32 KxUsbCameraLib::SendVRCommand(Uint8 u8Command, Uint8 u8Direction, Uint16 u16Value, Uint16 u16Index,
                                     Uint32 u32BufSize, Uint8 *pu8Buf, Uint32 *pu32DataNum)
{
    libusb_device_handle *pstHandle = device_open_Flag ? NewCyUSBDevice(DriverInfo(m_vdDriverInfo)) : nullptr;
    if (pstHandle == nullptr)
        return USB_CAMERA_USB_CREATE_ERROR;

    // One synchronous transfer; a short reply is not an error and leaves the rest of the buffer as it was.
    int s32Result = libusb_control_transfer(pstHandle, u8Direction | VENDOR_REQUEST_TYPE, u8Command, u16Value,
                                            u16Index, pu8Buf, static_cast<Uint16>(u32BufSize), CONTROL_TIMEOUT_MS);
    // The count reports the length asked for, not the bytes that moved.
    if (pu32DataNum != nullptr)
        *pu32DataNum = u32BufSize;
    return s32Result < 0 ? USB_CAMERA_VR_COMMAND_ERROR : USB_CAMERA_NO_ERROR;
}
