// The bulk stream: both formats in every kind of frame, verified byte by byte; start, stop and trigger.
#include <libusb.h>

#include "vboard_usb.h"
#include "virtual_board.h"

namespace {

using vboard::BoardConfig;
using vboard_test::BulkRing;
using vboard_test::ParsedFrame;
using vboard_test::VendorIn;
using vboard_test::VendorOut;
using vboard_test::WriteCpld;

struct StreamCase {
  const char* board;
  // Copied into the configuration after parsing and before the board is attached; it matters only
  // on a UVC-style JPEG board, here the last case.
  uint32_t jpegLead = 0;
};
// GoogleTest finds this overload by argument-dependent lookup and names a failing case by its text
// rather than by raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.board << " lead " << c.jpegLead; }

std::vector<ParsedFrame> Parse(const BoardConfig& cfg, const std::vector<vboard_test::Completion>& c) {
  return cfg.resolvedStream() == vboard::StreamKind::Uvc ? vboard_test::ParseUvc(c) : vboard_test::ParseMarker(c);
}

::testing::AssertionResult StatsMatches(const BoardConfig& cfg, const ParsedFrame& f) {
  if (f.bytes.size() != cfg.statsBytes) return ::testing::AssertionFailure() << "statistics frame size " << f.bytes.size();
  for (uint32_t i = 0; i < f.bytes.size(); ++i)
    if (f.bytes[i] != vboard::statsByte(f.number, i)) return ::testing::AssertionFailure() << "stats byte " << i;
  return ::testing::AssertionSuccess();
}

class Stream : public vboard_test::BusFixture, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(Stream, DeliversVerifiableFramesInSubmissionOrder) {
  BoardConfig cfg;
  ASSERT_TRUE(BoardConfig::parse(GetParam().board, cfg));
  cfg.jpegLeadBytes = GetParam().jpegLead;
  vboard::Board& board = Attach(cfg);
  StartUsb();
  libusb_device_handle* h = Open(board);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(libusb_claim_interface(h, 0), 0);
  const int kTransfers = 8;
  BulkRing ring(h, kTransfers, 64 * 1024);
  ring.submit();
  // The two USB 3 product ids take another start sequence than the CPLD boards, and StartStream
  // has to be told which.
  const bool usb3 = cfg.pid == 0x0D51 || cfg.pid == 0x0D52;
  vboard_test::StartStream(h, usb3);
  ASSERT_TRUE(board.streaming());
  const size_t kFrames = 6;
  ASSERT_TRUE(ring.pumpUntil([&] { return Parse(cfg, ring.completions).size() >= kFrames; }));
  // Up to here the ring's transfers completed in the order they were submitted, round and round.
  for (size_t i = 0; i < ring.completions.size(); ++i) {
    EXPECT_EQ(ring.completions[i].status, LIBUSB_TRANSFER_COMPLETED);
    // With eight transfers, completion 9 must come from slot 1. This is checked before cancel(),
    // because a cancelled transfer ends with another status.
    EXPECT_EQ(ring.completions[i].slot, int(i % kTransfers));
  }
  ring.cancel();

