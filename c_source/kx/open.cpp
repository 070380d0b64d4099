// Opening a board (by configuration or by index), reconfiguring it, and closing it.
#include <cstdio>

#include "KxUsbCameraLib.h"

// Not available yet: no board can be opened.
Uint32 KxUsbCameraLib::open(PellixCfg *) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::open(PellixCfg *, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::setCamCfg(PellixCfg *) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::close() { return USB_CAMERA_NO_ERROR; }
Uint32 KxUsbCameraLib::getUsbType(Uint8 *, Uint8 *) { return USB_CAMERA_USB_CREATE_ERROR; }

void printUSBVersion(Uint16 bcdUSB)
{
    printf("usb version:%d.%d\n", bcdUSB >> 8, (bcdUSB >> 4) & 0x0F);
}
