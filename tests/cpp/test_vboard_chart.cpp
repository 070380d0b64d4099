// The test chart the virtual board sends: bytes as frameByte says, nothing a decoder could take for a marker,
// every frame distinct, and the picture what it claims (bars, ramp, frame number, moving box).
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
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
                                           "usb3,width=1920,height=1080,format=rgb", "usb2,width=30,height=7,pattern=GRBG",
                                           "usb2,width=50,height=12,format=raw_d,pixel-bytes=2,pixel-bits=10,pattern=BGGR",
                                           "usb2,width=64,height=48,format=mon,pixel-bytes=2,pixel-bits=12"));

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

struct BayerCase {
  const char* format;
  const char* pattern;
  int bits;  // 8: 1-byte samples; more: 2-byte samples of that many significant bits
};

void PrintTo(const BayerCase& c, std::ostream* os) { *os << c.format << " " << c.pattern << " " << c.bits; }

class BayerChart : public ::testing::TestWithParam<BayerCase> {};

// Every sample of a bar's middle is the one colour the mosaic takes there, at 75 % (0 where the bar lacks it),
// in the sample's bits; the frame has the format's size.
TEST_P(BayerChart, BarsAreTheMosaicOfTheirColours) {
  const BayerCase& c = GetParam();
  std::string text = std::string("usb2,width=320,height=96,format=") + c.format + ",pattern=" + c.pattern;
  if (c.bits > 8) text += ",pixel-bytes=2,pixel-bits=" + std::to_string(c.bits);
  const BoardConfig cfg = Parse(text);
  const uint32_t bytes = c.bits > 8 ? 2 : 1, cols = 320 * (std::string(c.format) == "raw_d" ? 2 : 1);
  ASSERT_EQ(cfg.frameBytes(), cols * 96 * bytes);
  const std::vector<uint8_t> frame = Frame(cfg, 5);
  const auto sample = [&](uint32_t x, uint32_t y) {
    const size_t at = (size_t{y} * cols + x) * bytes;
    return bytes == 1 ? frame[at] : frame[at] | frame[at + 1] << 8;
  };
  const std::string pattern = c.pattern;
  for (uint32_t bar = 0; bar < 8; ++bar) {
    const uint32_t width = cols / 8;
    for (uint32_t y = 40; y < 44; ++y) {
      for (uint32_t x = bar * width + 2; x < bar * width + width - 2; ++x) {
        const char colour = pattern[(x & 1) + 2 * (y & 1)];
        const int channel = colour == 'R' ? 0 : colour == 'G' ? 1 : 2;
        const int expected = kBars[bar][channel] ? 191 << (c.bits - 8) : 0;
        ASSERT_EQ(sample(x, y), expected) << "bar " << bar << " at " << x << "," << y << " (" << colour << ")";
      }
    }
  }
}

std::vector<BayerCase> BayerCases() {
  std::vector<BayerCase> cases;
  for (const char* pattern : {"RGGB", "BGGR", "GRBG", "GBRG"}) {
    cases.push_back({"raw", pattern, 8});
    cases.push_back({"raw", pattern, 12});
    for (int bits : {8, 10, 12}) cases.push_back({"raw_d", pattern, bits});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Patterns, BayerChart, ::testing::ValuesIn(BayerCases()));

TEST(BoardDescription, PatternAndPixelBitsOnlyWhereTheyMeanSomething) {
  BoardConfig cfg;
  std::string why;
  EXPECT_FALSE(BoardConfig::parse("usb2,format=yuv,pattern=RGGB", cfg, why));
  EXPECT_EQ(why, "'pattern' needs format raw or raw_d");
  EXPECT_FALSE(BoardConfig::parse("usb2,pattern=RGBG", cfg, why));
  EXPECT_FALSE(BoardConfig::parse("usb2,pixel-bits=10", cfg, why));
  EXPECT_EQ(why, "'pixel-bits' needs pixel-bytes=2");
  EXPECT_FALSE(BoardConfig::parse("usb2,pixel-bytes=2,pixel-bits=8", cfg, why));
  EXPECT_TRUE(BoardConfig::parse("usb2,pattern=GBRG,format=raw_d", cfg, why)) << why;
}

// A decoded JPEG picture, RGB.
struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return rgb.data() + (size_t(y) * width + x) * 3; }
};

bool Decode(const std::vector<uint8_t>& jpeg, Decoded& out) {
  tjhandle tj = tjInitDecompress();
  int subsampling = 0, colourspace = 0;
  bool ok = tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsampling, &colourspace) == 0;
  if (ok) {
    out.rgb.resize(size_t(out.width) * out.height * 3);
    ok = tjDecompress2(tj, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0) == 0;
  }
  tjDestroy(tj);
  return ok;
}