  const std::vector<ParsedFrame> frames = Parse(cfg, ring.completions);
  uint32_t expectedNumber = 0;
  uint64_t lastTimestamp = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    ParsedFrame f = frames[i];
    // The remainder test fits stats-every=2, the one such value used below: images at 0 and 1,
    // statistics at 2, images at 3 and 4, statistics at 5.
    EXPECT_EQ(f.stats, cfg.format == vboard::FORMAT_STATS || (cfg.statsEvery != 0 && i % 3 == 2)) << i;
    if (f.stats && cfg.format != vboard::FORMAT_STATS) {
      // expectedNumber has already moved on: after images 0 and 1 it is 2, and the statistics
      // frame must carry 1.
      EXPECT_EQ(f.number, expectedNumber - 1) << "a statistics frame carries the number of the image before it";
      EXPECT_TRUE(StatsMatches(cfg, f));
      continue;
    }
    // Frames of a stats-only board arrive here too and must be numbered one by one like images.
    EXPECT_EQ(f.number, expectedNumber++);
    if (cfg.resolvedStream() == vboard::StreamKind::Uvc) {
      if (i > 0) {
        EXPECT_NE(f.fid, frames[i - 1].fid) << "FID toggles from frame to frame";
      }
      ASSERT_GE(f.bytes.size(), cfg.jpegLeadBytes);
      EXPECT_EQ(std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + cfg.jpegLeadBytes),
                std::vector<uint8_t>(cfg.jpegLeadBytes, 0));
      // The SOI check below reads from offset 0, so the lead is cut from this copy of the frame
      // once it has been checked.
      f.bytes.erase(f.bytes.begin(), f.bytes.begin() + cfg.jpegLeadBytes);
    } else {
      EXPECT_GE(f.timestamp, lastTimestamp);
      lastTimestamp = f.timestamp;
    }
    EXPECT_TRUE(vboard_test::FrameMatches(cfg, f));
    if (cfg.format == vboard::FORMAT_JPG) {
      // Room for SOI and EOI, so the indexing from both ends stays inside the frame.
      ASSERT_GE(f.bytes.size(), 4u);
      EXPECT_EQ(f.bytes[0], 0xFF);
      EXPECT_EQ(f.bytes[1], 0xD8);
      EXPECT_EQ(f.bytes[f.bytes.size() - 2], 0xFF);
      EXPECT_EQ(f.bytes.back(), 0xD9);
    }
  }
  EXPECT_GE(expectedNumber, 3u);
  EXPECT_EQ(board.framesSent() >= frames.size(), true);
}

// The sizes choose how a frame ends. 64 x 48 is 3072 bytes, six whole 512-byte units; 1000 bytes
// leave 488 in the second. A UVC-style sub-packet has room for 16384 - 16 = 16368 bytes, so 10000
// fit in one, while 200 x 100 YUV, 40000 bytes, needs three.
INSTANTIATE_TEST_SUITE_P(
    Formats, Stream,
    ::testing::Values(StreamCase{"usb2,width=64,height=48"},                 // whole last unit
                      StreamCase{"usb2,width=1000,height=1,format=mon"},     // last unit holds 488 bytes
                      StreamCase{"usb2,width=64,height=48,format=rgb"},
                      StreamCase{"usb2,width=32,height=32,pixel-bytes=2,format=mon_d"},
                      StreamCase{"usb2,format=jpg,jpeg-bytes=5000"},
                      StreamCase{"usb2,width=40,height=30,stats-every=2"},
                      StreamCase{"usb2,format=stats"},
                      StreamCase{"usb3-marker,width=320,height=240,pixel-bytes=2"},
                      StreamCase{"usb3,width=100,height=100"},               // one sub-packet per frame
                      StreamCase{"usb3,width=200,height=100,format=yuv"},    // three sub-packets
                      StreamCase{"usb3,format=jpg,jpeg-bytes=20000", 3}));

class Control : public vboard_test::BusFixture {
 protected:
  // Leaves four transfers waiting but sends no start sequence, so that each test can send its own
  // start or trigger.
  void Up(const char* board) {
    ASSERT_TRUE(BoardConfig::parse(board, m_cfg));
    m_board = &Attach(m_cfg);
    StartUsb();
    m_h = Open(*m_board);
    ASSERT_NE(m_h, nullptr);
    m_ring = std::make_unique<BulkRing>(m_h, 4, 64 * 1024);
    m_ring->submit();
  }
  void TearDown() override {
    m_ring.reset();  // its transfers go before the handle
    BusFixture::TearDown();
  }
  // Handles events for a while (nothing is asserted about the time it takes).
  void Settle() {
    // Each round waits at most 50 ms and returns sooner when an event was handled, so this lasts
    // up to about 150 ms.
    timeval tv{0, 50000};
    for (int i = 0; i < 3; ++i) libusb_handle_events_timeout_completed(nullptr, &tv, nullptr);
  }
  size_t Frames() const { return vboard_test::ParseMarker(m_ring->completions).size(); }
  uint8_t ReadCpld(uint8_t reg) {
    std::vector<uint8_t> r(2);
    // The CPLD's address 0x46 goes in the high byte of wValue and the register in the high byte of
    // wIndex: register 9 becomes 0x0900. The first of the two answered bytes is the value.
    EXPECT_EQ(VendorIn(m_h, 0xD6, 0x4600, static_cast<uint16_t>(reg << 8), r), 2);
    return r[0];
  }

