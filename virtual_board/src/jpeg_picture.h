// The chart as baseline JPEG pictures (libjpeg-turbo), made fast enough for the board's rate.
//
// Each picture is 4:2:0 with a restart marker after every 16 x 16 block (MCU), so the blocks are coded
// independently: the background's blocks are coded once per board, and a frame recodes only the blocks its
// frame number and moving box touch, each looked up by its pixels in a cache first (labels and box positions
// recur); a label block whose digits are those of the frame before is not even drawn again. A frame is SOI, the JFIF header, a comment naming the frame number and padding the picture to the
// frame's length, the tables, the blocks with their restart markers, EOI; so it ends in FF D9 and fits the
// driver's JPEG rules of both stream formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "chart.h"
#include "virtual_board.h"

namespace vboard {

class JpegPicture {
 public:
  explicit JpegPicture(const BoardConfig& cfg);
  JpegPicture(const JpegPicture&) = delete;
  JpegPicture& operator=(const JpegPicture&) = delete;
  ~JpegPicture();

  // Frame `number` as a picture of exactly `length` bytes into `out`; false when it does not fit (or the
  // encoder failed), out then unchanged.
  bool render(uint32_t number, uint32_t length, std::vector<uint8_t>& out);
  // Draws the pictures from `chart` (the board's chart at another brightness) from now on: the background's
  // blocks are coded again and the caches emptied.
  void redraw(const Chart& chart);

 private:
  static constexpr uint32_t kBlock = 16;
  using Cache = std::unordered_map<std::string, std::string>;  // a block's RGB pixels -> its coded bits
  // The coded bits of one block as a scan starting at it (what goes between two restart markers), from
  // `cache` or coded into it; null when the encoder fails.
  const std::string* Coded(const uint8_t* pixels, Cache& cache);
  void CodeBackground();  // m_background from m_chart; left empty when the encoder fails
  void BlockPixels(const Chart::Marks* marks, uint32_t bx, uint32_t by, uint8_t* pixels) const;
  // What a label block's pixels depend on: the digit count and the digits whose cells it overlaps.
  std::string LabelKey(const Chart::Marks& marks, uint32_t bx) const;
  struct LabelBlock {
    std::string key;                 // LabelKey when it was coded
    const std::string* coded;        // into m_marksCache
  };

  Chart m_chart;
  void* m_encoder = nullptr;           // tjhandle, owned
  std::string m_headStart;             // SOI and the JFIF segment
  std::string m_tables;                // DQT, SOF0 (of the board's size), DHT, DRI, SOS
  uint32_t m_blocksX = 0, m_blocksY = 0;
  std::vector<const std::string*> m_background;  // per block, row by row; entries point into m_backgroundCache
  Cache m_backgroundCache;             // the background's blocks, kept for the board's life
  Cache m_marksCache;                  // blocks the frames' marks drew, emptied when it grows large
  std::vector<const std::string*> m_blocks;      // render's per-frame list, kept to save allocations
  std::unordered_map<size_t, LabelBlock> m_label;  // the last frame's label blocks by index (cleared with the cache)
  Chart::Rect m_lastBox{};             // the last frame's box
  std::vector<uint8_t> m_scratch;      // tjCompress2's output buffer
};

}  // namespace vboard
