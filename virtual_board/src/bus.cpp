// The emulated bus: one umockdev testbed (its /sys and /dev tree and its worker thread) and its boards.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board_state.h"
#include "virtual_board.h"

namespace vboard {

constexpr uint8_t BUS_NUMBER = 1;
constexpr uint8_t FIRST_ADDRESS = 2;  // address 1 is the root hub's

struct BusImpl {
  UMockdevTestbed* testbed = nullptr;
  SharedLink link;  // of the boards with sharedLink set; outlives them
  std::vector<std::unique_ptr<Board>> boards;
};

namespace {

// The emulated tree is seen only through libumockdev-preload (umockdev-wrapper puts it in LD_PRELOAD).
bool UnderWrapper() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

}  // namespace

Bus::Bus() : m_impl(new BusImpl) {
  if (UnderWrapper()) m_impl->testbed = umockdev_testbed_new();
}

Bus::~Bus() {
  // Stop the boards' link timers first, then the worker thread (the testbed), then free the boards.
  for (auto& board : m_impl->boards) board->m_state->device.shutDown();
  if (m_impl->testbed != nullptr) g_object_unref(m_impl->testbed);
  m_impl->boards.clear();
}

bool Bus::valid() const { return m_impl->testbed != nullptr; }

Board& Bus::attach(const BoardConfig& cfg) {
  const auto address = static_cast<uint8_t>(FIRST_ADDRESS + m_impl->boards.size());
  std::unique_ptr<Board> board(new Board(std::make_unique<BoardState>(cfg, BUS_NUMBER, address, m_impl->testbed,
                                                                     cfg.sharedLink ? &m_impl->link : nullptr)));
  if (m_impl->testbed != nullptr) {
    std::string error;
    if (!board->m_state->device.install(m_impl->testbed, error))
      std::fprintf(stderr, "virtual board: %s\n", error.c_str());
  }
  m_impl->boards.push_back(std::move(board));
  return *m_impl->boards.back();
}

void Bus::remove(Board& board) { board.unplug(); }

size_t Bus::boardCount() const {
  size_t n = 0;
  for (const auto& b : m_impl->boards) n += b->plugged() ? 1 : 0;
  return n;
}

Board& Bus::board(size_t index) { return *m_impl->boards.at(index); }

}  // namespace vboard
