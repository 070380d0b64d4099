// Internal side of the frame content: the painter the stream generators fill frames with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chart.h"
#include "jpeg_picture.h"
#include "virtual_board.h"

namespace vboard {

// One frame as the generators send it.
struct FrameShape {
  uint32_t number = 0;  // image frame number (for statistics frames: the last image frame's)
  uint32_t length = 0;  // valid bytes
  bool stats = false;
  bool jpeg = false;
  const uint8_t* bytes = nullptr;  // a replayed frame's or a JPEG picture's bytes, else frameByte's
  uint32_t brightness = Sensor::kUnity;  // the sensor's exposure x gain as the frame began
};

uint8_t JpegByte(uint32_t frame, uint32_t offset, uint32_t length);

// Writes frames of one board configuration fast: frameByte's bytes, the chart's background copied from a
// picture made once and only what a frame draws over it computed per frame. Used by one thread at a time.
class FramePainter {
 public:
  explicit FramePainter(const BoardConfig& cfg);
  // Called as a frame begins: takes the chart to the frame's brightness (the background made again when it
  // changed), and a JPEG picture board makes the frame's picture here and points frame.bytes at it (valid
  // until the next begin); other frames are left as they are.
  void begin(FrameShape& frame);
  // Bytes [offset, offset + count) of the frame, offset + count <= frame.length.
  void fill(uint8_t* dst, const FrameShape& frame, uint32_t offset, size_t count) const;

 private:
  BoardConfig m_cfg;  // the board's, to draw its chart again at another brightness
  Chart m_chart;
  std::vector<uint8_t> m_background;
  std::unique_ptr<JpegPicture> m_jpeg;  // JPG boards without jpegBytes
  std::vector<uint8_t> m_picture;       // the frame begin made last
};

}  // namespace vboard
