// The camera side of the scripted controls.
#include "KxUsbCameraLib.h"

// Not available yet: no script can be registered or run.
Int32 KxUsbCameraLib::registerCtrls(Control *, Uint32 controls_length) { return -static_cast<Int32>(controls_length); }
Int32 KxUsbCameraLib::setCtrl(const char *, Int64, void *) { return -1; }
