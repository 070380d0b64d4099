// The control-path tests' way into the camera object: the clock exchange and the state that tells whether
// a device, a driver-info record or a libusb context reference is still held.
#ifndef PELLIX_TEST_CONTROL_ACCESS_H
#define PELLIX_TEST_CONTROL_ACCESS_H

#include "KxUsbCameraLib.h"

struct KxControlTestAccess {
    static void SyncTimer(KxUsbCameraLib &cam, bool flag) { cam.syncTimer(flag); }
    static Int64 &LastSync(KxUsbCameraLib &cam) { return cam.last_sync_time; }
    static bool DeviceOpen(const KxUsbCameraLib &cam) { return cam.device_open_Flag; }
    static const void *DriverInfo(const KxUsbCameraLib &cam) { return cam.m_vdDriverInfo; }
    static bool ContextHeld(const KxUsbCameraLib &cam) { return cam.m_pstUsbContext != nullptr; }
    static bool AnyFifoBuffer(const KxUsbCameraLib &cam)
    {
        for (int i = 0; i < PELLIX_FIFO_SLOTS; ++i) {
            if (cam.m_pu8VideoDataFifo[i].pu8ImageData != nullptr || cam.m_spFifoBuffer[i])
                return true;
        }
        return false;
    }
    static const device_info_t &DeviceInfo(const KxUsbCameraLib &cam) { return cam.device_info; }
    static bool DropData(const KxUsbCameraLib &cam) { return cam.drop_data; }
};

#endif // PELLIX_TEST_CONTROL_ACCESS_H
