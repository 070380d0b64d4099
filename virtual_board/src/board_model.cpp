/*
 * Simulates the device side of the board: it answers control requests, keeps the board clock and
 * user area, and decides which frame comes next. control() decodes a setup packet, applies an
 * armed fault, passes the request to the standard or vendor handler and logs the result. Register
 * writes go to the I2C model, whose events can reset the stream or arm a single triggered frame.
 * On the streaming side, mayStartFrame and resumeNs tell whether and when a frame is due, and
 * nextFrame consumes the pending state and describes it. Nothing here locks, so callers must
 * serialize access.
 */
#include "board_model.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "descriptors.h"
#include "replay.h"

namespace vboard {

namespace {

// The wValue that addresses byte 0 of the user area; 0x1C20 is byte 32.
constexpr uint16_t USER_DATA_BASE = 0x1C00;
// Longest transfer of one user data request, in bytes; a longer one stalls.
constexpr int USER_DATA_PIECE = 32;
constexpr int64_t CLOCK_START = 1000000000;  // the board clock reads 100 s when the board appears
// A paced replay that falls further behind than this half second gets a new time base instead of
// rushing to catch up.
constexpr int64_t REPLAY_LATE_NS = 500000000;

// Register requests: code, width, direction.
struct RegisterRequest {
  uint8_t code;
  // The first number is the register address width in bits, the second the value width: W8_16 has
  // an 8-bit address and a 2-byte value.
  RegWidth width;
  bool read;
};
// Every width has one read and one write code, but their order varies: 0xD4 reads and 0xD5 writes,
// while 0xE1 writes and 0xE2 reads.
constexpr RegisterRequest kRegisterRequests[] = {
    {0xD4, RegWidth::W8_16, true},   {0xD5, RegWidth::W8_16, false}, {0xD6, RegWidth::W8_8, true},
    {0xD7, RegWidth::W8_8, false},   {0xDF, RegWidth::W16_8, true},  {0xE0, RegWidth::W16_8, false},
    {0xE1, RegWidth::W16_16, false}, {0xE2, RegWidth::W16_16, true}, {0xE5, RegWidth::W16_32, false},
    {0xE6, RegWidth::W16_32, true}};

// A null result tells Vendor that the code is not a register request.
const RegisterRequest* FindRegisterRequest(uint8_t code) {
  for (const auto& r : kRegisterRequests)
    if (r.code == code) return &r;
  return nullptr;
}

int ValueBytes(RegWidth width) {
  switch (width) {
    case RegWidth::W8_8:
    case RegWidth::W16_8:
      return 1;
    case RegWidth::W8_16:
    case RegWidth::W16_16:
      return 2;
    default:
      return 4;
  }
}

ControlOutcome Answer(int length) { return ControlOutcome{ControlOutcome::Answered, length}; }
ControlOutcome Stall() { return ControlOutcome{ControlOutcome::Stalled, 0}; }

// Cuts the reply to what the host asked for and returns the bytes copied: an 18-byte device
// descriptor requested with length 8 gives 8.
int CopyReply(uint8_t* data, int capacity, const std::vector<uint8_t>& reply) {
  const int n = std::min<int>(capacity, static_cast<int>(reply.size()));
  std::memcpy(data, reply.data(), static_cast<size_t>(n));
  return n;
}

void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Starts at the highest byte so that p[0] ends up lowest, and shifts an unsigned value so that the
// sign bit needs no special care.
int64_t GetLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<int64_t>(v);
}

}  // namespace

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// USB 3 products start with the stream off and wait for request 0xA1; others may stream at once.
// Usb3Product reads m_cfg, so m_cfg must stay declared before m_usbStreamOn.
BoardModel::BoardModel(const BoardConfig& cfg)
    : m_cfg(cfg), m_i2c(cfg), m_stream(cfg), m_clockBaseNs(MonotonicNs()), m_usbStreamOn(!Usb3Product()) {
  std::memcpy(m_user.data() + SERIAL_OFFSET, cfg.serial.data(), std::min(cfg.serial.size(), SERIAL_SIZE));
}

