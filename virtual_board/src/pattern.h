// Internal side of the frame content: the painter the stream generators fill frames with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chart.h"
#include "virtual_board.h"

namespace vboard {

// One frame as the generators send it.
struct FrameShape {
  uint32_t number = 0;  // image frame number (for statistics frames: the last image frame's)
  uint32_t length = 0;  // valid bytes
  bool stats = false;
  bool jpeg = false;
  const uint8_t* bytes = nullptr;  // a replayed frame's bytes, else frameByte's
};

uint8_t JpegByte(uint32_t frame, uint32_t offset, uint32_t length);

// Writes frames of one board configuration fast: frameByte's bytes, the chart's background copied from a
// picture made once and only what a frame draws over it computed per frame.
class FramePainter {
 public:
  explicit FramePainter(const BoardConfig& cfg);
  // Bytes [offset, offset + count) of the frame, offset + count <= frame.length.
  void fill(uint8_t* dst, const FrameShape& frame, uint32_t offset, size_t count) const;

 private:
  Chart m_chart;
  std::vector<uint8_t> m_background;
};

}  // namespace vboard
