/*
 * Builds a board's USB descriptors byte by byte from its BoardConfig, with 16-bit fields low byte
 * first through Put16. SuperSpeed() switches the values that depend on the link, and the string
 * indexes 1 to 3 named in the device descriptor are those StringDescriptor answers.
 */
#include "descriptors.h"

#include <string>

namespace vboard {

namespace {

void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

bool SuperSpeed(const BoardConfig& cfg) { return cfg.speedMbps >= 5000; }

}  // namespace

std::vector<uint8_t> DeviceDescriptor(const BoardConfig& cfg) {
  std::vector<uint8_t> d{18, 1};
  Put16(d, SuperSpeed(cfg) ? 0x0320 : 0x0200);
  // At SuperSpeed the packet size of endpoint 0 is given as a power of two: 9 means 512 bytes.
  d.insert(d.end(), {0x00, 0x00, 0x00, static_cast<uint8_t>(SuperSpeed(cfg) ? 9 : 64)});
  Put16(d, cfg.vid);
  Put16(d, cfg.pid);
  Put16(d, cfg.bcdDevice);
  d.insert(d.end(), {1, 2, 3, 1});
  return d;
}

std::vector<uint8_t> ConfigDescriptor(const BoardConfig& cfg) {
  const bool ss = SuperSpeed(cfg);
  // Must equal the bytes appended below: 31 with the companion, 25 without.
  const uint16_t total = 9 + 9 + 7 + (ss ? 6 : 0);
  std::vector<uint8_t> d{9, 2};
  Put16(d, total);
  // The last byte counts current in 8 mA steps at SuperSpeed and 2 mA steps otherwise: 896 mA or
  // 500 mA.
  d.insert(d.end(), {1, 1, 0, 0x80, static_cast<uint8_t>(ss ? 112 : 250)});
  d.insert(d.end(), {9, 4, 0, 0, 1, 0xFF, 0x00, 0x00, 0});  // interface 0, vendor class, one endpoint
  d.insert(d.end(), {7, 5, 0x82, 0x02});                     // bulk IN 0x82
  Put16(d, ss ? 1024 : 512);
  d.push_back(0);
  if (ss) d.insert(d.end(), {6, 0x30, 15, 0, 0, 0});  // SuperSpeed companion: bursts of 16
  return d;
}

std::vector<uint8_t> StringDescriptor(const BoardConfig& cfg, uint8_t index) {
  if (index == 0) return {4, 3, 0x09, 0x04};
  std::string text;
  if (index == 1) text = "Pellix";
  else if (index == 2) text = "Virtual camera board";
  else if (index == 3) text = cfg.serial;
  else return {};
  std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * text.size()), 3};
  for (char c : text) Put16(d, static_cast<uint8_t>(c));
  return d;
}

}  // namespace vboard
