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
  virtual int64_t boardClock() const = 0;
};

class StreamGenerator {
 public:
  explicit StreamGenerator(const BoardConfig& cfg);

  void reset() { m_active = false; }  // abandons the frame in progress
  // Bytes a URB of `capacity` bytes would receive if it were filled now.
  size_t expected(size_t capacity, const FrameSource& source) const;
  // Fills up to `capacity` bytes: whole URBs while frames keep coming, less at a pause, and for the
  // UVC-style stream never past a frame's end. Returns the bytes written.
  size_t fill(uint8_t* dst, size_t capacity, FrameSource& source);

 private:
  uint64_t TotalFor(uint32_t length) const;
  void Begin(const FrameShape& frame, const FrameSource& source);
  void EmitMarker(uint8_t* dst, uint64_t pos, size_t count) const;
  void EmitUvc(uint8_t* dst, uint64_t pos, size_t count) const;
  void EmitPayload(uint8_t* dst, uint64_t payloadPos, size_t count) const;

  bool m_uvc;
  uint32_t m_nominalLength;
  uint32_t m_jpegLead;
  bool m_active = false;
  FrameShape m_frame;
  uint64_t m_total = 0;  // stream bytes of the frame in progress
  uint64_t m_pos = 0;    // of them sent
  uint8_t m_fid = 1;     // UVC-style frame-ID bit of the frame in progress
  uint8_t m_marker[512] = {};
};

}  // namespace vboard
