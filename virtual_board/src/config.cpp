// Board presets, the board-description parser and the frame sizes a configuration implies.
#include "virtual_board.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "replay.h"

namespace vboard {

namespace {

// resolvedStream() compares against this id, so a pid= item can change the stream kind of any
// preset whose stream is Auto.
constexpr uint16_t PID_USB3_UVC = 0x0D51;
// The least length of a JPEG picture frame: room for the headers (about 620 bytes) and a small picture.
constexpr uint32_t kJpegPictureFloor = 2048;

// Base 0 lets the prefix choose the base: "0x10" gives 16, "010" gives 8 and "10" gives 10. The
// whole text must be consumed, so "12k" is refused, though out has been written by then.
bool ParseNumber(const std::string& text, uint64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtoull(text.c_str(), &end, 0);
  return end != nullptr && *end == '\0';
}

bool ParseFormat(const std::string& text, uint32_t& out) {
  static const struct { const char* name; uint32_t code; } kNames[] = {
      {"raw", FORMAT_RAW}, {"rgb", FORMAT_RGB},     {"yuv", FORMAT_YUV},     {"jpg", FORMAT_JPG},
      {"mon", FORMAT_MON}, {"raw_d", FORMAT_RAW_D}, {"mon_d", FORMAT_MON_D}, {"stats", FORMAT_STATS}};
  for (const auto& n : kNames) {
    if (text == n.name) {
      out = n.code;
      return true;
    }
  }
  uint64_t v = 0;
  if (!ParseNumber(text, v) || v > 8 || v == 7) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool ParseReal(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  // Rejects "inf", "nan" and overflows such as "1e999". A NaN would otherwise slip through the
  // range checks in ApplyItem, since its greater-than comparisons are false.
  return end != nullptr && *end == '\0' && std::isfinite(out);
}

// The keys of a board description's key=value items.
bool KnownKey(const std::string& key) {
  // Keep this list in step with ApplyItem: a key handled there but missing here is reported as
  // unknown, and one listed only here always ends as a bad value.
  static const char* const kKeys[] = {"format", "serial", "fw",    "width", "height",     "pixel-bytes",
                                      "bytes",  "vid",    "pid",   "speed", "cpld",       "rate",
                                      "jpeg-bytes", "jpeg-lead", "stats-every", "stats-bytes", "clock-offset",
                                      "clock-ppm", "shared-link", "loop", "pixel-bits", "pattern"};
  for (const char* known : kKeys)
    if (key == known) return true;
  return false;
}

// Applies one key=value item of a board description whose key is known; false for a value out of range.
bool ApplyItem(const std::string& key, const std::string& value, BoardConfig& cfg) {
  uint64_t v = 0;
  double real = 0.0;
  if (key == "clock-offset") {
    // Within a century either way, so that the clock's ticks stay far from overflowing.
    if (!ParseReal(value, real) || std::fabs(real) > 3.2e9) return false;
    // Seconds become ticks of 100 ns: 1.5 gives 15000000, and the limit of 3.2e9 gives 3.2e16,
    // well inside int64_t.
    cfg.clockOffsetTicks = static_cast<int64_t>(std::llround(real * 1e7));
    return true;
  }
  if (key == "clock-ppm") {
    if (!ParseReal(value, real) || std::fabs(real) >= 100000.0) return false;
    cfg.clockPpm = real;
    return true;
  }
  if (key == "format") return ParseFormat(value, cfg.format);
  if (key == "pattern") {
    if (value != "RGGB" && value != "BGGR" && value != "GRBG" && value != "GBRG") return false;
    cfg.pattern = value;
    return true;
  }
  // On a replay board speed has two meanings, told apart by value: 1 to 100 or max sets the
  // playback speed, with max stored as 0, while 480, 5000 and 10000 fall through to the link speed
  // below.
  if (cfg.replay != nullptr && key == "speed" && (value == "max" || (ParseNumber(value, v) && v >= 1 && v <= 100))) {
    cfg.replaySpeed = value == "max" ? 0 : static_cast<uint32_t>(v);
    return true;
  }
  if (cfg.replay != nullptr && key == "loop" && ParseNumber(value, v) && v <= 1) {
    cfg.replayLoop = v == 1;
    return true;
  }
  if (key == "serial") {
    if (value.size() > SERIAL_SIZE) return false;
    cfg.serial = value;
    return true;
  }
  if (key == "fw") {
    // Splits at the first dot: "1.12" gives major 1 and minor 12, while "1.2.3" fails because
    // "2.3" is no whole number.
    const size_t dot = value.find('.');
    uint64_t major = 0, minor = 0;
    if (dot == std::string::npos || !ParseNumber(value.substr(0, dot), major) ||
        !ParseNumber(value.substr(dot + 1), minor) || major > 255 || minor > 255)
      return false;
    cfg.fwMajor = static_cast<uint8_t>(major);
    cfg.fwMinor = static_cast<uint8_t>(minor);
    return true;
  }
  if (!ParseNumber(value, v)) return false;
  // An out-of-range value fails its own branch, matches no other and reaches the final else,
  // leaving cfg as it was.
  if (key == "width" && v >= 1 && v <= 65535) cfg.width = static_cast<uint32_t>(v);
  else if (key == "height" && v >= 1 && v <= 65535) cfg.height = static_cast<uint32_t>(v);
  else if ((key == "pixel-bytes" || key == "bytes") && (v == 1 || v == 2)) cfg.pixelBytes = static_cast<uint8_t>(v);
  else if (key == "pixel-bits" && v >= 9 && v <= 16) cfg.pixelBits = static_cast<uint8_t>(v);
  else if (key == "vid" && v <= 0xFFFF) cfg.vid = static_cast<uint16_t>(v);
  else if (key == "pid" && v <= 0xFFFF) cfg.pid = static_cast<uint16_t>(v);
  else if (key == "speed" && (v == 480 || v == 5000 || v == 10000)) cfg.speedMbps = static_cast<uint32_t>(v);
  else if (key == "cpld" && v <= 1) cfg.hasCpld = v == 1;
  else if (key == "shared-link" && v <= 1) cfg.sharedLink = v == 1;
  else if (key == "rate" && v > 0) cfg.linkBytesPerSecond = v;
  else if (key == "jpeg-bytes" && v >= 4) cfg.jpegBytes = static_cast<uint32_t>(v);
  else if (key == "jpeg-lead" && v <= 255) cfg.jpegLeadBytes = static_cast<uint32_t>(v);
  else if (key == "stats-every") cfg.statsEvery = static_cast<uint32_t>(v);
  else if (key == "stats-bytes" && v >= 1) cfg.statsBytes = static_cast<uint32_t>(v);
  else return false;
  return true;
}

}  // namespace

BoardConfig BoardConfig::usb2() { return BoardConfig{}; }

BoardConfig BoardConfig::usb3() {
  BoardConfig cfg;
  cfg.vid = 0x04B4;
  cfg.pid = PID_USB3_UVC;
  cfg.speedMbps = 5000;
  cfg.hasCpld = false;
  cfg.serial = "VB30000000000001";
  return cfg;
}

BoardConfig BoardConfig::usb3Marker() {
  BoardConfig cfg = usb3();
  // Differs from PID_USB3_UVC, which is what makes an Auto stream resolve to Marker here.
  cfg.pid = 0x0D52;
  cfg.serial = "VB3M000000000001";
  return cfg;
}

bool BoardConfig::parse(const std::string& text, BoardConfig& out) {
  std::string why;
  return parse(text, out, why);
}

// The first item picks the board and the rest are applied left to right, so a repeated key keeps
// its last value. A failure after the kind was accepted can leave out partly changed; use it only
// when this returns true.
bool BoardConfig::parse(const std::string& text, BoardConfig& out, std::string& why) {
  std::stringstream items(text);
  std::string kind;
  std::getline(items, kind, ',');
  const std::string REPLAY = "replay=";
  if (kind == "usb2") out = usb2();
  else if (kind == "usb3") out = usb3();
  else if (kind == "usb3-marker") out = usb3Marker();
  else if (kind.compare(0, REPLAY.size(), REPLAY) == 0) {
    std::shared_ptr<const Replay> replay = Replay::open(kind.substr(REPLAY.size()), why);
    if (replay == nullptr) return false;
    replay->describe(out);
    // Must be set before the items are read: ApplyItem takes loop and the playback speeds only
    // when replay is non-null.
    out.replay = replay;
  } else {
    why = "unknown board kind '" + kind + "' (usb2, usb3, usb3-marker or replay=FILE)";
    return false;
  }
  std::string item;
  // An empty item between two commas is refused below for lacking '=', but a single trailing comma
  // yields no item and passes.
  while (std::getline(items, item, ',')) {
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    if (eq == std::string::npos) {
      why = "'" + item + "' is no key=value item";
      return false;
    }
    if (!KnownKey(key)) {
      why = "unknown key '" + key + "'";
      return false;
    }
    if (!ApplyItem(key, item.substr(eq + 1), out)) {
      why = "bad value for '" + key + "': '" + item.substr(eq + 1) + "'";
      return false;
    }
  }
  // Settings that only some formats have, checked once every item is known (their order is free).
  if (!out.pattern.empty() && out.format != FORMAT_RAW && out.format != FORMAT_RAW_D) {
    why = "'pattern' needs format raw or raw_d";
    return false;
  }
  // 0 means no bit depth was given; the depths ApplyItem accepts, 9 to 16, do not fit one byte.
  if (out.pixelBits != 0 && out.pixelBytes != 2) {
    why = "'pixel-bits' needs pixel-bytes=2";
    return false;
  }
  return true;
}

StreamKind BoardConfig::resolvedStream() const {
  if (stream != StreamKind::Auto) return stream;
  return pid == PID_USB3_UVC ? StreamKind::Uvc : StreamKind::Marker;
}

uint32_t BoardConfig::frameBytes() const {
  const uint32_t pixels = width * height;
  switch (format) {
    case FORMAT_RGB:
    case FORMAT_YUV:
      // pixelBytes plays no part here: 640x480 is 614400 bytes whatever it holds.
      return pixels * 2;
    case FORMAT_RAW_D:
    case FORMAT_MON_D:
      return pixels * pixelBytes * 2;
    case FORMAT_JPG: {
      if (jpegBytes != 0) return jpegBytes;
      // Without a set length the JPEG is a quarter of the raw size, raised to the smaller of the
      // raw size and 2048, and never under 4. At one byte per pixel 640x480 gives 76800, 64x64
      // gives 2048 rather than 1024, and 1x1 gives 4.
      const uint32_t slot = pixels * pixelBytes, quarter = slot / 4;
      return std::max({quarter, std::min(slot, kJpegPictureFloor), 4u});
    }
    case FORMAT_STATS:
      return statsBytes;
    default:
      return pixels * pixelBytes;
  }
}

}  // namespace vboard
