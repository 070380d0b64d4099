// Single frames: continuous and external-trigger mode.
#include "KxUsbCameraLib.h"

// Not available yet: no single frame can be taken.
Uint32 KxUsbCameraLib::setMode(int) { return USB_CAMERA_USB_TASK_ERROR; }
Uint32 KxUsbCameraLib::softTrigger() { return USB_CAMERA_USB_TASK_ERROR; }
Uint32 KxUsbCameraLib::isFrameReady() { return USB_CAMERA_USB_TASK_ERROR; }
Uint32 KxUsbCameraLib::getSingleFrame(PellixOutData *&pstFrameData, int)
{
    pstFrameData = nullptr;
    return USB_CAMERA_USB_TASK_ERROR;
}
Uint32 KxUsbCameraLib::shot() { return USB_CAMERA_USB_TASK_ERROR; }