class JpegChart : public ::testing::TestWithParam<const char*> {};

// Each frame is a whole JPEG of the board's size and the frame's length that shows the chart: bars in their
// colours, the frame number in digits (frames differ where the label is) and named in a comment; no unit of it
// is a marker unit.
TEST_P(JpegChart, FramesArePicturesOfTheChart) {
  const BoardConfig cfg = Parse(GetParam());
  const uint8_t tail[] = {0x05, 0x06, 0x07, 0x08, 0x09, 0xAA};
  Decoded previous;
  for (uint32_t number : {0u, 1u, 10u, 4321u, 0xFFFFFFFFu}) {
    const std::vector<uint8_t> bytes = Frame(cfg, number);
    ASSERT_EQ(bytes.size(), cfg.frameBytes());
    for (uint32_t i = 0; i < bytes.size(); i += 97) ASSERT_EQ(bytes[i], vboard::frameByte(cfg, number, i)) << i;
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 2, bytes.end()), (std::vector<uint8_t>{0xFF, 0xD9}));
    for (size_t unit = 0; unit + 512 <= bytes.size(); unit += 512)
      ASSERT_NE(std::memcmp(bytes.data() + unit + 4, tail, sizeof tail), 0) << "unit at " << unit;
    const std::string name = "frame " + std::to_string(number);
    EXPECT_NE(std::search(bytes.begin(), bytes.begin() + 64, name.begin(), name.end()), bytes.begin() + 64);
    Decoded picture;
    ASSERT_TRUE(Decode(bytes, picture)) << number;
    ASSERT_EQ(picture.width, int(cfg.width));
    ASSERT_EQ(picture.height, int(cfg.height));
    const int y = int(cfg.height) / 2, scale = std::max(1, int(cfg.height) / 80);
    const int labelEnd = (int(std::to_string(number).size()) * 6 + 1) * scale;
    for (int bar = 0; bar < 8; ++bar) {
      const int x = int(cfg.width) * (2 * bar + 1) / 16;
      if (y < 9 * scale && x < labelEnd + 8) continue;  // the label covers the bar's middle (a picture of few rows)
      const uint8_t* p = picture.at(x, y);
      for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(p[channel], kBars[bar][channel] ? 191 : 0, 12) << "bar " << bar << " channel " << channel;
    }
    if (!previous.rgb.empty()) {
      const uint32_t labelRows = std::max(1u, cfg.height / 80) * 9;
      EXPECT_NE(std::vector<uint8_t>(picture.rgb.begin(), picture.rgb.begin() + labelRows * cfg.width * 3),
                std::vector<uint8_t>(previous.rgb.begin(), previous.rgb.begin() + labelRows * cfg.width * 3))
          << number;
    }
    previous = picture;
  }
}

// A board makes each picture from the one before (blocks whose digits did not change are kept): a frame made
// so is byte for byte the frame made first thing by a painter of its own (a thread's).
TEST_P(JpegChart, PicturesMadeInSequenceAreThoseMadeAlone) {
  const BoardConfig cfg = Parse(GetParam());
  for (uint32_t number : {98u, 99u, 100u, 101u, 7u, 8u, 1000000u, 1000001u}) {
    const std::vector<uint8_t> inSequence = Frame(cfg, number);
    std::vector<uint8_t> alone;
    std::thread([&] { alone = Frame(cfg, number); }).join();
    ASSERT_EQ(inSequence, alone) << number;
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, JpegChart,
                         ::testing::Values("usb2,format=jpg", "usb2,width=64,height=48,format=jpg",
                                           "usb2,width=160,height=16,format=jpg",  // label and box share blocks
                                           "usb3,width=1001,height=333,format=jpg", "usb3,width=1920,height=1080,format=jpg"));

// With jpeg-bytes, and where no picture fits the frame, a JPEG frame is SOI, the counting pattern and EOI.
TEST(JpegChart, CountingPatternWhereAskedForOrNoPictureFits) {
  for (const char* text : {"usb2,format=jpg,jpeg-bytes=5000", "usb2,width=8,height=8,format=jpg"}) {
    const BoardConfig cfg = Parse(text);
    const std::vector<uint8_t> bytes = Frame(cfg, 3);
    ASSERT_GE(bytes.size(), 4u) << text;
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_EQ(bytes[2], vboard::pixelByte(3, 2)) << text;
    EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
  }
}

}  // namespace
