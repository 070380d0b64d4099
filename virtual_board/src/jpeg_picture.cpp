/*
 * Builds each frame's JPEG by joining separately coded 16 x 16 blocks instead of compressing the
 * whole picture. The constructor codes one block to obtain the headers, patches in the real size
 * and codes the background; render then copies the background's list of block pointers, swaps in
 * the blocks under the label and the box, and writes out headers, padding and scans. Those
 * pointers lead into the two caches, so a cache may be emptied only together with everything that
 * points into it. An empty background list means that setup or coding failed, and render then
 * refuses every frame.
 */
#include "jpeg_picture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace vboard {

namespace {

constexpr int kQuality = 90;
constexpr size_t kMarksCacheLimit = 8192;  // blocks of labels and box positions kept between frames
constexpr uint8_t kRestartInterval[] = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x01};  // DRI: one block
// A segment's 16-bit length counts its own two bytes, which leaves 65535 - 2 for data.
constexpr size_t kCommentMax = 65533;  // data bytes of one COM segment
constexpr char kFill = ' ';

uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

// One block coded by TurboJPEG: the segments before the scan, and the scan's bytes up to EOI.
struct CodedBlock {
  std::string head;  // SOI .. the SOS segment, inclusive
  // Offsets into head. 0 stands for not found, which is unambiguous because SOI occupies the first
  // two bytes.
  size_t sofAt = 0, sosAt = 0, jfifEnd = 0;
  std::string scan;
};

// Walks the segments after SOI up to SOS. A length field counts itself but not the marker, hence
// the extra 2 in end: a DRI with length 4 takes 6 bytes. Fails without SOI, EOI, SOS or a baseline
// SOF0, or when a segment runs past the data.
bool Split(const uint8_t* jpeg, size_t size, CodedBlock& out) {
  if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[size - 2] != 0xFF || jpeg[size - 1] != 0xD9)
    return false;
  size_t at = 2;
  while (at + 4 <= size && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    const size_t end = at + 2 + Be16(jpeg + at + 2);
    if (end > size) return false;
    if (marker == 0xE0 && out.jfifEnd == 0) out.jfifEnd = end;
    if (marker == 0xC0) out.sofAt = at;
    if (marker == 0xDA) {
      out.sosAt = at;
      out.head.assign(reinterpret_cast<const char*>(jpeg), end);
      out.scan.assign(reinterpret_cast<const char*>(jpeg) + end, size - 2 - end);
      return out.sofAt != 0;
    }
    at = end;
  }
  return false;
}

}  // namespace

JpegPicture::JpegPicture(const BoardConfig& cfg) : m_chart(cfg), m_encoder(tjInitCompress()) {
  // Rounded up, so a partly covered block counts: 1000 columns give 63 blocks.
  m_blocksX = (m_chart.columns() + kBlock - 1) / kBlock;
  m_blocksY = (m_chart.rows() + kBlock - 1) / kBlock;
  if (m_encoder == nullptr || m_chart.columns() == 0) return;
  // TJFLAG_NOREALLOC forbids TurboJPEG to grow the buffer, so it must have the worst-case size
  // from the start.
  m_scratch.resize(tjBufSize(kBlock, kBlock, TJSAMP_420));
  // The headers come from a block coded alone: its tables are every block's.
  uint8_t pixels[kBlock * kBlock * 3];
  BlockPixels(nullptr, 0, 0, pixels);
  unsigned char* buffer = m_scratch.data();
  unsigned long size = m_scratch.size();
  CodedBlock first;
  if (tjCompress2(m_encoder, pixels, kBlock, kBlock * 3, kBlock, TJPF_RGB, &buffer, &size, TJSAMP_420, kQuality,
                  TJFLAG_NOREALLOC) != 0 ||
      !Split(buffer, size, first) || first.jfifEnd == 0)
    return;
  m_headStart = first.head.substr(0, first.jfifEnd);
  m_tables = first.head.substr(first.jfifEnd, first.sosAt - first.jfifEnd);
  // SOF0: FF C0, length, precision, height, width (big-endian)
  const size_t sof = first.sofAt - first.jfifEnd;
  // The coded header says 16 x 16; the chart's size replaces it, high byte first, so 1080 rows
  // become 04 38.
  m_tables[sof + 5] = static_cast<char>(m_chart.rows() >> 8);
  m_tables[sof + 6] = static_cast<char>(m_chart.rows());
  m_tables[sof + 7] = static_cast<char>(m_chart.columns() >> 8);
  m_tables[sof + 8] = static_cast<char>(m_chart.columns());
  m_tables.append(reinterpret_cast<const char*>(kRestartInterval), sizeof kRestartInterval);
  // SOS has to come last, after the restart interval, because the first block's bits follow
  // m_tables directly.
  m_tables.append(first.head.substr(first.sosAt));
  CodeBackground();
}

