// The handle-API functions for several boards and one timebase: the group trigger's register writes go to
// every board write by write; refusals leave every board untouched; a board says when it waits for its
// trigger; frame times by source, also through the C++ camera.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "PellixLib.h"
#include "control_board.h"
#include "pellix.hpp"
#include "virtual_board.h"

namespace {

constexpr uint8_t WRITE_8_8 = 0xD7;
constexpr uint8_t CPLD = 0x46;
constexpr uint8_t STREAM_REGISTER = 3;

struct Write {
    int64_t timeNs;
    uint8_t value;
};

// The writes of CPLD register 3 the board received, oldest first.
std::vector<Write> StreamRegisterWrites(const vboard::Board &board)
{
    std::vector<Write> writes;
    for (const vboard::ControlRecord &r : board.requestLog())
        if (r.bRequest == WRITE_8_8 && (r.wValue >> 8) == CPLD && (r.wIndex >> 8) == STREAM_REGISTER && !r.data.empty())
            writes.push_back({r.timeNs, r.data.back()});
    return writes;
}

class Group : public ::testing::Test {
protected:
    void Open(const std::vector<vboard::BoardConfig> &boards)
    {
        ASSERT_TRUE(bus.valid()) << "run under umockdev-wrapper";
        for (const auto &cfg : boards)
            attached.push_back(&bus.attach(cfg));
        for (Uint32 i = 0; i < boards.size(); ++i) {
            PellixCfg cfg = control::DefaultCfg();
            handles.push_back(nullptr);
            ASSERT_EQ(Pellix_open(handles.back(), &cfg, i), USB_CAMERA_NO_ERROR);
        }
        for (auto *board : attached)
            board->clearLog();
    }
    // The handle of the board of this USB type (indexes follow the bus's enumeration, not attach order).
    PellixHandle OfType(Uint8 u8Type)
    {
        for (PellixHandle handle : handles) {
            Uint8 u8Dev = 0, u8Inf = 0;
            if (Pellix_getUsbType(handle, &u8Dev, &u8Inf) == USB_CAMERA_NO_ERROR && u8Dev == u8Type)
                return handle;
        }
        return nullptr;
    }
    void TearDown() override
    {
        for (PellixHandle handle : handles)
            Pellix_close(handle);
    }

