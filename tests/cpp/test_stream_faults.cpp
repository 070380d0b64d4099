// The stream under faults: time-outs, zero-length completions, an unplugged board, a restart with data
// still undecoded, a close in the middle of a stream.
#include <chrono>
#include <thread>

#include "stream_board.h"
#include "virtual_board.h"

namespace {

struct BoardCase {
    const char *name;
    const char *board;
    // Without a CPLD nothing resets the board's stream before 0xA1, which comes after the new transfers: the
    // unsent end of the frame it was stopped in goes first.
    bool sendsStoppedFrameTail;
};

const BoardCase kBoards[] = {
    {"Usb2Marker", "usb2,width=640,height=480,bytes=1,format=raw", false},
    {"Usb3Uvc", "usb3,width=640,height=480,bytes=1,format=raw", true},
    {"Usb3UvcWithCpld", "usb3,width=640,height=480,bytes=1,format=raw,cpld=1", false},
    {"Usb3Marker", "usb3-marker,width=640,height=480,bytes=1,format=raw", true},
};

class StreamFaults : public StreamBoardTest, public ::testing::WithParamInterface<BoardCase> {
protected:
    void SetUp() override
    {
        vboard::BoardConfig cfg;
        ASSERT_TRUE(vboard::BoardConfig::parse(GetParam().board, cfg));
        Open(cfg);
        ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
        ExpectStream(2);
    }

    void ExpectReleased()
    {
        EXPECT_EQ(m_board->pendingBulkUrbs(), 0u);
        EXPECT_EQ(KxStreamTestAccess::InFlight(m_cam), 0);
        for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i)
            EXPECT_EQ(KxStreamTestAccess::Transfer(m_cam, i), nullptr) << i;
    }
};

// A silent endpoint lets every one of the 32 transfers time out once: each time-out is one capture that
// returns 0xFF26, in order, and once the board sends again the stream goes on where it stopped.
TEST_P(StreamFaults, EachTimeOutIsReportedOnce)
{
    m_board->setBulkSilent(true);
    Uint32 u32Result = 0;
    for (int i = 0; i < 50 && u32Result != USB_CAMERA_USB_TIMEOUT_ERROR; ++i) {
        u32Result = m_cam.capture();
        if (u32Result == 1)
            ExpectFrame(m_nextFrame++);
    }
    ASSERT_EQ(u32Result, USB_CAMERA_USB_TIMEOUT_ERROR);
    for (int i = 1; i < PELLIX_TRANSFER_COUNT; ++i)
        ASSERT_EQ(m_cam.capture(), USB_CAMERA_USB_TIMEOUT_ERROR) << "time-out " << i;
    m_board->setBulkSilent(false);
    ExpectStream(3);
}

// Zero-length completions are passed over; no byte of the stream is lost.
TEST_P(StreamFaults, ZeroLengthCompletionsAreSkipped)
{
    m_board->injectZeroLengthCompletions(5);
    ExpectStream(4);
}

// An unplug fails the stream: captures report 0xFF20, and ending the stream and closing release everything.
TEST_P(StreamFaults, UnplugFailsTheStreamAndEndsClean)
{
    m_board->unplug();
    Uint32 u32Result = 0;
    for (int i = 0; i < 100 && u32Result != USB_CAMERA_USB_TASK_ERROR; ++i) {
        u32Result = m_cam.capture();
        if (u32Result == 1)
            ExpectFrame(m_nextFrame++);
    }
    EXPECT_EQ(u32Result, USB_CAMERA_USB_TASK_ERROR);
    EXPECT_EQ(m_cam.capture(), USB_CAMERA_USB_TASK_ERROR);
    EXPECT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR); // still the failed stream: nothing is done
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    ExpectReleased();
    EXPECT_EQ(m_cam.close(), USB_CAMERA_NO_ERROR);
}

// Transfers that completed but were not decoded when the stream ended are never decoded: after a restart
// the first frame queued is a whole frame of the new stream (after the stopped frame's end from a board
// without CPLD, which shows as one frame of the wrong length).
TEST_P(StreamFaults, RestartDecodesOnlyTheNewStream)
{
    // Control requests handle events too: completions are recorded here that nobody decodes.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Uint32 u32Value = 0;
        m_cam.readReg_8_8(PELLIX_CPLD_ADDR, 0, &u32Value);
    }
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    ExpectReleased();
    EXPECT_EQ(m_cam.available(), 0u);
    m_nextFrame = m_board->nextFrameNumber();
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    Uint32 u32First = CaptureFrames();
    if (GetParam().sendsStoppedFrameTail) {
        EXPECT_EQ(u32First, USB_CAMERA_DATA_LEN_ERROR);
        EXPECT_EQ(m_cam.available(), 0u);
        u32First = CaptureFrames();
    }
    // Frames were skipped while the stream was stopped; the first counter of the new stream is taken as it
    // comes.
    EXPECT_EQ(u32First, 1u) << std::hex << u32First;
    ExpectFrame(m_nextFrame++);
    ExpectStream(2);
}

// Closing in the middle of a stream stops it first: nothing is left at the board or in libusb's hands.
TEST_P(StreamFaults, CloseStopsTheStream)
{
    EXPECT_EQ(m_cam.close(), USB_CAMERA_NO_ERROR);
    ExpectReleased();
    EXPECT_FALSE(m_board->interfaceClaimed());
}

INSTANTIATE_TEST_SUITE_P(Boards, StreamFaults, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<BoardCase> &info) { return info.param.name; });

using StreamUnplugged = StreamBoardTest;

// With the board gone before the start no transfer can be submitted: the start fails, and capture reports
// the failure instead of waiting for completions that cannot come.
TEST_F(StreamUnplugged, StartWithoutBoardFailsAndNeverBlocks)
{
    Open(vboard::BoardConfig::usb2());
    m_board->unplug();
    EXPECT_EQ(m_cam.beginCapture(), USB_CAMERA_USB_TASK_ERROR);
    EXPECT_EQ(KxStreamTestAccess::InFlight(m_cam), 0);
    EXPECT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(m_cam.capture(), 0u);
    EXPECT_EQ(m_cam.capture(), USB_CAMERA_USB_TASK_ERROR);
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i)
        EXPECT_EQ(KxStreamTestAccess::Transfer(m_cam, i), nullptr) << i;
}

} // namespace
