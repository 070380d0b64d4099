// The C API: thin conversions onto vboard::Bus and vboard::Board. No exception leaves it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "virtual_board.h"
#include "virtual_board_c.h"

using vboard::Board;
using vboard::BoardConfig;

// Holds the Bus by value, so deleting the handle runs Bus's destructor, which also frees its
// boards. No vb_board pointer from this bus may be used after that.
struct vb_bus {
  vboard::Bus bus;
};

namespace {

// A vb_board pointer is the address of a vboard::Board under another type, so these casts hold
// only for pointers that H made. There is no null check: a call that takes a board needs a live
// one. The address stays put while more boards are attached, because the bus keeps each Board
// behind a unique_ptr.
Board& B(vb_board* b) { return *reinterpret_cast<Board*>(b); }
const Board& B(const vb_board* b) { return *reinterpret_cast<const Board*>(b); }
vb_board* H(Board& b) { return reinterpret_cast<vb_board*>(&b); }

// The replay, pattern and pixelBits fields have no counterpart here and are dropped, so
// vb_board_config_init turns away configurations that use them before it calls this.
void ToC(const BoardConfig& in, vb_board_config& out) {
  out = vb_board_config{};
  out.vid = in.vid;
  out.pid = in.pid;
  out.bcd_device = in.bcdDevice;
  out.speed_mbps = in.speedMbps;
  out.fw_major = in.fwMajor;
  out.fw_minor = in.fwMinor;
  out.has_cpld = in.hasCpld ? 1 : 0;
  out.cpld_version = in.cpldVersion;
  out.cpld_year = in.cpldYear;
  out.cpld_month = in.cpldMonth;
  out.cpld_day = in.cpldDay;
  // Clamped before the copy below, which takes its length from this field and so stays inside the
  // fixed array.
  out.sensor_count = static_cast<uint8_t>(std::min<size_t>(in.sensors.size(), VB_MAX_SENSORS));
  std::copy_n(in.sensors.begin(), out.sensor_count, out.sensors);
  // At most size - 1 characters are copied. The last byte keeps the zero from the reset at the
  // top, so a longer serial is cut but still terminated.
  std::strncpy(out.serial, in.serial.c_str(), sizeof out.serial - 1);
  out.width = in.width;
  out.height = in.height;
  out.pixel_bytes = in.pixelBytes;
  out.format = in.format;
  out.stream = static_cast<uint8_t>(in.stream);
  out.link_bytes_per_second = in.linkBytesPerSecond;
  out.jpeg_bytes = in.jpegBytes;
  out.jpeg_lead_bytes = in.jpegLeadBytes;
  out.stats_every = in.statsEvery;
  out.stats_bytes = in.statsBytes;
  out.clock_offset_ticks = in.clockOffsetTicks;
  out.clock_ppm = in.clockPpm;
  out.shared_link = in.sharedLink ? 1 : 0;
}

// Fields the C record lacks keep BoardConfig's defaults. The stream number is cast as it stands;
// vb_bus_attach has its range checked by Valid first.
BoardConfig FromC(const vb_board_config& in) {
  BoardConfig out;
  out.vid = in.vid;
  out.pid = in.pid;
  out.bcdDevice = in.bcd_device;
  out.speedMbps = in.speed_mbps;
  out.fwMajor = in.fw_major;
  out.fwMinor = in.fw_minor;
  out.hasCpld = in.has_cpld != 0;
  out.cpldVersion = in.cpld_version;
  out.cpldYear = in.cpld_year;
  out.cpldMonth = in.cpld_month;
  out.cpldDay = in.cpld_day;
  out.sensors.assign(in.sensors, in.sensors + std::min<size_t>(in.sensor_count, VB_MAX_SENSORS));
  // strnlen stops at the array's end, so a serial that fills the whole field without a terminator
  // is read correctly.
  out.serial.assign(in.serial, strnlen(in.serial, sizeof in.serial));
  out.width = in.width;
  out.height = in.height;
  out.pixelBytes = in.pixel_bytes;
  out.format = in.format;
  out.stream = static_cast<vboard::StreamKind>(in.stream);
  out.linkBytesPerSecond = in.link_bytes_per_second;
  out.jpegBytes = in.jpeg_bytes;
  out.jpegLeadBytes = in.jpeg_lead_bytes;
  out.statsEvery = in.stats_every;
  out.statsBytes = in.stats_bytes;
  out.clockOffsetTicks = in.clock_offset_ticks;
  out.clockPpm = in.clock_ppm;
  out.sharedLink = in.shared_link != 0;
  return out;
}

// Decides what vb_bus_attach accepts. A NaN clock_ppm fails too, since its comparison is false;
// the limit of 100000 ppm is a clock 10 % off, itself excluded.
bool Valid(const vb_board_config& c) {
  return c.width >= 1 && c.height >= 1 && (c.pixel_bytes == 1 || c.pixel_bytes == 2) && c.format <= 8 &&
         c.format != 7 && c.stream <= 2 && std::fabs(c.clock_ppm) < 100000.0 && (c.speed_mbps == 480 || c.speed_mbps == 5000 || c.speed_mbps == 10000);
}

}  // namespace

