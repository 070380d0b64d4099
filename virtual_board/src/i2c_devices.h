// The chips on the board's I2C bus: the CPLD at 0x46 (stream, trigger and identity registers) and the image
// sensors, each with one register file per register width. The first sensor holds the exposure and gain
// registers of the sensor model (sensor.h), at their reset values until written.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "virtual_board.h"

namespace vboard {

// What a register write did to the stream side of the board.
struct CpldEvents {
  bool reset = false;    // register 3 bit 7: the frame in progress is abandoned
  bool trigger = false;  // register 3 bit 5 rose: one frame is to be taken
};

class I2cDevices {
 public:
  explicit I2cDevices(const BoardConfig& cfg);

  // A read of `width` at `address`: the value and the status byte of the transaction.
  uint32_t read(uint8_t address, RegWidth width, uint16_t reg, uint8_t& status) const;
  // A write; returns what it did to the CPLD's stream control.
  CpldEvents write(uint8_t address, RegWidth width, uint16_t reg, uint32_t value);

  void setStatus(uint8_t address, uint8_t status) { m_status[address] = status; }
  uint32_t sensorRegister(uint8_t address, RegWidth width, uint16_t reg) const;
  void setSensorRegister(uint8_t address, RegWidth width, uint16_t reg, uint32_t value);
  uint8_t cpldRegister(uint8_t reg) const;
  // The sensor model's exposure x gain (Sensor::kUnity without a sensor).
  uint32_t sensorBrightness() const;

  bool hasCpld() const { return m_hasCpld; }
  // Register 3 bits 7 and 6 clear: the sensor free-runs.
  bool freeRunning() const { return (m_cpld[3] & 0xC0) == 0; }
  // Register 8 bit 7: a triggered frame waits on the board until register 8 is written without it.
  bool holdingTriggeredFrame() const { return (m_cpld[8] & 0x80) != 0; }
  bool frameReady() const { return m_frameReady; }
  void setFrameReady() { m_frameReady = true; }

 private:
  bool IsSensor(uint8_t address) const;
  static uint32_t Key(uint8_t address, RegWidth width, uint16_t reg);

  bool m_hasCpld;
  std::array<uint8_t, 256> m_cpld{};
  bool m_frameReady = false;
  std::vector<uint8_t> m_sensors;
  std::map<uint32_t, uint32_t> m_sensorRegs;
  std::array<uint8_t, 256> m_status{};
};

}  // namespace vboard
