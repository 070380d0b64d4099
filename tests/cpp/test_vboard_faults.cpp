// Faults on demand: control requests that stall, never answer or answer short; stream faults; cancel and
// time-out of bulk transfers; unplug in the middle of a stream.
#include <libusb.h>

#include <cerrno>

#include "vboard_usb.h"
#include "virtual_board.h"

namespace {

using vboard::BoardConfig;
using vboard::Fault;
using vboard_test::BulkRing;
using vboard_test::Completion;
using vboard_test::ParsedFrame;
using vboard_test::VendorIn;
using Bytes = std::vector<uint8_t>;

// Holds one board with its open handle and bulk ring. A test calls Up first, sets its fault, then
// usually calls Stream and pumps the ring.
class Faults : public vboard_test::BusFixture {
 protected:
  // Leaves the interface unclaimed, which AClosedHandleLeavesNoClaimBehind relies on. The ring
  // gets four transfers of 32 KiB, hence the fours in the tests below.
  void Up(const char* board, unsigned bulkTimeoutMs = 0) {
    ASSERT_TRUE(BoardConfig::parse(board, m_cfg));
    m_board = &Attach(m_cfg);
    StartUsb();
    m_h = Open(*m_board);
    ASSERT_NE(m_h, nullptr);
    m_ring = std::make_unique<BulkRing>(m_h, 4, 32 * 1024, bulkTimeoutMs);
  }
  // The ring's transfers use m_h, so the ring has to go before the base fixture tears down. Left
  // to member destruction it would outlive that step.
  void TearDown() override {
    m_ring.reset();
    BusFixture::TearDown();
  }
  void Stream() {
    // The transfers are queued before the stream starts, so that frame 0 already finds buffers
    // waiting.
    m_ring->submit();
    // The two pids belong to the usb3 and usb3-marker kinds.
    vboard_test::StartStream(m_h, m_cfg.pid == 0x0D51 || m_cfg.pid == 0x0D52);
  }
  // Parses all completions again from the start on each call, so index 0 stays the first frame of
  // the stream. Tests that index into the result keep a copy.
  std::vector<ParsedFrame> Frames() const {
    return m_cfg.resolvedStream() == vboard::StreamKind::Uvc ? vboard_test::ParseUvc(m_ring->completions)
                                                             : vboard_test::ParseMarker(m_ring->completions);
  }
  // n is the total since the ring was submitted, not the number of further frames.
  bool PumpFrames(size_t n) {
    return m_ring->pumpUntil([&] { return Frames().size() >= n; });
  }

  BoardConfig m_cfg;
  vboard::Board* m_board = nullptr;
  libusb_device_handle* m_h = nullptr;
  std::unique_ptr<BulkRing> m_ring;
};

TEST_F(Faults, ControlRequestFaultsPerRequestCode) {
  Up("usb2");
  struct Case {
    uint8_t request;
    Fault fault;
    uint16_t shortLength;
    int result;     // what libusb reports
    int logResult;  // what the log records
  };
  // A short reply is no error to libusb: both the call and the log give the 3 bytes that came.
  const Case cases[] = {
      {0xF7, Fault::Stall, 0, LIBUSB_ERROR_PIPE, -EPIPE},
      {0xF7, Fault::Timeout, 0, LIBUSB_ERROR_TIMEOUT, -ETIMEDOUT},
      {0xF7, Fault::Short, 3, 3, 3},
  };
  for (const Case& c : cases) {
    // Makes log[0] and log[1] below the two requests of this case.
    m_board->clearLog();
    m_board->setRequestFault(c.request, c.fault, 1, c.shortLength);
    // The 0xEE filling shows which bytes the reply touched.
    Bytes reply(16, 0xEE);
    EXPECT_EQ(VendorIn(m_h, c.request, 0x1FF0, 0x1000, reply, 100), c.result) << int(c.fault);
    if (c.fault == Fault::Short) {
      // The request reads the serial number, so the three bytes that do arrive are its first three
      // characters.
      EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 3), Bytes(m_cfg.serial.begin(), m_cfg.serial.begin() + 3));
      EXPECT_EQ(reply[3], 0xEE) << "bytes past the short reply are left alone";
    }
    ASSERT_EQ(VendorIn(m_h, c.request, 0x1FF0, 0x1000, reply), 16) << "the fault was set for one request";
    const std::vector<vboard::ControlRecord> log = m_board->requestLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].result, c.logResult);
    EXPECT_EQ(log[1].result, 16);
  }
  // until cleared, and only for that request code
  m_board->setRequestFault(0x80, Fault::Stall);
  // Without a count the fault stays set, so the same request fails twice in a row.
  Bytes fw(2);
  EXPECT_EQ(VendorIn(m_h, 0x80, 0, 0, fw), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(VendorIn(m_h, 0x80, 0, 0, fw), LIBUSB_ERROR_PIPE);
  // 0xB0 has 24 bytes to give, but a reply is cut to the length asked for, here 2.
  EXPECT_EQ(VendorIn(m_h, 0xB0, 0, 0, fw), 2);
  m_board->setRequestFault(0x80, Fault::None);
  EXPECT_EQ(VendorIn(m_h, 0x80, 0, 0, fw), 2);
}

