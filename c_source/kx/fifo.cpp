// The six-slot frame FIFO and its buffers.
#include "KxUsbCameraLib.h"

// Not available yet: the FIFO never holds a frame.
Uint32 KxUsbCameraLib::read(PellixOutData *&pstFrameData)
{
    pstFrameData = nullptr;
    return USB_CAMERA_READ_EMPTY_ERROR;
}
Uint32 KxUsbCameraLib::del() { return USB_CAMERA_DEL_EMPTY_ERROR; }
Uint32 KxUsbCameraLib::flush() { return USB_CAMERA_NO_ERROR; }
Uint32 KxUsbCameraLib::available() { return 0; }
void KxUsbCameraLib::enableForceRead() { m_u32ForceReadFlag = 1; }
void KxUsbCameraLib::disableForceRead() { m_u32ForceReadFlag = 0; }
