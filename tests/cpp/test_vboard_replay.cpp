// A board that replays a recording: the recorded identity and format, the recorded frames byte for byte
// (each of its recorded length), looping, and refusals of files that are no recording.
#include <libusb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "vboard_usb.h"
#include "virtual_board.h"

namespace {

using vboard::BoardConfig;
using vboard_test::BulkRing;
using vboard_test::ParsedFrame;

void Le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// What the recorder writes: a SER file (178-byte header, frames) and its frames file (68-byte header, a
// description padded to 8 bytes, 40-byte records).
struct Recording {
  uint16_t vid, pid;
  uint32_t width, height, pixelBytes, format;
  std::string serial;
  std::vector<uint32_t> lengths;  // recorded length of each frame

  uint32_t frameBytes() const { return width * height * pixelBytes; }
  uint8_t byteOf(size_t frame, uint32_t offset) const { return static_cast<uint8_t>(frame * 71 + offset * 13 + 5); }

  std::string write(const std::string& dir, const std::string& name) const {
    const std::string path = dir + "/" + name;
    std::string ser("LUCAM-RECORDER");
    ser.resize(178, '\0');
    for (size_t f = 0; f < lengths.size(); ++f)
      for (uint32_t i = 0; i < frameBytes(); ++i) ser.push_back(static_cast<char>(i < lengths[f] ? byteOf(f, i) : 0));
    std::string meta("PXFRAMES");
    const std::string about = "{}      ";  // 68 + 8 is a multiple of 8
    for (uint32_t v : {1u, 40u, static_cast<uint32_t>(about.size()), format, width, height, pixelBytes, frameBytes()})
      Le(meta, v, 4);
    Le(meta, vid, 2);
    Le(meta, pid, 2);
    Le(meta, pid == 0x0D51 ? 5000 : 480, 4);
    Le(meta, 2, 4);
    std::string padded = serial;
    padded.resize(16, '\0');
    meta += padded + about;
    for (size_t f = 0; f < lengths.size(); ++f) {
      Le(meta, f, 8);
      Le(meta, 0, 8);
      Le(meta, 1000 + f, 8);
      Le(meta, 5000000 + f * 1000000, 8);  // 1 ms apart
      Le(meta, lengths[f], 4);
      Le(meta, 0, 4);
    }
    std::ofstream(path, std::ios::binary) << ser;
    std::ofstream(path + ".frames", std::ios::binary) << meta;
    return path;
  }
};

// A folder of its own under TMPDIR, removed with what it holds.
struct TempFolder {
  TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp != nullptr ? tmp : "/tmp") + "/replay.XXXXXX";
    if (mkdtemp(path.data()) == nullptr) path.clear();
  }
  ~TempFolder() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string path;
};

struct ReplayCase {
  const char* name;
  Recording recording;
};
void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.name; }

class Replay : public vboard_test::BusFixture, public ::testing::WithParamInterface<ReplayCase> {
 protected:
  TempFolder m_folder;
  const std::string& m_dir = m_folder.path;
};

TEST_P(Replay, SendsTheRecordedFramesAsTheRecordedBoard) {
  const Recording& rec = GetParam().recording;
  ASSERT_FALSE(m_dir.empty());
  const std::string path = rec.write(m_dir, "r.ser");
  BoardConfig cfg;
  std::string why;
  ASSERT_TRUE(BoardConfig::parse("replay=" + path + ",speed=max,loop=1", cfg, why)) << why;
  EXPECT_EQ(cfg.vid, rec.vid);
  EXPECT_EQ(cfg.pid, rec.pid);
  EXPECT_EQ(cfg.serial, rec.serial);
  EXPECT_EQ(cfg.width, rec.width);
  EXPECT_EQ(cfg.height, rec.height);
  EXPECT_EQ(cfg.pixelBytes, rec.pixelBytes);
  EXPECT_EQ(cfg.format, rec.format);
  EXPECT_EQ(cfg.replaySpeed, 0u);
  EXPECT_TRUE(cfg.replayLoop);

  vboard::Board& board = Attach(cfg);
  StartUsb();
  libusb_device_handle* h = Open(board);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(libusb_claim_interface(h, 0), 0);
  BulkRing ring(h, 4, 64 * 1024);
  ring.submit();
  const bool usb3 = rec.pid == 0x0D51;
  vboard_test::StartStream(h, usb3);
  const size_t kFrames = 2 * rec.lengths.size() + 1;  // round the recording twice
  auto parse = [&] { return usb3 ? vboard_test::ParseUvc(ring.completions) : vboard_test::ParseMarker(ring.completions); };
  ASSERT_TRUE(ring.pumpUntil([&] { return parse().size() >= kFrames; }));
  ring.cancel();
  const std::vector<ParsedFrame> frames = parse();
  for (size_t i = 0; i < kFrames; ++i) {
    const size_t recorded = i % rec.lengths.size();
    ASSERT_EQ(frames[i].bytes.size(), rec.lengths[recorded]) << i;
    for (uint32_t b = 0; b < rec.lengths[recorded]; ++b)
      ASSERT_EQ(frames[i].bytes[b], rec.byteOf(recorded, b)) << "frame " << i << " byte " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, Replay,
    ::testing::Values(ReplayCase{"marker", {0x3E1D, 0x3E1D, 64, 16, 1, vboard::FORMAT_RAW, "REC-USB2", {1024, 1000, 1024}}},
                      ReplayCase{"uvc", {0x04B4, 0x0D51, 100, 90, 2, vboard::FORMAT_MON, "REC-USB3", {18000, 18000, 17000}}}));

struct BadCase {
  const char* name;
  const char* description;  // %s: the folder
  const char* why;          // %s: the folder
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadReplay : public ::testing::TestWithParam<BadCase> {
 protected:
  TempFolder m_folder;
  const std::string& m_dir = m_folder.path;
};

TEST_P(BadReplay, IsRefusedWithTheReason) {
  ASSERT_FALSE(m_dir.empty());
  Recording{0x3E1D, 0x3E1D, 8, 8, 1, vboard::FORMAT_RAW, "S", {64, 64}}.write(m_dir, "good.ser");
  Recording{0x3E1D, 0x3E1D, 8, 8, 1, vboard::FORMAT_RAW, "S", {}}.write(m_dir, "empty.ser");
  std::ofstream(m_dir + "/text.ser") << "not a recording at all, but long enough for a SER header......"
                                     << std::string(200, '.');
  std::ofstream(m_dir + "/bare.ser") << "LUCAM-RECORDER" << std::string(200, '\0');
  auto fill = [&](const char* format) {
    char text[512];
    std::snprintf(text, sizeof text, format, m_dir.c_str());
    return std::string(text);
  };
  BoardConfig cfg;
  std::string why;
  EXPECT_FALSE(BoardConfig::parse(fill(GetParam().description), cfg, why));
  EXPECT_EQ(why, fill(GetParam().why));
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadReplay,
    ::testing::Values(BadCase{"missing", "replay=%s/none.ser", "%s/none.ser: No such file or directory"},
                      BadCase{"no_ser", "replay=%s/text.ser", "%s/text.ser: not a SER file"},
                      BadCase{"no_frames_file", "replay=%s/bare.ser", "%s/bare.ser.frames: No such file or directory"},
                      BadCase{"no_frame", "replay=%s/empty.ser", "%s/empty.ser: no complete frame"},
                      BadCase{"speed", "replay=%s/good.ser,speed=101", "bad value for 'speed': '101'"},
                      BadCase{"loop", "replay=%s/good.ser,loop=yes", "bad value for 'loop': 'yes'"}));

}  // namespace
