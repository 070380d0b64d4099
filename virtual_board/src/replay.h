// A recording played back as a board's stream: the SER file's frames (read one at a time as they go out, so
// a file cut or shrunk while it is replayed only ends the replay) with the lengths and host times of the
// frames file beside it (read whole when opened), and the identity of the board that was recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vboard {

struct BoardConfig;

class Replay {
 public:
  // Opens `path` and reads `path`.frames; on failure returns null and says why in `error`.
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
  // Copies frame `index` (frameBytes() bytes) to `dst`; false with the reason in `error` when the file no
  // longer holds it. Safe from several threads at once.
  bool readFrame(size_t index, uint8_t* dst, std::string& error) const;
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

  // Set once by open or read, constant after. open: m_ser is m_serHead (the SER header only, the frames are
  // read from m_serFd) and m_meta is m_metaFile; read: both are the bytes it was lent, whole.
  std::string m_path;
  int m_serFd = -1;  // the SER file, owned (open); -1 for lent bytes
  const uint8_t* m_ser = nullptr;
  size_t m_serBytes = 0;  // of the whole SER file
  const uint8_t* m_meta = nullptr;
  size_t m_metaBytes = 0;
  std::vector<uint8_t> m_serHead, m_metaFile;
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
