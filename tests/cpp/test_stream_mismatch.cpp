// A configuration whose frame size is not the board's, larger or smaller, on each stream: no frame of the
// configured size is ever assembled from the board's bytes, every length error names the length the board
// sends, and the handle API reports that length.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PellixLib.h"
#include "stream_board.h"
#include "virtual_board.h"

namespace {

struct MismatchCase {
    const char *name;
    vboard::BoardConfig board; // 640x480, 1 byte per pixel
    Uint32 width;
    Uint32 height;
    bool force;
};

class StreamMismatch : public StreamBoardTest, public testing::WithParamInterface<MismatchCase> {
protected:
    // Opens on the board, then takes over the case's size as a reconfiguration does.
    void OpenMismatched()
    {
        const MismatchCase &c = GetParam();
        Open(c.board);
        PellixCfg cfg = m_cfg;
        cfg.u32Width = c.width;
        cfg.u32Height = c.height;
        ASSERT_EQ(m_cam.setCamCfg(&cfg), USB_CAMERA_NO_ERROR);
        if (c.force)
            m_cam.enableForceRead();
    }

    // With force-read a frame of the wrong length is queued cut to its slot: the first bytes of one of the
    // board's frames, never bytes from inside one.
    void ExpectStartOfABoardFrame(const PellixOutData &frame)
    {
        const vboard::BoardConfig &board = m_board->config();
        const Uint32 u32Number = NumberOf(frame, m_board->nextFrameNumber());
        ASSERT_NE(u32Number, 0xFFFFFFFFu) << "a frame that is not the start of any frame the board sent";
        const Uint32 u32Size = std::min(frame.stImagePara.u32Size, board.frameBytes());
        Uint32 u32Wrong = 0;
        for (Uint32 i = 0; i < u32Size; ++i)
            u32Wrong += frame.pu8ImageData[i] != vboard::frameByte(board, u32Number, i);
        EXPECT_EQ(u32Wrong, 0u);
    }
};

TEST_P(StreamMismatch, DeliversNoFrameTheBoardDidNotSendAndNamesTheBoardsLength)
{
    OpenMismatched();
    const Uint32 u32BoardBytes = m_board->config().frameBytes();
    ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
    // Every message, as a handler sees them (the default printer tells a run's repeats as counts).
    std::vector<std::string> lines;
    Pellix_setLogHandler([](Uint32, const char *pszText, const char *, void *pvUser) {
        static_cast<std::vector<std::string> *>(pvUser)->push_back(pszText);
    }, &lines);
    Uint32 u32Delivered = 0;
    for (int i = 0; i < 16; ++i) {
        const Uint32 u32Result = m_cam.capture();
        EXPECT_TRUE(u32Result == 0 || u32Result == USB_CAMERA_DATA_LEN_ERROR) << std::hex << u32Result;
        PellixOutData *pstFrame = nullptr;
        while (m_cam.read(pstFrame) == USB_CAMERA_NO_ERROR) {
            ++u32Delivered;
            ExpectStartOfABoardFrame(*pstFrame);
            ASSERT_EQ(m_cam.del(), USB_CAMERA_NO_ERROR);
        }
    }
    ASSERT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    Pellix_setLogHandler(nullptr, nullptr);

    if (!GetParam().force) {
        EXPECT_EQ(u32Delivered, 0u);
    }
    PellixStatistics stats{};
    ASSERT_EQ(Pellix_getStatistics(static_cast<UsbCameraLib *>(&m_cam), &stats), USB_CAMERA_NO_ERROR);
    EXPECT_GE(stats.u64LengthErrors, 4u);
    EXPECT_EQ(stats.u64Delivered, u32Delivered);
    Uint32 u32Learned = 0;
    ASSERT_EQ(Pellix_getBoardFrameBytes(static_cast<UsbCameraLib *>(&m_cam), &u32Learned), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(u32Learned, u32BoardBytes);
    // Without force-read each board frame is one line, with the length the board sent.
    for (const std::string &line : lines)
        EXPECT_EQ(line, "USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:" + std::to_string(u32BoardBytes));
    EXPECT_EQ(lines.size(), GetParam().force ? 0u : stats.u64LengthErrors);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, StreamMismatch,
    testing::Values(MismatchCase{"Usb2SmallerOff", vboard::BoardConfig::usb2(), 320, 240, false},
                    MismatchCase{"Usb2SmallerOn", vboard::BoardConfig::usb2(), 320, 240, true},
                    MismatchCase{"Usb2LargerOff", vboard::BoardConfig::usb2(), 800, 600, false},
                    MismatchCase{"Usb2LargerOn", vboard::BoardConfig::usb2(), 800, 600, true},
                    MismatchCase{"Usb3MarkerSmallerOff", vboard::BoardConfig::usb3Marker(), 320, 240, false},
                    MismatchCase{"Usb3MarkerSmallerOn", vboard::BoardConfig::usb3Marker(), 320, 240, true},
                    MismatchCase{"Usb3MarkerLargerOff", vboard::BoardConfig::usb3Marker(), 640, 482, false},
                    MismatchCase{"Usb3MarkerLargerOn", vboard::BoardConfig::usb3Marker(), 640, 482, true},
                    MismatchCase{"UvcSmallerOff", vboard::BoardConfig::usb3(), 320, 240, false},
                    MismatchCase{"UvcSmallerOn", vboard::BoardConfig::usb3(), 320, 240, true},
                    MismatchCase{"UvcLargerOff", vboard::BoardConfig::usb3(), 800, 600, false},
                    MismatchCase{"UvcLargerOn", vboard::BoardConfig::usb3(), 800, 600, true}),
    [](const testing::TestParamInfo<MismatchCase> &info) { return std::string(info.param.name); });

TEST(BoardFrameBytes, RefusesANullOut)
{
    KxUsbCameraLib cam;
    EXPECT_EQ(Pellix_getBoardFrameBytes(static_cast<UsbCameraLib *>(&cam), nullptr), USB_CAMERA_BUFFER_ERROR);
    Uint32 u32Bytes = 1;
    EXPECT_EQ(Pellix_getBoardFrameBytes(static_cast<UsbCameraLib *>(&cam), &u32Bytes), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(u32Bytes, 0u);
}

} // namespace