bool BoardModel::Usb3Product() const { return m_cfg.pid == 0x0D51 || m_cfg.pid == 0x0D52; }

int64_t BoardModel::boardClock() const { return boardClockAt(MonotonicNs()); }

// Works in 100 ns ticks. One second after the start, with 50 ppm and no offset, elapsed is
// 10000000 and gained is 500, so the clock reads 1010000500.
int64_t BoardModel::boardClockAt(int64_t monotonicNs) const {
  const int64_t elapsed = (monotonicNs - m_clockBaseNs) / 100;
  const auto gained = static_cast<int64_t>(std::llround(static_cast<double>(elapsed) * m_cfg.clockPpm * 1e-6));
  return CLOCK_START + m_cfg.clockOffsetTicks + elapsed + gained;
}

ControlOutcome BoardModel::control(const uint8_t* setup, uint8_t* data, int dataCapacity) {
  const uint8_t type = setup[0];
  const uint8_t bRequest = setup[1];
  const uint16_t wValue = static_cast<uint16_t>(setup[2] | (setup[3] << 8));
  const uint16_t wIndex = static_cast<uint16_t>(setup[4] | (setup[5] << 8));
  const uint16_t wLength = static_cast<uint16_t>(setup[6] | (setup[7] << 8));
  const bool in = (type & 0x80) != 0;
  // No handler may touch more than this, whatever wLength the host sent.
  const int length = std::min<int>(wLength, dataCapacity);

  ControlRecord rec;
  rec.bmRequestType = type;
  rec.bRequest = bRequest;
  rec.wValue = wValue;
  rec.wIndex = wIndex;
  rec.wLength = wLength;
  rec.timeNs = MonotonicNs();
  if (!in) rec.data.assign(data, data + length);

  ControlOutcome out;
  const bool vendor = (type & 0x60) == 0x40;
  // A reference, so the countdown and the clearing below change the stored fault.
  RequestFault& fault = m_faults[bRequest];
  // Stall and timeout faults skip the handler, so the request has no effect on the board but is
  // still logged.
  if (vendor && fault.fault != Fault::None && fault.fault != Fault::Short) {
    out.kind = fault.fault == Fault::Stall ? ControlOutcome::Stalled : ControlOutcome::NoAnswer;
  } else if (vendor) {
    out = Vendor(bRequest, wValue, wIndex, in, data, length);
    // A short fault lets the handler run in full and cuts only the reply of a read.
    if (fault.fault == Fault::Short && in && out.kind == ControlOutcome::Answered)
      out.length = std::min<int>(out.length, fault.shortLength);
  } else if ((type & 0x60) == 0) {
    out = Standard(setup, data, length);
  } else {
    out = Stall();
  }
  // Only vendor requests use up the count. With count 1 this request was the last one affected; a
  // count that began at 0 or below never expires here.
  if (vendor && fault.fault != Fault::None && fault.count > 0 && --fault.count == 0) fault = RequestFault{};

  if (in && out.kind == ControlOutcome::Answered) rec.data.assign(data, data + out.length);
  rec.result = out.kind == ControlOutcome::Answered ? out.length
               : out.kind == ControlOutcome::Stalled ? -EPIPE
                                                     : -ETIMEDOUT;
  m_log.push_back(std::move(rec));
  return out;
}

