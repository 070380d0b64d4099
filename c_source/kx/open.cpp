// Opening a board, by configuration (the first that matches and initialises) or by index (the n-th
// matching board), and the set-up every opened board gets.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "KxUsbCameraLib.h"
#include "usb_device.h"

namespace {

constexpr Int32 DRIVER_TYPE = 2;
constexpr useconds_t SYNC_SPACING_US = 100000;
constexpr Uint8 MARKER_PATTERN[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xAA};

// USB type code: the USB 3 boards are 3 on a SuperSpeed link and 4 on a slower one.
Uint8 UsbTypeCode(libusb_device *pstDevice, Uint16 u16ProductId)
{
    Uint8 u8DeviceType = DeviceTypeOf(u16ProductId);
    if (u8DeviceType != 3)
        return u8DeviceType;
    return IsSuperSpeedOrFaster(pstDevice) ? USB_3 : USB_3_2;
}

} // namespace

libusb_device_handle *KxUsbCameraLib::NewCyUSBDevice(USB2DriverInfo *pstDriverInfo)
{
    if (pstDriverInfo == nullptr)
        return nullptr;
    if (pstDriverInfo->USB_handle == nullptr)
        pstDriverInfo->iHWnd = 0;
    return pstDriverInfo->USB_handle;
}

Uint32 KxUsbCameraLib::open(PellixCfg *pstUseCfg)
{
    HoldOwnContext(m_pstUsbContext);
    libusb_device **ppstList = nullptr;
    if (m_pstUsbContext == nullptr || libusb_get_device_list(m_pstUsbContext, &ppstList) < 0)
        return USB_CAMERA_NOT_FOUND_DEVICE_ERROR;

    Uint32 u32Status = USB_CAMERA_USB_CREATE_ERROR;
    for (libusb_device **ppstDev = ppstList; *ppstDev != nullptr; ++ppstDev) {
        libusb_device_descriptor stDesc;
        if (libusb_get_device_descriptor(*ppstDev, &stDesc) != LIBUSB_SUCCESS) {
            u32Status = USB_CAMERA_USB_CREATE_ERROR;
            break;
        }
        // The vendor id is re-read each time: a candidate that opened has written its own back.
        libusb_device_handle *pstHandle = nullptr;
        if (!MatchesBoard(stDesc, pstUseCfg->u16Vid) || libusb_open(*ppstDev, &pstHandle) != LIBUSB_SUCCESS)
            continue;
        u32Status = SetUpOpenedBoard(pstHandle, pstUseCfg, 0);
        if (u32Status == USB_CAMERA_NO_ERROR)
            break;
        SetDeviceOpen(false);
        CloseDriverInfo(m_vdDriverInfo);
    }
    libusb_free_device_list(ppstList, 1);
    return u32Status;
}

// A board that opened but does not initialise stays open; close releases it.
Uint32 KxUsbCameraLib::open(PellixCfg *pstUseCfg, Uint32 u32UsbIndex)
{
    HoldOwnContext(m_pstUsbContext);
    libusb_device **ppstList = nullptr;
    if (m_pstUsbContext == nullptr || libusb_get_device_list(m_pstUsbContext, &ppstList) < 0)
        return USB_CAMERA_NOT_FOUND_DEVICE_ERROR;

    libusb_device_handle *pstHandle = nullptr;
    Uint32 u32Count = 0;
    for (libusb_device **ppstDev = ppstList; *ppstDev != nullptr; ++ppstDev) {
        libusb_device_descriptor stDesc;
        if (libusb_get_device_descriptor(*ppstDev, &stDesc) != LIBUSB_SUCCESS)
            break;
        if (!MatchesBoard(stDesc, pstUseCfg->u16Vid) || u32Count++ != u32UsbIndex)
            continue;
        if (libusb_open(*ppstDev, &pstHandle) != LIBUSB_SUCCESS)
            pstHandle = nullptr;
        break;
    }
    libusb_free_device_list(ppstList, 1);
    if (pstHandle == nullptr)
        return USB_CAMERA_USB_CREATE_ERROR;
    return SetUpOpenedBoard(pstHandle, pstUseCfg, static_cast<Uint8>(u32UsbIndex));
}

// Writes the board's vendor id back into the configuration, then initialises the USB side, the camera
// parameters and the frame buffers; the result is the first failing step's status.
Uint32 KxUsbCameraLib::SetUpOpenedBoard(libusb_device_handle *pstHandle, PellixCfg *pstUseCfg, Uint8 u8DeviceNum)
{
    libusb_device *pstDevice = libusb_get_device(pstHandle);
    libusb_device_descriptor stDesc{};
    libusb_get_device_descriptor(pstDevice, &stDesc);
    pstUseCfg->u16Vid = stDesc.idVendor;
    SetDeviceOpen(true);

    Int8 as8Name[8];
    std::snprintf(as8Name, sizeof(as8Name), "%u", static_cast<unsigned>(libusb_get_bus_number(pstDevice)));
    Uint32 u32Status = InitUsbContext(DRIVER_TYPE, pstHandle, pstUseCfg->usbType, u8DeviceNum, as8Name);
    if (u32Status != USB_CAMERA_NO_ERROR) {
        // Without a driver-info record nothing else could find the handle again.
        libusb_close(pstHandle);
        SetDeviceOpen(false);
        return u32Status;
    }
    u32Status = InitCameraPara(pstUseCfg);
    if (u32Status != USB_CAMERA_NO_ERROR)
        return u32Status;
    KxLock decode(m_decodeLock);
    return InitVideoBuff();
}

// Sets the transfer constants, records the board's identity and USB type, and synchronises the board clock
// three times, 100 ms apart. Fails only when the driver-info record cannot be allocated.
Uint32 KxUsbCameraLib::InitUsbContext(Int32 s32DriverType, void *USB_handle, Uint8 &usbType, Uint8 u8DeviceNum,
                                      const Int8 *ps8DriverName)
{
    m_s32DriverType = s32DriverType;
    std::snprintf(m_s8DeviceName, sizeof(m_s8DeviceName), "%s", ps8DriverName);

    m_u32MaxTransferSize = 0x20000;
    m_u32MaxPacketSize = 1024;
    m_u32MarkerSize = sizeof(MARKER_PATTERN);
    m_u32MarkerPacketSize = 512;
    std::memcpy(m_u8Marker, MARKER_PATTERN, sizeof(MARKER_PATTERN));
    m_u32FirmwareVersion = 0;

    libusb_device_handle *pstHandle = static_cast<libusb_device_handle *>(USB_handle);
    m_vdDriverInfo = NewDriverInfo(pstHandle, u8DeviceNum, 0);
    if (m_vdDriverInfo == nullptr)
        return USB_CAMERA_BUFFER_ERROR;

    libusb_device *pstDevice = libusb_get_device(pstHandle);
    libusb_device_descriptor stDesc{};
    libusb_get_device_descriptor(pstDevice, &stDesc);
    m_u32ProductID = stDesc.idProduct;
    m_u32VendorID = stDesc.idVendor;
    m_u8DevUsbType = UsbTypeCode(pstDevice, stDesc.idProduct);
    usbType = m_u8DevUsbType;
    m_u32UsbVersion = m_u8DevUsbType;
    m_u32FirmwareVersion = (static_cast<Uint32>(stDesc.idProduct) << 16) | stDesc.bcdDevice;

    m_stClockFit.reset();
    syncTimer(true);
    usleep(SYNC_SPACING_US);
    syncTimer(true);
    usleep(SYNC_SPACING_US);
    syncTimer(true);
    return USB_CAMERA_NO_ERROR;
}
