// The single-frame operations that may run beside another thread's: softTrigger and isFrameReady beside a
// reconfiguration (which rewrites the board information they read), setMode beside a continuous
// getSingleFrame (both touch the single-frame flag). Run under ThreadSanitizer, which reports any race.
#include <atomic>
#include <thread>

#include "stream_board.h"
#include "virtual_board.h"

namespace {

constexpr int ROUNDS = 10;

using SingleThreads = StreamBoardTest;

TEST_F(SingleThreads, SoftTriggerBesideReconfiguration)
{
    Open(vboard::BoardConfig::usb2());
    ASSERT_EQ(m_cam.setMode(EXTERNAL_TRIGGER_MODE), USB_CAMERA_NO_ERROR);
    std::atomic<bool> done{false};
    std::thread trigger([&] {
        while (!done) {
            EXPECT_EQ(m_cam.softTrigger(), USB_CAMERA_NO_ERROR);
            EXPECT_LT(m_cam.isFrameReady(), 2u);
        }
    });
    for (int round = 0; round < ROUNDS; ++round)
        EXPECT_EQ(m_cam.setCamCfg(&m_cfg), USB_CAMERA_NO_ERROR);
    done = true;
    trigger.join();
}

TEST_F(SingleThreads, SetModeBesideAContinuousSingleFrame)
{
    Open(vboard::BoardConfig::usb2());
    std::atomic<bool> done{false};
    std::thread frames([&] {
        while (!done) {
            PellixOutData *pstFrame = nullptr;
            const Uint32 u32Status = m_cam.getSingleFrame(pstFrame, 50);
            // Either mode may be the one the call finds: 50 ms for a trigger, 50 us for a continuous frame.
            EXPECT_TRUE(u32Status == USB_CAMERA_NO_ERROR || u32Status == USB_CAMERA_READ_EMPTY_ERROR ||
                        u32Status == USB_CAMERA_USB_TIMEOUT_ERROR || u32Status == USB_CAMERA_DATA_LEN_ERROR)
                << std::hex << u32Status;
        }
    });
    for (int round = 0; round < ROUNDS; ++round)
        EXPECT_EQ(m_cam.setMode(round % 2 == 0 ? EXTERNAL_TRIGGER_MODE : CONTINUOUS_MODE), USB_CAMERA_NO_ERROR);
    done = true;
    m_cam.setMode(CONTINUOUS_MODE);
    frames.join();
}

} // namespace