TEST_F(Faults, CounterGap) {
  Up("usb2,width=64,height=32");
  Stream();
  ASSERT_TRUE(PumpFrames(2));
  m_board->injectCounterGap(5);
  // The board may have sent more frames than have been parsed so far. Counting from framesSent()
  // makes the wait reach past the gap: with 4 sent, it waits for 7 parsed.
  ASSERT_TRUE(PumpFrames(m_board->framesSent() + 3));
  std::vector<uint32_t> steps;
  const std::vector<ParsedFrame> frames = Frames();
  for (size_t i = 1; i < frames.size(); ++i) {
    // Five skipped numbers make a step of six, for example from 3 to 9.
    steps.push_back(frames[i].number - frames[i - 1].number);
    EXPECT_TRUE(vboard_test::FrameMatches(m_cfg, frames[i]));
  }
  EXPECT_EQ(std::count(steps.begin(), steps.end(), 6u), 1) << "one jump over five numbers";
  // With one step of six, the remaining steps must all be one, so no frame was lost or repeated
  // elsewhere.
  EXPECT_EQ(std::count(steps.begin(), steps.end(), 1u), long(steps.size()) - 1);
}

struct LengthCase {
  const char* board;
  // Bytes added to the normal frame length; negative values shorten the frame.
  int32_t delta;
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.board << " " << c.delta; }

class FrameLength : public Faults, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(FrameLength, NextFrameTooLongOrTooShort) {
  Up(GetParam().board);
  // Set before the stream starts and for one frame, so it hits frame 0 while frames 1 and 2 keep
  // their normal length.
  m_board->injectFrameLengthError(GetParam().delta, 1);
  Stream();
  ASSERT_TRUE(PumpFrames(3));
  const std::vector<ParsedFrame> frames = Frames();
  // A 64x32 frame has 2048 bytes, so +700 expects 2748 and -100 expects 1948.
  ASSERT_EQ(frames[0].bytes.size(), m_cfg.frameBytes() + GetParam().delta);
  // The added bytes of a long frame continue the same byte pattern. ASSERT stops at the first
  // wrong byte instead of printing thousands of failures.
  for (uint32_t i = 0; i < frames[0].bytes.size(); ++i) ASSERT_EQ(frames[0].bytes[i], vboard::frameByte(m_cfg, 0, i)) << i;
  EXPECT_TRUE(vboard_test::FrameMatches(m_cfg, frames[1]));
  EXPECT_TRUE(vboard_test::FrameMatches(m_cfg, frames[2]));
}

// A 200x100 frame has 20000 bytes: one case overshoots by a single byte, the other leaves just
// 1000.
INSTANTIATE_TEST_SUITE_P(Streams, FrameLength,
                         ::testing::Values(LengthCase{"usb2,width=64,height=32", 700},
                                           LengthCase{"usb2,width=64,height=32", -100},
                                           LengthCase{"usb3,width=200,height=100", 1},
                                           LengthCase{"usb3,width=200,height=100", -19000}));

