// Stopping the operations that run a stream of their own (getSingleFrame in both modes, shot) from another
// thread: endCapture or close waits until the operation has returned, the operation returns a status of its
// own or USB_CAMERA_USB_TASK_ERROR, nothing is freed twice or under it, and the camera works afterwards.
#include <atomic>
#include <chrono>
#include <thread>

#include "stream_board.h"
#include "virtual_board.h"

namespace {

enum class Operation { Continuous, Triggered, Shot };
const Operation kOperations[] = {Operation::Continuous, Operation::Triggered, Operation::Shot};

struct SingleStopCase {
    const char *name;
    const char *board;
};

// 200 rounds in all, at the two rates; the operations and the stops take turns.
const SingleStopCase kBoards[] = {{"Usb2", "usb2"}, {"Usb3", "usb3"}};
constexpr int ROUNDS = 100;
constexpr int CLOSE_EVERY = 25;

class SingleStop : public StreamBoardTest, public ::testing::WithParamInterface<SingleStopCase> {
protected:
    void SetUp() override
    {
        vboard::BoardConfig cfg;
        ASSERT_TRUE(vboard::BoardConfig::parse(GetParam().board, cfg));
        Open(cfg);
    }

    // One call of the operation. A triggered frame waits for a trigger that never comes: for its time-out
    // (0: for ever), or until the stop wakes it.
    Uint32 Run(Operation op, int round)
    {
        PellixOutData *pstFrame = nullptr;
        switch (op) {
        case Operation::Continuous:
            return m_cam.getSingleFrame(pstFrame, 1000000);
        case Operation::Triggered:
            return m_cam.getSingleFrame(pstFrame, round % 2 == 0 ? 0 : 30);
        default:
            return m_cam.shot();
        }
    }

    // Whether `status` is one the operation can give, stopped or not. A board without CPLD sends the rest
    // of a stopped frame into the next transfers armed: a triggered frame after a stopped one may end with
    // that tail, one frame of the wrong length.
    bool Expected(Operation op, Uint32 status, bool closed) const
    {
        if (op == Operation::Triggered && status == USB_CAMERA_DATA_LEN_ERROR && !m_board->config().hasCpld)
            return true;
        if (status == USB_CAMERA_USB_TASK_ERROR || status == USB_CAMERA_NO_ERROR)
            return true;
        // A closed camera has no frame buffers for a single frame.
        if (op != Operation::Shot && closed && status == USB_CAMERA_BUFFER_ERROR)
            return true;
        switch (op) {
        case Operation::Continuous:
            return status == USB_CAMERA_READ_EMPTY_ERROR || status == USB_CAMERA_DATA_LEN_ERROR;
        case Operation::Triggered:
            return status == USB_CAMERA_USB_TIMEOUT_ERROR || status == USB_CAMERA_READ_EMPTY_ERROR;
        default:
            return status < 0xFF || status == USB_CAMERA_DATA_LEN_ERROR;
        }
    }
};

TEST_P(SingleStop, StopsTheOperationOnAnotherThread)
{
    for (int round = 0; round < ROUNDS && !HasFailure(); ++round) {
        const Operation op = kOperations[round % 3];
        const bool bClose = round % CLOSE_EVERY == CLOSE_EVERY - 1;
        if (op == Operation::Continuous)
            m_cam.setMode(CONTINUOUS_MODE);
        else if (op == Operation::Triggered)
            m_cam.setMode(EXTERNAL_TRIGGER_MODE);
        std::atomic<bool> closing{false};
        std::atomic<bool> stopped{false};
        std::atomic<bool> started{false};
        std::atomic<bool> done{false};
        std::atomic<Uint32> wrong{USB_CAMERA_NO_ERROR};
        std::thread worker([&] {
            // Calls until the first stop has returned.
            while (!stopped) {
                started = true;
                const Uint32 u32Status = Run(op, round);
                if (!Expected(op, u32Status, closing))
                    wrong = u32Status;
            }
            done = true;
        });
        while (!started)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(round % 5 * 700));
        closing = bClose;
        EXPECT_EQ(bClose ? m_cam.close() : m_cam.endCapture(), USB_CAMERA_NO_ERROR);
        stopped = true;
        // A call that began after the stop and waits for ever is stopped as well; after a close every call is
        // refused.
        while (!done && !bClose) {
            EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.join();
        EXPECT_EQ(wrong, USB_CAMERA_NO_ERROR) << "round " << round << ": 0x" << std::hex << wrong;
        if (bClose) {
            EXPECT_TRUE(Expected(op, Run(op, round), true));
            ASSERT_EQ(m_cam.open(&m_cfg), USB_CAMERA_NO_ERROR) << "round " << round;
        } else {
            // What the worker started after the stop is ended here.
            EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
        }
        EXPECT_EQ(KxStreamTestAccess::InFlight(m_cam), 0);
        m_cam.flush();
    }
    m_cam.setMode(CONTINUOUS_MODE);
    ExpectStillStreams();
}

// A triggered frame armed after a stream stopped within a frame, on a board without CPLD, receives that
// frame's rest: the call gives a status of its own and queues nothing, and the next call waits for its
// trigger. Small transfers put each stop within a frame; no trigger comes.
using SingleStopBoard = StreamBoardTest;

TEST_F(SingleStopBoard, TriggeredFrameAfterAStopQueuesNoneOfTheStoppedFrame)
{
    vboard::BoardConfig cfg;
    ASSERT_TRUE(vboard::BoardConfig::parse("usb3", cfg));
    Open(cfg, 8);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(m_cam.setMode(CONTINUOUS_MODE), USB_CAMERA_NO_ERROR);
        ASSERT_EQ(m_cam.beginCapture(), USB_CAMERA_NO_ERROR);
        ASSERT_EQ(CaptureFrames(), 1u) << "round " << round;
        EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
        m_cam.flush();
        m_cam.setMode(EXTERNAL_TRIGGER_MODE);
        PellixOutData *pstFrame = nullptr;
        const Uint32 u32First = m_cam.getSingleFrame(pstFrame, 30);
        EXPECT_TRUE(u32First == USB_CAMERA_DATA_LEN_ERROR || u32First == USB_CAMERA_USB_TIMEOUT_ERROR)
            << "round " << round << ": 0x" << std::hex << u32First;
        EXPECT_EQ(pstFrame, nullptr);
        EXPECT_EQ(m_cam.available(), 0u);
        EXPECT_EQ(m_cam.getSingleFrame(pstFrame, 30), USB_CAMERA_USB_TIMEOUT_ERROR) << "round " << round;
        EXPECT_EQ(m_cam.available(), 0u);
        EXPECT_EQ(m_cam.endCapture(), USB_CAMERA_NO_ERROR);
    }
    m_cam.setMode(CONTINUOUS_MODE);
    ExpectStillStreams();
}

INSTANTIATE_TEST_SUITE_P(Boards, SingleStop, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<SingleStopCase> &info) { return info.param.name; });

} // namespace
