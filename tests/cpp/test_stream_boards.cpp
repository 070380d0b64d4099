// Several boards streaming at once, each camera captured on a thread of its own: every camera delivers its
// own board's frames, whole and in order, and no camera's event handling is another's.
#include <libusb.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stream_board.h"
#include "virtual_board.h"

namespace {

constexpr int kFrames = 12;

struct BoardsCase {
    const char *name;
    const char *board;
    int boards;
};

class StreamBoards : public ::testing::TestWithParam<BoardsCase> {
protected:
    vboard::Bus m_bus;
};

// One camera's side of the test: its board and what its capturing thread found.
struct Lane {
    vboard::Board *board = nullptr;
    KxUsbCameraLib cam;
    std::vector<Uint32> wrongBytes; // per delivered frame, bytes that differ from the board's frame
    std::vector<Uint32> numbers;    // the board's number of each delivered frame
    Uint32 first = 0;               // the board's next frame number before the stream began
};

// The board's number of `frame`, looked for from `from` on; from + 64 if none matches.
Uint32 NumberOf(const vboard::BoardConfig &board, const PellixOutData &frame, Uint32 from)
{
    for (Uint32 n = from; n < from + 64; ++n) {
        bool bSame = true;
        for (Uint32 i = 0; i < 64 && bSame; ++i)
            bSame = frame.pu8ImageData[i] == vboard::frameByte(board, n, i);
        if (bSame)
            return n;
    }
    return from + 64;
}

void CaptureFrames(Lane &lane)
{
    const vboard::BoardConfig &board = lane.board->config();
    Uint32 u32Next = lane.first;
    for (int tries = 0; tries < 2000 && lane.numbers.size() < kFrames; ++tries) {
        lane.cam.capture();
        PellixOutData *pstFrame = nullptr;
        while (lane.cam.read(pstFrame) == USB_CAMERA_NO_ERROR) {
            const Uint32 u32Number = NumberOf(board, *pstFrame, u32Next);
            Uint32 u32Wrong = pstFrame->stImagePara.u32Size == board.frameBytes() ? 0 : 1;
            for (Uint32 i = 0; i < board.frameBytes() && u32Wrong == 0; ++i)
                u32Wrong += pstFrame->pu8ImageData[i] != vboard::frameByte(board, u32Number, i);
            lane.numbers.push_back(u32Number);
            lane.wrongBytes.push_back(u32Wrong);
            u32Next = u32Number + 1;
            lane.cam.del();
        }
    }
}

TEST_P(StreamBoards, EachCameraDeliversItsOwnBoardsFrames)
{
    ASSERT_TRUE(m_bus.valid()) << "the virtual board needs umockdev-wrapper";
    vboard::BoardConfig cfg;
    ASSERT_TRUE(vboard::BoardConfig::parse(GetParam().board, cfg));
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int i = 0; i < GetParam().boards; ++i) {
        cfg.serial = "VB0000000000000" + std::to_string(i + 1);
        lanes.push_back(std::make_unique<Lane>());
        lanes.back()->board = &m_bus.attach(cfg);
    }
    // open by index counts the boards in libusb's list order; each lane learns its board from its handle.
    for (int i = 0; i < GetParam().boards; ++i) {
        PellixCfg stCfg = CfgFor(cfg, 128);
        ASSERT_EQ(lanes[i]->cam.open(&stCfg, static_cast<Uint32>(i)), USB_CAMERA_NO_ERROR) << "camera " << i;
    }
    std::vector<vboard::Board *> boards;
    for (auto &lane : lanes)
        boards.push_back(lane->board);
    for (auto &lane : lanes) {
        // Frames begin to flow once the stream is started, before the board is known: the lowest number
        // of all boards is where the search for the first delivered frame starts.
        Uint32 u32First = 0xFFFFFFFF;
        for (vboard::Board *b : boards)
            u32First = std::min(u32First, b->nextFrameNumber());
        ASSERT_EQ(lane->cam.beginCapture(), USB_CAMERA_NO_ERROR);
        libusb_device *pstDev = libusb_get_device(KxStreamTestAccess::Transfer(lane->cam, 0)->dev_handle);
        lane->board = nullptr;
        for (vboard::Board *b : boards) {
            if (b->busNumber() == libusb_get_bus_number(pstDev) && b->deviceAddress() == libusb_get_device_address(pstDev))
                lane->board = b;
        }
        ASSERT_NE(lane->board, nullptr);
        lane->first = u32First;
    }
    // The contract the streaming engine relies on: no two cameras share a context, and so an event lock.
    for (size_t i = 0; i < lanes.size(); ++i) {
        for (size_t j = i + 1; j < lanes.size(); ++j)
            EXPECT_NE(KxStreamTestAccess::Context(lanes[i]->cam), KxStreamTestAccess::Context(lanes[j]->cam));
    }
    std::vector<std::thread> threads;
    for (auto &lane : lanes) {
        Lane *p = lane.get();
        threads.emplace_back([p] { CaptureFrames(*p); });
    }
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < lanes.size(); ++i) {
        Lane &lane = *lanes[i];
        EXPECT_EQ(lane.cam.endCapture(), USB_CAMERA_NO_ERROR);
        ASSERT_EQ(lane.numbers.size(), static_cast<size_t>(kFrames)) << "camera " << i;
        for (size_t n = 0; n < lane.numbers.size(); ++n) {
            EXPECT_EQ(lane.wrongBytes[n], 0u) << "camera " << i << " frame " << lane.numbers[n];
            if (n > 0) {
                EXPECT_EQ(lane.numbers[n], lane.numbers[n - 1] + 1) << "camera " << i;
            }
        }
        lane.cam.close();
    }
}

const BoardsCase kBoards[] = {
    {"TwoUsb3Marker", "usb3-marker,width=640,height=480,bytes=2,format=raw", 2},
    {"FourUsb3Marker", "usb3-marker,width=640,height=480,bytes=2,format=raw", 4},
    {"TwoUsb3Uvc", "usb3,width=640,height=480,bytes=2,format=yuv", 2},
};

INSTANTIATE_TEST_SUITE_P(Boards, StreamBoards, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<BoardsCase> &info) { return info.param.name; });

} // namespace