// For descriptors the high byte of wValue is the type and the low byte the index. The setting
// requests are acknowledged without changing any state.
ControlOutcome BoardModel::Standard(const uint8_t* setup, uint8_t* data, int length) {
  const uint8_t bRequest = setup[1];
  const uint8_t descType = setup[3];
  const uint8_t descIndex = setup[2];
  switch (bRequest) {
    case 0x00:  // GET_STATUS
      return Answer(CopyReply(data, length, {0, 0}));
    case 0x06: {  // GET_DESCRIPTOR
      std::vector<uint8_t> d;
      if (descType == 1) d = DeviceDescriptor(m_cfg);
      else if (descType == 2) d = ConfigDescriptor(m_cfg);
      else if (descType == 3) d = StringDescriptor(m_cfg, descIndex);
      // Empty means an unknown descriptor type or a descriptor that could not be supplied.
      if (d.empty()) return Stall();
      return Answer(CopyReply(data, length, d));
    }
    case 0x08:  // GET_CONFIGURATION
      return Answer(CopyReply(data, length, {1}));
    case 0x0A:  // GET_INTERFACE
      return Answer(CopyReply(data, length, {0}));
    case 0x01:  // CLEAR_FEATURE
    case 0x03:  // SET_FEATURE
    case 0x09:  // SET_CONFIGURATION
    case 0x0B:  // SET_INTERFACE
      return Answer(0);
    default:
      return Stall();
  }
}

// Register codes are matched first. A known code used in the wrong direction breaks out of the
// switch and gets the generic answer at the end.
ControlOutcome BoardModel::Vendor(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, bool in, uint8_t* data,
                                  int length) {
  if (FindRegisterRequest(bRequest) != nullptr) return Register(bRequest, wValue, wIndex, data, length);
  switch (bRequest) {
    case 0x80:
      if (in) return Answer(CopyReply(data, length, {m_cfg.fwMajor, m_cfg.fwMinor}));
      break;
    case 0xA1:  // USB 3 products: streaming starts from a frame boundary
      if (Usb3Product()) {
        m_usbStreamOn = true;
        m_stream.reset();
      }
      return Answer(in ? 0 : length);
    case 0xA2:
      // Holds back triggered frames too, since mayStartFrame checks this switch first; a pending
      // trigger is kept.
      if (Usb3Product()) m_usbStreamOn = false;
      return Answer(in ? 0 : length);
    case 0xB0:
      if (in) return ClockRead(data, length);
      break;
    case 0xB1:
      if (!in) return ClockWrite(data, length);
      break;
    case 0xF7:
    case 0xF8:
      if (in == (bRequest == 0xF7)) return UserData(in, wValue, data, length);
      break;
    default:
      break;
  }
  // Any other request: accepted, and answered with zeros.
  if (in) std::memset(data, 0, static_cast<size_t>(length));
  return Answer(length);
}

ControlOutcome BoardModel::Register(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data,
                                    int length) {
  const RegisterRequest& req = *FindRegisterRequest(bRequest);
  const uint8_t address = static_cast<uint8_t>(wValue >> 8);
  const bool narrowAddress = req.width == RegWidth::W8_8 || req.width == RegWidth::W8_16;
  // An 8-bit register number travels in the high byte: wIndex 0x1200 means register 0x12.
  const uint16_t reg = narrowAddress ? static_cast<uint16_t>(wIndex >> 8) : wIndex;
  const int bytes = ValueBytes(req.width);
  if (req.read) {
    uint8_t status = 0;
    const uint32_t value = m_i2c.read(address, req.width, reg, status);
    std::vector<uint8_t> reply;
    // The value goes out highest byte first, followed by the status: 0x1234 with status 0 is sent
    // as 12 34 00.
    for (int i = bytes - 1; i >= 0; --i) reply.push_back(static_cast<uint8_t>(value >> (8 * i)));
    reply.push_back(status);
    return Answer(CopyReply(data, length, reply));
  }
  if (length != bytes) return Stall();  // a write carries exactly its value
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | data[i];
  const CpldEvents events = m_i2c.write(address, req.width, reg, value);
  // The reset is handled before the trigger, so a write that raises both still leaves its new
  // frame armed.
  if (events.reset) {
    m_stream.reset();
    m_triggerPending = false;
  }
  if (events.trigger) Trigger();
  return Answer(length);
}

ControlOutcome BoardModel::UserData(bool in, uint16_t wValue, uint8_t* data, int length) {
  if (wValue < USER_DATA_BASE || length > USER_DATA_PIECE) return Stall();
  const size_t offset = wValue - USER_DATA_BASE;
  // With a 1024-byte area, wValue 0x1FF0 is offset 1008: 16 bytes fit and 17 stall.
  if (offset + static_cast<size_t>(length) > USER_AREA_SIZE) return Stall();
  if (in) std::memcpy(data, m_user.data() + offset, static_cast<size_t>(length));
  else std::memcpy(m_user.data() + offset, data, static_cast<size_t>(length));
  return Answer(length);
}

