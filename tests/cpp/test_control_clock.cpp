// The host clock in 100 ns units and the clock exchange with the board: its two requests, the echoed board
// reading, the 1601-based host time, and the once-a-second limit.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "control_access.h"
#include "control_board.h"
#include "virtual_board.h"

namespace {

// The tests sandwich each time the library yields between two host readings, so order alone proves
// it and no tolerance is needed. The fixture opens a camera on a virtual USB 2 board and empties
// its log, and the tests then trigger exchanges through KxControlTestAccess. An exchange shows up
// as two records, the board reading first and the pair sent back second, and the tests compare
// their bytes with each other and with the stored time of the last exchange.
constexpr Int64 EPOCH_1601 = 116444736000000000; // 100 ns intervals from 1601 to 1970

Int64 RealtimeTicks()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The division truncates: 1 s and 250 ns give 10000000 + 2 = 10000002. Equal neighbours are
    // therefore possible, which is why the bounds are inclusive.
    return static_cast<Int64>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

Int64 LittleEndian64(const std::vector<uint8_t> &bytes, size_t at)
{
    // The caller must have checked that eight bytes exist from this offset; the tests assert the
    // record size first.
    Int64 v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof(v));
    return v;
}

TEST(HostClock, CountsHundredNanosecondsSince1970)
{
    const Int64 before = RealtimeTicks();
    const Int64 now = gettimestamp();
    const Int64 after = RealtimeTicks();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.valid()) << "run under umockdev-wrapper";
        board = &bus.attach(vboard::BoardConfig::usb2());
        PellixCfg cfg = control::DefaultCfg();
        ASSERT_EQ(cam.open(&cfg), USB_CAMERA_NO_ERROR);
        // Opening runs clock exchanges of its own, which would otherwise be counted in the sizes
        // below.
        board->clearLog();
    }
    void TearDown() override { cam.close(); }

    vboard::Bus bus;
    vboard::Board *board = nullptr;
    KxUsbCameraLib cam;
};

TEST_F(ClockTest, TheExchangeEchoesTheBoardReadingWithTheHostTimeSince1601)
{
    const Int64 before = gettimestamp();
    KxControlTestAccess::SyncTimer(cam, true);
    const Int64 after = gettimestamp();

    const std::vector<vboard::ControlRecord> log = board->requestLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(control::FromRecord(log[0]).request, 0xB0);
    ASSERT_EQ(log[0].data.size(), 24u);
    ASSERT_EQ(log[1].data.size(), 16u);
    EXPECT_EQ(LittleEndian64(log[1].data, 0), LittleEndian64(log[0].data, 0));
    const Int64 sent = LittleEndian64(log[1].data, 8);
    EXPECT_GE(sent, before + EPOCH_1601);
    EXPECT_LE(sent, after + EPOCH_1601);
    EXPECT_GE(KxControlTestAccess::LastSync(cam), before);
    EXPECT_LE(KxControlTestAccess::LastSync(cam), after);

    const std::vector<vboard::SyncRecord> pairs = board->syncLog();
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(pairs.back().hostUtc, sent);
}

TEST_F(ClockTest, WithoutFlagTheExchangeRunsOnlyAfterMoreThanASecond)
{
    // The synchronisation of open was just now: an unforced one is skipped, a forced one always runs.
    KxControlTestAccess::SyncTimer(cam, false);
    EXPECT_TRUE(board->requestLog().empty());
    KxControlTestAccess::SyncTimer(cam, true);
    KxControlTestAccess::SyncTimer(cam, true);
    EXPECT_EQ(board->requestLog().size(), 4u);

    board->clearLog();
    // One tick more than 10000000, the second itself. The exchange this permits renews the stored
    // time, so the next unforced call is skipped and the count stays at 2.
    KxControlTestAccess::LastSync(cam) = gettimestamp() - 10000001;
    KxControlTestAccess::SyncTimer(cam, false);
    EXPECT_EQ(board->requestLog().size(), 2u);
    KxControlTestAccess::SyncTimer(cam, false);
    EXPECT_EQ(board->requestLog().size(), 2u);
}

TEST_F(ClockTest, AFailedReadingStillSendsThePairWithAZeroBoardValue)
{
    board->setRequestFault(0xB0, vboard::Fault::Stall, 1);
    KxControlTestAccess::SyncTimer(cam, true);
    const std::vector<vboard::ControlRecord> log = board->requestLog();
    // The stalled request is logged too, so the pair is still the second record.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].bRequest, 0xB1);
    ASSERT_EQ(log[1].data.size(), 16u);
    EXPECT_EQ(LittleEndian64(log[1].data, 0), 0);
}

} // namespace
