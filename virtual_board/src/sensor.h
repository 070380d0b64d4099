// The image sensor's model: two registers at the board's first sensor address that set how bright the chart
// comes out. Exposure (lines, reset 100) and gain (sixteenths, reset 16 = 1x) are 16-bit registers with 16-bit
// values; each colour channel c of the chart (0..235) comes out as
//     min(235, (c * exposure * gain + 800) / 1600)
// so the reset values leave the chart as it is, and the chart's white (235) is full scale.
#pragma once

#include <cstdint>

#include "virtual_board.h"

namespace vboard {

struct Sensor {
  static constexpr RegWidth kWidth = RegWidth::W16_16;
  static constexpr uint16_t kExposureRegister = 0x3012, kGainRegister = 0x3060;
  static constexpr uint32_t kExposureReset = 100, kGainReset = 16;
  // exposure x gain: the picture's brightness, kUnity at the reset values
  static constexpr uint32_t kUnity = kExposureReset * kGainReset;
  static constexpr uint8_t kFullScale = 235;

  // Channel value c of the chart at brightness `level` (exposure x gain).
  static uint8_t Level(uint8_t c, uint32_t level) {
    if (level == kUnity) return c;
    const uint64_t scaled = (uint64_t{c} * level + kUnity / 2) / kUnity;
    return static_cast<uint8_t>(scaled < kFullScale ? scaled : kFullScale);
  }
};

}  // namespace vboard
