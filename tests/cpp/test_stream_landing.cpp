// Transfers of a large fixed-size marker stream land in the frame buffers where their bytes belong. Every
// delivered frame is still the board's frame to the byte, also when the stream leaves its period (frames of
// another length, empty completions, statistics frames, a full FIFO, a capture that pauses, a
// reconfiguration), and after each of those the frames land again instead of being copied.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "frames_access.h"
#include "stream_board.h"
#include "virtual_board.h"

namespace {

// 1920 x 1080 16-bit frames in 256 KiB transfers: a frame spans about 16 transfers.
constexpr Uint32 kLevel = 128;
constexpr const char *k1080 = "usb3-marker,width=1920,height=1080,bytes=2,format=raw";
// 640 x 480 16-bit frames from a USB 2 board in 128 KiB transfers (the default level): about 5 transfers.
constexpr const char *kVga16 = "usb2,width=640,height=480,bytes=2,format=raw";
// The smallest frames that land, 2.35 transfers each (three with the cut one): 640 x 480 8-bit on USB 2 in
// 128 KiB transfers, and 16-bit on USB 3 in 256 KiB transfers (there an odd number of units a period, so
// every frame's cut transfer carries half a packet of the next frame). Their boards send about 32 frames/s,
// which a reader under emulation or a sanitizer keeps up with: a full FIFO leaves the step, and the frames
// of a ring (10 of these) are copied each time until it holds again.
constexpr const char *kVga8 = "usb2,width=640,height=480,bytes=1,format=raw,rate=10000000";
constexpr const char *kVga16Usb3 = "usb3-marker,width=640,height=480,bytes=2,format=raw,rate=20000000";

vboard::BoardConfig BoardOf(const char *base, const std::string &extra)
{
    vboard::BoardConfig cfg;
    EXPECT_TRUE(vboard::BoardConfig::parse(base + extra, cfg));
    return cfg;
}

vboard::BoardConfig Board1080(const std::string &extra) { return BoardOf(k1080, extra); }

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
                    m_buffers.insert(pstFrame->pu8ImageData);
                    ++delivered;
                }
                ASSERT_EQ(m_cam.del(), USB_CAMERA_NO_ERROR);
            }
        }
    }

    // Bytes the library copied into frame buffers per byte it delivered, over `count` frames.
    double CopiedPerByte(int count)
    {
        const Uint64 u64Copied = KxFramesTestAccess::SlotBytesCopied(m_cam);
        const Uint64 u64Delivered = m_u64Delivered;
        Deliver(count);
        return static_cast<double>(KxFramesTestAccess::SlotBytesCopied(m_cam) - u64Copied) /
               static_cast<double>(m_u64Delivered - u64Delivered);
    }

    Uint64 m_u64Delivered = 0;
    // The buffers the delivered frames came in.
    std::set<const Uint8 *> m_buffers;
};

struct LeaveCase {
    const char *name;
    const char *size;   // the board's description and the stream's transfer level
    Uint32 level;
    const char *board;  // added to the board's description
    bool forceRead;
    std::function<void(StreamLanding &, vboard::Board &, KxUsbCameraLib &)> leave;
    bool periodic;  // the stream keeps leaving its period: frames are checked, landing is not expected
};

