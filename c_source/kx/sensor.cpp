// The image sensor as the configuration describes it: its registers at the configured I2C address and
// width, and the report of the configuration itself.
#include "KxUsbCameraLib.h"
#include "enum_bits.h"

namespace {

using WriteOperation = Uint32 (UsbCameraLib::*)(Uint32, Uint32, Uint32);
using ReadOperation = Uint32 (UsbCameraLib::*)(Uint32, Uint32, Uint32 *);

// Indexed by i2c_mode.
constexpr WriteOperation SENSOR_WRITES[] = {&UsbCameraLib::writeReg_8_8, &UsbCameraLib::writeReg_8_16,
                                            &UsbCameraLib::writeReg_16_8, &UsbCameraLib::writeReg_16_16,
                                            &UsbCameraLib::writeReg_16_32};
constexpr ReadOperation SENSOR_READS[] = {&UsbCameraLib::readReg_8_8, &UsbCameraLib::readReg_8_16,
                                          &UsbCameraLib::readReg_16_8, &UsbCameraLib::readReg_16_16,
                                          &UsbCameraLib::readReg_16_32};
constexpr Uint32 SENSOR_MODES = sizeof(SENSOR_WRITES) / sizeof(SENSOR_WRITES[0]);

} // namespace

Uint32 KxUsbCameraLib::writeSensorReg(Uint32 u32RegAddr, Uint32 u32Val)
{
    Uint32 u32Mode = EnumBits(m_emI2cMode);
    if (u32Mode >= SENSOR_MODES)
        return USB_CAMERA_VR_COMMAND_ERROR;
    return (this->*SENSOR_WRITES[u32Mode])(m_u32SensorShipAddr, u32RegAddr, u32Val);
}

Uint32 KxUsbCameraLib::readSensorReg(Uint32 u32RegAddr, Uint32 *pu32Val)
{
    Uint32 u32Mode = EnumBits(m_emI2cMode);
    if (u32Mode >= SENSOR_MODES)
        return USB_CAMERA_VR_COMMAND_ERROR;
    return (this->*SENSOR_READS[u32Mode])(m_u32SensorShipAddr, u32RegAddr, pu32Val);
}

// Camera type and size are the caller's own fields and stay as they were.
Uint32 KxUsbCameraLib::getSensorCfg(PellixCfg *pstUseCfg)
{
    CopyConfiguration(*pstUseCfg, static_cast<Uint8>(m_u32UsbVersion));
    return USB_CAMERA_NO_ERROR;
}