ControlOutcome BoardModel::ClockRead(uint8_t* data, int length) {
  // s64C0: the clock now; f64A, f64B: the board's fit of host time to its clock from the last pair.
  uint8_t reply[24] = {};
  PutLe64(reply, static_cast<uint64_t>(boardClock()));
  double a = 1.0, b = 0.0;
  // Host time is a times the board clock plus b. A pair with board clock 1000 and host time 5000
  // gives b = 4000; before any pair b stays 0.
  if (!m_sync.empty()) b = static_cast<double>(m_sync.back().hostUtc - m_sync.back().boardClock);
  uint64_t bits = 0;
  std::memcpy(&bits, &a, 8);
  PutLe64(reply + 8, bits);
  std::memcpy(&bits, &b, 8);
  PutLe64(reply + 16, bits);
  return Answer(CopyReply(data, length, std::vector<uint8_t>(reply, reply + sizeof reply)));
}

ControlOutcome BoardModel::ClockWrite(const uint8_t* data, int length) {
  // A shorter write is accepted but records no pair; bytes after the sixteenth are ignored.
  if (length >= 16) m_sync.push_back(SyncRecord{GetLe64(data), GetLe64(data + 8)});
  return Answer(length);
}

void BoardModel::setRequestFault(uint8_t bRequest, Fault fault, int count, uint16_t shortLength) {
  m_faults[bRequest] = RequestFault{fault, fault == Fault::None ? 0 : count, shortLength};
}

void BoardModel::injectFrameLengthError(int32_t delta, uint32_t frames) {
  m_lengthDelta = delta;
  m_lengthFrames = frames;
}

void BoardModel::externalTrigger() { Trigger(); }

// Further triggers before the frame starts merge into the one pending.
void BoardModel::Trigger() {
  // Only a held sensor takes single frames; one frame waits at most.
  if (!m_i2c.hasCpld() || m_i2c.freeRunning()) return;
  m_triggerPending = true;
  m_i2c.setFrameReady();
}

bool BoardModel::streamEnabled() const { return m_usbStreamOn && (!m_i2c.hasCpld() || m_i2c.freeRunning()); }

// In triggered mode a frame needs a pending trigger, and it waits while the I2C model still holds
// the previous triggered frame.
bool BoardModel::mayStartFrame() const {
  if (!m_usbStreamOn) return false;
  if (m_cfg.replay != nullptr && ReplayDueNs() > MonotonicNs()) return false;
  if (streamEnabled()) return true;
  return m_triggerPending && !m_i2c.holdingTriggeredFrame();
}

// Unlike streamEnabled, this is false while a replay waits for its next frame's time.
bool BoardModel::freeRunning() const {
  return streamEnabled() && (m_cfg.replay == nullptr || ReplayDueNs() <= MonotonicNs());
}

// Gives the monotonic time to wait for, or 0 when there is none: no replay, not streaming, already
// due, or ended.
int64_t BoardModel::resumeNs() const {
  if (m_cfg.replay == nullptr || !streamEnabled()) return 0;
  const int64_t due = ReplayDueNs();
  return due != INT64_MAX && due > MonotonicNs() ? due : 0;
}

// INT64_MAX means no frame will follow, 0 means due at once. Otherwise the recorded offset is
// divided by the speed: 100 ms at speed 2 is due 50 ms after the base.
int64_t BoardModel::ReplayDueNs() const {
  const Replay& replay = *m_cfg.replay;
  const bool wraps = m_replayNext >= replay.frames();
  if (m_replayEnded || (wraps && !m_cfg.replayLoop)) return INT64_MAX;
  if (m_cfg.replaySpeed == 0 || m_replayBaseNs == 0) return 0;
  const int64_t offset = wraps ? replay.offsetNs(replay.frames() - 1) + replay.loopGapNs() : replay.offsetNs(m_replayNext);
  return m_replayBaseNs + offset / m_cfg.replaySpeed;
}

