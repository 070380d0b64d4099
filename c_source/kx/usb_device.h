// Helpers shared by open, close and discovery: the matching rule for boards and the driver-info record
// through which the camera object reaches its open device.
#ifndef PELLIX_KX_USB_DEVICE_H
#define PELLIX_KX_USB_DEVICE_H

#include <new>

#include "KxUsbCameraLib.h"
#include "products.h"

// A device matches when its vendor id equals u16Vid, or, with u16Vid 0, when its (vendor, product) pair is
// one of the built-in table's.
inline bool MatchesBoard(const libusb_device_descriptor &stDesc, Uint16 u16Vid)
{
    if (u16Vid != 0)
        return stDesc.idVendor == u16Vid;
    for (Uint32 i = 0; i < pellix_usb_ids_num; ++i) {
        if (stDesc.idVendor == pellix_usb_ids[i].idVendor && stDesc.idProduct == pellix_usb_ids[i].idProduct)
            return true;
    }
    return false;
}

// Device type by product id: 2 for the USB 2 boards, 3 for the USB 3 boards, 1 for any other.
inline Uint8 DeviceTypeOf(Uint32 u32ProductId)
{
    const KxProduct *pstProduct = ProductOf(u32ProductId);
    return pstProduct != nullptr ? pstProduct->u8DeviceType : 1;
}

inline bool IsSuperSpeedOrFaster(libusb_device *pstDevice)
{
    return libusb_get_device_speed(pstDevice) >= LIBUSB_SPEED_SUPER;
}

inline USB2DriverInfo *DriverInfo(void *vdDriverInfo)
{
    return static_cast<USB2DriverInfo *>(vdDriverInfo);
}

// None when the record cannot be allocated.
inline USB2DriverInfo *NewDriverInfo(libusb_device_handle *pstHandle, Uint8 u8DeviceNum, int iHWnd)
{
    return new (std::nothrow) USB2DriverInfo{pstHandle, u8DeviceNum, iHWnd};
}

inline void FreeDriverInfo(void *&vdDriverInfo)
{
    delete DriverInfo(vdDriverInfo);
    vdDriverInfo = nullptr;
}

// Closes the record's device handle, if it has one, and frees the record.
inline void CloseDriverInfo(void *&vdDriverInfo)
{
    USB2DriverInfo *pstInfo = DriverInfo(vdDriverInfo);
    if (pstInfo != nullptr && pstInfo->USB_handle != nullptr)
        libusb_close(pstInfo->USB_handle);
    FreeDriverInfo(vdDriverInfo);
}

// Takes a reference to libusb's default context unless this holder already has one.
inline void HoldDefaultContext(bool &bHeld)
{
    if (!bHeld)
        bHeld = libusb_init(nullptr) == LIBUSB_SUCCESS;
}

inline void ReleaseDefaultContext(bool &bHeld)
{
    if (bHeld)
        libusb_exit(nullptr);
    bHeld = false;
}

// An opened camera has a libusb context of its own: its event handling, and the lock that goes with it,
// serve that camera's transfers only, so cameras streaming at once never wait for each other's callbacks.
inline void HoldOwnContext(libusb_context *&pstContext)
{
    if (pstContext == nullptr && libusb_init(&pstContext) != LIBUSB_SUCCESS)
        pstContext = nullptr;
}

inline void ReleaseOwnContext(libusb_context *&pstContext)
{
    if (pstContext != nullptr)
        libusb_exit(pstContext);
    pstContext = nullptr;
}

#endif // PELLIX_KX_USB_DEVICE_H
