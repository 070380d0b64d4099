// Streamed frames arrive whole and in order: both stream formats, every image format, USB 2 and USB 3
// boards, every transfer size; several small frames can end in one transfer.
#include "stream_board.h"
#include "virtual_board.h"

namespace {

struct FormatCase {
    const char *name;
    const char *board;  // a board description as the virtual board's runner takes it
};

vboard::BoardConfig Board(const char *spec)
{
    vboard::BoardConfig cfg;
    EXPECT_TRUE(vboard::BoardConfig::parse(spec, cfg)) << spec;
    return cfg;
}

class StreamFormats : public StreamBoardTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(StreamFormats, FramesArriveByteExact)
{
    Open(Board(GetParam().board));
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    ExpectStream(8);
    EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
}

// Every frame is larger than a transfer, so that each capture completes exactly one.
const FormatCase kFormats[] = {
    {"Usb2Raw8", "usb2,width=640,height=480,bytes=1,format=raw"},
    {"Usb2Raw16", "usb2,width=640,height=480,bytes=2,format=raw"},
    {"Usb2Rgb", "usb2,width=640,height=480,bytes=1,format=rgb"},
    {"Usb2Yuv", "usb2,width=640,height=480,bytes=2,format=yuv"},
    {"Usb2Jpeg", "usb2,width=1024,height=768,bytes=1,format=jpg"},
    {"Usb2Mono", "usb2,width=1001,height=300,bytes=1,format=mon"},
    {"Usb2RawDouble", "usb2,width=640,height=480,bytes=1,format=raw_d"},
    {"Usb2MonoDouble", "usb2,width=640,height=480,bytes=2,format=mon_d"},
    {"Usb2Statistics", "usb2,width=640,height=480,bytes=1,format=stats,stats-bytes=200000"},
    {"Usb3Raw8", "usb3,width=640,height=480,bytes=1,format=raw"},
    {"Usb3Raw16", "usb3,width=640,height=480,bytes=2,format=raw"},
    {"Usb3Rgb", "usb3,width=640,height=480,bytes=1,format=rgb"},
    {"Usb3Yuv", "usb3,width=640,height=480,bytes=2,format=yuv"},
    {"Usb3Jpeg", "usb3,width=1024,height=768,bytes=1,format=jpg"},
    {"Usb3Mono", "usb3,width=1001,height=300,bytes=1,format=mon"},
    {"Usb3RawDouble", "usb3,width=640,height=480,bytes=1,format=raw_d"},
    {"Usb3MonoDouble", "usb3,width=640,height=480,bytes=2,format=mon_d"},
    // Product 0x0D52 sends the marker stream at USB 3 speed: decoded as such.
    {"Usb3MarkerRaw8", "usb3-marker,width=640,height=480,bytes=1,format=raw"},
    {"Usb3MarkerJpeg", "usb3-marker,width=1024,height=768,bytes=1,format=jpg"},
    {"Usb3MarkerStatistics", "usb3-marker,width=640,height=480,bytes=1,format=stats,stats-bytes=200000"},
};

INSTANTIATE_TEST_SUITE_P(Formats, StreamFormats, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase> &info) { return info.param.name; });

struct LevelCase {
    Uint32 level;
    Uint32 transferBytes;
};

class StreamTransferLevels : public StreamBoardTest, public ::testing::WithParamInterface<LevelCase> {};

// The transfer level sets the size of all 32 transfers at the start of the stream; frames are whole at any.
TEST_P(StreamTransferLevels, SizesEveryTransfer)
{
    Open(Board("usb2,width=640,height=480,bytes=1,format=raw"), GetParam().level);
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    for (int i = 0; i < PELLIX_TRANSFER_COUNT; ++i) {
        ASSERT_NE(KxStreamTestAccess::Transfer(m_cam, i), nullptr);
        EXPECT_EQ(KxStreamTestAccess::Transfer(m_cam, i)->length, static_cast<int>(GetParam().transferBytes));
        EXPECT_EQ(KxStreamTestAccess::Transfer(m_cam, i)->endpoint, 0x82);
        EXPECT_EQ(KxStreamTestAccess::Transfer(m_cam, i)->timeout, 5000u);
    }
    ExpectStream(4);
}

INSTANTIATE_TEST_SUITE_P(Levels, StreamTransferLevels,
                         ::testing::Values(LevelCase{0, 131072}, LevelCase{3, 6144}, LevelCase{128, 262144}),
                         [](const ::testing::TestParamInfo<LevelCase> &info) {
                             return "Level" + std::to_string(info.param.level);
                         });

using StreamSmallFrames = StreamBoardTest;

// 16 x 16 frames take one data unit and one marker unit: a 2048-byte transfer (level 1) ends two of them.
TEST_F(StreamSmallFrames, OneTransferEndsTwoFrames)
{
    Open(Board("usb2,width=16,height=16,bytes=1,format=raw"), 1);
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    // The first counter after the start has nothing to follow and is taken as it comes.
    for (int n = 0; n < 5; ++n) {
        ASSERT_EQ(CaptureFrames(), 2u);
        ExpectFrame(m_nextFrame++);
        ExpectFrame(m_nextFrame++);
    }
}

struct RestartCase {
    const char *name;
    const char *board;
    bool hostTime; // the UVC-style stream stamps a frame with the host's time when it begins
};

// With a CPLD the board drops the frame it was stopped in, so each start begins with a whole frame.
const RestartCase kRestarts[] = {
    {"UvcJpegLead", "usb3,format=jpg,jpeg-lead=5,cpld=1", true},
    {"UvcRaw", "usb3,cpld=1", true},
    {"Marker", "usb2", false},
};

class StreamRestarts : public StreamBoardTest, public ::testing::WithParamInterface<RestartCase> {};

// The first frame after open and after every restart is whole and is not reported: a UVC-style frame begins
// whatever its frame-ID bit (host time taken, a JPEG's lead bytes skipped), and the marker stream takes the
// first counter as it comes. One or two frames per start make the frame-ID bit of the next start alternate.
TEST_P(StreamRestarts, FirstFrameOfEveryStartIsWhole)
{
    Open(Board(GetParam().board));
    for (int round = 0; round < 6; ++round) {
        const Int64 s64Start = gettimestamp();
        m_nextFrame = m_board->nextFrameNumber();
        ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
        ASSERT_EQ(CaptureFrames(), 1u) << "round " << round;
        PellixOutData *pstFrame = nullptr;
        ASSERT_EQ(m_cam.read(pstFrame), USB_CAMERA_NO_ERROR);
        if (GetParam().hostTime) {
            EXPECT_GE(pstFrame->u64Time, static_cast<Uint64>(s64Start)) << "round " << round;
        }
        ExpectFrame(m_nextFrame++);
        ExpectStream(round % 2);
        EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
        m_cam.flush();
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, StreamRestarts, ::testing::ValuesIn(kRestarts),
                         [](const ::testing::TestParamInfo<RestartCase> &info) { return info.param.name; });

} // namespace