extern "C" {

// Parses into a local first, so *cfg is written only on success and keeps its old content when -1
// is returned.
int vb_board_config_init(vb_board_config* cfg, const char* description) {
  if (cfg == nullptr || description == nullptr) return -1;
  BoardConfig parsed;
  // A replay, a Bayer pattern and pixel bits have no place in the C record: refused rather than lost.
  if (!BoardConfig::parse(description, parsed) || parsed.replay != nullptr || !parsed.pattern.empty() ||
      parsed.pixelBits != 0)
    return -1;
  ToC(parsed, *cfg);
  return 0;
}

vb_bus* vb_bus_new(void) {
  vb_bus* bus = new (std::nothrow) vb_bus;
  // The Bus has no testbed when LD_PRELOAD does not name libumockdev-preload. The caller then gets
  // null instead of a bus whose boards nobody could see.
  if (bus != nullptr && !bus->bus.valid()) {
    delete bus;
    return nullptr;
  }
  return bus;
}

void vb_bus_free(vb_bus* bus) { delete bus; }

// Null means a refused configuration or an exception. A board whose installation in the testbed
// fails is still returned: Bus::attach only prints the reason to stderr and keeps the board.
vb_board* vb_bus_attach(vb_bus* bus, const vb_board_config* cfg) {
  if (bus == nullptr || cfg == nullptr || !Valid(*cfg)) return nullptr;
  try {
    return H(bus->bus.attach(FromC(*cfg)));
  } catch (...) {
    return nullptr;
  }
}

// Counts only the boards that are plugged, whereas vb_bus_board indexes every board ever attached.
// With three attached and one of them unplugged this gives 2, yet indexes 0 to 2 all remain valid.
size_t vb_bus_board_count(const vb_bus* bus) { return bus != nullptr ? bus->bus.boardCount() : 0; }

vb_board* vb_bus_board(vb_bus* bus, size_t index) {
  if (bus == nullptr) return nullptr;
  try {
    // Bus::board uses vector::at, so an index past the end throws and becomes null below.
    return H(bus->bus.board(index));
  } catch (...) {
    return nullptr;
  }
}

// The bus keeps an unplugged board in its list until it is destroyed itself, so the handle can
// still be used, for instance to read the log.
void vb_board_unplug(vb_board* board) { B(board).unplug(); }
uint8_t vb_board_bus_number(const vb_board* board) { return B(board).busNumber(); }
uint8_t vb_board_device_address(const vb_board* board) { return B(board).deviceAddress(); }

size_t vb_board_log_count(const vb_board* board) { return B(board).requestLog().size(); }

// Copies one record out. data_length reports the record's full size even if data_capacity is
// smaller: 64 bytes read with a capacity of 16 copy 16 and report 64. A null data fetches the
// header fields alone.
int vb_board_log_get(const vb_board* board, size_t index, vb_control_record* out, uint8_t* data,
                     size_t data_capacity) {
  // Held by value, so the reference r below stays valid whatever the board logs meanwhile.
  const std::vector<vboard::ControlRecord> log = B(board).requestLog();
  if (out == nullptr || index >= log.size()) return -1;
  const vboard::ControlRecord& r = log[index];
  out->bm_request_type = r.bmRequestType;
  out->b_request = r.bRequest;
  out->w_value = r.wValue;
  out->w_index = r.wIndex;
  out->w_length = r.wLength;
  out->data_length = static_cast<uint32_t>(r.data.size());
  out->time_ns = r.timeNs;
  out->result = r.result;
  if (data != nullptr && !r.data.empty())
    std::memcpy(data, r.data.data(), std::min(data_capacity, r.data.size()));
  return 0;
}

void vb_board_log_clear(vb_board* board) { B(board).clearLog(); }
size_t vb_board_sync_count(const vb_board* board) { return B(board).syncLog().size(); }

// Both outputs are required; on -1 neither is written.
int vb_board_sync_get(const vb_board* board, size_t index, int64_t* board_clock, int64_t* host_utc) {
  const std::vector<vboard::SyncRecord> log = B(board).syncLog();
  if (index >= log.size() || board_clock == nullptr || host_utc == nullptr) return -1;
  *board_clock = log[index].boardClock;
  *host_utc = log[index].hostUtc;
  return 0;
}

int64_t vb_board_clock(const vb_board* board) { return B(board).boardClock(); }

// A fault number out of range is ignored without notice. The cast needs the VB_FAULT_ constants to
// keep the same numbers as vboard::Fault.
void vb_board_set_request_fault(vb_board* board, uint8_t b_request, int fault, int count, uint16_t short_length) {
  if (fault < VB_FAULT_NONE || fault > VB_FAULT_SHORT) return;
  B(board).setRequestFault(b_request, static_cast<vboard::Fault>(fault), count, short_length);
}

void vb_board_set_i2c_status(vb_board* board, uint8_t address, uint8_t status) {
  B(board).setI2cStatus(address, status);
}
void vb_board_inject_counter_gap(vb_board* board, uint16_t skipped) { B(board).injectCounterGap(skipped); }
void vb_board_inject_frame_length_error(vb_board* board, int32_t delta_bytes, uint32_t frames) {
  B(board).injectFrameLengthError(delta_bytes, frames);
}
void vb_board_inject_zero_length(vb_board* board, uint32_t count) { B(board).injectZeroLengthCompletions(count); }
void vb_board_set_bulk_silent(vb_board* board, int silent) { B(board).setBulkSilent(silent != 0); }
void vb_board_external_trigger(vb_board* board) { B(board).externalTrigger(); }

// Copies from the start of the area. If length exceeds the area, the rest of out is left untouched
// and the result is still 0.
int vb_board_user_area(const vb_board* board, uint8_t* out, size_t length) {
  if (out == nullptr) return -1;
  const std::vector<uint8_t> area = B(board).userArea();
  std::memcpy(out, area.data(), std::min(length, area.size()));
  return 0;
}

int vb_board_set_user_area(vb_board* board, size_t offset, const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || offset + length > vboard::USER_AREA_SIZE) return -1;
  B(board).setUserArea(offset, std::vector<uint8_t>(bytes, bytes + length));
  return 0;
}

