// Listing the attached boards: with index records and serial numbers, or by vendor id alone.
#include "KxUsbCameraLib.h"
#include "usb_device.h"

namespace {

constexpr Uint16 SERIAL_ADDRESS = 1008;
constexpr Uint8 SERIAL_LENGTH = 16;
constexpr Uint8 SCAN_DEVICE_NUM = 255;
constexpr int SCAN_WINDOW = -1;

} // namespace

// Entry i describes the i-th device that matches the built-in table, in libusb's order, and carries index
// i, the index open by index gives that board. A board that cannot be opened is counted and keeps its
// index; its serial field stays as the caller had it.
Uint32 KxUsbCameraLib::scan(PellixIndexinfo *pstUsbIdxArray)
{
    return scan(pstUsbIdxArray, UINT32_MAX);
}

Uint32 KxUsbCameraLib::scan(PellixIndexinfo *pstUsbIdxArray, Uint32 u32Capacity)
{
    m_vdDriverInfo = NewDriverInfo(nullptr, SCAN_DEVICE_NUM, SCAN_WINDOW);
    if (m_vdDriverInfo == nullptr)
        return USB_CAMERA_USB_CREATE_ERROR;
    bool bContext = false;
    HoldDefaultContext(bContext);
    libusb_device **ppstList = nullptr;
    if (!bContext || libusb_get_device_list(nullptr, &ppstList) < 0) {
        FreeDriverInfo(m_vdDriverInfo);
        ReleaseDefaultContext(bContext);
        return 0;
    }

    Uint32 u32Count = 0;
    Uint32 u32Result = 0;
    for (libusb_device **ppstDev = ppstList; *ppstDev != nullptr; ++ppstDev) {
        libusb_device_descriptor stDesc;
        if (libusb_get_device_descriptor(*ppstDev, &stDesc) != LIBUSB_SUCCESS) {
            u32Result = USB_CAMERA_USB_CREATE_ERROR;
            break;
        }
        if (!MatchesBoard(stDesc, 0))
            continue;
        if (pstUsbIdxArray != nullptr && u32Count < u32Capacity) {
            PellixIndexinfo &stEntry = pstUsbIdxArray[u32Count];
            stEntry.u8UsbIndex = static_cast<Uint8>(u32Count);
            libusb_device_handle *pstHandle = nullptr;
            if (libusb_open(*ppstDev, &pstHandle) == LIBUSB_SUCCESS) {
                DriverInfo(m_vdDriverInfo)->USB_handle = pstHandle;
                SetDeviceOpen(true);
                readUserData(SERIAL_ADDRESS, SERIAL_LENGTH, stEntry.u8SerialNum);
                libusb_release_interface(pstHandle, 0);
                libusb_close(pstHandle);
                DriverInfo(m_vdDriverInfo)->USB_handle = nullptr;
            }
        }
        u32Result = ++u32Count;
    }

    SetDeviceOpen(false);
    FreeDriverInfo(m_vdDriverInfo);
    libusb_free_device_list(ppstList, 1);
    ReleaseDefaultContext(bContext);
    return u32Result;
}

// Positions count from 1 over the whole device list, matching or not; no device is opened.
Uint32 KxUsbCameraLib::scan(Uint32 *pu32UsbIdxArray, Uint16 u16UseVID)
{
    bool bContext = false;
    HoldDefaultContext(bContext);
    libusb_device **ppstList = nullptr;
    if (!bContext || libusb_get_device_list(nullptr, &ppstList) < 0) {
        ReleaseDefaultContext(bContext);
        return 0;
    }

    Uint32 u32Written = 0;
    Uint32 u32Result = 0;
    Uint32 u32Position = 0;
    for (libusb_device **ppstDev = ppstList; *ppstDev != nullptr; ++ppstDev) {
        ++u32Position;
        libusb_device_descriptor stDesc;
        if (libusb_get_device_descriptor(*ppstDev, &stDesc) != LIBUSB_SUCCESS) {
            u32Result = USB_CAMERA_USB_CREATE_ERROR;
            break;
        }
        if (stDesc.idVendor == u16UseVID) {
            pu32UsbIdxArray[u32Written] = u32Position;
            u32Result = ++u32Written;
        }
    }

    libusb_free_device_list(ppstList, 1);
    ReleaseDefaultContext(bContext);
    return u32Result;
}
