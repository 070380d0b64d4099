// The board's 1024-byte user-data area.
#include "KxUsbCameraLib.h"

// Not available yet: fails as on a board that is not open.
Uint32 KxUsbCameraLib::readUserData(Uint16, Uint8, Uint8 *) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 KxUsbCameraLib::writeUserData(Uint16, Uint8, Uint8 *) { return USB_CAMERA_USB_CREATE_ERROR; }
