// The device side of one board: its answers to control requests (standard and vendor), the request log,
// the faults set on it, the user-data area, the board clock and the decision which frame goes out next.
// Not thread-safe by itself: the owning Device holds its lock around every call.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "i2c_devices.h"
#include "stream.h"
#include "virtual_board.h"

namespace vboard {

// What the board does with one control URB.
struct ControlOutcome {
  enum Kind { Answered, Stalled, NoAnswer } kind = Answered;
  int length = 0;  // data-stage bytes answered or accepted
};

class BoardModel : public FrameSource {
 public:
  explicit BoardModel(const BoardConfig& cfg);

  const BoardConfig& config() const { return m_cfg; }

  // `setup` is the 8-byte setup packet; `data` the data stage (room for wLength bytes on IN requests).
  ControlOutcome control(const uint8_t* setup, uint8_t* data, int dataCapacity);

  // log and clock
  const std::vector<ControlRecord>& log() const { return m_log; }
  void clearLog() { m_log.clear(); }
  const std::vector<SyncRecord>& syncLog() const { return m_sync; }
  int64_t boardClock() const;
  int64_t boardClockAt(int64_t monotonicNs) const override;

  // faults
  void setRequestFault(uint8_t bRequest, Fault fault, int count, uint16_t shortLength);
  void injectCounterGap(uint16_t skipped) { m_counterGap += skipped; }
  void injectFrameLengthError(int32_t delta, uint32_t frames);
  void injectStatisticsFrame(uint32_t bytes) { m_statsInjected = bytes; }
  void externalTrigger();

  // state
  I2cDevices& i2c() { return m_i2c; }
  const I2cDevices& i2c() const { return m_i2c; }
  std::array<uint8_t, USER_AREA_SIZE>& userArea() { return m_user; }
  StreamGenerator& stream() { return m_stream; }
  uint64_t framesSent() const { return m_framesSent; }
  uint32_t nextFrameNumber() const { return m_nextNumber; }
  bool streamEnabled() const;  // frames flow without a trigger

  // FrameSource
  bool mayStartFrame() const override;
  bool freeRunning() const override;
  // A replay waiting for its next frame's recorded time: when that is (monotonic ns); 0 otherwise.
  int64_t resumeNs() const;
  bool nextFrame(FrameShape& out) override;
  void frameDone(const FrameShape& frame) override;

 private:
  struct RequestFault {
    Fault fault = Fault::None;
    int count = 0;
    uint16_t shortLength = 0;
  };

  ControlOutcome Standard(const uint8_t* setup, uint8_t* data, int length);
  ControlOutcome Vendor(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, bool in, uint8_t* data, int length);
  ControlOutcome Register(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data, int length);
  ControlOutcome UserData(bool in, uint16_t wValue, uint8_t* data, int length);
  ControlOutcome ClockRead(uint8_t* data, int length);
  ControlOutcome ClockWrite(const uint8_t* data, int length);
  void Trigger();
  bool Usb3Product() const;
  int64_t ReplayDueNs() const;  // when the replay's next frame may begin; 0: now, INT64_MAX: never
  // Reads the replay's next frame into m_replayFrame and points `out` at it; false, with the replay ended
  // and the reason on stderr, when the recording no longer holds it.
  bool NextReplayed(FrameShape& out);

  BoardConfig m_cfg;
  std::vector<ControlRecord> m_log;
  std::vector<SyncRecord> m_sync;
  std::array<RequestFault, 256> m_faults{};
  I2cDevices m_i2c;
  std::array<uint8_t, USER_AREA_SIZE> m_user{};
  StreamGenerator m_stream;
  int64_t m_clockBaseNs;
  bool m_usbStreamOn;          // request 0xA1 received (USB 3 products); always on for the others
  bool m_triggerPending = false;
  uint32_t m_counterGap = 0;
  int32_t m_lengthDelta = 0;
  uint32_t m_lengthFrames = 0;
  uint32_t m_nextNumber = 0;
  uint32_t m_imagesSinceStats = 0;
  uint32_t m_statsInjected = 0;  // bytes of a statistics frame to send next, 0 for none
  uint64_t m_framesSent = 0;
  size_t m_replayNext = 0;     // the recording's frame that goes out next
  int64_t m_replayBaseNs = 0;  // when the first frame of this pass went out (paced replays); 0: not yet
  bool m_replayEnded = false;  // a frame could not be read: nothing more goes out
  std::vector<uint8_t> m_replayFrame;  // the replayed frame going out; valid until the next nextFrame
};

int64_t MonotonicNs();

}  // namespace vboard
