// The Board accessors: each takes the board's lock, so they may run beside libusb on any thread.
#include <cstring>

#include "board_state.h"
#include "virtual_board.h"

namespace vboard {

namespace {

using Lock = std::lock_guard<std::mutex>;

}  // namespace

// Takes over the BoardState, so the device and its model live exactly as long as this Board.
Board::Board(std::unique_ptr<BoardState> state) : m_state(std::move(state)) {}
Board::~Board() = default;

// These four getters read the device directly and, unlike the accessors further down, do not take
// its mutex.
const BoardConfig& Board::config() const { return m_state->device.model().config(); }
uint8_t Board::busNumber() const { return m_state->device.busNumber(); }
uint8_t Board::deviceAddress() const { return m_state->device.address(); }
std::string Board::sysfsPath() const { return m_state->device.sysfsPath(); }

// The mutex is not taken here either; the device gets the testbed from the shared state.
void Board::unplug() { m_state->device.unplug(m_state->testbed); }

// Returns a copy that is finished before the lock is released, so the caller can walk it while new
// requests are being logged.
std::vector<ControlRecord> Board::requestLog() const {
  Lock lock(m_state->device.mutex());
  return m_state->device.model().log();
}

void Board::clearLog() {
  Lock lock(m_state->device.mutex());
  m_state->device.model().clearLog();
}

std::vector<SyncRecord> Board::syncLog() const {
  Lock lock(m_state->device.mutex());
  return m_state->device.model().syncLog();
}

int64_t Board::boardClock() const {
  Lock lock(m_state->device.mutex());
  return m_state->device.model().boardClock();
}

// Replaces any fault already set for bRequest. A count of 2 spoils the next two such vendor
// requests; a count of 0 or less keeps the fault until it is set again.
void Board::setRequestFault(uint8_t bRequest, Fault fault, int count, uint16_t shortLength) {
  Lock lock(m_state->device.mutex());
  m_state->device.model().setRequestFault(bRequest, fault, count, shortLength);
}

void Board::setI2cStatus(uint8_t address, uint8_t status) {
  Lock lock(m_state->device.mutex());
  m_state->device.model().i2c().setStatus(address, status);
}

void Board::injectCounterGap(uint16_t skipped) {
  Lock lock(m_state->device.mutex());
  m_state->device.model().injectCounterGap(skipped);
}

void Board::injectFrameLengthError(int32_t deltaBytes, uint32_t frames) {
  Lock lock(m_state->device.mutex());
  m_state->device.model().injectFrameLengthError(deltaBytes, frames);
}

void Board::injectStatisticsFrame(uint32_t bytes) {
  Lock lock(m_state->device.mutex());
  m_state->device.model().injectStatisticsFrame(bytes);
}

void Board::injectZeroLengthCompletions(uint32_t count) {
  Lock lock(m_state->device.mutex());
  // The Locked methods rely on the mutex taken above. The kick comes after the change and under
  // the same lock, so the device acts on the new setting.
  m_state->device.injectZeroLengthLocked(count);
  m_state->device.kickLocked();
}

void Board::setBulkSilent(bool silent) {
  Lock lock(m_state->device.mutex());
  m_state->device.setSilentLocked(silent);
  m_state->device.kickLocked();
}

void Board::externalTrigger() {
  Lock lock(m_state->device.mutex());
  m_state->device.model().externalTrigger();
  // The trigger may just have made a frame startable, so the device is kicked afterwards; the kick
  // happens even if the model ignored the trigger.
  m_state->device.kickLocked();
}

std::vector<uint8_t> Board::userArea() const {
  Lock lock(m_state->device.mutex());
  const auto& area = m_state->device.model().userArea();
  return std::vector<uint8_t>(area.begin(), area.end());
}

// An offset at or past the end changes nothing, and bytes running over the end are cut: with a
// 1024-byte area, offset 1020 and 10 bytes, only 4 are written.
void Board::setUserArea(size_t offset, const std::vector<uint8_t>& bytes) {
  Lock lock(m_state->device.mutex());
  auto& area = m_state->device.model().userArea();
  if (offset >= area.size()) return;
  std::memcpy(area.data() + offset, bytes.data(), std::min(bytes.size(), area.size() - offset));
}

uint32_t Board::sensorRegister(uint8_t address, RegWidth width, uint16_t reg) const {
  Lock lock(m_state->device.mutex());
  return m_state->device.model().i2c().sensorRegister(address, width, reg);
}

void Board::setSensorRegister(uint8_t address, RegWidth width, uint16_t reg, uint32_t value) {
  Lock lock(m_state->device.mutex());
  m_state->device.model().i2c().setSensorRegister(address, width, reg, value);
}

uint8_t Board::cpldRegister(uint8_t reg) const {
  Lock lock(m_state->device.mutex());
  return m_state->device.model().i2c().cpldRegister(reg);
}

uint64_t Board::framesSent() const {
  Lock lock(m_state->device.mutex());
  return m_state->device.model().framesSent();
}

uint32_t Board::nextFrameNumber() const {
  Lock lock(m_state->device.mutex());
  return m_state->device.model().nextFrameNumber();
}

// True only while frames flow continuously. A board held for triggers gives false here although it
// can still send single frames.
bool Board::streaming() const {
  Lock lock(m_state->device.mutex());
  return m_state->device.model().streamEnabled();
}

bool Board::frameReady() const {
  Lock lock(m_state->device.mutex());
  return m_state->device.model().i2c().frameReady();
}

size_t Board::pendingBulkUrbs() const {
  Lock lock(m_state->device.mutex());
  return m_state->device.pendingBulkLocked();
}

bool Board::interfaceClaimed() const {
  Lock lock(m_state->device.mutex());
  return m_state->device.claimedLocked();
}

bool Board::plugged() const {
  Lock lock(m_state->device.mutex());
  return m_state->device.pluggedLocked();
}

}  // namespace vboard
