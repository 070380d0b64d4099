// Preloaded into a program by virtual_board/run (after libumockdev-preload): before the program's main it
// builds the bus with the boards that VBOARD_BOARDS names (specs separated by ';'), and frees it at exit.
// The variable is removed at once, so processes the program starts get no boards of their own.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "virtual_board.h"

namespace {

vboard::Bus* g_bus = nullptr;

__attribute__((constructor)) void BuildBus() {
  const char* specs = std::getenv("VBOARD_BOARDS");
  if (specs == nullptr) return;
  const std::string list = specs;
  unsetenv("VBOARD_BOARDS");
  g_bus = new vboard::Bus;
  if (!g_bus->valid()) {
    std::fprintf(stderr, "virtual board: not running under umockdev-wrapper\n");
    return;
  }
  std::stringstream items(list);
  std::string spec;
  while (std::getline(items, spec, ';')) {
    vboard::BoardConfig cfg;
    if (!vboard::BoardConfig::parse(spec, cfg)) {
      std::fprintf(stderr, "virtual board: bad board spec '%s'\n", spec.c_str());
      continue;
    }
    g_bus->attach(cfg);
  }
}

__attribute__((destructor)) void FreeBus() {
  delete g_bus;
  g_bus = nullptr;
}

}  // namespace
