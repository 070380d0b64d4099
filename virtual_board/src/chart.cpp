/*
 * Computes the bytes of the test picture for any frame number. The constructor fixes geometry,
 * encoding and brightness; after that nothing changes, so one chart serves all frames. marks()
 * works out what a frame adds, colourAt() lays that over the bars and ramp and applies the
 * brightness, and encodePixel() turns the colour into bytes. byteAt() gives single bytes of a
 * finished frame, while background() gives the part that frames share.
 */
#include "chart.h"

#include <algorithm>
#include <cstring>

namespace vboard {

namespace {

constexpr uint8_t kLevel75 = 191;  // colour bars at 75 %
constexpr uint8_t kWhite = Sensor::kFullScale;  // ramp top, box and digits

// 5 x 7 digit glyphs, one row a byte, bit 4 leftmost.
constexpr uint8_t kGlyphs[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

// BT.601 video range, from 8-bit RGB; (sum + 128) >> 8 taken on a non-negative value.
uint8_t Scaled(int base, int sum) { return static_cast<uint8_t>(base + ((sum + 128 + (256 << 8)) >> 8) - 256); }
// White (255, 255, 255) sums to 56100, which Scaled rounds to 219 and lifts to 235.
uint8_t Luma(uint8_t r, uint8_t g, uint8_t b) { return Scaled(16, 66 * r + 129 * g + 25 * b); }
// The weights add up to zero here and in ChromaV, so any grey gives exactly 128.
uint8_t ChromaU(uint8_t r, uint8_t g, uint8_t b) { return Scaled(128, -38 * r - 74 * g + 112 * b); }
uint8_t ChromaV(uint8_t r, uint8_t g, uint8_t b) { return Scaled(128, 112 * r - 94 * g - 18 * b); }

}  // namespace

Chart::Chart(const BoardConfig& cfg, uint32_t brightness)
    : m_length(cfg.frameBytes()), m_cols(cfg.width), m_rows(cfg.height), m_brightness(brightness) {
  switch (cfg.format) {
    case FORMAT_RAW:
    case FORMAT_MON:
    case FORMAT_RAW_D:
    case FORMAT_MON_D:
      m_encoding = cfg.pattern.empty() ? Encoding::Grey : Encoding::Bayer;
      m_pixelBytes = cfg.pixelBytes;
      // two samples per pixel position: a picture twice as wide
      if (cfg.format == FORMAT_RAW_D || cfg.format == FORMAT_MON_D) m_cols *= 2;
      break;
    case FORMAT_RGB:
      m_encoding = Encoding::Rgb565;
      m_pixelBytes = 2;
      break;
    case FORMAT_YUV:
      m_encoding = Encoding::Yuv;
      m_pixelBytes = 2;
      break;
    case FORMAT_JPG:
      // Unlike the default case this goes on to the band and mark geometry below, which a JPEG
      // picture needs; m_encoding stays None, so drawn() is false.
      m_length = 0;  // the picture's geometry, no chart bytes
      break;
    default:
      m_length = 0;
      return;
  }
  if (m_pixelBytes == 2 && cfg.pixelBits != 0) {
    m_bothBytes = false;
    // With 10 pixel bits the shift is 2, so a sample of 235 becomes 940 and goes out as AC 03.
    m_sampleShift = cfg.pixelBits - 8u;
  }
  for (size_t i = 0; i < 4 && i < cfg.pattern.size(); ++i)
    m_mosaic[i] = static_cast<uint8_t>(cfg.pattern[i] == 'R' ? 0 : cfg.pattern[i] == 'G' ? 1 : 2);
  // For 640 x 480 the bars end at row 320 and the ramp at 400, strokes are 6 pixels, the box is 40
  // pixels wide and moves 5 a frame. The minimums of 1 keep later divisions valid in tiny
  // pictures.
  m_barsEnd = m_rows * 2 / 3;
  m_rampEnd = m_rows * 5 / 6;
  m_scale = std::max<uint32_t>(1, m_rows / 80);
  m_boxSize = std::min(m_cols, std::max<uint32_t>(1, (m_rows - m_rampEnd) / 2));
  m_boxStep = std::max<uint32_t>(1, m_cols / 128);
}

Chart::Marks Chart::marks(uint32_t frame) const {
  Marks m;
  m.number = frame;
  uint32_t rest = frame;
  // Runs at least once so that frame 0 shows a "0"; a 32-bit number has at most the ten digits the
  // array holds.
  do {
    m.digits[m.digitCount++] = static_cast<uint8_t>(rest % 10);
    rest /= 10;
  } while (rest != 0);
  std::reverse(m.digits, m.digits + m.digitCount);
  m.label = {0, 0, std::min(m_cols, (m.digitCount * 6 + 1) * m_scale), std::min(m_rows, 9 * m_scale)};
  // The modulus keeps the whole box inside the row, and 64 bits keep the product from wrapping.
  // With 640 columns, a box of 40 and a step of 5, frame 120 puts it at 600, the last place, and
  // frame 121 at 4.
  const uint32_t x = static_cast<uint32_t>(uint64_t{frame} * m_boxStep % (m_cols - m_boxSize + 1));
  const uint32_t y = m_rampEnd + (m_rows - m_rampEnd - m_boxSize) / 2;
  m.box = {x, y, x + m_boxSize, y + m_boxSize};
  return m;
}

bool Chart::Digit(const Marks& marks, uint32_t x, uint32_t y) const {
  // Must come before the next line, where the unsigned subtraction would wrap inside the margin.
  if (x < m_scale || y < m_scale) return false;                   // the label's margin
  const uint32_t cell = x / m_scale - 1, row = y / m_scale - 1;  // in strokes
  // A cell is five glyph columns and one blank. At scale 6, pixel (20, 6) is cell 2, row 0 of the
  // first digit.
  if (row >= 7 || cell % 6 == 5 || cell / 6 >= marks.digitCount) return false;
  return (kGlyphs[marks.digits[cell / 6]][row] >> (4 - cell % 6)) & 1;
}

Chart::Rgb Chart::Background(uint32_t x, uint32_t y) const {
  if (y < m_barsEnd) {
    static constexpr uint8_t kBars[8] = {0b111, 0b110, 0b011, 0b010, 0b101, 0b100, 0b001, 0b000};  // R G B bits
    const uint8_t bar = kBars[uint64_t{x} * 8 / m_cols];
    const auto on = [bar](int bit) { return static_cast<uint8_t>(bar >> bit & 1 ? kLevel75 : 0); };
    return {on(2), on(1), on(0)};
  }
  if (y < m_rampEnd) {
    // Reaches 255 in the last column; a single column would otherwise divide by zero.
    const uint8_t v = static_cast<uint8_t>(m_cols > 1 ? uint64_t{x} * kWhite / (m_cols - 1) : 0);
    return {v, v, v};
  }
  return {0, 0, 0};
}

// Brightness comes after drawing, so digits and box dim along with the bars.
Chart::Rgb Chart::colourAt(const Marks* marks, uint32_t x, uint32_t y) const {
  const Rgb c = Drawn(marks, x, y);
  return {Sensor::Level(c.r, m_brightness), Sensor::Level(c.g, m_brightness), Sensor::Level(c.b, m_brightness)};
}

Chart::Rgb Chart::Drawn(const Marks* marks, uint32_t x, uint32_t y) const {
  if (marks != nullptr) {
    const auto inside = [x, y](const Rect& r) { return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1; };
    // The label is tested first, so the number stays readable where the box overlaps it.
    if (inside(marks->label)) return Digit(*marks, x, y) ? Rgb{kWhite, kWhite, kWhite} : Rgb{0, 0, 0};
    if (inside(marks->box)) return {kWhite, kWhite, kWhite};
  }
  return Background(x, y);
}

void Chart::PutSample(uint8_t value, uint8_t* out) const {
  if (m_pixelBytes == 1 || m_bothBytes) {
    std::memset(out, value, m_pixelBytes);
    return;
  }
  const uint16_t sample = static_cast<uint16_t>(value << m_sampleShift);
  out[0] = static_cast<uint8_t>(sample);
  out[1] = static_cast<uint8_t>(sample >> 8);
}

void Chart::encodePixel(const Marks* marks, uint32_t x, uint32_t y, uint8_t* out) const {
  const Rgb c = colourAt(marks, x, y);
  if (m_encoding == Encoding::Grey) {
    PutSample(Luma(c.r, c.g, c.b), out);
  } else if (m_encoding == Encoding::Bayer) {
    const uint8_t channel = m_mosaic[(x & 1) + 2 * (y & 1)];
    PutSample(channel == 0 ? c.r : channel == 1 ? c.g : c.b, out);
  } else if (m_encoding == Encoding::Rgb565) {
    // The 75 % yellow (191, 191, 0) packs to 0xBDE0 and goes out as E0 BD.
    const uint16_t word = static_cast<uint16_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3);
    out[0] = static_cast<uint8_t>(word);
    out[1] = static_cast<uint8_t>(word >> 8);
  } else {
    out[0] = Luma(c.r, c.g, c.b);
    const Rgb first = x & 1 ? colourAt(marks, x - 1, y) : c;  // the pair's chroma, taken from its first pixel
    out[1] = x & 1 ? ChromaV(first.r, first.g, first.b) : ChromaU(first.r, first.g, first.b);
  }
}

uint8_t Chart::byteAt(const Marks& marks, uint32_t offset) const {
  // These bytes replace the pixels beneath them. Frame 300 gives 3C 12 10 10 10: 300 is 2 * 128 +
  // 44.
  if (offset < kNumberBytes) return static_cast<uint8_t>(0x10 + (marks.number >> (7 * offset) & 0x7F));
  const uint32_t pixel = offset / m_pixelBytes;
  uint8_t bytes[2];
  encodePixel(&marks, pixel % m_cols, pixel / m_cols, bytes);
  return bytes[offset % m_pixelBytes];
}

std::vector<uint8_t> Chart::background() const {
  // rows of one band are alike (a mosaic's every other row): each band's first rows encoded, the others copied
  std::vector<uint8_t> bytes(m_length);
  if (!drawn()) return bytes;
  const uint32_t rowBytes = m_cols * m_pixelBytes, period = m_encoding == Encoding::Bayer ? 2 : 1;
  for (uint32_t y = 0; y < m_rows; ++y) {
    uint8_t* row = bytes.data() + size_t{y} * rowBytes;
    // The row one period up belongs to another band here, so it cannot be copied. A Bayer picture
    // of 480 rows encodes rows 0, 1, 320, 321, 400 and 401.
    const bool bandStart = y < period || (y >= m_barsEnd && y < m_barsEnd + period) ||
                           (y >= m_rampEnd && y < m_rampEnd + period);
    if (!bandStart) {
      // Bayer copies from two rows up, which keeps the mosaic's row parity.
      std::memcpy(row, row - period * rowBytes, rowBytes);
      continue;
    }
    for (uint32_t x = 0; x < m_cols; ++x) encodePixel(nullptr, x, y, row + x * m_pixelBytes);
  }
  return bytes;
}

}  // namespace vboard
