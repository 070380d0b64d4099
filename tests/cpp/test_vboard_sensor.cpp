// The virtual sensor: its exposure and gain registers scale the chart's colours, clipping at its white, in the
// frames that began after they were written. Bayer boards show it sample by sample (each sample is one
// colour of the chart), JPEG boards pixel by pixel within the pictures' coding error.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/vboard_usb.h"
#include "virtual_board.h"

namespace {

using vboard::BoardConfig;
using vboard_test::BulkRing;
using vboard_test::ParsedFrame;

constexpr uint8_t kSensor = 0x20;
constexpr uint16_t kExposure = 0x3012, kGain = 0x3060;

// Raw register values, not factors: 100 and 16 together mean unity, so {50, 16} halves the chart
// and {100, 24} gives 1.5 times its brightness.
struct Setting {
  uint32_t exposure, gain;
};

// The law on one colour value of the chart.
uint32_t Law(uint32_t c, const Setting& s) {
  // The product is divided by the unity product 100 * 16 = 1600, and the added 800 rounds to
  // nearest. A colour of 101 at {50, 16} gives 81600 / 1600 = 51; 100 at {100, 40} gives 250,
  // which is cut to 235.
  return std::min<uint64_t>(235, (uint64_t{c} * s.exposure * s.gain + 800) / 1600);
}

// Sample i of a frame's bytes, as the chart's 8-bit colour value.
uint32_t Sample(const BoardConfig& cfg, const std::vector<uint8_t>& bytes, size_t i) {
  if (cfg.pixelBytes == 1) return bytes[i];
  // Little-endian samples lose their extra low bits here: with 12 significant bits, 0x50 0x0B
  // reads as 0x0B50 and becomes 0xB5. Two-byte boards must set pixelBits, since its default of 0
  // would make the shift count negative.
  return (bytes[2 * i] | bytes[2 * i + 1] << 8) >> (cfg.pixelBits - 8);
}

class Sensor : public vboard_test::BusFixture, public ::testing::WithParamInterface<const char*> {};
class JpegSensor : public vboard_test::BusFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(Sensor, ExposureAndGainScaleEverySampleAndClipAtWhite) {
  BoardConfig cfg;
  ASSERT_TRUE(BoardConfig::parse(GetParam(), cfg));
  vboard::Board& board = Attach(cfg);
  EXPECT_EQ(board.sensorRegister(kSensor, vboard::RegWidth::W16_16, kExposure), 100u);  // reset values: 1x
  EXPECT_EQ(board.sensorRegister(kSensor, vboard::RegWidth::W16_16, kGain), 16u);
  StartUsb();
  libusb_device_handle* h = Open(board);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(libusb_claim_interface(h, 0), 0);
  BulkRing ring(h, 4, 64 * 1024);
  ring.submit();
  vboard_test::StartStream(h, false);
  // The settings run from no exposure through a hundredth (1 x 16) and 2.5 and 3 times to 1000 x
  // 255, about 159 times, the one that reaches the clipping check below.
  const Setting settings[] = {{100, 16}, {1, 16}, {50, 16}, {100, 40}, {300, 16}, {1000, 255}, {0, 16}};
  // Completions pile up over the whole test and are parsed from the start each time, so the count
  // of earlier frames tells whether a new one has arrived.
  size_t seen = 0;
  for (const Setting& s : settings) {
    board.setSensorRegister(kSensor, vboard::RegWidth::W16_16, kExposure, s.exposure);
    board.setSensorRegister(kSensor, vboard::RegWidth::W16_16, kGain, s.gain);
    const uint32_t first = board.nextFrameNumber();  // frames from this one on began after the writes
    std::vector<ParsedFrame> frames;
    ASSERT_TRUE(ring.pumpUntil([&] {
      frames = vboard_test::ParseMarker(ring.completions);
      // The marker carries only the low 16 bits of the number, hence the masks. With first at 7
      // the wait ends at frame 8 or later, one past the earliest frame that began after the
      // writes.
      return frames.size() > seen && (frames.back().number & 0xFFFF) >= (first & 0xFFFF) + 1;
    }));
    seen = frames.size();
    const ParsedFrame& f = frames.back();
    std::vector<uint8_t> unity(cfg.frameBytes());
    vboard::expectedFrame(cfg, f.number, unity.data(), unity.size());
    ASSERT_EQ(f.bytes.size(), unity.size());
    EXPECT_TRUE(std::equal(unity.begin(), unity.begin() + 5, f.bytes.begin())) << "the frame number's bytes";
    const size_t samples = unity.size() / cfg.pixelBytes;
    uint64_t sum = 0, want = 0;
    uint32_t brightest = 0;
    // Starting at byte 8, which is sample 8 or sample 4, skips the number's five bytes and stays
    // on a sample boundary for both sizes.
    for (size_t i = 8 / cfg.pixelBytes; i < samples; ++i) {
      const uint32_t got = Sample(cfg, f.bytes, i), expected = Law(Sample(cfg, unity, i), s);
      ASSERT_EQ(got, expected) << s.exposure << " x " << s.gain << " at sample " << i;
      sum += got;
      want += expected;
      brightest = std::max(brightest, got);
    }
    EXPECT_EQ(sum, want);
    // From four times unity, every colour of 59 or more is clipped (59 * 4 = 236), so the
    // brightest sample must be exactly 235.
    if (s.exposure * s.gain >= 4 * 1600) {
      EXPECT_EQ(brightest, 235u) << "clipped at the chart's white";
    }
    if (s.exposure == 0) {
      EXPECT_EQ(sum, 0u) << "no exposure, no picture";
    }
  }
  ring.cancel();
}

// An empty result stands for a failed decode. The pitch of 0 asks for rows packed without gaps,
// the same layout that ChartRgb builds.
std::vector<uint8_t> DecodedRgb(const std::vector<uint8_t>& jpeg, int width, int height) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  tjhandle tj = tjInitDecompress();
  const bool ok = tj != nullptr && tjDecompress2(tj, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height,
                                                 TJPF_RGB, 0) == 0;
  if (tj != nullptr) tjDestroy(tj);
  return ok ? rgb : std::vector<uint8_t>();
}

