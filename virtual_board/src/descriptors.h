// The USB descriptors of a board: the sysfs "descriptors" blob and the answers to GET_DESCRIPTOR.
#pragma once

#include <cstdint>
#include <vector>

#include "virtual_board.h"

namespace vboard {

std::vector<uint8_t> DeviceDescriptor(const BoardConfig& cfg);
std::vector<uint8_t> ConfigDescriptor(const BoardConfig& cfg);
// String descriptor `index` (0: the language list); empty when the board has no such string.
std::vector<uint8_t> StringDescriptor(const BoardConfig& cfg, uint8_t index);

}  // namespace vboard
