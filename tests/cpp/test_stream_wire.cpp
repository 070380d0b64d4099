// What starting and stopping a stream sends to the board, by USB type, and what it leaves behind.
#include <chrono>
#include <thread>
#include <vector>

#include "stream_board.h"
#include "virtual_board.h"

namespace {

struct WireCase {
    const char *name;
    const char *board;
    std::vector<WireStep> begin;
    std::vector<WireStep> end;
};

const std::vector<WireStep> kStart = {Reg(3, 0xC0), Reg(3, 0x40), Reg(3, 0x00)};
const std::vector<WireStep> kStop = {Reg(3, 0xC0), Reg(3, 0x40)};

std::vector<WireStep> Then(std::vector<WireStep> first, const std::vector<WireStep> &rest)
{
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

const WireCase kWire[] = {
    {"Usb2Type2", "usb2", kStart, kStop},
    {"Usb3Type3", "usb3", Then({Request(0xA1)}, kStart), Then({Request(0xA2)}, kStop)},
    // A USB 3 board on a high-speed link: started with 0xA1, stopped without 0xA2.
    {"Usb3OnHighSpeedType4", "usb3,speed=480", Then({Request(0xA1)}, kStart), kStop},
};

class StreamWire : public StreamBoardTest, public ::testing::WithParamInterface<WireCase> {
protected:
    void SetUp() override
    {
        vboard::BoardConfig cfg;
        ASSERT_TRUE(vboard::BoardConfig::parse(GetParam().board, cfg));
        Open(cfg);
        m_board->clearLog();
    }

    // Nothing of the stream is left: no transfer at the board, none in libusb's hands, none allocated.
    void ExpectStopped()
    {
        EXPECT_EQ(m_board->pendingBulkUrbs(), 0u);
        EXPECT_EQ(KxStreamTestAccess::InFlight(m_cam), 0);
        for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i)
            EXPECT_EQ(KxStreamTestAccess::Transfer(m_cam, i), nullptr) << i;
        EXPECT_EQ(m_cam.capture(), USB_CAMERA_USB_TASK_ERROR);
    }
};

TEST_P(StreamWire, BeginThenEndSendTheirSequences)
{
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(WireOf(*m_board), GetParam().begin);
    m_board->clearLog();
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(WireOf(*m_board), GetParam().end);
    ExpectStopped();
}

// The sequences hold with frames flowing and transfers completing while the stream is ended.
TEST_P(StreamWire, EndWhileFramesFlow)
{
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    ExpectStream(3);
    m_board->clearLog();
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(WireOf(*m_board), GetParam().end);
    ExpectStopped();
}

TEST_P(StreamWire, SecondBeginDoesNothing)
{
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    std::vector<libusb_transfer *> first;
    for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i)
        first.push_back(KxStreamTestAccess::Transfer(m_cam, i));
    m_board->clearLog();
    EXPECT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    EXPECT_TRUE(WireOf(*m_board).empty());
    for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i)
        EXPECT_EQ(KxStreamTestAccess::Transfer(m_cam, i), first[i]);
    ExpectStream(2);
}

// Ending a stopped stream, once or twice, only repeats the stop sequence.
TEST_P(StreamWire, EndWhenStoppedIsHarmless)
{
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(WireOf(*m_board), Then(GetParam().end, GetParam().end));
    ExpectStopped();
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    ExpectStopped();
}

INSTANTIATE_TEST_SUITE_P(UsbTypes, StreamWire, ::testing::ValuesIn(kWire),
                         [](const ::testing::TestParamInfo<WireCase> &info) { return info.param.name; });

using StreamStartOrder = StreamBoardTest;

// 0xA1 goes out once all 32 transfers are at the board: held unanswered, it finds them all pending (a USB 3
// board does not stream before 0xA1, so none has completed).
TEST_F(StreamStartOrder, StartRequestFollowsTheSubmissions)
{
    Open(vboard::BoardConfig::usb3());
    m_board->setRequestFault(0xA1, vboard::Fault::Timeout, 1);
    m_board->clearLog();
    size_t pendingAtStart = 0;
    std::thread watcher([&] {
        for (int i = 0; i < 2000; ++i) {
            for (const vboard::ControlRecord &r : m_board->requestLog()) {
                if (r.bRequest == 0xA1) {
                    pendingAtStart = m_board->pendingBulkUrbs();
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    watcher.join();
    EXPECT_EQ(pendingAtStart, static_cast<size_t>(PELLIX_TRANSFER_COUNT));
    EXPECT_EQ(WireOf(*m_board), (std::vector<WireStep>{Request(0xA1), Reg(3, 0xC0), Reg(3, 0x40), Reg(3, 0x00)}));
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(m_board->pendingBulkUrbs(), 0u);
}

using StreamUnopened = ::testing::Test;

// A camera without a board neither streams nor touches libusb.
TEST_F(StreamUnopened, RefusesToStream)
{
    KxUsbCameraLib cam;
    EXPECT_EQ(cam.capture(), USB_CAMERA_USB_TASK_ERROR);
    EXPECT_EQ(cam.beginCapture(), USB_CAMERA_USB_TASK_ERROR);
    EXPECT_EQ(cam.capture(), USB_CAMERA_USB_TASK_ERROR);
    EXPECT_EQ(cam.endCapture(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(cam.endCapture(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(cam.shot(), USB_CAMERA_USB_TASK_ERROR);
    EXPECT_EQ(cam.close(), USB_CAMERA_NO_ERROR);
}

} // namespace
