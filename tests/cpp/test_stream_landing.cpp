// Transfers of a large fixed-size marker stream land in the frame buffers where their bytes belong. Every
// delivered frame is still the board's frame to the byte, also when the stream leaves its period (frames of
// another length, empty completions, statistics frames, a full FIFO, a capture that pauses, a
// reconfiguration), and after each of those the frames land again instead of being copied.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "frames_access.h"
#include "stream_board.h"
#include "virtual_board.h"

namespace {

// 1920 x 1080 16-bit frames in 256 KiB transfers: a frame spans about 16 transfers.
constexpr Uint32 kLevel = 128;

vboard::BoardConfig Board1080(const std::string &extra)
{
    vboard::BoardConfig cfg;
    EXPECT_TRUE(vboard::BoardConfig::parse("usb3-marker,width=1920,height=1080,bytes=2,format=raw" + extra, cfg));
    return cfg;
}

class StreamLanding : public StreamBoardTest {
protected:
    // Captures until `count` image frames have been read. Each is the board's frame of its number as far as
    // its u32Size reaches, the numbers only rise, and statistics frames are passed over.
    void Deliver(int count)
    {
        const vboard::BoardConfig &board = m_board->config();
        std::vector<Uint8> expected(board.frameBytes());
        int delivered = 0;
        for (int calls = 0; delivered < count; ++calls) {
            ASSERT_LT(calls, 40 * count) << "frames stopped coming";
            m_cam.capture();
            PellixOutData *pstFrame = nullptr;
            while (m_cam.read(pstFrame) == USB_CAMERA_NO_ERROR) {
                if (pstFrame->stImagePara.emImageFmtMode != FORMAT_MODE_STATS) {
                    const Uint32 number = NumberOf(*pstFrame, m_nextFrame);
                    ASSERT_NE(number, 0xFFFFFFFFu) << "a frame that the board did not send";
                    ASSERT_GE(number, m_nextFrame);
                    const Uint32 size = pstFrame->stImagePara.u32Size;
                    ASSERT_LE(size, board.frameBytes());
                    vboard::expectedFrame(board, number, expected.data(), expected.size());
                    EXPECT_EQ(memcmp(pstFrame->pu8ImageData, expected.data(), size), 0) << "frame " << number;
                    m_nextFrame = number + 1;
                    m_u64Delivered += size;
                    ++delivered;
                }
                ASSERT_EQ(m_cam.del(), USB_CAMERA_NO_ERROR);
            }
        }
    }

    // Bytes the library copied into frame buffers per byte it delivered, over `count` frames.
    double CopiedPerByte(int count)
    {
        const Uint64 u64Copied = KxTestAccess::SlotBytesCopied(m_cam);
        const Uint64 u64Delivered = m_u64Delivered;
        Deliver(count);
        return static_cast<double>(KxTestAccess::SlotBytesCopied(m_cam) - u64Copied) /
               static_cast<double>(m_u64Delivered - u64Delivered);
    }

