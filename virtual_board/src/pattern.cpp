// The deterministic content of frames. Within each 512-byte block of a frame the bytes count up by one,
// and from one block to the next by two, so no run of them forms the marker pattern (05 06 07 08 09 AA
// needs a step of 0xA1) nor a JPEG marker (FF D8 / FF D9 need steps of 0xD9 / 0xDA).
#include "pattern.h"

#include <algorithm>
#include <cstring>

namespace vboard {

namespace {

// Counting bytes: kRamp[i] == i & 0xFF, long enough for any start value and one 512-byte block.
struct Ramp {
  uint8_t bytes[256 + 512];
  Ramp() {
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i);
  }
};
const Ramp kRamp;

uint32_t FrameSeed(uint32_t frame) { return frame * 37u + (frame >> 8); }

uint32_t StatsFrame(uint32_t frame) { return ~frame; }

}  // namespace

uint8_t pixelByte(uint32_t frame, uint32_t offset) {
  return static_cast<uint8_t>(offset + (offset >> 9) + FrameSeed(frame));
}

uint8_t statsByte(uint32_t frame, uint32_t offset) { return pixelByte(StatsFrame(frame), offset); }

uint8_t frameByte(const BoardConfig& cfg, uint32_t frame, uint32_t offset) {
  if (cfg.format == FORMAT_STATS) return statsByte(frame, offset);
  if (cfg.format != FORMAT_JPG) return pixelByte(frame, offset);
  return JpegByte(frame, offset, cfg.frameBytes());
}

uint8_t JpegByte(uint32_t frame, uint32_t offset, uint32_t length) {
  if (offset >= length) return 0;
  if (offset == 0 || offset == length - 2) return 0xFF;
  if (offset == 1) return 0xD8;
  if (offset == length - 1) return 0xD9;
  return pixelByte(frame, offset);
}

size_t expectedFrame(const BoardConfig& cfg, uint32_t frame, uint8_t* dst, size_t capacity) {
  FrameShape shape;
  shape.number = frame;
  shape.length = cfg.frameBytes();
  shape.stats = cfg.format == FORMAT_STATS;
  shape.jpeg = cfg.format == FORMAT_JPG;
  FillFrame(dst, shape, 0, std::min<size_t>(capacity, shape.length));
  return shape.length;
}

void FillPattern(uint8_t* dst, uint32_t frame, uint32_t offset, size_t count) {
  const uint32_t seed = FrameSeed(frame);
  while (count > 0) {
    const size_t inBlock = 512 - (offset & 511);
    const size_t n = count < inBlock ? count : inBlock;
    std::memcpy(dst, kRamp.bytes + ((offset + (offset >> 9) + seed) & 0xFF), n);
    dst += n;
    offset += static_cast<uint32_t>(n);
    count -= n;
  }
}

void FillFrame(uint8_t* dst, const FrameShape& frame, uint32_t offset, size_t count) {
  const uint32_t seedFrame = frame.stats ? StatsFrame(frame.number) : frame.number;
  FillPattern(dst, seedFrame, offset, count);
  if (!frame.jpeg) return;
  // SOI and EOI over the pattern, where they fall inside this piece
  for (uint32_t pos : {0u, 1u, frame.length - 2, frame.length - 1}) {
    if (pos >= offset && pos < offset + count) dst[pos - offset] = JpegByte(frame.number, pos, frame.length);
  }
}

}  // namespace vboard