void JpegPicture::CodeBackground() {
  uint8_t pixels[kBlock * kBlock * 3];
  m_background.clear();
  m_background.reserve(size_t{m_blocksX} * m_blocksY);
  for (uint32_t by = 0; by < m_blocksY; ++by) {
    // A row of blocks whose band began before the row above it repeats that row.
    const uint32_t top = by * kBlock, bottom = std::min(top + kBlock, m_chart.rows()) - 1;
    if (by > 0 && m_chart.bandStart(bottom) + kBlock <= top) {
      for (uint32_t bx = 0; bx < m_blocksX; ++bx) {
        const std::string* above = m_background[m_background.size() - m_blocksX];
        m_background.push_back(above);
      }
      continue;
    }
    for (uint32_t bx = 0; bx < m_blocksX; ++bx) {
      BlockPixels(nullptr, bx, by, pixels);
      const std::string* coded = Coded(pixels, m_backgroundCache);
      if (coded == nullptr) {
        // A partial list would be taken for a usable background; render checks only for an empty
        // one.
        m_background.clear();
        return;
      }
      m_background.push_back(coded);
    }
  }
}

// The new chart must have the old one's columns and rows, since the block counts and the size in
// the tables are not computed again. The background list and the label entries are dropped along
// with the caches they point into.
void JpegPicture::redraw(const Chart& chart) {
  m_chart = chart;
  m_background.clear();
  m_backgroundCache.clear();
  m_marksCache.clear();
  m_label.clear();
  m_lastBox = Chart::Rect{};
  // the tables (and so the picture's size) stay: a failed encoder left the headers empty
  if (!m_tables.empty()) CodeBackground();
}

JpegPicture::~JpegPicture() {
  if (m_encoder != nullptr) tjDestroy(m_encoder);
}

