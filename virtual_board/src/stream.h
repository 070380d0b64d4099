// The bulk image stream of one board, as a byte sequence cut into URBs: the marker stream (512-byte units,
// each frame closed by a marker unit) or the UVC-style stream (16384-byte sub-packets with 16-byte headers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pattern.h"
#include "virtual_board.h"

namespace vboard {

// Where frames come from: the board decides when a frame may start and what it is.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual bool mayStartFrame() const = 0;  // a frame could begin now
  virtual bool freeRunning() const = 0;    // frames follow each other without a pause
  virtual bool nextFrame(FrameShape& out) = 0;  // starts one, false when none may begin now
  virtual void frameDone(const FrameShape& frame) = 0;
  virtual int64_t boardClockAt(int64_t monotonicNs) const = 0;  // what the board clock read then
};

// When a URB's first byte goes onto the link, and how fast the link carries the rest.
struct LinkTiming {
  int64_t startNs;
  uint64_t bytesPerSecond;
};

class StreamGenerator {
 public:
  explicit StreamGenerator(const BoardConfig& cfg);

  void reset() { m_active = false; }  // abandons the frame in progress
  // Bytes a URB of `capacity` bytes would receive if it were filled now.
  size_t expected(size_t capacity, const FrameSource& source) const;
  // Fills up to `capacity` bytes: whole URBs while frames keep coming, less at a pause, and for the
  // UVC-style stream never past a frame's end. A frame's timestamp is the board clock when its first byte
  // went onto the link. Returns the bytes written.
  size_t fill(uint8_t* dst, size_t capacity, FrameSource& source, const LinkTiming& link);

 private:
  uint64_t TotalFor(uint32_t length) const;
  void Begin(const FrameShape& frame, int64_t boardClock);
  void EmitMarker(uint8_t* dst, uint64_t pos, size_t count) const;
  void EmitUvc(uint8_t* dst, uint64_t pos, size_t count) const;
  void EmitPayload(uint8_t* dst, uint64_t payloadPos, size_t count) const;

  bool m_uvc;
  uint32_t m_nominalLength;
  uint32_t m_jpegLead;
  FramePainter m_painter;
  bool m_active = false;
  FrameShape m_frame;
  uint64_t m_total = 0;  // stream bytes of the frame in progress
  uint64_t m_pos = 0;    // of them sent
  uint8_t m_fid = 1;     // UVC-style frame-ID bit of the frame in progress
  uint8_t m_marker[512] = {};
};

}  // namespace vboard
