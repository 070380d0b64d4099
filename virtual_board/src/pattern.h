// Internal side of the frame pattern: bulk fills used by the stream generators.
#pragma once

#include <cstddef>
#include <cstdint>

#include "virtual_board.h"

namespace vboard {

// One frame as the generators send it.
struct FrameShape {
  uint32_t number = 0;  // image frame number (for statistics frames: the last image frame's)
  uint32_t length = 0;  // valid bytes
  bool stats = false;
  bool jpeg = false;
};

uint8_t JpegByte(uint32_t frame, uint32_t offset, uint32_t length);
// pixelByte(frame, offset + i) for i < count, written fast.
void FillPattern(uint8_t* dst, uint32_t frame, uint32_t offset, size_t count);
// Bytes [offset, offset + count) of the frame, offset + count <= frame.length.
void FillFrame(uint8_t* dst, const FrameShape& frame, uint32_t offset, size_t count);

}  // namespace vboard
