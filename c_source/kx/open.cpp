// Opening a board, by configuration (the first that matches and initialises) or by index (the n-th
// matching board), and the set-up every opened board gets.
#include "KxUsbCameraLib.h"

// Not available yet: no board can be opened.
Uint32 KxUsbCameraLib::open(PellixCfg *) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::open(PellixCfg *, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::setCamCfg(PellixCfg *) { return USB_CAMERA_USB_CREATE_ERROR; }

libusb_device_handle *KxUsbCameraLib::NewCyUSBDevice(USB2DriverInfo *pstDriverInfo)
{
    if (pstDriverInfo == nullptr)
        return nullptr;
    if (pstDriverInfo->USB_handle == nullptr)
        pstDriverInfo->iHWnd = 0;
    return pstDriverInfo->USB_handle;
}
