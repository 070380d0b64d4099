// Closing a camera: whatever state it is in, it gives back its board, its buffers and its reference to
// libusb context.
#include <algorithm>

#include "KxUsbCameraLib.h"
#include "cpld_registers.h"
#include "usb_device.h"

Uint32 KxUsbCameraLib::close()
{
    if (device_open_Flag) {
        // No capture is inside from here on, and none enters again: captures on other threads are woken
        // and waited for before anything is released, and refused once the device is marked closed.
        StopCaptures();
        // Transfers may still be in libusb's hands (streaming, a failed stream, a stream left running by
        // shot, the trigger-mode set); endCapture cancels them and frees them only once libusb returned them.
        bool bTransfers = std::any_of(std::begin(transfer), std::end(transfer),
                                      [](const libusb_transfer *pstTransfer) { return pstTransfer != nullptr; });
        if (begin_capture_Flag || begin_capture_one_shot_Flag || bTransfers)
            endCapture();

        writeReg_8_8(PELLIX_CPLD_ADDR, PELLIX_CPLD_CLOSE_REG, PELLIX_CPLD_CLOSE_VALUE);
        libusb_device_handle *pstHandle = NewCyUSBDevice(DriverInfo(m_vdDriverInfo));
        if (pstHandle != nullptr)
            libusb_release_interface(pstHandle, 0);
        CloseDriverInfo(m_vdDriverInfo);
        m_bTakesTriggers.store(false, std::memory_order_relaxed);
        SetDeviceOpen(false);
        ResumeCaptures();
    }

    ReleaseVideoBuff();
    FreeLanding();
    // The next open starts without a frame in progress and with no frame counter to compare with.
    DiscardFrameInProgress();
    ForgetFrameCounter();
    SetEndCaptureFlag(0);
    begin_capture_Flag = 0;
    ReleaseOwnContext(m_pstUsbContext);
    return USB_CAMERA_NO_ERROR;
}
