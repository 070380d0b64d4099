// The test chart the virtual board sends: bytes as frameByte says, nothing a decoder could take for a marker,
// every frame distinct, and the picture what it claims (bars, ramp, frame number, moving box).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "virtual_board.h"

namespace {

using vboard::BoardConfig;

BoardConfig Parse(const std::string& text) {
  BoardConfig cfg;
  EXPECT_TRUE(BoardConfig::parse(text, cfg)) << text;
  return cfg;
}

std::vector<uint8_t> Frame(const BoardConfig& cfg, uint32_t number) {
  std::vector<uint8_t> bytes(cfg.frameBytes());
  vboard::expectedFrame(cfg, number, bytes.data(), bytes.size());
  return bytes;
}

class Chart : public ::testing::TestWithParam<const char*> {};

TEST_P(Chart, BytesAreFrameBytesWithoutMarkersAndDifferPerFrame) {
  const BoardConfig cfg = Parse(GetParam());
  const uint8_t tail[] = {0x05, 0x06, 0x07, 0x08, 0x09, 0xAA};
  std::vector<uint8_t> previous;
  for (uint32_t number : {0u, 1u, 9u, 10u, 123456u, 0xFFFFFFFFu}) {
    const std::vector<uint8_t> bytes = Frame(cfg, number);
    for (uint32_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], vboard::frameByte(cfg, number, i)) << number << " " << i;
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), std::begin(tail), std::end(tail)), bytes.end()) << number;
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xFF), 0) << number;
    EXPECT_NE(bytes, Frame(cfg, number + 1)) << number;
    if (bytes.size() >= 5) {
      EXPECT_NE(bytes, Frame(cfg, number + (1u << 28))) << number;
    }
    EXPECT_NE(bytes, previous) << number;
    previous = bytes;
  }
}

TEST_P(Chart, FirstBytesCarryTheFrameNumber) {
  const BoardConfig cfg = Parse(GetParam());
  if (cfg.frameBytes() < 5) GTEST_SKIP() << "a frame of " << cfg.frameBytes() << " bytes";
  for (uint32_t number : {0u, 77u, 300000u, 0xFFFFFFFFu}) {
    const std::vector<uint8_t> bytes = Frame(cfg, number);
    uint64_t decoded = 0;
    for (int k = 0; k < 5; ++k) decoded |= uint64_t(bytes[k] - 0x10) << (7 * k);
    EXPECT_EQ(decoded, number);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, Chart,
                         ::testing::Values("usb2", "usb2,width=1,height=1", "usb2,width=2,height=1,format=rgb",
                                           "usb2,width=3,height=2", "usb2,width=7,height=5,format=yuv",
                                           "usb2,width=33,height=17,format=rgb",
                                           "usb2,width=64,height=48,format=mon,pixel-bytes=2",
                                           "usb2,width=31,height=9,format=raw_d,pixel-bytes=2",
                                           "usb2,width=20,height=11,format=mon_d", "usb3,width=1280,height=720,format=yuv",
                                           "usb3,width=1920,height=1080,format=rgb"));

// Sample (8-bit formats) or 2-byte word (RGB565, YUV) at pixel (x, y).
struct Picture {
  BoardConfig cfg;
  std::vector<uint8_t> bytes;
  uint32_t cols() const { return cfg.width; }
  uint8_t byte(uint32_t x, uint32_t y, uint32_t k = 0) const { return bytes[(y * cols() + x) * 2 + k]; }
  uint16_t word(uint32_t x, uint32_t y) const { return uint16_t(byte(x, y) | byte(x, y, 1) << 8); }
  uint8_t grey(uint32_t x, uint32_t y) const { return bytes[y * cols() + x]; }
};

Picture Draw(const std::string& text, uint32_t number) {
  Picture p{Parse(text), {}};
  p.bytes = Frame(p.cfg, number);
  return p;
}

// Bars left to right: white, yellow, cyan, green, magenta, red, blue, black, as red/green/blue on or off.
constexpr bool kBars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};