void JpegPicture::BlockPixels(const Chart::Marks* marks, uint32_t bx, uint32_t by, uint8_t* pixels) const {
  // blocks over the picture's right and bottom edges repeat its last column and row
  for (uint32_t j = 0; j < kBlock; ++j) {
    const uint32_t y = std::min(by * kBlock + j, m_chart.rows() - 1);
    for (uint32_t i = 0; i < kBlock; ++i) {
      const Chart::Rgb c = m_chart.colourAt(marks, std::min(bx * kBlock + i, m_chart.columns() - 1), y);
      uint8_t* p = pixels + (j * kBlock + i) * 3;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
}

// The returned pointer stays valid until the cache is cleared, as an unordered_map does not move
// its elements when it rehashes. A block coded alone starts its DC prediction afresh, just as
// after a restart marker, so its bits fit any position in the picture.
const std::string* JpegPicture::Coded(const uint8_t* pixels, Cache& cache) {
  // All 768 pixel bytes form the key, so different blocks can never share an entry.
  std::string key(reinterpret_cast<const char*>(pixels), kBlock * kBlock * 3);
  const auto found = cache.find(key);
  if (found != cache.end()) return &found->second;
  unsigned char* buffer = m_scratch.data();
  unsigned long size = m_scratch.size();
  CodedBlock block;
  if (tjCompress2(m_encoder, pixels, kBlock, kBlock * 3, kBlock, TJPF_RGB, &buffer, &size, TJSAMP_420, kQuality,
                  TJFLAG_NOREALLOC) != 0 ||
      !Split(buffer, size, block))
    return nullptr;
  return &cache.emplace(std::move(key), std::move(block.scan)).first->second;
}

std::string JpegPicture::LabelKey(const Chart::Marks& marks, uint32_t bx) const {
  const uint32_t scale = m_chart.strokeScale();
  const uint32_t x0 = bx * kBlock, x1 = std::min(x0 + kBlock, m_chart.columns()) - 1;
  // Digit cells are 6 font columns wide after a margin of one. At scale 2, block 1 covers pixels
  // 16 to 31, font columns 8 to 15, and so digits 1 and 2.
  const uint32_t first = (std::max(x0 / scale, 1u) - 1) / 6, last = (std::max(x1 / scale, 1u) - 1) / 6;
  std::string key(1, static_cast<char>(marks.digitCount));
  for (uint32_t d = first; d <= last && d < marks.digitCount; ++d) key += static_cast<char>(marks.digits[d]);
  return key;
}

bool JpegPicture::render(uint32_t number, uint32_t length, std::vector<uint8_t>& out) {
  if (m_background.empty()) return false;
  // Emptied only here, before this frame takes any pointers; the cache can pass the limit while a
  // frame is drawn.
  if (m_marksCache.size() > kMarksCacheLimit) {
    m_marksCache.clear();
    m_label.clear();
  }
  m_blocks = m_background;
  const Chart::Marks marks = m_chart.marks(number);
  const auto blocks = [](const Chart::Rect& r, uint32_t& bx0, uint32_t& bx1, uint32_t& by0, uint32_t& by1) {
    if (r.x0 >= r.x1 || r.y0 >= r.y1) return false;
    // The rectangle's ends are exclusive and the block range inclusive: x0 = 10, x1 = 33 gives
    // blocks 0 to 2.
    bx0 = r.x0 / kBlock, bx1 = (r.x1 - 1) / kBlock, by0 = r.y0 / kBlock, by1 = (r.y1 - 1) / kBlock;
    return true;
  };
  const auto touches = [&blocks](const Chart::Rect& r, uint32_t bx, uint32_t by) {
    uint32_t bx0, bx1, by0, by1;
    return blocks(r, bx0, bx1, by0, by1) && bx >= bx0 && bx <= bx1 && by >= by0 && by <= by1;
  };
  uint8_t pixels[kBlock * kBlock * 3];
  const auto code = [&](uint32_t bx, uint32_t by) {
    BlockPixels(&marks, bx, by, pixels);
    return Coded(pixels, m_marksCache);
  };
  uint32_t bx0, bx1, by0, by1;
  if (blocks(marks.label, bx0, bx1, by0, by1)) {
    for (uint32_t by = by0; by <= by1; ++by) {
      for (uint32_t bx = bx0; bx <= bx1; ++bx) {
        const size_t index = size_t{by} * m_blocksX + bx;
        // a block the box touches now or touched last is drawn whole (only in pictures of a few rows)
        const bool boxed = touches(marks.box, bx, by) || touches(m_lastBox, bx, by);
        std::string key = LabelKey(marks, bx);
        const auto last = m_label.find(index);
        if (boxed || last == m_label.end() || last->second.key != key) {
          const std::string* coded = code(bx, by);
          if (coded == nullptr) return false;
          // An empty key never equals a LabelKey, which starts with the digit count, so a block
          // drawn with the box is looked at again next time.
          m_label[index] = LabelBlock{boxed ? std::string() : std::move(key), coded};
        }
        m_blocks[index] = m_label[index].coded;
      }
    }
  }
  // Runs after the label pass and replaces its blocks where both overlap; code draws all marks, so
  // the label is kept there.
  if (blocks(marks.box, bx0, bx1, by0, by1)) {
    for (uint32_t by = by0; by <= by1; ++by) {
      for (uint32_t bx = bx0; bx <= bx1; ++bx) {
        const std::string* coded = code(bx, by);
        if (coded == nullptr) return false;
        m_blocks[size_t{by} * m_blocksX + bx] = coded;
      }
    }
  }
  m_lastBox = marks.box;
  size_t scan = 0;
  for (const std::string* coded : m_blocks) scan += coded->size() + 2;  // each with a restart marker or EOI
  const std::string text = "Pellix virtual board frame " + std::to_string(number);
  const size_t fixed = m_headStart.size() + m_tables.size() + scan;
  // Checked before out is touched. At least one comment segment with the whole text must fit.
  if (fixed + 4 + text.size() > length) return false;
  // Comment segments of at most kCommentMax data bytes fill the gap; none may be left with fewer than the 4
  // bytes a segment's marker and length take.
  size_t gap = length - fixed;
  out.resize(length);
  uint8_t* at = out.data();
  const auto put = [&at](const void* bytes, size_t n) {
    std::memcpy(at, bytes, n);
    at += n;
  };
  put(m_headStart.data(), m_headStart.size());
  bool first = true;
  while (gap > 0) {
    size_t segment = std::min(gap, kCommentMax + 4);
    // With a gap of 65539, a full segment of 65537 would leave 2 bytes; taking 65533 leaves 6,
    // enough for another segment.
    if (gap - segment > 0 && gap - segment < 4) segment -= 4;
    const uint8_t head[4] = {0xFF, 0xFE, static_cast<uint8_t>((segment - 2) >> 8), static_cast<uint8_t>(segment - 2)};
    put(head, 4);
    const size_t data = segment - 4, written = first ? std::min(data, text.size()) : 0;
    put(text.data(), written);
    std::memset(at, kFill, data - written);
    at += data - written;
    gap -= segment;
    first = false;
  }
  put(m_tables.data(), m_tables.size());
  for (size_t i = 0; i < m_blocks.size(); ++i) {
    put(m_blocks[i]->data(), m_blocks[i]->size());
    // Restart markers cycle through D0 to D7, so block 8 is followed by D0 again; the last block
    // gets EOI instead.
    const uint8_t marker[2] = {0xFF, static_cast<uint8_t>(i + 1 < m_blocks.size() ? 0xD0 + i % 8 : 0xD9)};
    put(marker, 2);
  }
  return true;
}

}  // namespace vboard
