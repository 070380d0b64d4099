// The deterministic content of frames: the chart (chart.h) for image formats with pixels, its JPEG pictures
// (jpeg_picture.h) for JPEG boards, the counting pattern for JPEG payloads of jpeg-bytes boards and of frames
// no picture fits, statistics frames and bytes past the chart's end (frames made too long).
// Within each 512-byte block of the counting pattern the bytes count up by one, and from one block to the
// next by two, so no run of them forms the marker pattern (05 06 07 08 09 AA needs a step of 0xA1) nor a
// JPEG marker (FF D8 / FF D9 need steps of 0xD9 / 0xDA).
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

// pixelByte(frame, offset + i) for i < count, written fast.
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

}  // namespace

uint8_t pixelByte(uint32_t frame, uint32_t offset) {
  return static_cast<uint8_t>(offset + (offset >> 9) + FrameSeed(frame));
}

uint8_t statsByte(uint32_t frame, uint32_t offset) { return pixelByte(StatsFrame(frame), offset); }

namespace {

bool JpegPictureBoard(const BoardConfig& cfg) { return cfg.format == FORMAT_JPG && cfg.jpegBytes == 0; }

// JPEG pictures for frameByte and expectedFrame: the last configuration's painter and frame, per thread (a
// picture board's painter codes its background when made, and tests read frames byte by byte).
struct LastPicture {
  uint32_t width = 0, height = 0, length = 0, number = 0;
  std::unique_ptr<FramePainter> painter;
  std::vector<uint8_t> bytes;

  const std::vector<uint8_t>& frame(const BoardConfig& cfg, uint32_t frame) {
    const uint32_t frameLength = cfg.frameBytes();
    if (painter == nullptr || width != cfg.width || height != cfg.height || length != frameLength) {
      *this = LastPicture{cfg.width, cfg.height, frameLength, 0, std::make_unique<FramePainter>(cfg), {}};
    }
    if (bytes.empty() || number != frame) {
      FrameShape shape;
      shape.number = frame;
      shape.length = length;
      shape.jpeg = true;
      bytes.resize(length);
      painter->begin(shape);
      painter->fill(bytes.data(), shape, 0, length);
      number = frame;
    }
    return bytes;
  }
};

thread_local LastPicture tLastPicture;

}  // namespace

uint8_t frameByte(const BoardConfig& cfg, uint32_t frame, uint32_t offset) {
  if (cfg.format == FORMAT_STATS) return statsByte(frame, offset);
  if (JpegPictureBoard(cfg)) {
    const std::vector<uint8_t>& bytes = tLastPicture.frame(cfg, frame);
    return offset < bytes.size() ? bytes[offset] : 0;
  }
  if (cfg.format == FORMAT_JPG) return JpegByte(frame, offset, cfg.frameBytes());
  const Chart chart(cfg);
  return offset < chart.length() ? chart.byteAt(chart.marks(frame), offset) : pixelByte(frame, offset);
}

uint8_t JpegByte(uint32_t frame, uint32_t offset, uint32_t length) {
  if (offset >= length) return 0;
  if (offset == 0 || offset == length - 2) return 0xFF;
  if (offset == 1) return 0xD8;
  if (offset == length - 1) return 0xD9;
  return pixelByte(frame, offset);
}

size_t expectedFrame(const BoardConfig& cfg, uint32_t frame, uint8_t* dst, size_t capacity) {
  if (JpegPictureBoard(cfg)) {
    const std::vector<uint8_t>& bytes = tLastPicture.frame(cfg, frame);
    std::memcpy(dst, bytes.data(), std::min(capacity, bytes.size()));
    return bytes.size();
  }
  FrameShape shape;
  shape.number = frame;
  shape.length = cfg.frameBytes();
  shape.stats = cfg.format == FORMAT_STATS;
  shape.jpeg = cfg.format == FORMAT_JPG;
  FramePainter(cfg).fill(dst, shape, 0, std::min<size_t>(capacity, shape.length));
  return shape.length;
}

FramePainter::FramePainter(const BoardConfig& cfg) : m_cfg(cfg), m_chart(cfg), m_background(m_chart.background()) {
  if (JpegPictureBoard(cfg)) m_jpeg = std::make_unique<JpegPicture>(cfg);
}

void FramePainter::begin(FrameShape& frame) {
  if (frame.bytes == nullptr && !frame.stats && frame.brightness != m_chart.brightness()) {
    m_chart = Chart(m_cfg, frame.brightness);
    if (m_jpeg != nullptr) m_jpeg->redraw(m_chart);
    else m_background = m_chart.background();
  }
  // A frame whose length leaves no room for the picture (a length fault, a board of a few pixels) goes out
  // as the counting pattern.
  if (m_jpeg != nullptr && frame.bytes == nullptr && !frame.stats && m_jpeg->render(frame.number, frame.length, m_picture))
    frame.bytes = m_picture.data();
}

void FramePainter::fill(uint8_t* dst, const FrameShape& frame, uint32_t offset, size_t count) const {
  if (frame.bytes != nullptr) {
    std::memcpy(dst, frame.bytes + offset, count);
    return;
  }
  if (frame.stats || !m_chart.drawn()) {
    FillPattern(dst, frame.stats ? StatsFrame(frame.number) : frame.number, offset, count);
  } else {
    // bytes [offset, drawnEnd) from the chart, the rest go on with the counting pattern
    const size_t end = offset + count, drawnEnd = std::clamp<size_t>(m_chart.length(), offset, end);
    if (drawnEnd > offset) std::memcpy(dst, m_background.data() + offset, drawnEnd - offset);
    FillPattern(dst + (drawnEnd - offset), frame.number, static_cast<uint32_t>(drawnEnd), end - drawnEnd);
    const Chart::Marks marks = m_chart.marks(frame.number);
    const size_t pixelBytes = m_chart.pixelBytes();
    const auto put = [&](size_t at, uint8_t byte) {
      if (at >= offset && at < drawnEnd) dst[at - offset] = byte;
    };
    m_chart.forEachMarkedRun(marks, [&](uint32_t y, uint32_t x0, uint32_t x1) {
      // the run's pixels with a byte inside this piece
      const size_t row = size_t{y} * m_chart.columns();
      const size_t first = std::max(row + x0, offset / pixelBytes);
      const size_t last = std::min(row + x1, (drawnEnd + pixelBytes - 1) / pixelBytes);
      for (size_t p = first; p < last; ++p) {
        uint8_t bytes[2];
        m_chart.encodePixel(&marks, static_cast<uint32_t>(p - row), y, bytes);
        for (size_t k = 0; k < pixelBytes; ++k) put(p * pixelBytes + k, bytes[k]);
      }
    });
    for (uint32_t i = 0; i < Chart::kNumberBytes && i < drawnEnd; ++i) put(i, m_chart.byteAt(marks, i));
  }
  if (!frame.jpeg) return;
  // SOI and EOI over the pattern, where they fall inside this piece
  for (uint32_t pos : {0u, 1u, frame.length - 2, frame.length - 1}) {
    if (pos >= offset && pos < offset + count) dst[pos - offset] = JpegByte(frame.number, pos, frame.length);
  }
}

}  // namespace vboard
