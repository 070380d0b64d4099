// Single frames: the capability test, the mode switch and the trigger registers; triggered frames from the
// trigger-mode transfers; continuous single frames from a short stream; shot.
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "stream_board.h"
#include "virtual_board.h"

namespace {

struct CapabilityCase {
    const char *name;
    vboard::BoardConfig board;
    bool capable;
};

vboard::BoardConfig Cpld(Uint8 version, Uint8 year, Uint8 month, Uint8 day)
{
    vboard::BoardConfig cfg = vboard::BoardConfig::usb2();
    cfg.cpldVersion = version;
    cfg.cpldYear = year;
    cfg.cpldMonth = month;
    cfg.cpldDay = day;
    return cfg;
}

const CapabilityCase kCapabilities[] = {
    {"Usb2Default", vboard::BoardConfig::usb2(), true},
    {"Version22", Cpld(22, 22, 6, 6), false},
    {"Version23", Cpld(23, 22, 6, 6), true},
    {"Date180816", Cpld(40, 18, 8, 16), false},
    {"Date180817", Cpld(40, 18, 8, 17), true},
    {"Usb3", vboard::BoardConfig::usb3(), false},
};

class SingleCapability : public StreamBoardTest, public ::testing::WithParamInterface<CapabilityCase> {
protected:
    void SetUp() override
    {
        Open(GetParam().board);
        m_board->clearLog();
    }
    Uint32 Refusal() const { return GetParam().capable ? USB_CAMERA_NO_ERROR : USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR; }
};

TEST_P(SingleCapability, TriggerModeNeedsACapableBoard)
{
    EXPECT_EQ(m_cam.setMode(EXTERNAL_TRIGGER_MODE), Refusal());
    EXPECT_EQ(KxStreamTestAccess::ShotFlag(m_cam), 1u); // set even when the board refuses
    std::vector<WireStep> expected = {Reg(3, 0xC0), Reg(3, 0x40)};
    if (GetParam().capable)
        expected.insert(expected.end(), {Reg(8, 0x81), Reg(8, 0x80)});
    EXPECT_EQ(WireOf(*m_board), expected);
}

TEST_P(SingleCapability, SoftTriggerNeedsACapableBoard)
{
    EXPECT_EQ(m_cam.softTrigger(), Refusal());
    const std::vector<WireStep> pulse = {Reg(3, 0x40), Reg(3, 0x60), Reg(3, 0x40)};
    EXPECT_EQ(WireOf(*m_board), GetParam().capable ? pulse : std::vector<WireStep>{});
}

TEST_P(SingleCapability, FrameReadyNeedsACapableBoard)
{
    if (!GetParam().capable) {
        EXPECT_EQ(m_cam.isFrameReady(), USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR);
        return;
    }
    ASSERT_EQ(m_cam.setMode(EXTERNAL_TRIGGER_MODE), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(m_cam.isFrameReady(), 0u);
    ASSERT_EQ(m_cam.softTrigger(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(m_cam.isFrameReady(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Boards, SingleCapability, ::testing::ValuesIn(kCapabilities),
                         [](const ::testing::TestParamInfo<CapabilityCase> &info) { return info.param.name; });

class SingleModes : public StreamBoardTest, public ::testing::WithParamInterface<int> {};

// Any mode but external trigger is continuous.
TEST_P(SingleModes, ContinuousModeReleasesTheTrigger)
{
    Open(vboard::BoardConfig::usb2());
    ASSERT_EQ(m_cam.setMode(EXTERNAL_TRIGGER_MODE), USB_CAMERA_NO_ERROR);
    m_board->clearLog();
    EXPECT_EQ(m_cam.setMode(GetParam()), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(KxStreamTestAccess::ShotFlag(m_cam), 0u);
    EXPECT_EQ(WireOf(*m_board), (std::vector<WireStep>{Reg(3, 0xC0), Reg(3, 0x40), Reg(8, 0x00)}));
}

INSTANTIATE_TEST_SUITE_P(Modes, SingleModes, ::testing::Values(CONTINUOUS_MODE, 0, 7));

class SingleTrigger : public StreamBoardTest {
protected:
    void SetUp() override
    {
        Open(vboard::BoardConfig::usb2());
        ASSERT_EQ(m_cam.setMode(EXTERNAL_TRIGGER_MODE), USB_CAMERA_NO_ERROR);
    }

    // A software trigger, then the triggered frame, whole.
    void ExpectTriggeredFrame(int time_out)
    {
        ASSERT_EQ(m_cam.softTrigger(), USB_CAMERA_NO_ERROR);
        const Uint32 u32Number = m_board->nextFrameNumber();
        m_board->clearLog();
        PellixOutData *pstFrame = nullptr;
        ASSERT_EQ(m_cam.getSingleFrame(pstFrame, time_out), USB_CAMERA_NO_ERROR);
        ASSERT_NE(pstFrame, nullptr);
        // The held frame is released, and the frame-ready flag cleared once it has come.
        EXPECT_EQ(WireOf(*m_board), (std::vector<WireStep>{Reg(8, 0x00), Reg(8, 0x81), Reg(8, 0x80), Reg(3, 0xC0),
                                                           Reg(3, 0x40)}));
        ExpectFrame(u32Number);
        ExpectArmedButIdle();
    }

    // The trigger-mode transfers stay allocated between frames; none is at the board.
    void ExpectArmedButIdle()
    {
        EXPECT_EQ(m_board->pendingBulkUrbs(), 0u);
        EXPECT_EQ(KxStreamTestAccess::InFlight(m_cam), 0);
        EXPECT_TRUE(KxStreamTestAccess::OneShotSet(m_cam));
        for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i)
            ASSERT_NE(KxStreamTestAccess::Transfer(m_cam, i), nullptr);
    }
};

// The first triggered frame sets the transfers up with its time-out; later ones re-arm the same transfers,
// which keep that time-out whatever the later calls pass; a trigger that never comes ends in 0xFF26.
TEST_F(SingleTrigger, TransfersKeepTheirFirstTimeOut)
{
    ExpectTriggeredFrame(700);
    std::vector<libusb_transfer *> first;
    for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i) {
        first.push_back(KxStreamTestAccess::Transfer(m_cam, i));
        EXPECT_EQ(first.back()->timeout, 700u);
    }
    ExpectTriggeredFrame(60000);
    for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i) {
        EXPECT_EQ(KxStreamTestAccess::Transfer(m_cam, i), first[i]);
        EXPECT_EQ(first[i]->timeout, 700u);
    }
    PellixOutData *pstFrame = nullptr;
    EXPECT_EQ(m_cam.getSingleFrame(pstFrame, 60000), USB_CAMERA_USB_TIMEOUT_ERROR);
    EXPECT_EQ(pstFrame, nullptr);
    ExpectArmedButIdle();
    ExpectTriggeredFrame(0);
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    EXPECT_FALSE(KxStreamTestAccess::OneShotSet(m_cam));
    for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i)
        EXPECT_EQ(KxStreamTestAccess::Transfer(m_cam, i), nullptr);
}

class SingleTriggerFast : public SingleTrigger, public ::testing::WithParamInterface<int> {};

// softTrigger on a second thread, faster than frames can be taken: the board begins the next frame behind
// the triggered one in the same transfer and drops it when the ready flag is cleared. Every call still
// returns one whole frame; none completes that dropped frame's start with the bytes of a later frame.
TEST_P(SingleTriggerFast, EveryCallReturnsAWholeFrame)
{
    const std::chrono::microseconds period(GetParam());
    std::atomic<bool> bStop{false};
    std::thread trigger([&] {
        while (!bStop) {
            m_cam.softTrigger();
            std::this_thread::sleep_for(period);
        }
    });
    const vboard::BoardConfig &board = m_board->config();
    int failed = 0, wrong = 0;
    for (int n = 0; n < 60; ++n) {
        PellixOutData *pstFrame = nullptr;
        if (m_cam.getSingleFrame(pstFrame, 1000) != USB_CAMERA_NO_ERROR || pstFrame == nullptr) {
            ++failed;
            continue;
        }
        const Uint32 u32Number = NumberOf(*pstFrame, m_board->nextFrameNumber());
        Uint32 u32Wrong = pstFrame->stImagePara.u32Size == board.frameBytes() ? 0 : 1;
        for (Uint32 i = 0; i < board.frameBytes() && u32Wrong == 0; ++i)
            u32Wrong += pstFrame->pu8ImageData[i] != vboard::frameByte(board, u32Number, i);
        wrong += u32Wrong != 0;
    }
    bStop = true;
    trigger.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(wrong, 0);
}

// Trigger periods in microseconds, shorter than a frame's 7.7 ms on the USB 2 link.
INSTANTIATE_TEST_SUITE_P(Periods, SingleTriggerFast, ::testing::Values(2000, 5000),
                         [](const ::testing::TestParamInfo<int> &info) { return std::to_string(info.param) + "us"; });

// A board whose capability test fails stays in the trigger path after setMode(1): no frame is released and
// the transfers' time-out ends the call.
TEST(SingleTriggerIncapable, TimesOutWithoutAFrame)
{
    vboard::Bus bus;
    ASSERT_TRUE(bus.valid());
    vboard::Board &board = bus.attach(Cpld(22, 22, 6, 6));
    PellixCfg cfg = CfgFor(board.config());
    KxUsbCameraLib cam;
    ASSERT_EQ(cam.open(&cfg), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(cam.setMode(EXTERNAL_TRIGGER_MODE), USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR);
    EXPECT_EQ(cam.softTrigger(), USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR);
    PellixOutData *pstFrame = nullptr;
    const Uint32 u32Result = cam.getSingleFrame(pstFrame, 300);
    EXPECT_EQ(pstFrame, nullptr);
    EXPECT_EQ(u32Result, USB_CAMERA_USB_TIMEOUT_ERROR);
    EXPECT_EQ(board.pendingBulkUrbs(), 0u);
    EXPECT_EQ(cam.close(), USB_CAMERA_NO_ERROR);
}

struct BudgetCase {
    const char *name;
    int time_out; // clock() ticks; 0: no budget
};

const std::vector<WireStep> kStop = {Reg(3, 0xC0), Reg(3, 0x40)};

class SingleContinuous : public StreamBoardTest, public ::testing::WithParamInterface<BudgetCase> {
protected:
    void SetUp() override { Open(vboard::BoardConfig::usb2()); }

    void ExpectStopped()
    {
        EXPECT_FALSE(KxStreamTestAccess::Beginning(m_cam));
        EXPECT_EQ(KxStreamTestAccess::ShotFlag(m_cam), 0u);
        EXPECT_EQ(m_board->pendingBulkUrbs(), 0u);
        for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i)
            EXPECT_EQ(KxStreamTestAccess::Transfer(m_cam, i), nullptr);
    }
};

// Each frame is a short stream of its own, started and ended around it; a running stream is ended first.
TEST_P(SingleContinuous, EachFrameIsAShortStream)
{
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    ExpectStream(1);
    for (int n = 0; n < 3; ++n) {
        m_nextFrame = m_board->nextFrameNumber();
        m_board->clearLog();
        PellixOutData *pstFrame = nullptr;
        ASSERT_EQ(m_cam.getSingleFrame(pstFrame, GetParam().time_out), USB_CAMERA_NO_ERROR);
        ASSERT_NE(pstFrame, nullptr);
        std::vector<WireStep> expected = n == 0 ? kStop : std::vector<WireStep>{};
        expected.insert(expected.end(), {Reg(3, 0xC0), Reg(3, 0x40), Reg(3, 0x00)});
        expected.insert(expected.end(), kStop.begin(), kStop.end());
        EXPECT_EQ(WireOf(*m_board), expected);
        // A running stream may begin further frames before it is ended.
        if (n == 0)
            ExpectFrame(0xFFFFFFFF, m_nextFrame);
        else
            ExpectFrame(m_nextFrame);
        ExpectStopped();
    }
}

INSTANTIATE_TEST_SUITE_P(Budgets, SingleContinuous,
                         ::testing::Values(BudgetCase{"NoBudget", 0}, BudgetCase{"TenSeconds", 10 * CLOCKS_PER_SEC}),
                         [](const ::testing::TestParamInfo<BudgetCase> &info) { return info.param.name; });

using SingleBudget = SingleContinuous;

// A board that sends nothing and a budget of one tick: the budget runs out, the call reports no frame and
// the stream is ended.
TEST_F(SingleBudget, SpentBudgetReportsNoFrame)
{
    m_board->setBulkSilent(true);
    PellixOutData *pstFrame = nullptr;
    EXPECT_EQ(m_cam.getSingleFrame(pstFrame, 1), USB_CAMERA_READ_EMPTY_ERROR);
    EXPECT_EQ(pstFrame, nullptr);
    ExpectStopped();
}

// Frames that stop fitting (the board sends its size, the camera expects four times as many bytes): every
// capture ends at once in a length error, in a thread that spends little processor time, so the processor-time
// budget alone would let the call wait many times its length. The call ends, with no frame, by the time its
// budget has passed on the wall clock (whichever bound comes first), give or take one capture.
TEST_F(SingleBudget, FramesThatNeverFitEndAtTheWallTimeBound)
{
    PellixCfg stLarger = m_cfg;
    stLarger.u32Width *= 2;
    stLarger.u32Height *= 2;
    ASSERT_EQ(m_cam.setCamCfg(&stLarger), USB_CAMERA_NO_ERROR);
    const int budget = CLOCKS_PER_SEC / 2;
    const auto start = std::chrono::steady_clock::now();
    PellixOutData *pstFrame = nullptr;
    EXPECT_EQ(m_cam.getSingleFrame(pstFrame, budget), USB_CAMERA_READ_EMPTY_ERROR);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(pstFrame, nullptr);
    ExpectStopped();
}

using SingleShot = StreamBoardTest;

// shot starts the stream and takes one frame; the stream runs on but a plain capture is refused; the next
// shot takes the next frame.
TEST_F(SingleShot, ShotThenCaptureThenShot)
{
    Open(vboard::BoardConfig::usb2());
    EXPECT_EQ(m_cam.shot(), 1u); // the first frame's counter has nothing to follow and is taken as it is
    ExpectFrame(m_nextFrame++);
    EXPECT_TRUE(KxStreamTestAccess::Beginning(m_cam));
    EXPECT_EQ(m_cam.capture(), USB_CAMERA_USB_TASK_ERROR);
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(m_cam.shot(), 1u);
        ExpectFrame(m_nextFrame++);
    }
    EXPECT_EQ(m_cam.capture(), USB_CAMERA_USB_TASK_ERROR);
}

} // namespace
