// The test chart the board sends for image formats with pixels (RAW, MON, their _D forms, RGB565, YUV 4:2:2).
//
// Top two thirds: eight 75 % colour bars (white, yellow, cyan, green, magenta, red, blue, black), a staircase of
// their luma in the grey formats. Below: a grey ramp, then a black band with a white box that moves along it
// from frame to frame. Top left: the frame number in decimal digits on a black label. Bytes 0..4 carry the
// frame number too, seven bits a byte (0x10 + bits 7k..7k+6), so even frames of a few bytes differ.
// No byte is 0xFF (so no JPEG marker) and no run of bytes forms the marker tail 05 06 07 08 09 AA: grey and
// YUV bytes lie in 0x10..0xEB, RGB565 words are flat colours or grey steps, the frame number's bytes 0x10..0x8F.
// Encodings: grey samples are BT.601 luma (16..235); Bayer samples (RAW and RAW_D with a pattern) the one colour
// of the chart the mosaic takes at their position (0..235); a 2-byte sample has both bytes alike, or with
// pixel bits set the 8-bit value shifted up to them (little-endian); RGB565 little-endian words (red in the high
// bits); YUV as Y0 U Y1 V per pixel pair of a row, BT.601 video range. JPEG boards draw the same picture
// (colourAt) through jpeg_picture.h. Every colour is taken at the sensor's brightness (sensor.h) first, so
// the byte ranges above hold at every exposure and gain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sensor.h"
#include "virtual_board.h"

namespace vboard {

class Chart {
 public:
  struct Rgb {
    uint8_t r, g, b;
  };
  struct Rect {
    uint32_t x0, y0, x1, y1;  // [x0, x1) x [y0, y1), clipped to the picture
  };
  // What one frame draws over the background.
  struct Marks {
    uint32_t number = 0;
    Rect label{}, box{};
    uint8_t digits[10] = {};  // decimal, most significant first
    uint32_t digitCount = 0;
  };

  static constexpr uint32_t kNumberBytes = 5;  // the first bytes, which carry the frame number

  // The chart at `brightness`, the sensor's exposure x gain (Sensor::kUnity: as drawn).
  explicit Chart(const BoardConfig& cfg, uint32_t brightness = Sensor::kUnity);

  // False for JPEG and statistics boards: they send no chart bytes (a JPEG board's picture has the geometry).
  bool drawn() const { return m_encoding != Encoding::None; }
  uint32_t length() const { return m_length; }  // bytes of a frame's chart
  uint32_t columns() const { return m_cols; }    // pixels (grey: samples) per row
  uint32_t rows() const { return m_rows; }
  uint32_t strokeScale() const { return m_scale; }  // a digit stroke's pixels across; digit cells are 6 strokes
  uint32_t pixelBytes() const { return m_pixelBytes; }
  uint32_t brightness() const { return m_brightness; }
  Marks marks(uint32_t frame) const;
  // Byte `offset` (< length()) of the frame with these marks.
  uint8_t byteAt(const Marks& marks, uint32_t offset) const;
  // The pixelBytes() bytes of pixel (x, y) of the frame with `*marks`, or of the background when marks is
  // null (where bytes 0..kNumberBytes-1 fall, byteAt has the frame's).
  void encodePixel(const Marks* marks, uint32_t x, uint32_t y, uint8_t* out) const;
  // The colour of pixel (x, y) of the frame with `*marks`, or of the background when marks is null.
  Rgb colourAt(const Marks* marks, uint32_t x, uint32_t y) const;
  // The first row of the band (bars, ramp, the box's band) row y lies in: the background's rows from there to
  // y are alike.
  uint32_t bandStart(uint32_t y) const { return y >= m_rampEnd ? m_rampEnd : y >= m_barsEnd ? m_barsEnd : 0; }
  // The bytes no frame changes, length() of them.
  std::vector<uint8_t> background() const;
  // Calls visit(y, x0, x1) for runs of pixels [x0, x1) of row y that hold every pixel the frame draws over
  // the background (its first bytes aside).
  template <class Visit>
  void forEachMarkedRun(const Marks& marks, Visit&& visit) const;

 private:
  enum class Encoding : uint8_t { None, Grey, Bayer, Rgb565, Yuv };

  Rgb Background(uint32_t x, uint32_t y) const;
  Rgb Drawn(const Marks* marks, uint32_t x, uint32_t y) const;  // colourAt before the sensor's brightness
  void PutSample(uint8_t value, uint8_t* out) const;
  bool Digit(const Marks& marks, uint32_t x, uint32_t y) const;  // pixel of a lit digit stroke, inside the label

  Encoding m_encoding = Encoding::None;
  uint32_t m_length = 0;
  uint32_t m_cols = 0, m_rows = 0;  // pixels (grey: samples) per row, rows
  uint32_t m_pixelBytes = 1;        // bytes per pixel (grey: per sample)
  uint32_t m_sampleShift = 0;       // 2-byte samples with pixel bits: the 8-bit value shifted up by this
  bool m_bothBytes = true;          // 2-byte samples without pixel bits: both bytes alike
  uint8_t m_mosaic[4] = {};         // Bayer: the channel (0 red, 1 green, 2 blue) at (x & 1) + 2 * (y & 1)
  uint32_t m_barsEnd = 0, m_rampEnd = 0;
  uint32_t m_scale = 1;  // digit strokes are scale x scale pixels
  uint32_t m_boxSize = 0, m_boxStep = 1;
  uint32_t m_brightness = Sensor::kUnity;
};

template <class Visit>
void Chart::forEachMarkedRun(const Marks& marks, Visit&& visit) const {
  if (!drawn()) return;
  // one pixel more on each side: a YUV chroma byte depends on its pair's other pixel
  for (const Rect& r : {marks.label, marks.box}) {
    const uint32_t x0 = r.x0 > 0 ? r.x0 - 1 : 0, x1 = r.x1 < m_cols ? r.x1 + 1 : m_cols;
    for (uint32_t y = r.y0; y < r.y1 && x0 < x1; ++y) visit(y, x0, x1);
  }
}

}  // namespace vboard