// The chart's exact colours of frame `number` at `setting`, from the four Bayer mosaics of its size: between
// them they hold every channel at every position.
std::vector<uint8_t> ChartRgb(const BoardConfig& cfg, uint32_t number, const Setting& setting) {
  std::vector<uint8_t> rgb(size_t(cfg.width) * cfg.height * 3);
  for (const std::string pattern : {"RGGB", "BGGR", "GRBG", "GBRG"}) {
    BoardConfig bayer;
    EXPECT_TRUE(BoardConfig::parse("usb2,width=" + std::to_string(cfg.width) + ",height=" +
                                       std::to_string(cfg.height) + ",pattern=" + pattern, bayer));
    std::vector<uint8_t> samples(bayer.frameBytes());
    vboard::expectedFrame(bayer, number, samples.data(), samples.size());
    for (uint32_t y = 0; y < cfg.height; ++y) {
      for (uint32_t x = 0; x < cfg.width; ++x) {
        // The pattern lists the 2 x 2 block row by row: x = 3, y = 2 picks index 1. At any
        // position the four patterns give red once, blue once and green twice.
        const char colour = pattern[(x & 1) + 2 * (y & 1)];
        const size_t pixel = size_t(y) * cfg.width + x;
        // Pixels 0 to 4 hold the frame number, not colours, and stay black; MeanError leaves out
        // the same 15 bytes.
        if (pixel >= 5) rgb[pixel * 3 + (colour == 'R' ? 0 : colour == 'G' ? 1 : 2)] = uint8_t(Law(samples[pixel], setting));
      }
    }
  }
  return rgb;
}

// Mean absolute difference per channel value. Both pictures must have the same size and more than
// five pixels, since the divisor is the size less 15.
double MeanError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  uint64_t sum = 0;
  for (size_t i = 15; i < a.size(); ++i) sum += uint64_t(std::abs(int(a[i]) - int(b[i])));  // past the number's pixels
  return double(sum) / double(a.size() - 15);
}

TEST_P(JpegSensor, PicturesShowTheChartAtTheSensorsBrightness) {
  BoardConfig cfg;
  ASSERT_TRUE(BoardConfig::parse(GetParam(), cfg));
  vboard::Board& board = Attach(cfg);
  StartUsb();
  libusb_device_handle* h = Open(board);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(libusb_claim_interface(h, 0), 0);
  BulkRing ring(h, 4, 256 * 1024);
  ring.submit();
  vboard_test::StartStream(h, false);
  size_t seen = 0;
  for (const Setting& s : {Setting{50, 16}, Setting{1000, 255}, Setting{100, 24}, Setting{100, 16}}) {
    board.setSensorRegister(kSensor, vboard::RegWidth::W16_16, kExposure, s.exposure);
    board.setSensorRegister(kSensor, vboard::RegWidth::W16_16, kGain, s.gain);
    const uint32_t first = board.nextFrameNumber();
    std::vector<ParsedFrame> frames;
    ASSERT_TRUE(ring.pumpUntil([&] {
      frames = vboard_test::ParseMarker(ring.completions);
      return frames.size() > seen && (frames.back().number & 0xFFFF) >= (first & 0xFFFF) + 1;
    }));
    seen = frames.size();
    const ParsedFrame& f = frames.back();
    std::vector<uint8_t> unity(cfg.frameBytes());
    vboard::expectedFrame(cfg, f.number, unity.data(), unity.size());
    const std::vector<uint8_t> got = DecodedRgb(f.bytes, int(cfg.width), int(cfg.height));
    const std::vector<uint8_t> atReset = DecodedRgb(unity, int(cfg.width), int(cfg.height));
    ASSERT_FALSE(got.empty() || atReset.empty());
    // As near the chart at this brightness as the picture at the reset values is to the chart at those.
    const double error = MeanError(got, ChartRgb(cfg, f.number, s));
    EXPECT_LE(error, MeanError(atReset, ChartRgb(cfg, f.number, Setting{100, 16})) + 1.5)
        << s.exposure << " x " << s.gain;
    // The fixed limit keeps a poor reference from excusing a poor picture: a reference error of
    // 3.0 would allow 4.5 above, but not here.
    EXPECT_LE(error, 4.0) << s.exposure << " x " << s.gain;
  }
  ring.cancel();
}

// The second size is a multiple of neither 8 nor 16 in either direction, so the picture ends in
// partly filled JPEG blocks.
INSTANTIATE_TEST_SUITE_P(Pictures, JpegSensor,
                         ::testing::Values("usb2,width=160,height=120,format=jpg", "usb2,width=333,height=101,format=jpg"));

INSTANTIATE_TEST_SUITE_P(Bayer, Sensor,
                         ::testing::Values("usb2,width=64,height=48,pattern=RGGB",
                                           "usb2,width=64,height=48,pattern=GBRG,pixel-bytes=2,pixel-bits=12"));

}  // namespace
