#include "replay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "virtual_board.h"

namespace vboard {

namespace {

// The frames file's fixed header: magic, version, record size, description bytes, format, width, height,
// pixel bytes, frame bytes (u32 each), vid, pid (u16), link speed, usb type (u32), serial (16 bytes).
constexpr size_t META_HEADER = 8 + 8 * 4 + 2 * 2 + 2 * 4 + 16;
// Version 2 records go on with the frames' settings, which the replay does not need.
constexpr uint32_t META_VERSION = 2;
constexpr uint32_t LONGEST_RECORD = Replay::RECORD + 8 + 8 * 63;

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
int64_t Le64(const uint8_t* p) { return static_cast<int64_t>(uint64_t{Le32(p)} | uint64_t{Le32(p + 4)} << 32); }
int32_t SerInt(const uint8_t* ser, size_t offset) { return static_cast<int32_t>(Le32(ser + offset)); }

// The SER header's fields this reader checks, by offset.
constexpr size_t SER_COLOR = 18, SER_LITTLE_ENDIAN = 22, SER_WIDTH = 26, SER_HEIGHT = 30, SER_DEPTH = 34,
                 SER_COUNT = 38;
constexpr int32_t SER_COLOURS[] = {0, 8, 9, 10, 11, 16, 17, 18, 19, 100, 101};
constexpr int32_t SER_PLANES_FROM = 100;  // colour ids from here on have three planes
constexpr int64_t INT32_TOP = 0x7FFFFFFF;
const char* const FORMAT_NAMES[] = {"RAW", "RGB", "YUV", "JPG", "MON", "RAW_D", "MON_D"};

// "where: field is value, not low to high" (or "not low" when they are one) unless value is in range.
bool InRange(const std::string& where, const char* field, int64_t value, int64_t low, int64_t high,
             std::string& error) {
  if (value >= low && value <= high) return true;
  error = where + ": " + field + " is " + std::to_string(value) + ", not " + std::to_string(low) +
          (low == high ? "" : " to " + std::to_string(high));
  return false;
}

uint64_t LargestFrame(uint32_t format, uint64_t width, uint64_t height, uint64_t pixelBytes) {
  if (format == FORMAT_RGB || format == FORMAT_YUV) return width * height * 2;
  return width * height * pixelBytes * (format == FORMAT_RAW_D || format == FORMAT_MON_D ? 2 : 1);
}

bool IsSer(const uint8_t* ser, size_t bytes, const std::string& path, std::string& error) {
  if (bytes >= Replay::SER_HEADER && std::memcmp(ser, "LUCAM-RECORDER", 14) == 0) return true;
  error = path + ": not a SER file";
  return false;
}

// Opens a regular file for reading; -1 with the reason in `error`. A FIFO or a device is refused before
// anything is read from it.
int OpenRegular(const std::string& path, size_t& size, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    ::close(fd);
    return -1;
  }
  size = static_cast<size_t>(st.st_size);
  return fd;
}

// Reads up to `count` bytes at `offset`; the bytes it got (fewer at the file's end), -1 on an error.
ssize_t ReadAt(int fd, uint8_t* dst, size_t count, uint64_t offset) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = pread(fd, dst + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Reads the whole regular file at `path` into `bytes`; false with the reason in `error`.
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  size_t size = 0;
  const int fd = OpenRegular(path, size, error);
  if (fd < 0) return false;
  bytes.resize(size);
  const ssize_t got = ReadAt(fd, bytes.data(), size, 0);
  ::close(fd);
  if (got < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  bytes.resize(static_cast<size_t>(got));
  return true;
}

}  // namespace

std::shared_ptr<const Replay> Replay::open(const std::string& path, std::string& error) {
  std::shared_ptr<Replay> replay(new Replay);
  replay->m_path = path;
  replay->m_serFd = OpenRegular(path, replay->m_serBytes, error);
  if (replay->m_serFd < 0) return nullptr;
  replay->m_serHead.resize(SER_HEADER);
  const ssize_t head = ReadAt(replay->m_serFd, replay->m_serHead.data(), SER_HEADER, 0);
  replay->m_ser = replay->m_serHead.data();
  if (!IsSer(replay->m_ser, head < 0 ? 0 : std::min(replay->m_serBytes, size_t(head)), path, error) ||
      !ReadFile(path + ".frames", replay->m_metaFile, error))
    return nullptr;
  replay->m_meta = replay->m_metaFile.data();
  replay->m_metaBytes = replay->m_metaFile.size();
  if (!replay->Check(path, error)) return nullptr;
  return replay;
}

std::shared_ptr<const Replay> Replay::read(const uint8_t* ser, size_t serBytes, const uint8_t* meta, size_t metaBytes,
                                           const std::string& path, std::string& error) {
  std::shared_ptr<Replay> replay(new Replay);
  replay->m_path = path;
  replay->m_ser = ser;
  replay->m_serBytes = serBytes;
  replay->m_meta = meta;
  replay->m_metaBytes = metaBytes;
  if (!IsSer(ser, serBytes, path, error) || !replay->Check(path, error)) return nullptr;
  return replay;
}

bool Replay::Check(const std::string& path, std::string& error) {
  // The SER header: every field in its range, and so a frame size that 64 bits hold.
  const int32_t color = SerInt(m_ser, SER_COLOR);
  if (std::find(std::begin(SER_COLOURS), std::end(SER_COLOURS), color) == std::end(SER_COLOURS)) {
    error = path + ": SER ColorID " + std::to_string(color) + " is none of SER's (0, 8, 9, 10, 11, 16, 17, 18, 19, 100, 101)";
    return false;
  }
  const int32_t depth = SerInt(m_ser, SER_DEPTH);
  if (!InRange(path, "SER LittleEndian", SerInt(m_ser, SER_LITTLE_ENDIAN), 0, 1, error) ||
      !InRange(path, "SER ImageWidth", SerInt(m_ser, SER_WIDTH), 1, INT32_TOP, error) ||
      !InRange(path, "SER ImageHeight", SerInt(m_ser, SER_HEIGHT), 1, INT32_TOP, error) ||
      !InRange(path, "SER PixelDepthPerPlane", depth, 1, 16, error) ||
      !InRange(path, "SER FrameCount", SerInt(m_ser, SER_COUNT), 0, INT32_TOP, error))
    return false;
  const uint64_t serFrame = uint64_t(SerInt(m_ser, SER_WIDTH)) * uint64_t(SerInt(m_ser, SER_HEIGHT)) *
                            (depth > 8 ? 2 : 1) * (color >= SER_PLANES_FROM ? 3 : 1);

  // The frames file's fixed header, then the SER header's frame against it.
  const std::string name = path + ".frames";
  const uint8_t* meta = m_meta;
  if (m_metaBytes < META_HEADER) {
    error = name + ": the frames file is cut inside its header";
    return false;
  }
  if (std::memcmp(meta, "PXFRAMES", 8) != 0) {
    error = name + ": not a frames file";
    return false;
  }
  m_format = Le32(meta + 20);
  m_width = Le32(meta + 24);
  m_height = Le32(meta + 28);
  m_pixelBytes = Le32(meta + 32);
  m_frameBytes = Le32(meta + 36);
  const uint32_t version = Le32(meta + 8);
  m_recordBytes = Le32(meta + 12);
  if (!InRange(name, "version", version, 1, META_VERSION, error) ||
      !InRange(name, "record size", m_recordBytes, version == 1 ? RECORD : RECORD + 8,
               version == 1 ? RECORD : LONGEST_RECORD, error) ||
      !InRange(name, "description bytes", Le32(meta + 16), 0, int64_t(m_metaBytes - META_HEADER), error))
    return false;
  if (m_format > FORMAT_MON_D) {
    error = name + ": format is " + std::to_string(m_format) +
            ", none of 0 (RAW), 1 (RGB), 2 (YUV), 3 (JPG), 4 (MON), 5 (RAW_D), 6 (MON_D)";
    return false;
  }
  if (m_format == FORMAT_JPG) {
    error = name + ": format is JPG, which a SER file cannot hold";
    return false;
  }
  if (!InRange(name, "width", m_width, 1, 65535, error) || !InRange(name, "height", m_height, 1, 65535, error) ||
      !InRange(name, "pixel bytes", m_pixelBytes, 1, 2, error))
    return false;
  const uint64_t largest = LargestFrame(m_format, m_width, m_height, m_pixelBytes);
  if (m_frameBytes != largest) {
    error = name + ": frame bytes is " + std::to_string(m_frameBytes) + ", not the " + std::to_string(largest) + " of " +
            std::to_string(m_width) + "x" + std::to_string(m_height) + " " + FORMAT_NAMES[m_format] + " frames of " +
            std::to_string(m_pixelBytes) + "-byte samples";
    return false;
  }
  if (serFrame != m_frameBytes) {
    error = name + ": frame bytes is " + std::to_string(m_frameBytes) + ", the SER header's frames have " +
            std::to_string(serFrame);
    return false;
  }
  m_vid = Le16(meta + 40);
  m_pid = Le16(meta + 42);
  m_speedMbps = Le32(meta + 44);
  const char* serial = reinterpret_cast<const char*>(meta + 52);
  m_serial.assign(serial, strnlen(serial, SERIAL_SIZE));
  const size_t start = META_HEADER + Le32(meta + 16);
  m_records = meta + start;
  // Only frames that are complete in the SER file and have their record: a cut recording plays what it kept.
  m_count = std::min((m_serBytes - SER_HEADER) / m_frameBytes, (m_metaBytes - start) / m_recordBytes);
  if (m_count == 0) {
    error = path + ": no complete frame";
    return false;
  }
  // The replay paces by differences of these times, so they must run forward from 0 on.
  for (size_t i = 0; i < m_count; ++i) {
    const int64_t at = Le64(Record(i) + 24);
    const int64_t before = i == 0 ? 0 : Le64(Record(i - 1) + 24);
    if (at < before) {
      error = name + ": monotonic_ns of frame " + std::to_string(i) + " is " + std::to_string(at) +
              (i == 0 ? ", not 0 or more" : ", before frame " + std::to_string(i - 1) + "'s " + std::to_string(before));
      return false;
    }
  }
  return true;
}

Replay::~Replay() {
  if (m_serFd >= 0) ::close(m_serFd);
}

bool Replay::readFrame(size_t index, uint8_t* dst, std::string& error) const {
  const uint64_t offset = SER_HEADER + uint64_t{index} * m_frameBytes;
  if (m_serFd < 0) {
    std::memcpy(dst, m_ser + offset, m_frameBytes);
    return true;
  }
  const ssize_t got = ReadAt(m_serFd, dst, m_frameBytes, offset);
  if (got == static_cast<ssize_t>(m_frameBytes)) return true;
  struct stat st {};
  error = m_path + ": frame " + std::to_string(index) +
          (got < 0 ? " cannot be read: " + std::string(std::strerror(errno))
                   : " is no longer in the file (it was cut to " +
                         std::to_string(fstat(m_serFd, &st) == 0 ? st.st_size : 0) + " bytes while it was replayed)");
  return false;
}

void Replay::describe(BoardConfig& cfg) const {
  cfg = m_pid == 0x0D51 ? BoardConfig::usb3() : m_pid == 0x0D52 ? BoardConfig::usb3Marker() : BoardConfig::usb2();
  cfg.vid = m_vid;
  cfg.pid = m_pid;
  if (m_speedMbps == 480 || m_speedMbps == 5000 || m_speedMbps == 10000) cfg.speedMbps = m_speedMbps;
  if (!m_serial.empty()) cfg.serial = m_serial;
  cfg.format = m_format;
  cfg.width = m_width;
  cfg.height = m_height;
  cfg.pixelBytes = static_cast<uint8_t>(m_pixelBytes);
}

uint32_t Replay::length(size_t index) const {
  const uint32_t size = Le32(Record(index) + 32);
  return size < m_frameBytes ? size : m_frameBytes;
}

int64_t Replay::offsetNs(size_t index) const { return Le64(Record(index) + 24) - Le64(Record(0) + 24); }

int64_t Replay::loopGapNs() const {
  return m_count > 1 ? offsetNs(m_count - 1) / static_cast<int64_t>(m_count - 1) : 0;
}

}  // namespace vboard