    Uint64 m_u64Delivered = 0;
};

struct LeaveCase {
    const char *name;
    const char *board;  // added to the board's description
    bool forceRead;
    std::function<void(StreamLanding &, vboard::Board &, KxUsbCameraLib &)> leave;
    bool periodic;  // the stream keeps leaving its period: frames are checked, landing is not expected
};

class StreamLandingLeaves : public StreamLanding, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(StreamLandingLeaves, FramesStayExactAndLandAgain)
{
    Open(Board1080(GetParam().board), kLevel);
    if (GetParam().forceRead)
        m_cam.enableForceRead();
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    Deliver(6);
    if (GetParam().leave)
        GetParam().leave(*this, *m_board, m_cam);
    Deliver(10);
    // A frame's share of the transfer that crosses into the next frame is moved, at most a transfer in 16;
    // copied frames would give 1.
    const double dCopied = CopiedPerByte(12);
    if (!GetParam().periodic) {
        EXPECT_LT(dCopied, 0.1);
    }
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
}

void ReadNothingFor(KxUsbCameraLib &cam, int captures)
{
    for (int i = 0; i < captures; ++i)
        cam.capture();
}

const LeaveCase kLeaves[] = {
    {"Steady", "", false, nullptr, false},
    {"ShorterFramesDropped", "", false, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) {
         b.injectFrameLengthError(-8192, 3);
     }, false},
    {"ShorterFramesForceRead", "", true, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) {
         b.injectFrameLengthError(-8192, 3);
     }, false},
    {"LongerFramesDropped", "", false, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) {
         b.injectFrameLengthError(4096, 2);
     }, false},
    {"LongerFramesForceRead", "", true, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) {
         b.injectFrameLengthError(4096, 2);
     }, false},
    {"EmptyCompletions", "", false, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) {
         b.injectZeroLengthCompletions(5);
     }, false},
    {"FullFifo", "", false, [](StreamLanding &, vboard::Board &, KxUsbCameraLib &cam) {
         ReadNothingFor(cam, 12);
     }, false},
    {"CapturePauses", "", false, [](StreamLanding &, vboard::Board &, KxUsbCameraLib &) {
         std::this_thread::sleep_for(std::chrono::milliseconds(150));
     }, false},
    // The board keeps its 1080p frames: with the smaller configuration they are dropped as too long.
    {"Reconfigured", "", false, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &cam) {
         PellixCfg smaller = CfgFor(b.config(), kLevel);
         smaller.u32Width = 1280;
         smaller.u32Height = 720;
         ASSERT_EQ(cam.setCamCfg(&smaller), USB_CAMERA_NO_ERROR);
         cam.writeReg_8_8(PELLIX_CPLD_ADDR, 3, 0x00);
         ReadNothingFor(cam, 20);
         PellixCfg back = CfgFor(b.config(), kLevel);
         ASSERT_EQ(cam.setCamCfg(&back), USB_CAMERA_NO_ERROR);
         cam.writeReg_8_8(PELLIX_CPLD_ADDR, 3, 0x00);
     }, false},
    {"StatisticsFrames", ",stats-every=3,stats-bytes=300000", false, nullptr, true},
};

INSTANTIATE_TEST_SUITE_P(Leaves, StreamLandingLeaves, ::testing::ValuesIn(kLeaves),
                         [](const ::testing::TestParamInfo<LeaveCase> &info) { return info.param.name; });

// Frames taken for keeps on another thread (the one-copy path of pellixsrc) never change afterwards: a
// landing buffer handed to the FIFO leaves the set that transfers are aimed into.
TEST_F(StreamLanding, FramesTakenOnAnotherThreadStayIntact)
{
    Open(Board1080(""), kLevel);
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    std::atomic<bool> bStop{false};
    std::thread capture([&] {
        while (!bStop)
            m_cam.capture();
    });
    struct Kept {
        std::shared_ptr<Uint8[]> spBuffer;
        PellixOutData stFrame;
    };
    std::vector<Kept> kept;
    for (int calls = 0; kept.size() < 12 && calls < 100000; ++calls) {
        Uint32 u32Size = 0;
        std::shared_ptr<Uint8[]> spSpare = m_cam.NewFrameBuffer(u32Size);
        ASSERT_TRUE(spSpare);
        PellixOutData stFrame{};
        if (m_cam.TakeFrame(spSpare, u32Size, stFrame) == USB_CAMERA_NO_ERROR)
            kept.push_back({spSpare, stFrame});
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The stream goes on over many more frames before the kept ones are looked at.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bStop = true;
    capture.join();
    ASSERT_EQ(kept.size(), 12u);
    const vboard::BoardConfig &board = m_board->config();
    std::vector<Uint8> expected(board.frameBytes());
    for (const Kept &k : kept) {
        const Uint32 number = NumberOf(k.stFrame, m_nextFrame + 32);
        ASSERT_NE(number, 0xFFFFFFFFu);
        vboard::expectedFrame(board, number, expected.data(), expected.size());
        ASSERT_EQ(k.stFrame.stImagePara.u32Size, board.frameBytes());
        EXPECT_EQ(memcmp(k.stFrame.pu8ImageData, expected.data(), expected.size()), 0) << "frame " << number;
    }
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
}

} // namespace