bool BoardModel::NextReplayed(FrameShape& out) {
  const Replay& replay = *m_cfg.replay;
  const int64_t now = MonotonicNs();
  if (m_replayNext >= replay.frames()) {  // looping: the next pass starts where this one's gap ends
    // Must run before m_replayNext is cleared, because ReplayDueNs adds the loop gap only while
    // the index is past the end.
    m_replayBaseNs = m_replayBaseNs == 0 ? 0 : ReplayDueNs();
    m_replayNext = 0;
  }
  // Speed 0 means unpaced; the max only keeps the division valid then.
  const int64_t offset = replay.offsetNs(m_replayNext) / std::max<uint32_t>(m_cfg.replaySpeed, 1);
  // The recorded times count from the first frame sent, and again after a stop longer than a moment
  // (the host was not reading: a real board would have gone on without it).
  if (m_cfg.replaySpeed != 0 && (m_replayBaseNs == 0 || now - (m_replayBaseNs + offset) > REPLAY_LATE_NS))
    m_replayBaseNs = now - offset;
  m_replayFrame.resize(replay.frameBytes());
  std::string error;
  if (!replay.readFrame(m_replayNext, m_replayFrame.data(), error)) {
    // A failed read ends the replay for good: from now on ReplayDueNs reports that nothing is due.
    m_replayEnded = true;
    std::fprintf(stderr, "virtual board: the replay ends: %s\n", error.c_str());
    return false;
  }
  // Points into the member buffer, so the bytes hold only until the next replayed frame is read.
  out.bytes = m_replayFrame.data();
  out.length = replay.length(m_replayNext);
  ++m_replayNext;
  return true;
}

bool BoardModel::nextFrame(FrameShape& out) {
  if (!mayStartFrame()) return false;
  if (!streamEnabled()) m_triggerPending = false;
  const bool marker = m_cfg.resolvedStream() == StreamKind::Marker;
  out = FrameShape{};
  const bool scheduled = m_cfg.statsEvery != 0 && m_imagesSinceStats >= m_cfg.statsEvery;
  if (marker && m_cfg.format != FORMAT_STATS && (scheduled || m_statsInjected != 0)) {
    // a statistics frame after every statsEvery image frames (or one injected), numbered as the image before it
    out.stats = true;
    out.number = m_nextNumber - 1;
    // An injected frame goes first and leaves the schedule alone, so a scheduled one that is also
    // due follows on the next call.
    out.length = m_statsInjected != 0 ? m_statsInjected : m_cfg.statsBytes;
    if (m_statsInjected != 0)
      m_statsInjected = 0;
    else
      m_imagesSinceStats = 0;
    return true;
  }
  if (m_cfg.replay != nullptr && !NextReplayed(out)) return false;
  // The gap is used once: with next number 10 and a gap of 3, this frame is 13 and the following
  // one 14.
  m_nextNumber += m_counterGap;
  m_counterGap = 0;
  out.number = m_nextNumber++;
  out.brightness = m_i2c.sensorBrightness();  // the settings written before the frame's first byte
  out.stats = m_cfg.format == FORMAT_STATS;
  out.jpeg = m_cfg.format == FORMAT_JPG;
  ++m_imagesSinceStats;
  // Replayed frames keep their recorded length, and a pending length error is not used up by them.
  if (m_cfg.replay != nullptr) return true;
  int64_t length = m_cfg.frameBytes();
  if (m_lengthFrames > 0) {
    // Keeps the length positive, and at least 4 for JPEG: 100 raw bytes with a delta of -200
    // become 1.
    length = std::max<int64_t>(out.jpeg ? 4 : 1, length + m_lengthDelta);
    --m_lengthFrames;
  }
  out.length = static_cast<uint32_t>(length);
  return true;
}

void BoardModel::frameDone(const FrameShape&) { ++m_framesSent; }

}  // namespace vboard