// A width out of range gives 0, which the caller cannot tell from a register that holds 0. The
// VB_W constants must stay in step with vboard::RegWidth.
uint32_t vb_board_sensor_register(const vb_board* board, uint8_t address, int width, uint16_t reg) {
  if (width < VB_W8_8 || width > VB_W16_32) return 0;
  return B(board).sensorRegister(address, static_cast<vboard::RegWidth>(width), reg);
}

int vb_board_set_sensor_register(vb_board* board, uint8_t address, int width, uint16_t reg, uint32_t value) {
  if (width < VB_W8_8 || width > VB_W16_32) return -1;
  B(board).setSensorRegister(address, static_cast<vboard::RegWidth>(width), reg, value);
  return 0;
}

uint8_t vb_board_cpld_register(const vb_board* board, uint8_t reg) { return B(board).cpldRegister(reg); }
uint64_t vb_board_frames_sent(const vb_board* board) { return B(board).framesSent(); }
uint32_t vb_board_next_frame_number(const vb_board* board) { return B(board).nextFrameNumber(); }
int vb_board_streaming(const vb_board* board) { return B(board).streaming() ? 1 : 0; }
int vb_board_frame_ready(const vb_board* board) { return B(board).frameReady() ? 1 : 0; }
size_t vb_board_pending_bulk_urbs(const vb_board* board) { return B(board).pendingBulkUrbs(); }
int vb_board_interface_claimed(const vb_board* board) { return B(board).interfaceClaimed() ? 1 : 0; }
int vb_board_plugged(const vb_board* board) { return B(board).plugged() ? 1 : 0; }

// Needs no board: the byte follows from the configuration alone. Each call converts the whole
// record, so vb_expected_frame, which converts once, suits whole frames better.
uint8_t vb_frame_byte(const vb_board_config* cfg, uint32_t frame, uint32_t offset) {
  return cfg != nullptr ? vboard::frameByte(FromC(*cfg), frame, offset) : 0;
}
uint8_t vb_pixel_byte(uint32_t frame, uint32_t offset) { return vboard::pixelByte(frame, offset); }
uint8_t vb_stats_byte(uint32_t frame, uint32_t offset) { return vboard::statsByte(frame, offset); }
uint32_t vb_frame_bytes(const vb_board_config* cfg) { return cfg != nullptr ? FromC(*cfg).frameBytes() : 0; }

size_t vb_expected_frame(const vb_board_config* cfg, uint32_t frame, uint8_t* dst, size_t capacity) {
  // A null dst passes only with a capacity of 0, when there is no room to write anything.
  if (cfg == nullptr || (dst == nullptr && capacity != 0)) return 0;
  return vboard::expectedFrame(FromC(*cfg), frame, dst, capacity);
}

}  // extern "C"
