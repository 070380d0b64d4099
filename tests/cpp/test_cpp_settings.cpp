// Frame::settings() of pellix.hpp on a virtual board: triggered frames before and after a control write,
// a control with a latency, and streamed frames taken zero-copy and copied.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pellix.hpp"
#include "virtual_board.h"

namespace {

using namespace std::chrono_literals;
using Settings = std::map<std::string, std::int64_t>;

class CppSettings : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.valid()) << "the virtual board needs umockdev-wrapper";
        vboard::BoardConfig board = vboard::BoardConfig::usb2();
        board.width = 64;
        board.height = 16;
        m_bus.attach(board);
        m_config.width = board.width;
        m_config.height = board.height;
    }
    // One control, `gain`, that writes a sensor register (range 0..50).
    std::vector<Control> GainControl()
    {
        Control gain{};
        gain.min = 0;
        gain.max = 50;
        std::snprintf(gain.func, sizeof gain.func, "gain");
        gain.code = m_code.data();
        return {gain};
    }

    vboard::Bus m_bus;
    pellix::Config m_config;
    std::string m_code = "function gain(v) assert(writeReg(0x3060, v) == 0) end";
};

TEST_F(CppSettings, TriggeredFramesCarryTheWritesBeforeThem)
{
    pellix::Camera cam(m_config);
    cam.register_controls(GainControl());
    cam.trigger_mode(true);
    auto Next = [&] {
        cam.soft_trigger();
        return cam.single_frame(2000ms).settings();
    };
    EXPECT_EQ(Next(), Settings{});
    cam.set_control("gain", 70);
    EXPECT_EQ(Next(), (Settings{{"gain", 50}}));
    cam.set_control_latency("gain", 1);
    cam.set_control("gain", 3);
    EXPECT_EQ(Next(), (Settings{{"gain", 50}}));
    EXPECT_EQ(Next(), (Settings{{"gain", 3}}));
    EXPECT_THROW(cam.set_control_latency(nullptr, 1), pellix::Error);
}

// Taken zero-copy while spares last, copied beyond them: both kinds of frame carry their settings, and a
// frame moved away keeps them.
TEST_F(CppSettings, StreamedFramesTakenOrCopiedCarryTheirSettings)
{
    m_config.held_frames = 2;
    pellix::Camera cam(m_config);
    cam.register_controls(GainControl());
    cam.set_control("gain", 7);
    std::vector<pellix::Frame> kept;
    for (auto &frame : cam.frames(6))
        kept.push_back(std::move(frame));
    bool copied = false;
    for (const pellix::Frame &frame : kept) {
        EXPECT_EQ(frame.settings(), (Settings{{"gain", 7}}));
        copied = copied || frame.copied();
    }
    EXPECT_TRUE(copied);
    EXPECT_FALSE(kept.front().copied());
}

} // namespace
