// What a Board handle owns.
#pragma once

#include "device.h"

namespace vboard {

struct BoardState {
  BoardState(const BoardConfig& cfg, uint8_t busNumber, uint8_t address, UMockdevTestbed* bed, SharedLink* link)
      : device(cfg, busNumber, address, link), testbed(bed) {}
  Device device;
  UMockdevTestbed* testbed;  // the bus's, which outlives the board
};

}  // namespace vboard
