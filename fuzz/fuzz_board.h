// What the control-path fuzz targets share: a camera object that believes a board is open, and a board whose
// every answer on the control channel comes from the fuzz input. The targets define libusb's control
// transfer and device-speed functions themselves, so the driver's requests never reach a real bus.
#ifndef PELLIX_FUZZ_BOARD_H
#define PELLIX_FUZZ_BOARD_H

#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KxUsbCameraLib.h"
#include "fuzz_input.h"
#include "usb_device.h"

// The fuzz targets' way into the camera object.
struct KxBoardFuzzAccess {
    // A stand-in for an open board's handle; never dereferenced, since the fuzz targets answer every call.
    static libusb_device_handle *FakeHandle() { return reinterpret_cast<libusb_device_handle *>(&s_handle); }
    static void Open(KxUsbCameraLib &cam)
    {
        cam.m_u32MaxPacketSize = 1024;
        cam.m_vdDriverInfo = NewDriverInfo(FakeHandle(), 1, 0);
        cam.device_open_Flag = cam.m_vdDriverInfo != nullptr;
    }
    static void Close(KxUsbCameraLib &cam)
    {
        cam.device_open_Flag = false;
        FreeDriverInfo(cam.m_vdDriverInfo);
    }
    static void GetDeviceInfo(KxUsbCameraLib &cam) { cam.GetDeviceInfo(); }
    static void SyncTimer(KxUsbCameraLib &cam) { cam.syncTimer(true); }
    static Uint32 InitCameraPara(KxUsbCameraLib &cam, PellixCfg *cfg) { return cam.InitCameraPara(cfg); }
    static Uint32 InitVideoBuff(KxUsbCameraLib &cam) { return cam.InitVideoBuff(); }
    static Uint32 BufferSize(const KxUsbCameraLib &cam) { return cam.m_u32BufferSize; }
    static Uint32 FrameSize(const KxUsbCameraLib &cam) { return cam.m_u32FrameSize; }
    static const Uint8 *SlotData(const KxUsbCameraLib &cam, int i) { return cam.m_pu8VideoDataFifo[i].pu8ImageData; }

private:
    static inline int s_handle = 0;
};

namespace fuzz {

// The board's answers for the current input.
inline Input *&Board()
{
    static Input *input = nullptr;
    return input;
}
} // namespace fuzz

// One control transfer as the board answers it: a failure, or a reply of at most wLength bytes (libusb
// never moves more), the first byte choosing which.
extern "C" int libusb_control_transfer(libusb_device_handle *dev_handle, uint8_t request_type, uint8_t, uint16_t,
                                       uint16_t, unsigned char *data, uint16_t wLength, unsigned int)
{
    if (dev_handle != KxBoardFuzzAccess::FakeHandle())
        fuzz::Violated("control transfer on a handle that is not the open board's");
    fuzz::Input &board = *fuzz::Board();
    Uint32 u32Outcome = board.Take(1);
    if (u32Outcome >= 0xF0)
        return -static_cast<int>(u32Outcome - 0xF0 + 1);  // LIBUSB_ERROR_IO .. LIBUSB_ERROR_OTHER range
    if ((request_type & LIBUSB_ENDPOINT_IN) == 0)
        return wLength;
    size_t length = board.Take(2) % (static_cast<size_t>(wLength) + 1);
    const Uint8 *reply = board.Rest(length);
    if (length != 0)
        std::memcpy(data, reply, length);
    return static_cast<int>(length);
}

extern "C" libusb_device *libusb_get_device(libusb_device_handle *dev_handle)
{
    if (dev_handle != KxBoardFuzzAccess::FakeHandle())
        fuzz::Violated("device of a handle that is not the open board's");
    return reinterpret_cast<libusb_device *>(dev_handle);
}

extern "C" int libusb_get_device_speed(libusb_device *)
{
    return static_cast<int>(fuzz::Board()->Take(1) % 6);
}

#endif // PELLIX_FUZZ_BOARD_H