TEST_F(Faults, ZeroLengthCompletions) {
  Up("usb2,width=64,height=32");
  m_board->injectZeroLengthCompletions(3);
  Stream();
  ASSERT_TRUE(PumpFrames(3));
  // An empty transfer still counts as completed. The three come first, the fourth completion
  // carries data, and the frames must parse as if the empty ones were not there.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m_ring->completions[i].status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_TRUE(m_ring->completions[i].data.empty());
  }
  EXPECT_FALSE(m_ring->completions[3].data.empty());
  for (const ParsedFrame& f : Frames()) EXPECT_TRUE(vboard_test::FrameMatches(m_cfg, f));
}

TEST_F(Faults, SilentEndpointTimesOutThenRecovers) {
  Up("usb2,width=64,height=32", 50);
  m_board->setBulkSilent(true);
  Stream();
  // Four completions, one for each transfer in the ring, end by the 50 ms time-out set above.
  ASSERT_TRUE(m_ring->pumpUntil([&] { return m_ring->completions.size() >= 4; }));
  for (const Completion& c : m_ring->completions) EXPECT_EQ(c.status, LIBUSB_TRANSFER_TIMED_OUT);
  EXPECT_EQ(m_board->framesSent(), 0u);
  m_board->setBulkSilent(false);
  // Nothing submits the ring again, so this passes only if timed-out transfers were put back in
  // the queue.
  ASSERT_TRUE(m_ring->pumpUntil([&] { return m_board->framesSent() >= 2; }));
}

TEST_F(Faults, CancelReturnsEveryTransfer) {
  Up("usb2");
  m_ring->submit();
  // The stream was not started, so the four transfers stay pending on the board.
  EXPECT_EQ(m_board->pendingBulkUrbs(), 4u);
  m_ring->cancel();
  // There is no pumping in between, so cancel() has to return with the completions already
  // collected.
  ASSERT_EQ(m_ring->completions.size(), 4u);
  for (const Completion& c : m_ring->completions) EXPECT_EQ(c.status, LIBUSB_TRANSFER_CANCELLED);
  EXPECT_EQ(m_board->pendingBulkUrbs(), 0u);
}

TEST_F(Faults, AClosedHandleLeavesNoClaimBehind) {
  Up("usb2");
  libusb_device_handle* first = Open(*m_board);
  ASSERT_EQ(libusb_claim_interface(first, 0), 0);
  // A claim belongs to one handle: a second handle of the same process is refused as well.
  EXPECT_EQ(libusb_claim_interface(m_h, 0), LIBUSB_ERROR_BUSY);
  Close(first);  // without releasing
  // The board may see the close a little later, so the test waits for the claim to drop instead of
  // checking at once.
  ASSERT_TRUE(m_ring->pumpUntil([&] { return !m_board->interfaceClaimed(); }));
  EXPECT_EQ(libusb_claim_interface(m_h, 0), 0);
}

TEST_F(Faults, UnplugMidStream) {
  Up("usb2,width=64,height=32");
  Stream();
  ASSERT_TRUE(PumpFrames(2));
  // hold the stream so that all four transfers are on the board when it goes
  m_board->setBulkSilent(true);
  ASSERT_TRUE(m_ring->pumpUntil([&] { return m_board->pendingBulkUrbs() == 4; }));
  // Frames have completed before this point, so only the completions added from here on belong to
  // the unplug.
  const size_t before = m_ring->completions.size();
  m_bus.remove(*m_board);
  EXPECT_FALSE(m_board->plugged());
  EXPECT_EQ(m_bus.boardCount(), 0u);
  // Transfers that end with NO_DEVICE must not be queued again, or the number of live ones would
  // never reach zero.
  ASSERT_TRUE(m_ring->pumpUntil([&] { return m_ring->live() == 0; }));
  ASSERT_EQ(m_ring->completions.size(), before + 4);
  for (size_t i = before; i < m_ring->completions.size(); ++i)
    EXPECT_EQ(m_ring->completions[i].status, LIBUSB_TRANSFER_NO_DEVICE);
  Bytes fw(2);
  // The handle is still open; requests on it have to fail with an error of their own, not a
  // time-out.
  EXPECT_EQ(VendorIn(m_h, 0x80, 0, 0, fw), LIBUSB_ERROR_NO_DEVICE);
  libusb_device** list = nullptr;
  EXPECT_EQ(libusb_get_device_list(nullptr, &list), 0);
  // An empty result is still an allocated list, so it is freed like a full one.
  libusb_free_device_list(list, 1);
}

}  // namespace
