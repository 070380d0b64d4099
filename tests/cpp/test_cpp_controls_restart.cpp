// pellix.hpp's control-script budget (a script over it throws ControlError saying the budget in effect, the
// other controls keep working) and a start after a stop, which begins with frames the board sends after it:
// the frames queued before are dropped unread and counted as skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "pellix.hpp"
#include "virtual_board.h"

namespace {

using namespace std::chrono_literals;

Control Scripted(const char *name, const char *script)
{
    Control control{};
    control.min = 0;
    control.max = 100;
    control.step = 1;
    std::strncpy(control.name, name, sizeof control.name - 1);
    control.code = const_cast<char *>(script);
    return control;
}

class CppControlsRestart : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.valid()) << "the virtual board needs umockdev-wrapper";
        m_board = &m_bus.attach(vboard::BoardConfig::usb2());
    }
    // The number of the board frame whose bytes `data` shows, searching back from the newest; -1 for none.
    long Shown(pellix::bytes_view data) const
    {
        std::vector<std::uint8_t> expected(m_board->config().frameBytes());
        for (long n = m_board->nextFrameNumber(); n >= 0; --n) {
            vboard::expectedFrame(m_board->config(), static_cast<std::uint32_t>(n), expected.data(), expected.size());
            if (std::equal(data.begin(), data.end(), expected.begin(), expected.end()))
                return n;
        }
        return -1;
    }
    static std::string ThrownBy(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const pellix::ControlError &error) {
            return error.what();
        }
        return "nothing thrown";
    }

    vboard::Bus m_bus;
    vboard::Board *m_board = nullptr;
};

TEST_F(CppControlsRestart, AScriptOverTheBudgetThrowsItsTextAndTheOtherControlsGoOn)
{
    pellix::Camera cam;
    EXPECT_EQ(cam.control_budget(), 1.0);
    cam.control_budget(0.05);
    EXPECT_EQ(cam.control_budget(), 0.05);
    cam.register_controls({Scripted("spin", "function spin(v) while true do end end"),
                           Scripted("fine", "function fine(v) return v end")});
    EXPECT_EQ(ThrownBy([&] { cam.set_control("spin", 1); }),
              "control 'spin' failed: the control script ran over its 0.05 s budget");
    EXPECT_NO_THROW(cam.set_control("fine", 7));
    EXPECT_EQ(ThrownBy([&] { cam.set_control("absent", 1); }),
              "control 'absent' failed: its script defines no function 'absent'");
    // a registration whose script never ends names the record, with the budget in effect then
    cam.control_budget(0.02);
    EXPECT_EQ(ThrownBy([&] {
                  cam.register_controls({Scripted("fine", "function fine(v) return v end"),
                                         Scripted("stuck", "while true do end")});
              }),
              "1 of 2 control scripts failed: control 'stuck': the control script ran over its 0.02 s budget");
    EXPECT_NO_THROW(cam.set_control("fine", 3));
}

TEST_F(CppControlsRestart, BudgetsOutsideTheRunnersRangeAreRefusedAndTheOldOneKept)
{
    pellix::Camera cam;
    cam.control_budget(0.0004);  // above 0: at least the runner's 1 ms, never "none"
    EXPECT_EQ(cam.control_budget(), 0.001);
    for (double seconds : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 5e6})
        EXPECT_THROW(cam.control_budget(seconds), std::invalid_argument) << seconds;
    EXPECT_EQ(cam.control_budget(), 0.001);
    cam.control_budget(0);
    EXPECT_EQ(cam.control_budget(), 0.0);
}

TEST_F(CppControlsRestart, AStartAfterAStopDropsTheFramesQueuedBeforeItAndCountsThem)
{
    pellix::Camera cam;
    const long first = Shown(cam.frame(5000ms).data());
    ASSERT_GE(first, 0);
    while (Pellix_availableImage(cam.handle()) < 3)
        ASSERT_NE(Pellix_captureImage(cam.handle()), Uint32{USB_CAMERA_USB_TASK_ERROR});
    cam.stop();
    const Uint32 queued = Pellix_availableImage(cam.handle());
    const std::uint64_t skipped = cam.statistics().skipped;
    const pellix::Frame after = cam.frame(5000ms);  // starts the stream again
    EXPECT_GT(Shown(after.data()), first + static_cast<long>(queued));
    EXPECT_EQ(cam.statistics().skipped, skipped + queued);
    // stop() then start() by hand does the same
    while (Pellix_availableImage(cam.handle()) < 2)
        ASSERT_NE(Pellix_captureImage(cam.handle()), Uint32{USB_CAMERA_USB_TASK_ERROR});
    cam.stop();
    cam.start();
    EXPECT_EQ(Pellix_availableImage(cam.handle()), 0u);
}

}  // namespace