    vboard::Bus bus;
    std::vector<vboard::Board *> attached;
    std::vector<PellixHandle> handles;
};

TEST_F(Group, TheTriggerGoesToEveryBoardWriteByWrite)
{
    Open({vboard::BoardConfig::usb2(), vboard::BoardConfig::usb2(), vboard::BoardConfig::usb2()});
    ASSERT_EQ(Pellix_softTriggerGroup(handles.data(), 3), USB_CAMERA_NO_ERROR);
    std::vector<std::vector<Write>> writes;
    for (auto *board : attached) {
        writes.push_back(StreamRegisterWrites(*board));
        ASSERT_EQ(writes.back().size(), 3u);
        EXPECT_EQ(writes.back()[0].value, 0x40);
        EXPECT_EQ(writes.back()[1].value, 0x60);
        EXPECT_EQ(writes.back()[2].value, 0x40);
    }
    // The boards' n-th writes all come before any board's next one: the trigger edges are one request apart.
    for (size_t step = 0; step + 1 < 3; ++step)
        for (const auto &earlier : writes)
            for (const auto &later : writes)
                EXPECT_LT(earlier[step].timeNs, later[step + 1].timeNs) << "step " << step;
}

TEST_F(Group, ABoardThatTakesNoTriggersLeavesEveryBoardUntouched)
{
    Open({vboard::BoardConfig::usb2(), vboard::BoardConfig::usb3()});
    EXPECT_EQ(Pellix_softTriggerGroup(handles.data(), 2), USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR);
    EXPECT_TRUE(StreamRegisterWrites(*attached[0]).empty());
    EXPECT_EQ(Pellix_softTriggerGroup(nullptr, 2), USB_CAMERA_BUFFER_ERROR);
    EXPECT_EQ(Pellix_softTriggerGroup(handles.data(), 0), USB_CAMERA_NO_ERROR);
}

TEST_F(Group, ABoardAwaitsItsTriggerOnlyWhileArmedAndWithoutAFrame)
{
    Open({vboard::BoardConfig::usb2()});
    PellixHandle handle = handles[0];
    ASSERT_EQ(Pellix_setMode(handle, EXTERNAL_TRIGGER_MODE), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(Pellix_awaitsTrigger(handle), 0u);
    Uint32 u32Status = 0xFFFFFFFF;
    std::thread taker([&] {
        const PellixOutData *pstFrame = nullptr;
        u32Status = Pellix_getSingleFrame(handle, pstFrame, 3000);
    });
    const auto stGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (Pellix_awaitsTrigger(handle) == 0 && std::chrono::steady_clock::now() < stGiveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Pellix_awaitsTrigger(handle), 1u);
    EXPECT_EQ(Pellix_isFrameReady(handle), 0u);
    ASSERT_EQ(Pellix_softTrigger(handle), USB_CAMERA_NO_ERROR);
    taker.join();
    EXPECT_EQ(u32Status, USB_CAMERA_NO_ERROR);
    // The frame came: no longer waiting, so a caller that polls does not trigger the next frame early.
    EXPECT_EQ(Pellix_awaitsTrigger(handle), 0u);
}

double Now(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// What a frame time's uncertainty must stay below for the comparisons within it to mean anything. It comes
// from the synchronisation exchanges' round trips, about 0.4 ms natively on the emulated bus; this leaves
// room for the sanitizers, emulation and a loaded machine, and still fails a time that is seconds off.
constexpr double kTimeBound = 0.05;

TEST_F(Group, FrameTimesSayTheirSource)
{
    Open({vboard::BoardConfig::usb2(), vboard::BoardConfig::usb3()});
    PellixHandle usb2 = OfType(USB_2), usb3 = OfType(USB_3);
    ASSERT_TRUE(usb2 != nullptr && usb3 != nullptr);
    PellixFrameTime stTime{};
    EXPECT_EQ(Pellix_getFrameTime(usb2, 1, nullptr), USB_CAMERA_BUFFER_ERROR);

    // The board clock, read now, is now on the host's clocks, within the stated bound.
    const double f64Before = Now(CLOCK_MONOTONIC);
    const Int64 s64Board = attached[0]->boardClock();
    const double f64After = Now(CLOCK_MONOTONIC);
    ASSERT_EQ(Pellix_getFrameTime(usb2, static_cast<Uint64>(s64Board), &stTime), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(stTime.u32Source, static_cast<Uint32>(PELLIX_TIME_BOARD));
    EXPECT_GE(stTime.f64Monotonic + stTime.f64Uncertainty, f64Before);
    EXPECT_LE(stTime.f64Monotonic - stTime.f64Uncertainty, f64After);
    EXPECT_GT(stTime.f64Uncertainty, 0.0);
    EXPECT_LT(stTime.f64Uncertainty, kTimeBound);
    EXPECT_NEAR(stTime.f64Realtime - stTime.f64Monotonic, Now(CLOCK_REALTIME) - Now(CLOCK_MONOTONIC), 1e-3);

    // A board without a clock: the host's real-time stamp itself.
    ASSERT_EQ(Pellix_getFrameTime(usb3, 17000000000000000ull, &stTime), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(stTime.u32Source, static_cast<Uint32>(PELLIX_TIME_HOST));
    EXPECT_DOUBLE_EQ(stTime.f64Realtime, 1700000000.0);

    // No time at all: the call's.
    ASSERT_EQ(Pellix_getFrameTime(usb2, 0, &stTime), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(stTime.u32Source, static_cast<Uint32>(PELLIX_TIME_CALL));
    EXPECT_NEAR(stTime.f64Monotonic, Now(CLOCK_MONOTONIC), 0.1);
}

TEST_F(Group, TheCppCameraGivesAFramesHostTimes)
{
    ASSERT_TRUE(bus.valid()) << "run under umockdev-wrapper";
    bus.attach(vboard::BoardConfig::usb2());
    pellix::Camera cam;
    const double f64Before = Now(CLOCK_MONOTONIC);
    pellix::Frame frame = cam.frame();
    const PellixFrameTime stTime = cam.frame_time(frame);
    EXPECT_EQ(stTime.u32Source, static_cast<Uint32>(PELLIX_TIME_BOARD));
    EXPECT_GT(stTime.f64Monotonic + stTime.f64Uncertainty, f64Before);
    EXPECT_LT(stTime.f64Monotonic - stTime.f64Uncertainty, Now(CLOCK_MONOTONIC));
    EXPECT_GT(stTime.f64Uncertainty, 0.0);
    EXPECT_LT(stTime.f64Uncertainty, kTimeBound);
}

} // namespace
