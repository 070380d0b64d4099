/*
 * Models the registers behind the board's I2C bus and turns CPLD writes into stream events. Reads
 * and writes pick the CPLD's byte array or the sensors' map by address and width. The status byte
 * set for an address is only reported by a read, but any value other than I2C_OK makes a write do
 * nothing. Sensor values are stored and looked up through the same packed key, so both sides agree
 * on what counts as one register.
 */
#include "i2c_devices.h"

#include <algorithm>

#include "sensor.h"

namespace vboard {

namespace {

// CPLD registers with a fixed meaning; every other one keeps what is written.
constexpr uint8_t REG_VERSION = 0, REG_CONTROL = 3, REG_YEAR = 5, REG_MONTH = 6, REG_DAY = 7,
                  REG_TRIGGER = 8, REG_READY = 9;

uint32_t WidthMask(RegWidth width) {
  switch (width) {
    case RegWidth::W8_8:
    case RegWidth::W16_8:
      return 0xFF;
    case RegWidth::W8_16:
    case RegWidth::W16_16:
      return 0xFFFF;
    default:
      return 0xFFFFFFFFu;
  }
}

uint16_t RegMask(RegWidth width) {
  return width == RegWidth::W8_8 || width == RegWidth::W8_16 ? 0xFF : 0xFFFF;
}

}  // namespace

I2cDevices::I2cDevices(const BoardConfig& cfg) : m_hasCpld(cfg.hasCpld), m_sensors(cfg.sensors) {
  m_cpld[REG_VERSION] = cfg.cpldVersion;
  m_cpld[REG_YEAR] = cfg.cpldYear;
  m_cpld[REG_MONTH] = cfg.cpldMonth;
  m_cpld[REG_DAY] = cfg.cpldDay;
  m_cpld[REG_CONTROL] = 0x40;  // held until the host starts the stream
  if (!m_sensors.empty()) {
    setSensorRegister(m_sensors[0], Sensor::kWidth, Sensor::kExposureRegister, Sensor::kExposureReset);
    setSensorRegister(m_sensors[0], Sensor::kWidth, Sensor::kGainRegister, Sensor::kGainReset);
  }
}

bool I2cDevices::IsSensor(uint8_t address) const {
  return std::find(m_sensors.begin(), m_sensors.end(), address) != m_sensors.end();
}

// Address in bits 24 to 31, width from bit 16, register number in the low 16 bits, so one register
// written at two widths is two entries. Widths with 8-bit register numbers drop the high byte:
// 0x0105 and 0x0005 share an entry.
uint32_t I2cDevices::Key(uint8_t address, RegWidth width, uint16_t reg) {
  return (uint32_t{address} << 24) | (uint32_t(width) << 16) | (reg & RegMask(width));
}

uint32_t I2cDevices::read(uint8_t address, RegWidth width, uint16_t reg, uint8_t& status) const {
  const bool cpld = m_hasCpld && address == CPLD_ADDRESS && width == RegWidth::W8_8;
  if (!cpld && !IsSensor(address)) {
    status = I2C_NACK;
    return 0;
  }
  status = m_status[address];
  return cpld ? cpldRegister(static_cast<uint8_t>(reg)) : sensorRegister(address, width, reg);
}

CpldEvents I2cDevices::write(uint8_t address, RegWidth width, uint16_t reg, uint32_t value) {
  CpldEvents events;
  if (m_status[address] != I2C_OK) return events;  // the transaction failed on the bus
  if (IsSensor(address)) {
    setSensorRegister(address, width, reg, value);
    return events;
  }
  if (!m_hasCpld || address != CPLD_ADDRESS || width != RegWidth::W8_8) return events;
  const uint8_t r = static_cast<uint8_t>(reg);
  const uint8_t v = static_cast<uint8_t>(value);
  switch (r) {
    case REG_VERSION:
    case REG_YEAR:
    case REG_MONTH:
    case REG_DAY:
    case REG_READY:
      return events;  // read-only
    case REG_CONTROL:
      events.reset = (v & 0x80) != 0;
      // Only a rise of bit 5 against the stored value triggers: writing 0x20 twice gives one
      // trigger, and a write with the bit clear re-arms it. The store after the switch must
      // therefore stay behind this comparison.
      events.trigger = (m_cpld[REG_CONTROL] & 0x20) == 0 && (v & 0x20) != 0;
      break;
    case REG_TRIGGER:
      // Bit 0 clears the ready flag; the byte is still stored below, because
      // holdingTriggeredFrame() tests its bit 7.
      if (v & 0x01) m_frameReady = false;
      break;
    default:
      break;
  }
  m_cpld[r] = v;
  return events;
}

uint32_t I2cDevices::sensorRegister(uint8_t address, RegWidth width, uint16_t reg) const {
  const auto it = m_sensorRegs.find(Key(address, width, reg));
  // A register that was never written reads as 0 and gets no entry.
  return it == m_sensorRegs.end() ? 0 : it->second;
}

void I2cDevices::setSensorRegister(uint8_t address, RegWidth width, uint16_t reg, uint32_t value) {
  m_sensorRegs[Key(address, width, reg)] = value & WidthMask(width);
}

uint32_t I2cDevices::sensorBrightness() const {
  if (m_sensors.empty()) return Sensor::kUnity;
  return sensorRegister(m_sensors[0], Sensor::kWidth, Sensor::kExposureRegister) *
         sensorRegister(m_sensors[0], Sensor::kWidth, Sensor::kGainRegister);
}

uint8_t I2cDevices::cpldRegister(uint8_t reg) const {
  if (!m_hasCpld) return 0;
  return reg == REG_READY ? (m_frameReady ? 1 : 0) : m_cpld[reg];
}

}  // namespace vboard
