// A recording played back as a board's stream: the SER file's frames (mapped, never copied whole) with the
// lengths and host times of the frames file beside it, and the identity of the board that was recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vboard {

struct BoardConfig;

class Replay {
 public:
  // Maps `path` and `path`.frames; on failure returns null and says why in `error`.
  static std::shared_ptr<const Replay> open(const std::string& path, std::string& error);
  // The same checks on the two files' bytes as they are in memory (the bytes must outlive the result);
  // `path` only names them in `error`.
  static std::shared_ptr<const Replay> read(const uint8_t* ser, size_t serBytes, const uint8_t* meta, size_t metaBytes,
                                            const std::string& path, std::string& error);
  ~Replay();
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  // The recorded board's USB identity and stream format, over a preset of its kind.
  void describe(BoardConfig& cfg) const;
  size_t frames() const { return m_count; }
  uint32_t frameBytes() const { return m_frameBytes; }
  const uint8_t* frame(size_t index) const { return m_ser + SER_HEADER + index * size_t{m_frameBytes}; }
  uint32_t length(size_t index) const;
  // Host monotonic time of the frame, relative to the first one.
  int64_t offsetNs(size_t index) const;
  // Time from the last frame to the first one again when looping: the mean frame interval.
  int64_t loopGapNs() const;

  static constexpr size_t SER_HEADER = 178;
  static constexpr size_t RECORD = 40;

 private:
  Replay() = default;
  // Checks every header field against the files' sizes and each other; false with the field in `error`.
  bool Check(const std::string& path, std::string& error);
  const uint8_t* Record(size_t index) const { return m_records + index * m_recordBytes; }

  const uint8_t* m_ser = nullptr;
  size_t m_serBytes = 0;
  const uint8_t* m_meta = nullptr;
  size_t m_metaBytes = 0;
  bool m_mapped = false;  // the two files are this object's maps (open), not bytes it was lent (read)
  const uint8_t* m_records = nullptr;
  uint32_t m_recordBytes = RECORD;  // bytes per record of this frames file
  size_t m_count = 0;
  uint32_t m_frameBytes = 0;
  uint32_t m_format = 0, m_width = 0, m_height = 0, m_pixelBytes = 0;
  uint16_t m_vid = 0, m_pid = 0;
  uint32_t m_speedMbps = 0;
  std::string m_serial;
};

}  // namespace vboard
