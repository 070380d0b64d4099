// Listing the attached boards.
#include "KxUsbCameraLib.h"

// Not available yet: report the status in place of a count.
Uint32 KxUsbCameraLib::scan(Uint32 *, Uint16) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::scan(PellixIndexinfo *) { return USB_CAMERA_USB_CREATE_ERROR; }
