// The pairings the stream allows across threads: capture on one thread with read and del on another, a
// reconfiguration on another thread while capture runs, and a reader taking frames beside both.
#include <atomic>
#include <chrono>
#include <thread>

#include "stream_board.h"
#include "virtual_board.h"

namespace {

class StreamThreads : public StreamBoardTest {
protected:
    // Bytes of `frame` that differ from image frame `number`.
    Uint32 WrongBytes(const PellixOutData &frame, Uint32 number) const
    {
        const vboard::BoardConfig &board = m_board->config();
        Uint32 u32Wrong = frame.stImagePara.u32Size == board.frameBytes() ? 0 : 1;
        for (Uint32 i = 0; i < board.frameBytes(); ++i)
            u32Wrong += frame.pu8ImageData[i] != vboard::frameByte(board, number, i);
        return u32Wrong;
    }
};

// A long stream captured on one thread and consumed on another: the consumer sees every frame, whole and
// in order.
TEST_F(StreamThreads, CaptureAndConsumeOnTwoThreads)
{
    Open(vboard::BoardConfig::usb3());
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    constexpr Uint32 kFrames = 300;
    std::atomic<Uint32> seen{0};
    std::atomic<bool> bDone{false};
    std::thread producer([&] {
        for (Uint32 i = 0; i < 100 * kFrames && seen < kFrames; ++i) {
            // A full queue would drop frames: wait for the consumer (the board waits meanwhile).
            while (m_cam.available() == PELLIX_FIFO_SLOTS - 1 && seen < kFrames)
                std::this_thread::yield();
            const Uint32 u32Result = m_cam.capture();
            if (u32Result >= 0xFF && u32Result != USB_CAMERA_FRAME_INDEX_ERROR)
                break;
        }
        bDone = true;
    });
    Uint32 u32Wrong = 0, u32Next = 0;
    while (seen < kFrames) {
        PellixOutData *pstFrame = nullptr;
        if (m_cam.read(pstFrame) != USB_CAMERA_NO_ERROR) {
            if (bDone)
                break;
            std::this_thread::yield();
            continue;
        }
        u32Wrong += WrongBytes(*pstFrame, u32Next++);
        ++seen;
        EXPECT_EQ(m_cam.del(), USB_CAMERA_NO_ERROR);
    }
    producer.join();
    EXPECT_EQ(seen, kFrames);
    EXPECT_EQ(u32Wrong, 0u);
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
}

// setCamCfg on another thread while capture runs: capture holds off while the buffers are replaced, and
// the stream goes on with whole frames afterwards.
TEST_F(StreamThreads, ReconfigureWhileCapturing)
{
    Open(vboard::BoardConfig::usb2());
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    std::atomic<bool> bStop{false};
    std::atomic<int> failures{0};
    std::thread capturer([&] {
        while (!bStop) {
            const Uint32 u32Result = m_cam.capture();
            // Reconfiguring drops the frame in progress: a short frame or a counter gap may follow.
            if (u32Result > 1 && u32Result != USB_CAMERA_DATA_LEN_ERROR && u32Result != USB_CAMERA_FRAME_INDEX_ERROR)
                ++failures;
        }
    });
    for (int round = 0; round < 20; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        PellixCfg cfg = m_cfg;
        EXPECT_EQ(m_cam.setCamCfg(&cfg), USB_CAMERA_NO_ERROR);
        // The reconfiguration pauses the board's stream; let it run again.
        m_cam.writeReg_8_8(PELLIX_CPLD_ADDR, 3, 0x00);
    }
    bStop = true;
    capturer.join();
    EXPECT_EQ(failures, 0);

    m_cam.flush();
    Uint32 u32Next = m_board->nextFrameNumber();
    for (int n = 0; n < 3; ++n) {
        const Uint32 u32Result = CaptureFrames();
        ASSERT_TRUE(u32Result >= 1 && (u32Result < 0xFF || u32Result == USB_CAMERA_FRAME_INDEX_ERROR));
        PellixOutData *pstFrame = nullptr;
        ASSERT_EQ(m_cam.read(pstFrame), USB_CAMERA_NO_ERROR);
        const Uint32 u32Number = NumberOf(*pstFrame, u32Next);
        EXPECT_EQ(WrongBytes(*pstFrame, u32Number), 0u);
        u32Next = u32Number + 1;
        m_cam.del();
    }
}

// A reader takes frames as the Python module does (read, then the frame's record and a share in its slot
// buffer) while one thread captures and another reconfigures between two sizes, force-read on so that frames
// of both sizes are queued. Every frame taken is bounded by its own slot buffer, which it keeps alive, and a
// frame that shows the beginning of a board frame holds that frame's bytes.
TEST_F(StreamThreads, ReaderBesideReconfiguration)
{
    Open(vboard::BoardConfig::usb2());
    m_cam.enableForceRead();
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    const vboard::BoardConfig &board = m_board->config();
    std::atomic<bool> bStop{false};
    std::thread capturer([&] {
        while (!bStop && m_cam.capture() != USB_CAMERA_USB_TASK_ERROR) {
        }
    });
    std::atomic<Uint32> taken{0}, beyond{0}, wrong{0};
    std::thread reader([&] {
        while (!bStop) {
            PellixOutData *pstFrame = nullptr;
            SharedFrame stShared{};
            if (m_cam.read(pstFrame) != USB_CAMERA_NO_ERROR ||
                m_cam.ShareFrame(pstFrame, stShared) != USB_CAMERA_NO_ERROR) {
                std::this_thread::yield();
                continue;
            }
            const PellixCfg &stPara = stShared.stFrame.stImagePara;
            const Uint32 u32Shown = stPara.u32Width * stPara.u32Height * stPara.u8PixelBytes;
            const Uint8 *pu8Bytes = stShared.spBuffer.get();
            if (u32Shown > stShared.u32BufferSize || stPara.u32Size > stShared.u32BufferSize ||
                pu8Bytes != stShared.stFrame.pu8ImageData) {
                ++beyond;
            } else {
                const Uint32 u32Number = NumberOf(stShared.stFrame, m_board->nextFrameNumber());
                Uint32 u32Wrong = 0;
                for (Uint32 i = 0; u32Number != 0xFFFFFFFF && i < stPara.u32Size && i < board.frameBytes(); ++i)
                    u32Wrong += pu8Bytes[i] != vboard::frameByte(board, u32Number, i);
                wrong += u32Wrong != 0;
            }
            ++taken;
            m_cam.del();
        }
    });
    for (int round = 0; round < 100; ++round) {
        PellixCfg cfg = m_cfg;
        cfg.u32Height = round % 2 == 0 ? 240 : 480;
        EXPECT_EQ(m_cam.setCamCfg(&cfg), USB_CAMERA_NO_ERROR);
        m_cam.writeReg_8_8(PELLIX_CPLD_ADDR, 3, 0x00);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bStop = true;
    capturer.join();
    reader.join();
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(beyond, 0u);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
}

} // namespace
