// The bulk streaming engine: 32 transfers in flight, the completion ring, capture.
#include "KxUsbCameraLib.h"

// Not available yet: streaming never starts.
Uint32 KxUsbCameraLib::beginCapture() { return USB_CAMERA_USB_TASK_ERROR; }
Uint32 KxUsbCameraLib::capture() { return USB_CAMERA_USB_TASK_ERROR; }
Uint32 KxUsbCameraLib::endCapture() { return USB_CAMERA_NO_ERROR; }
