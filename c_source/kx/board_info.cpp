// What the opened board is: the presence test of its CPLD, the CPLD's version and build date, the USB
// controller's firmware version, and the board and link type.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "KxUsbCameraLib.h"
#include "cpld_registers.h"
#include "usb_device.h"

namespace {

// CPLD versions above this one carry their build date.
constexpr Uint32 CPLD_DATED_VERSION = 34;
constexpr Uint8 FIRMWARE_VERSION_REQUEST = 0x80;

} // namespace

// The CPLD is present when its scratch register keeps a value written to it; the old value is then restored.
bool KxUsbCameraLib::detectCpld()
{
    Uint32 u32Saved = 0;
    readReg_8_8(PELLIX_CPLD_ADDR, PELLIX_CPLD_SCRATCH_REG, &u32Saved);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    Uint32 u32Test;
    do {
        u32Test = static_cast<Uint32>(std::rand() % 255);
    } while (u32Test == u32Saved);

    writeReg_8_8(PELLIX_CPLD_ADDR, PELLIX_CPLD_SCRATCH_REG, u32Test);
    Uint32 u32ReadBack = 0;
    readReg_8_8(PELLIX_CPLD_ADDR, PELLIX_CPLD_SCRATCH_REG, &u32ReadBack);
    if (u32ReadBack != u32Test)
        return false;
    writeReg_8_8(PELLIX_CPLD_ADDR, PELLIX_CPLD_SCRATCH_REG, u32Saved);
    return true;
}

void KxUsbCameraLib::PublishDeviceInfo(const device_info_t &stInfo)
{
    KxLock lock(m_deviceInfoLock);
    device_info = stInfo;
}

Uint32 KxUsbCameraLib::BoardDeviceType() const
{
    KxLock lock(m_deviceInfoLock);
    return device_info.usb_info.device_type;
}

Uint32 KxUsbCameraLib::BoardFirmwareVersion() const
{
    KxLock lock(m_deviceInfoLock);
    return device_info.usb_info.usb_fw_version;
}

// device_info is cleared first, so the CPLD reads here see no board type and report no status byte; the
// information is gathered apart and published whole.
void KxUsbCameraLib::GetDeviceInfo()
{
    PublishDeviceInfo(device_info_t{});
    device_info_t stInfo{};
    stInfo.hasCpld = detectCpld();
    if (stInfo.hasCpld) {
        cpld_info_t &stCpld = stInfo.cpld_info;
        readReg_8_8(PELLIX_CPLD_ADDR, PELLIX_CPLD_VERSION_REG, &stCpld.version);
        if (stCpld.version > CPLD_DATED_VERSION) {
            readReg_8_8(PELLIX_CPLD_ADDR, PELLIX_CPLD_YEAR_REG, &stCpld.year);
            readReg_8_8(PELLIX_CPLD_ADDR, PELLIX_CPLD_MONTH_REG, &stCpld.mouth);
            readReg_8_8(PELLIX_CPLD_ADDR, PELLIX_CPLD_DAY_REG, &stCpld.day);
        }
    }

    usb_info_t &stUsb = stInfo.usb_info;
    Uint8 au8Version[2] = {};
    Uint32 u32Count = 0;
    if (SendVRCommand(FIRMWARE_VERSION_REQUEST, 0x80, 0, 0, sizeof(au8Version), au8Version, &u32Count) ==
        USB_CAMERA_NO_ERROR)
        stUsb.usb_fw_version = (static_cast<Uint32>(au8Version[0]) << 8) | au8Version[1];

    Uint8 u8DeviceType = 0, u8InterfaceType = 0;
    if (getUsbType(&u8DeviceType, &u8InterfaceType) == USB_CAMERA_NO_ERROR) {
        stUsb.device_type = u8DeviceType;
        stUsb.interface_type = u8InterfaceType;
    }
    stUsb.vendor_id = m_u32VendorID;
    stUsb.product_id = m_u32ProductID;
    PublishDeviceInfo(stInfo);
}

// Without an open device there is no link to report on.
Uint32 KxUsbCameraLib::getUsbType(Uint8 *pu8DevUsbType, Uint8 *pu8InfUsbType)
{
    libusb_device_handle *pstHandle = device_open_Flag ? NewCyUSBDevice(DriverInfo(m_vdDriverInfo)) : nullptr;
    if (pstHandle == nullptr)
        return USB_CAMERA_USB_CREATE_ERROR;
    *pu8DevUsbType = DeviceTypeOf(m_u32ProductID);
    *pu8InfUsbType = IsSuperSpeedOrFaster(libusb_get_device(pstHandle)) ? 3 : 2;
    return USB_CAMERA_NO_ERROR;
}

void printUSBVersion(Uint16 bcdUSB)
{
    std::printf("usb version:%d.%d\n", bcdUSB >> 8, (bcdUSB >> 4) & 0x0F);
}
