// The streaming tests' fixture: one camera object opened on a virtual board, the object's streaming state
// within reach, and checks of queued frames against the bytes the board sent.
#ifndef PELLIX_TEST_STREAM_BOARD_H
#define PELLIX_TEST_STREAM_BOARD_H

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KxUsbCameraLib.h"
#include "virtual_board.h"
#include "board_cfg.h"

struct KxStreamTestAccess {
    static libusb_transfer *Transfer(KxUsbCameraLib &cam, int i) { return cam.transfer[i]; }
    static Int32 InFlight(KxUsbCameraLib &cam) { return cam.m_s32TransfersInFlight; }
    static BOOL Beginning(KxUsbCameraLib &cam) { return cam.begin_capture_Flag; }
    static BOOL Ended(KxUsbCameraLib &cam) { return cam.end_capture_Flag; }
    static BOOL OneShotSet(KxUsbCameraLib &cam) { return cam.begin_capture_one_shot_Flag; }
    static Uint32 ShotFlag(KxUsbCameraLib &cam) { return cam.m_u32ShotFlag; }
    static Uint32 MaxTransferSize(KxUsbCameraLib &cam) { return cam.m_u32MaxTransferSize; }
    static Uint32 InProgress(KxUsbCameraLib &cam) { return cam.m_u32WriteDataAcc; }
    static bool DeviceMemory(KxUsbCameraLib &cam, int i) { return cam.m_abDeviceMemory[i]; }
    static libusb_context *Context(KxUsbCameraLib &cam) { return cam.m_pstUsbContext; }
};

// A register write to the CPLD or a vendor request, as the board logged it.
struct WireStep {
    Uint8 bRequest;  // 0 for a CPLD register write
    Uint8 reg;
    Uint8 value;
    bool operator==(const WireStep &o) const { return bRequest == o.bRequest && reg == o.reg && value == o.value; }
};

inline std::ostream &operator<<(std::ostream &os, const WireStep &s)
{
    if (s.bRequest == 0)
        return os << "reg" << int(s.reg) << "=0x" << std::hex << int(s.value) << std::dec;
    return os << "request 0x" << std::hex << int(s.bRequest) << std::dec;
}

inline WireStep Reg(Uint8 reg, Uint8 value) { return WireStep{0, reg, value}; }
inline WireStep Request(Uint8 bRequest) { return WireStep{bRequest, 0, 0}; }

// The board's log reduced to what the streaming and trigger code sends: host-to-device writes of one byte to
// the CPLD's 8-bit registers, and the stream requests 0xA1/0xA2. Clock pairs and reads are left out.
inline std::vector<WireStep> WireOf(const vboard::Board &board)
{
    std::vector<WireStep> steps;
    for (const vboard::ControlRecord &r : board.requestLog()) {
        const bool toDevice = (r.bmRequestType & 0x80) == 0;
        if (toDevice && (r.bRequest == 0xA1 || r.bRequest == 0xA2))
            steps.push_back(Request(r.bRequest));
        else if (toDevice && (r.wValue >> 8) == vboard::CPLD_ADDRESS && r.data.size() == 1)
            steps.push_back(Reg(static_cast<Uint8>(r.wIndex >> 8), r.data[0]));
    }
    return steps;
}

// One bus, one board, one camera object opened on it; closed before the bus goes.
class StreamBoardTest : public ::testing::Test {
protected:
    void Open(const vboard::BoardConfig &board, Uint32 u32TransLvl = 0)
    {
        ASSERT_TRUE(m_bus.valid()) << "the virtual board needs umockdev-wrapper";
        m_board = &m_bus.attach(board);
        m_cfg = CfgFor(board, u32TransLvl);
        ASSERT_EQ(m_cam.open(&m_cfg), USB_CAMERA_NO_ERROR);
        m_nextFrame = m_board->nextFrameNumber();
    }
    void TearDown() override { m_cam.close(); }

    // Captures until a call completes frames (at most `tries` calls); the last result.
    Uint32 CaptureFrames(int tries = 200)
    {
        Uint32 u32Result = 0;
        for (int i = 0; i < tries; ++i) {
            u32Result = m_cam.capture();
            if (u32Result != 0)
                break;
        }
        return u32Result;
    }

    // The board's number of the image frame held in `frame`, looked for within 64 frames of `near`, from
    // `near` upwards first (frames come in order; each candidate paints the board's chart); an impossible
    // number if none.
    Uint32 NumberOf(const PellixOutData &frame, Uint32 near) const
    {
        const vboard::BoardConfig &board = m_board->config();
        Uint8 au8Start[64];
        const size_t bytes = std::min<size_t>(sizeof au8Start, board.frameBytes());
        const Uint32 u32Lowest = near > 64 ? near - 64 : 0;
        for (Uint32 i = 0; i < near + 64 - u32Lowest; ++i) {
            const Uint32 n = i < 64 ? near + i : near - 1 - (i - 64);
            vboard::expectedFrame(board, n, au8Start, bytes);
            if (std::equal(au8Start, au8Start + bytes, frame.pu8ImageData))
                return n;
        }
        return 0xFFFFFFFF;
    }

    // The oldest queued frame is image frame `number` of the board, every byte; then it is deleted.
    // `number` 0xFFFFFFFF: whichever frame it is, found near `near`.
    void ExpectFrame(Uint32 number, Uint32 near = 0)
    {
        PellixOutData *pstFrame = nullptr;
        ASSERT_EQ(m_cam.read(pstFrame), USB_CAMERA_NO_ERROR);
        if (number == 0xFFFFFFFF)
            number = NumberOf(*pstFrame, near);
        const vboard::BoardConfig &board = m_board->config();
        ASSERT_EQ(pstFrame->stImagePara.u32Size, board.frameBytes());
        EXPECT_EQ(pstFrame->stImagePara.u32Width, board.width);
        EXPECT_EQ(pstFrame->stImagePara.emImageFmtMode, static_cast<format_mode>(board.format));
        // The whole expected frame at once: byte by byte it would cost more than the stream it checks.
        m_expected.resize(board.frameBytes());
        vboard::expectedFrame(board, number, m_expected.data(), m_expected.size());
        Uint32 u32Wrong = 0;
        for (Uint32 i = 0; i < board.frameBytes(); ++i)
            u32Wrong += pstFrame->pu8ImageData[i] != m_expected[i];
        EXPECT_EQ(u32Wrong, 0u) << "frame " << number;
        EXPECT_EQ(m_cam.del(), USB_CAMERA_NO_ERROR);
    }

    // The next `count` frames, one capture each, arrive whole and in order, the first after open included.
    void ExpectStream(int count)
    {
        for (int n = 0; n < count; ++n) {
            ASSERT_EQ(CaptureFrames(), 1u) << "frame " << m_nextFrame;
            ExpectFrame(m_nextFrame++);
        }
    }

    // After stops and closes the camera still streams: a fresh capture delivers one whole frame.
    void ExpectStillStreams()
    {
        ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
        Uint32 u32Result = 0;
        for (int i = 0; i < 3 && u32Result != 1; ++i)
            u32Result = CaptureFrames();
        ASSERT_EQ(u32Result, 1u);
        ExpectFrame(0xFFFFFFFF, m_board->nextFrameNumber());
        EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    }

    vboard::Bus m_bus;
    vboard::Board *m_board = nullptr;
    KxUsbCameraLib m_cam;
    PellixCfg m_cfg{};
    Uint32 m_nextFrame = 0;
    std::vector<Uint8> m_expected; // the frame ExpectFrame compares with
};

#endif // PELLIX_TEST_STREAM_BOARD_H
