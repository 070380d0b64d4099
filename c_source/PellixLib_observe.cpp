// The handle API's view of what the camera objects count and say: their counters and the message receiver.
#include "PellixLib.h"

#include "KxUsbCameraLib.h"
#include "driver_log.h"

// Every handle is a KxUsbCameraLib (the open functions create nothing else), so the cast back is exact.
Uint32 Pellix_getStatistics(PellixHandle useHandle, PellixStatistics *pstStatistics)
{
    if (pstStatistics == nullptr)
        return USB_CAMERA_BUFFER_ERROR;
    static_cast<const KxUsbCameraLib *>(static_cast<UsbCameraLib *>(useHandle))->Statistics().Read(pstStatistics);
    return USB_CAMERA_NO_ERROR;
}

Uint32 Pellix_getBoardFrameBytes(PellixHandle useHandle, Uint32 *pu32Bytes)
{
    if (pu32Bytes == nullptr)
        return USB_CAMERA_BUFFER_ERROR;
    *pu32Bytes = static_cast<const KxUsbCameraLib *>(static_cast<UsbCameraLib *>(useHandle))->Statistics().BoardFrameBytes();
    return USB_CAMERA_NO_ERROR;
}

void Pellix_setLogHandler(PellixLogHandler handler, void *pvUser) { PellixSetLogReceiver(handler, pvUser); }