TEST(ChartPicture, Rgb565BarsAtTheirColumns) {
  const Picture p = Draw("usb2,format=rgb", 3);
  const uint32_t y = 200;
  for (uint32_t bar = 0; bar < 8; ++bar) {
    const uint32_t x0 = bar * 80;
    const uint16_t w = p.word(x0, y);
    for (uint32_t x = x0; x < x0 + 80; ++x) ASSERT_EQ(p.word(x, y), w) << "bar " << bar << " column " << x;
    EXPECT_EQ((w >> 11) != 0, kBars[bar][0]) << bar;
    EXPECT_EQ(((w >> 5) & 63) != 0, kBars[bar][1]) << bar;
    EXPECT_EQ((w & 31) != 0, kBars[bar][2]) << bar;
  }
}

TEST(ChartPicture, YuvBarsHaveTheLumaStaircaseAndChromaOfTheirColours) {
  const Picture p = Draw("usb2,format=yuv", 3);
  const uint32_t y = 200;
  int lastLuma = 256;
  for (uint32_t bar = 0; bar < 8; ++bar) {
    const uint32_t x = bar * 80 + 40;  // even: Y U of the pair, then Y V
    const int luma = p.byte(x, y), u = p.byte(x, y, 1) - 128, v = p.byte(x + 1, y, 1) - 128;
    const bool r = kBars[bar][0], g = kBars[bar][1], b = kBars[bar][2];
    EXPECT_LT(luma, lastLuma) << bar;
    lastLuma = luma;
    // BT.601: U = -0.17 R - 0.33 G + 0.5 B, V = 0.5 R - 0.42 G - 0.08 B
    const double uRef = -0.169 * r - 0.331 * g + 0.5 * b, vRef = 0.5 * r - 0.419 * g - 0.081 * b;
    EXPECT_EQ((u > 0) - (u < 0), (uRef > 0.01) - (uRef < -0.01)) << "bar " << bar << " U " << u;
    EXPECT_EQ((v > 0) - (v < 0), (vRef > 0.01) - (vRef < -0.01)) << "bar " << bar << " V " << v;
  }
}

TEST(ChartPicture, GreyBarsStepDownAndTheRampRises) {
  const Picture p = Draw("usb2", 3);
  for (uint32_t bar = 1; bar < 8; ++bar) EXPECT_LT(p.grey(bar * 80 + 40, 200), p.grey(bar * 80 - 40, 200)) << bar;
  const uint32_t ramp = 480 * 3 / 4;
  for (uint32_t x = 1; x < 640; ++x) ASSERT_LE(p.grey(x - 1, ramp), p.grey(x, ramp)) << x;
  EXPECT_LT(p.grey(0, ramp) + 150, p.grey(639, ramp));
}

// Pixels (x, y) of rows [y0, y1), columns [0, x1), brighter than every bar: digit strokes and the box.
std::vector<std::pair<uint32_t, uint32_t>> Lit(const Picture& p, uint32_t y0, uint32_t y1, uint32_t x1) {
  std::vector<std::pair<uint32_t, uint32_t>> pixels;
  for (uint32_t x = 0; x < x1; ++x)
    for (uint32_t y = y0; y < y1; ++y)
      if (p.grey(x, y) > p.grey(40, 200) + 20) pixels.emplace_back(x, y);
  return pixels;
}

TEST(ChartPicture, FrameNumberDigitsAndTheBoxChangeFromFrameToFrame) {
  const uint32_t label = 480 / 80 * 9;  // the label's rows
  const Picture seven = Draw("usb2", 7), eight = Draw("usb2", 8), twelve = Draw("usb2", 12), again = Draw("usb2", 7);
  const auto digits = [&](const Picture& p) { return Lit(p, 0, label, 100); };
  EXPECT_FALSE(digits(seven).empty());
  EXPECT_NE(digits(seven), digits(eight));
  EXPECT_GT(digits(twelve).back().first, digits(seven).back().first) << "two digits reach further right than one";
  EXPECT_EQ(digits(seven), digits(again));
  const auto box = [](const Picture& p) { return Lit(p, 400, 480, 640); };
  ASSERT_FALSE(box(seven).empty());
  EXPECT_GT(box(eight).front().first, box(seven).front().first) << "the box moves right";
  EXPECT_EQ(box(eight).size(), box(seven).size());
}

}  // namespace