class StreamLandingLeaves : public StreamLanding, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(StreamLandingLeaves, FramesStayExactAndLandAgain)
{
    Open(BoardOf(GetParam().size, GetParam().board), GetParam().level);
    if (GetParam().forceRead)
        m_cam.enableForceRead();
    // The first transfer aimed into a frame is the one submitted after a marker came: it is a ring of
    // transfers ahead, 2 frames at 1080p and 11 at 640 x 480 8-bit on USB 2.
    const Uint32 u32Transfer = GetParam().level != 0 ? GetParam().level * 2048 : 0x20000;
    const Uint32 u32PerFrame = (m_board->config().frameBytes() + 512 + u32Transfer - 1) / u32Transfer;
    const int s32Ring = static_cast<int>(PELLIX_TRANSFER_COUNT / u32PerFrame);
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    Deliver(s32Ring + 4);
    if (GetParam().leave)
        GetParam().leave(*this, *m_board, m_cam);
    // Landing starts again once every transfer aimed before has come back, and then a ring ahead. Under
    // emulation the decoder may also run a ring behind the board, which then shows the fault a ring later.
    Deliver(4 * s32Ring + 2);
    // The transfer that reaches a frame's end stops there (on USB 3 half a packet beyond it, which is moved
    // into the next frame); copied frames would give 1. A slow build (ThreadSanitizer) may still copy a frame
    // of the twelve while the step settles again, hence the margin.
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
    {"Steady", k1080, kLevel, "", false, nullptr, false},
    {"ShorterFramesDropped", k1080, kLevel, "", false, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) {
         b.injectFrameLengthError(-8192, 3);
     }, false},
    // Their markers lie transfers before the one the period names: the units tested in place find them.
    {"HalfFramesDropped", k1080, kLevel, "", false, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) {
         b.injectFrameLengthError(-2000000, 3);
     }, false},
    {"ShorterFramesForceRead", k1080, kLevel, "", true, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) {
         b.injectFrameLengthError(-8192, 3);
     }, false},
    {"LongerFramesDropped", k1080, kLevel, "", false, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) {
         b.injectFrameLengthError(4096, 2);
     }, false},
    {"LongerFramesForceRead", k1080, kLevel, "", true, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) {
         b.injectFrameLengthError(4096, 2);
     }, false},
    {"EmptyCompletions", k1080, kLevel, "", false, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) {
         b.injectZeroLengthCompletions(5);
     }, false},
    {"FullFifo", k1080, kLevel, "", false, [](StreamLanding &, vboard::Board &, KxUsbCameraLib &cam) {
         ReadNothingFor(cam, 12);
     }, false},
    {"CapturePauses", k1080, kLevel, "", false, [](StreamLanding &, vboard::Board &, KxUsbCameraLib &) {
         std::this_thread::sleep_for(std::chrono::milliseconds(150));
     }, false},
    // The board keeps its 1080p frames: with the smaller configuration they are dropped as too long.
    {"Reconfigured", k1080, kLevel, "", false, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &cam) {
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
    {"StatisticsFrames", k1080, kLevel, ",stats-every=3,stats-bytes=300000", false, nullptr, true},
    // A statistics frame of 3907 units and an image frame 3908 units short fill exactly one period, ending in
    // the image marker with the next counter: they are two frames, the image one dropped as too short.
    {"StatisticsThenShorterFrame", k1080, kLevel, "", false, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) {
         b.injectStatisticsFrame(2000000);
         b.injectFrameLengthError(-3908 * 512, 1);
     }, false},
    {"Usb2Steady", kVga16, 0, "", false, nullptr, false},
    {"Usb2ShorterFramesDropped", kVga16, 0, "", false, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) {
         b.injectFrameLengthError(-2048, 3);
     }, false},
    {"Usb2LongerFramesForceRead", kVga16, 0, "", true, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) {
         b.injectFrameLengthError(1024, 2);
     }, false},
    {"Usb2EmptyCompletions", kVga16, 0, "", false, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) {
         b.injectZeroLengthCompletions(5);
     }, false},
    {"Usb2FullFifo", kVga16, 0, "", false, [](StreamLanding &, vboard::Board &, KxUsbCameraLib &cam) {
         ReadNothingFor(cam, 12);
     }, false},
    {"Usb2Vga8Steady", kVga8, 0, "", false, nullptr, false},
    {"Usb2Vga8EmptyCompletions", kVga8, 0, "", false, [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) {
         b.injectZeroLengthCompletions(5);
     }, false},
    {"Usb3Vga16LongerFramesForceRead", kVga16Usb3, kLevel, "", true,
     [](StreamLanding &, vboard::Board &b, KxUsbCameraLib &) { b.injectFrameLengthError(1024, 2); }, false},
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

// A reader that keeps up leaves most FIFO slots free, and the frames ahead land in their buffers: the
// frames come in no more buffers than the FIFO has slots, in the next stream of the same size too.
TEST_F(StreamLanding, AReaderThatKeepsUpNeedsNoBuffersBeyondTheFifos)
{
    Open(Board1080(""), kLevel);
    for (int stream = 0; stream < 2; ++stream) {
        m_nextFrame = m_board->nextFrameNumber();
        ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
        Deliver(6);
        EXPECT_LT(CopiedPerByte(24), 0.1) << "stream " << stream;
        EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    }
    EXPECT_LE(m_buffers.size(), static_cast<size_t>(PELLIX_FIFO_SLOTS));
}

} // namespace