  BoardConfig m_cfg;
  vboard::Board* m_board = nullptr;
  libusb_device_handle* m_h = nullptr;
  std::unique_ptr<BulkRing> m_ring;
};

TEST_F(Control, RegisterThreeStartsAndStopsTheStream) {
  Up("usb2,width=64,height=64");
  Settle();
  EXPECT_TRUE(m_ring->completions.empty()) << "nothing flows before the start sequence";
  // The board holds all four submitted transfers, so the silence is not for want of somewhere to
  // send data.
  EXPECT_EQ(m_board->pendingBulkUrbs(), 4u);
  vboard_test::StartStream(m_h, false);
  ASSERT_TRUE(m_ring->pumpUntil([&] { return Frames() >= 3; }));
  vboard_test::StopStream(m_h, false);
  EXPECT_FALSE(m_board->streaming());
  Settle();
  // Transfers already under way may still complete in the first wait; only the count taken after
  // it has to stay still.
  const size_t stopped = m_ring->completions.size();
  Settle();
  EXPECT_EQ(m_ring->completions.size(), stopped) << "nothing flows after the stop sequence";
  EXPECT_EQ(m_board->pendingBulkUrbs(), 4u);
}

TEST_F(Control, Usb3BoardsStreamOnlyAfterTheirStartRequest) {
  Up("usb3-marker,width=64,height=64");
  vboard_test::WriteCpld(m_h, 3, {0xC0, 0x40, 0x00});  // no CPLD on this board: the request decides
  Settle();
  EXPECT_TRUE(m_ring->completions.empty());
  ASSERT_EQ(VendorOut(m_h, 0xA1, 0, 0, {}), 0);
  ASSERT_TRUE(m_ring->pumpUntil([&] { return Frames() >= 2; }));
  ASSERT_EQ(VendorOut(m_h, 0xA2, 0, 0, {}), 0);
  Settle();
  const size_t stopped = m_ring->completions.size();
  Settle();
  EXPECT_EQ(m_ring->completions.size(), stopped);
}

// Trigger mode: the board held by register 3 sends one frame per trigger; register 8 bit 7 keeps a
// triggered frame on the board until register 8 is written without it; register 9 flags the frame.
TEST_F(Control, OneFramePerTrigger) {
  Up("usb2,width=64,height=64");
  WriteCpld(m_h, 3, {0xC0, 0x40});  // enter trigger mode
  // Bit 7 stays set through both writes and holds the frame back; bit 0 goes up and down to clear
  // the flag.
  WriteCpld(m_h, 8, {0x81, 0x80});
  // Bit 5 goes up and down again; each such pulse is one trigger.
  WriteCpld(m_h, 3, {0x40, 0x60, 0x40});  // software trigger
  EXPECT_EQ(ReadCpld(9), 1);
  Settle();
  EXPECT_EQ(Frames(), 0u) << "the frame waits on the board";
  WriteCpld(m_h, 8, {0x00});  // release it
  ASSERT_TRUE(m_ring->pumpUntil([&] { return Frames() >= 1; }));
  Settle();
  EXPECT_EQ(Frames(), 1u);
  WriteCpld(m_h, 8, {0x81, 0x80});  // clear the flag
  WriteCpld(m_h, 3, {0xC0, 0x40});
  EXPECT_EQ(ReadCpld(9), 0);

  WriteCpld(m_h, 8, {0x00});  // released beforehand: triggered frames go out at once
  WriteCpld(m_h, 3, {0x40, 0x60, 0x40});
  ASSERT_TRUE(m_ring->pumpUntil([&] { return Frames() >= 2; }));
  m_board->externalTrigger();
  ASSERT_TRUE(m_ring->pumpUntil([&] { return Frames() >= 3; }));
  // Waiting before the count lets a surplus frame show up in the exact comparison below.
  Settle();
  const std::vector<ParsedFrame> frames = vboard_test::ParseMarker(m_ring->completions);
  ASSERT_EQ(frames.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].number, i);
    EXPECT_TRUE(vboard_test::FrameMatches(m_cfg, frames[i]));
  }
  // each triggered frame ended its transfer: frame, padding and marker unit
  for (const vboard_test::Completion& c : m_ring->completions) EXPECT_EQ(c.data.size(), 64u * 64u + 512u);
}

}  // namespace
