#include "replay.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "virtual_board.h"

namespace vboard {

namespace {

// The frames file's fixed header: magic, version, record size, description bytes, format, width, height,
// pixel bytes, frame bytes (u32 each), vid, pid (u16), link speed, usb type (u32), serial (16 bytes).
constexpr size_t META_HEADER = 8 + 8 * 4 + 2 * 2 + 2 * 4 + 16;
constexpr uint32_t META_VERSION = 1;

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
int64_t Le64(const uint8_t* p) { return static_cast<int64_t>(uint64_t{Le32(p)} | uint64_t{Le32(p + 4)} << 32); }

// Maps a whole file read-only; false with the reason in `error`.
bool MapFile(const std::string& path, const uint8_t*& data, size_t& size, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && st.st_size > 0;
  if (ok) {
    void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ok = map != MAP_FAILED;
    if (ok) {
      data = static_cast<const uint8_t*>(map);
      size = static_cast<size_t>(st.st_size);
    }
  }
  if (!ok) error = path + ": empty or unreadable";
  ::close(fd);
  return ok;
}

}  // namespace

std::shared_ptr<const Replay> Replay::open(const std::string& path, std::string& error) {
  std::shared_ptr<Replay> replay(new Replay);
  if (!MapFile(path, replay->m_ser, replay->m_serBytes, error)) return nullptr;
  if (replay->m_serBytes < SER_HEADER || std::memcmp(replay->m_ser, "LUCAM-RECORDER", 14) != 0) {
    error = path + ": not a SER file";
    return nullptr;
  }
  if (!MapFile(path + ".frames", replay->m_meta, replay->m_metaBytes, error)) return nullptr;
  const uint8_t* meta = replay->m_meta;
  if (replay->m_metaBytes < META_HEADER || std::memcmp(meta, "PXFRAMES", 8) != 0 ||
      Le32(meta + 8) != META_VERSION || Le32(meta + 12) != RECORD) {
    error = path + ".frames: not a frames file of this version";
    return nullptr;
  }
  const size_t start = META_HEADER + Le32(meta + 16);
  replay->m_format = Le32(meta + 20);
  replay->m_width = Le32(meta + 24);
  replay->m_height = Le32(meta + 28);
  replay->m_pixelBytes = Le32(meta + 32);
  replay->m_frameBytes = Le32(meta + 36);
  replay->m_vid = Le16(meta + 40);
  replay->m_pid = Le16(meta + 42);
  replay->m_speedMbps = Le32(meta + 44);
  const char* serial = reinterpret_cast<const char*>(meta + 52);
  replay->m_serial.assign(serial, strnlen(serial, SERIAL_SIZE));
  if (start > replay->m_metaBytes || replay->m_frameBytes == 0) {
    error = path + ".frames: cut inside its header";
    return nullptr;
  }
  replay->m_records = meta + start;
  // Only frames that are complete in the SER file and have their record: a cut recording plays what it kept.
  const size_t inSer = (replay->m_serBytes - SER_HEADER) / replay->m_frameBytes;
  replay->m_count = std::min(inSer, (replay->m_metaBytes - start) / RECORD);
  if (replay->m_count == 0) {
    error = path + ": no complete frame";
    return nullptr;
  }
  return replay;
}

Replay::~Replay() {
  if (m_ser != nullptr) munmap(const_cast<uint8_t*>(m_ser), m_serBytes);
  if (m_meta != nullptr) munmap(const_cast<uint8_t*>(m_meta), m_metaBytes);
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
