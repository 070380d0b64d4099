// The vendor-request channel and the register operations built on it.
#include "KxUsbCameraLib.h"

// Not available yet: every request fails as on a board that is not open.
Uint32 KxUsbCameraLib::SendVRCommand(Uint8, Uint8, Uint16, Uint16, Uint32, Uint8 *, Uint32 *)
{
    return USB_CAMERA_USB_CREATE_ERROR;
}
Uint32 KxUsbCameraLib::writeReg_8_8(Uint32, Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::readReg_8_8(Uint32, Uint32, Uint32 *) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::writeReg_8_16(Uint32, Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::readReg_8_16(Uint32, Uint32, Uint32 *) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::writeReg_16_8(Uint32, Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::readReg_16_8(Uint32, Uint32, Uint32 *) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::writeReg_16_16(Uint32, Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::readReg_16_16(Uint32, Uint32, Uint32 *) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::writeReg_16_32(Uint32, Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::readReg_16_32(Uint32, Uint32, Uint32 *) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::writeSensorReg(Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::readSensorReg(Uint32, Uint32 *) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::getSensorCfg(PellixCfg *) { return USB_CAMERA_USB_CREATE_ERROR; }
