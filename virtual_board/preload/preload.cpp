// Preloaded into a program by virtual_board/run (after libumockdev-preload): before the program's main it
// builds the bus with the boards that VBOARD_BOARDS names (board descriptions separated by ';'), and frees it at exit.
// Boards are answered only in the process that built them (their handler writes into that process's URBs),
// so processes the program starts see neither the boards nor a bus of their own: VBOARD_BOARDS is removed at
// once, and a process that inherits the emulated tree from its parent drops it (UMOCKDEV_DIR) before main.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "virtual_board.h"

namespace {

vboard::Bus* g_bus = nullptr;

__attribute__((constructor)) void BuildBus() {
  const char* owner = std::getenv("VBOARD_OWNER_PID");
  if (owner != nullptr && std::strtol(owner, nullptr, 10) != getpid()) {
    unsetenv("UMOCKDEV_DIR");
    unsetenv("VBOARD_OWNER_PID");
  }
  const char* boards = std::getenv("VBOARD_BOARDS");
  if (boards == nullptr) return;
  const std::string list = boards;
  unsetenv("VBOARD_BOARDS");
  g_bus = new vboard::Bus;
  setenv("VBOARD_OWNER_PID", std::to_string(getpid()).c_str(), 1);
  if (!g_bus->valid()) {
    std::fprintf(stderr, "virtual board: not running under umockdev-wrapper\n");
    return;
  }
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ';')) {
    vboard::BoardConfig cfg;
    std::string why;
    if (!vboard::BoardConfig::parse(item, cfg, why)) {
      std::fprintf(stderr, "virtual board: bad board description '%s': %s\n", item.c_str(), why.c_str());
      std::exit(2);  // the program would run without the board it was meant to see
    }
    g_bus->attach(cfg);
  }
}

__attribute__((destructor)) void FreeBus() {
  delete g_bus;
  g_bus = nullptr;
}

}  // namespace
