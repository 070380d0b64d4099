// A board that replays a recording: the recorded identity and format, the recorded frames byte for byte
// (each of its recorded length), looping, and refusals of files that are no recording.
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "vboard_usb.h"
#include "virtual_board.h"

namespace {

using vboard::BoardConfig;
using vboard_test::BulkRing;
using vboard_test::ParsedFrame;

// Appends the lowest byte first, whatever the host's byte order: 0x1234 in 2 bytes becomes 34 12.
// bytes must not exceed 8, the width of value.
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

  // The full size of a frame, which is its slot in the SER file. An entry in lengths may be
  // smaller.
  uint32_t frameBytes() const { return width * height * pixelBytes; }
  // A pattern the test can compute again instead of storing frames: frame 1, offset 2 gives 71 +
  // 26 + 5 = 102. Neighbouring frames differ at the same offset, so a swapped frame is noticed.
  uint8_t byteOf(size_t frame, uint32_t offset) const { return static_cast<uint8_t>(frame * 71 + offset * 13 + 5); }

  // Writes both files and returns the path of the SER file; the frames file has the same path with
  // ".frames" added.
  std::string write(const std::string& dir, const std::string& name) const {
    const std::string path = dir + "/" + name;
    std::string ser("LUCAM-RECORDER");
    // After the 14-byte signature these seven fields start at offset 14, which puts the colour at
    // 18, the width at 26, the height at 30 and the depth at 34. The BadReplay cases patch those
    // offsets.
    for (uint32_t v : {0u, 0u, 1u, width, height, 8 * pixelBytes, static_cast<uint32_t>(lengths.size())}) Le(ser, v, 4);
    ser.resize(178, '\0');
    // SER frames all have the same size, so a shorter frame is filled up with zeros. Its real
    // length is kept in the frames file only.
    for (size_t f = 0; f < lengths.size(); ++f)
      for (uint32_t i = 0; i < frameBytes(); ++i) ser.push_back(static_cast<char>(i < lengths[f] ? byteOf(f, i) : 0));
    std::string meta("PXFRAMES");
    const std::string about = "{}      ";  // 68 + 8 is a multiple of 8
    // These eight fields follow the 8-byte signature, so the version is at offset 8, the record
    // size at 12, the description size at 16, the format at 20, the width at 24, the pixel bytes
    // at 32 and the frame bytes at 36.
    for (uint32_t v : {1u, 40u, static_cast<uint32_t>(about.size()), format, width, height, pixelBytes, frameBytes()})
      Le(meta, v, 4);
    Le(meta, vid, 2);
    Le(meta, pid, 2);
    Le(meta, pid == 0x0D51 ? 5000 : 480, 4);
    Le(meta, 2, 4);
    // The serial number fills a fixed 16-byte field, which completes the header: 8 + 32 + 2 + 2 +
    // 4 + 4 + 16 = 68.
    std::string padded = serial;
    padded.resize(16, '\0');
    meta += padded + about;
    // Each record is four 8-byte and two 4-byte fields, 40 bytes in all, and must agree with the
    // 40 written in the header.
    for (size_t f = 0; f < lengths.size(); ++f) {
      Le(meta, f, 8);
      Le(meta, 0, 8);
      Le(meta, 1000 + f, 8);
      Le(meta, 5000000 + f * 1000000, 8);  // 1 ms apart
      Le(meta, lengths[f], 4);
      Le(meta, 0, 4);
    }
    // The unnamed streams are closed at the end of their statements, so both files are complete
    // when the path is returned.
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
    // mkdtemp replaces the X characters inside the string itself. On failure the path becomes
    // empty, which the tests check first and the destructor takes as nothing to remove.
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
  // Lives as long as the fixture object, so the recording stays on disk while the board replays
  // it.
  TempFolder m_folder;
  const std::string& m_dir = m_folder.path;
};

TEST_P(Replay, SendsTheRecordedFramesAsTheRecordedBoard) {
  const Recording& rec = GetParam().recording;
  ASSERT_FALSE(m_dir.empty());
  const std::string path = rec.write(m_dir, "r.ser");
  BoardConfig cfg;
  std::string why;
  // The description names just the file and the playback. Identity, size and format have to come
  // out of the recording, as the checks below show.
  ASSERT_TRUE(BoardConfig::parse("replay=" + path + ",speed=max,loop=1", cfg, why)) << why;
  EXPECT_EQ(cfg.vid, rec.vid);
  EXPECT_EQ(cfg.pid, rec.pid);
  EXPECT_EQ(cfg.serial, rec.serial);
  EXPECT_EQ(cfg.width, rec.width);
  EXPECT_EQ(cfg.height, rec.height);
  EXPECT_EQ(cfg.pixelBytes, rec.pixelBytes);
  EXPECT_EQ(cfg.format, rec.format);
  // speed=max is stored as 0.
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
  // With three recorded frames this is 7: the frames 0, 1, 2 twice and then 0 again, so the jump
  // back to the start is seen two times.
  const size_t kFrames = 2 * rec.lengths.size() + 1;  // round the recording twice
  auto parse = [&] { return usb3 ? vboard_test::ParseUvc(ring.completions) : vboard_test::ParseMarker(ring.completions); };
  ASSERT_TRUE(ring.pumpUntil([&] { return parse().size() >= kFrames; }));
  // After the cancel no more completions arrive, so the copy parsed next is final. It may hold
  // more than kFrames frames; the surplus is not looked at.
  ring.cancel();
  const std::vector<ParsedFrame> frames = parse();
  for (size_t i = 0; i < kFrames; ++i) {
    const size_t recorded = i % rec.lengths.size();
    // The zero filling in the SER file must not be sent: frame 1 of the marker case is 1000 bytes
    // long, though its slot has 1024.
    ASSERT_EQ(frames[i].bytes.size(), rec.lengths[recorded]) << i;
    for (uint32_t b = 0; b < rec.lengths[recorded]; ++b)
      ASSERT_EQ(frames[i].bytes[b], rec.byteOf(recorded, b)) << "frame " << i << " byte " << b;
  }
}

// Full frames are 64 x 16 x 1 = 1024 and 100 x 90 x 2 = 18000 bytes. Each case has one shorter
// frame, in the middle or at the end of the loop.
INSTANTIATE_TEST_SUITE_P(
    Boards, Replay,
    ::testing::Values(ReplayCase{"marker", {0x3E1D, 0x3E1D, 64, 16, 1, vboard::FORMAT_RAW, "REC-USB2", {1024, 1000, 1024}}},
                      ReplayCase{"uvc", {0x04B4, 0x0D51, 100, 90, 2, vboard::FORMAT_MON, "REC-USB3", {18000, 18000, 17000}}}));

// A recording cut while it is replayed (another program truncates it): the frames still in the file go out
// as recorded, the replay ends at the first one that is gone, saying so, and the board stays usable.
class ReplayCut : public vboard_test::BusFixture {
 protected:
  TempFolder folder;
};

TEST_F(ReplayCut, EndsAtTheFirstFrameThatIsGoneAndSaysSo) {
  ASSERT_FALSE(folder.path.empty());
  const Recording rec{0x3E1D, 0x3E1D, 64, 16, 1, vboard::FORMAT_RAW, "REC-CUT", {1024, 1024, 1024}};
  const std::string path = rec.write(folder.path, "cut.ser");
  BoardConfig cfg;
  std::string why;
  ASSERT_TRUE(BoardConfig::parse("replay=" + path + ",speed=max,loop=1", cfg, why)) << why;
  // The cut comes after parse has accepted the intact file, so it is the running replay that has
  // to notice it. 178 + 1024 + 512 gives the 1714 bytes named in the message.
  ASSERT_EQ(truncate(path.c_str(), 178 + 1024 + 512), 0);  // frame 1 half gone, frame 2 all

  ::testing::internal::CaptureStderr();
  vboard::Board& board = Attach(cfg);
  StartUsb();
  libusb_device_handle* h = Open(board);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(libusb_claim_interface(h, 0), 0);
  BulkRing ring(h, 4, 64 * 1024);
  ring.submit();
  vboard_test::StartStream(h, false);
  ASSERT_TRUE(ring.pumpUntil([&] { return !vboard_test::ParseMarker(ring.completions).empty(); }));
  // The condition never holds, so this just keeps the transfers running for a while, and its false
  // result is expected.
  ring.pumpUntil([] { return false; }, 5);  // a looping replay would have sent frame 1 and more by now
  ring.cancel();
  // Read after the cancel, so that a message printed at any time during the replay is included.
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::vector<ParsedFrame> frames = vboard_test::ParseMarker(ring.completions);
  // Exactly one frame: neither the half of frame 1 that is left nor, despite loop=1, frame 0 a
  // second time.
  ASSERT_EQ(frames.size(), 1u);
  for (uint32_t b = 0; b < 1024; ++b) ASSERT_EQ(frames[0].bytes[b], rec.byteOf(0, b)) << b;
  EXPECT_NE(said.find("virtual board: the replay ends: " + path +
                      ": frame 1 is no longer in the file (it was cut to 1714 bytes while it was replayed)"),
            std::string::npos)
      << said;
  uint8_t data[2] = {};  // control requests are still answered
  EXPECT_GE(libusb_control_transfer(h, 0x80, 0, 0, 0, data, 2, 1000), 0);
}

// With patched left null a case uses one of the fixed files of the test. Otherwise it overwrites
// one 32-bit header field in a copy of good.ser or of its frames file.
struct BadCase {
  const char* name;
  const char* description;  // %s: the folder
  const char* why;          // %s: the folder
  const char* patched = nullptr;  // bad.ser is good.ser with this file (".ser" or ".ser.frames") patched:
  size_t offset = 0;              // the little-endian 32-bit field at this offset
  uint32_t value = 0;             // set to this
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// No bus is needed, as the refusal already comes from parse.
class BadReplay : public ::testing::TestWithParam<BadCase> {
 protected:
  TempFolder m_folder;
  const std::string& m_dir = m_folder.path;
};

TEST_P(BadReplay, IsRefusedWithTheReason) {
  ASSERT_FALSE(m_dir.empty());
  // The files are written anew for each case, whichever of them its description names. good.ser
  // holds two 8x8 frames of 64 bytes.
  Recording{0x3E1D, 0x3E1D, 8, 8, 1, vboard::FORMAT_RAW, "S", {64, 64}}.write(m_dir, "good.ser");
  Recording{0x3E1D, 0x3E1D, 8, 8, 1, vboard::FORMAT_RAW, "S", {}}.write(m_dir, "empty.ser");
  // Longer than the 178-byte header, so it is refused for its signature and not for its length.
  std::ofstream(m_dir + "/text.ser") << "not a recording at all, but long enough for a SER header......"
                                     << std::string(200, '.');
  // The signature is right but there is no frames file. The expected message names that file
  // although the width here is 0, so the frames file is looked for before the SER fields are
  // judged.
  std::ofstream(m_dir + "/bare.ser") << "LUCAM-RECORDER" << std::string(200, '\0');
  ASSERT_EQ(mkfifo((m_dir + "/fifo.ser").c_str(), 0600), 0);  // opened, it must not wait for a writer
  if (GetParam().patched != nullptr) {
    // Both files are copied so that bad.ser has its partner; the one not named in the case stays
    // intact.
    for (const char* suffix : {".ser", ".ser.frames"}) {
      std::ifstream in(m_dir + "/good" + suffix, std::ios::binary);
      // The extra parentheses keep this from being read as a function declaration.
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (std::strcmp(suffix, GetParam().patched) == 0)
        for (int i = 0; i < 4; ++i) bytes[GetParam().offset + i] = static_cast<char>(GetParam().value >> (8 * i));
      std::ofstream(m_dir + "/bad" + suffix, std::ios::binary) << bytes;
    }
  }
  // Puts the folder in place of %s. Texts without %s, such as the one for a bad speed, pass
  // through, since printf ignores surplus arguments.
  auto fill = [&](const char* format) {
    char text[512];
    std::snprintf(text, sizeof text, format, m_dir.c_str());
    return std::string(text);
  };
  BoardConfig cfg;
  std::string why;
  EXPECT_FALSE(BoardConfig::parse(fill(GetParam().description), cfg, why));
  // The whole message is compared, so the first check that fails has to be the intended one.
  EXPECT_EQ(why, fill(GetParam().why));
}

// Some expected numbers follow from good.ser. Width 16 with height 8 makes SER frames of 128 bytes
// against the recorded 64. The frames file has 68 + 8 + 2 x 40 = 156 bytes, which leaves at most
// 88 after the header for a description. Setting the version to 2 makes the unchanged record size
// of 40 too small. The width 0xFFFFFFFF reads as -1 in the SER header, but as 4294967295 in the
// frames file.
INSTANTIATE_TEST_SUITE_P(
    Files, BadReplay,
    ::testing::Values(BadCase{"missing", "replay=%s/none.ser", "%s/none.ser: No such file or directory"},
                      BadCase{"no_ser", "replay=%s/text.ser", "%s/text.ser: not a SER file"},
                      BadCase{"no_frames_file", "replay=%s/bare.ser", "%s/bare.ser.frames: No such file or directory"},
                      BadCase{"no_frame", "replay=%s/empty.ser", "%s/empty.ser: no complete frame"},
                      BadCase{"speed", "replay=%s/good.ser,speed=101", "bad value for 'speed': '101'"},
                      BadCase{"loop", "replay=%s/good.ser,loop=yes", "bad value for 'loop': 'yes'"},
                      BadCase{"fifo", "replay=%s/fifo.ser", "%s/fifo.ser: not a regular file"},
                      // Hostile headers: every field is checked before anything is sized by it.
                      BadCase{"ser_width", "replay=%s/bad.ser", "%s/bad.ser: SER ImageWidth is -1, not 1 to 2147483647",
                              ".ser", 26, 0xFFFFFFFF},
                      BadCase{"ser_height", "replay=%s/bad.ser", "%s/bad.ser: SER ImageHeight is 0, not 1 to 2147483647",
                              ".ser", 30, 0},
                      BadCase{"ser_depth", "replay=%s/bad.ser", "%s/bad.ser: SER PixelDepthPerPlane is 17, not 1 to 16",
                              ".ser", 34, 17},
                      BadCase{"ser_colour", "replay=%s/bad.ser",
                              "%s/bad.ser: SER ColorID 7 is none of SER's (0, 8, 9, 10, 11, 16, 17, 18, 19, 100, 101)",
                              ".ser", 18, 7},
                      BadCase{"ser_frame", "replay=%s/bad.ser",
                              "%s/bad.ser.frames: frame bytes is 64, the SER header's frames have 128", ".ser", 26, 16},
                      BadCase{"width", "replay=%s/bad.ser", "%s/bad.ser.frames: width is 4294967295, not 1 to 65535",
                              ".ser.frames", 24, 0xFFFFFFFF},
                      BadCase{"pixel_bytes", "replay=%s/bad.ser", "%s/bad.ser.frames: pixel bytes is 3, not 1 to 2",
                              ".ser.frames", 32, 3},
                      BadCase{"frame_bytes", "replay=%s/bad.ser",
                              "%s/bad.ser.frames: frame bytes is 65, not the 64 of 8x8 RAW frames of 1-byte samples",
                              ".ser.frames", 36, 65},
                      BadCase{"format", "replay=%s/bad.ser",
                              "%s/bad.ser.frames: format is 9, none of 0 (RAW), 1 (RGB), 2 (YUV), 3 (JPG), 4 (MON), 5 (RAW_D), 6 (MON_D)",
                              ".ser.frames", 20, 9},
                      BadCase{"jpeg", "replay=%s/bad.ser", "%s/bad.ser.frames: format is JPG, which a SER file cannot hold",
                              ".ser.frames", 20, 3},
                      BadCase{"description", "replay=%s/bad.ser",
                              "%s/bad.ser.frames: description bytes is 4096, not 0 to 88", ".ser.frames", 16, 4096},
                      BadCase{"version", "replay=%s/bad.ser", "%s/bad.ser.frames: version is 3, not 1 to 2",
                              ".ser.frames", 8, 3},
                      BadCase{"settings_records", "replay=%s/bad.ser",
                              "%s/bad.ser.frames: record size is 40, not 48 to 552", ".ser.frames", 8, 2}));

}  // namespace
