// Scripted controls through the handle API on a camera whose open failed: every object owns a working
// controller whether or not a board is open, scripts reach no device, and objects come and go cleanly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "PellixLib.h"

namespace {

// The bounds span the whole 64-bit range, so a value reaches the script unclamped. The control
// points at `code` without copying it, so the text must outlive the control; the callers here pass
// string literals.
Control MakeControl(const char *func, const char *code)
{
    Control ctl{};
    ctl.min = INT64_MIN;
    ctl.max = INT64_MAX;
    // Cuts a name that is too long for the field and still ends it with a null.
    std::snprintf(ctl.func, sizeof ctl.func, "%s", func);
    ctl.code = const_cast<char *>(code);
    return ctl;
}

class ControlsClosed : public ::testing::Test {
protected:
    void SetUp() override
    {
        PellixCfg cfg{};
        // The open must fail and still set the handle; the object behind it belongs to the test
        // until TearDown closes it.
        EXPECT_NE(USB_CAMERA_NO_ERROR, Pellix_open(handle_, &cfg, 0));
        ASSERT_NE(nullptr, handle_);
    }
    void TearDown() override { Pellix_close(handle_); }

    PellixHandle handle_ = nullptr;
};

TEST_F(ControlsClosed, ScriptsGetTheNotOpenStatusFromEveryFunction)
{
    // Table entries are cut to bytes and written back even though the request fails: 300 becomes
    // 300 - 256 = 44, while 5 stays.
    Control ctl = MakeControl("probe", "function probe(v)"
                                       " assert(writeReg(0x3012, v) == 65281)"
                                       " assert(readReg(0x3012) == 65281)"
                                       " assert(SendVR(0xA0, 0, 0, 2, {1, 2}) == 65281)"
                                       " local t = {300, 5} assert(GetVR(0xA0, 0, 0, 2, t) == 65281)"
                                       " assert(t[1] == 44 and t[2] == 5)"
                                       " end");
    ASSERT_EQ(0, Pellix_registerCtrls(handle_, &ctl, 1));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(0, Pellix_setCtrl(handle_, "probe", 7));
    // A failed assert in the script would have printed its message here.
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
}

TEST_F(ControlsClosed, ScriptsRunAtRegistrationReachNoDevice)
{
    // These lines stand outside any function, so they run while the control is registered. There
    // the calls answer 0, not the 65281 that a control gets when it is applied, and 257 comes back
    // as its low byte, 1.
    Control ctl = MakeControl("probe", "assert(writeReg(1, 2) == 0)"
                                       " local s, v = readReg(1) assert(s == 0 and v == 0)"
                                       " assert(SendVR(1, 0, 0, 1, {1}) == 0)"
                                       " local t = {257} assert(GetVR(1, 0, 0, 1, t) == 0 and t[1] == 1)");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(0, Pellix_registerCtrls(handle_, &ctl, 1));
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
}

TEST_F(ControlsClosed, FailedScriptsAreCountedAndTheOthersWork)
{
    // "b" lacks its closing `end` and does not compile. It sits in the middle to show that the
    // scripts before and after it still load.
    Control ctls[] = {MakeControl("a", "function a(v) end"), MakeControl("b", "function b(v)"),
                      MakeControl("c", "function c(v) assert(v == 3) end")};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(-1, Pellix_registerCtrls(handle_, ctls, 3));
    EXPECT_NE("", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, Pellix_setCtrl(handle_, "a", 0));
    EXPECT_EQ(0, Pellix_setCtrl(handle_, "c", 3));
}

TEST(ControlsLifecycle, ThousandsOfObjectsEachOwnAndReleaseAController)
{
    // Leaves a 4096-character global in the state, so every controller has memory of its own to
    // release.
    Control ctl = MakeControl("probe", "function probe(v) big = string.rep('x', 4096) end");
    for (int i = 0; i < 2000; i++) {
        PellixHandle handle = nullptr;
        PellixCfg cfg{};
        // The result is not checked, since the open fails here; the handle must still be closed.
        Pellix_open(handle, &cfg, 0);
        ASSERT_EQ(0, Pellix_registerCtrls(handle, &ctl, 1));
        ASSERT_EQ(0, Pellix_setCtrl(handle, "probe", i));
        ASSERT_EQ(USB_CAMERA_NO_ERROR, Pellix_close(handle));
    }
}

// No board is attached here: a scan counts none or reports a status in place of the count.
bool FoundNoBoard(Uint32 count) { return count == 0 || count >= USB_CAMERA_USB_CREATE_ERROR; }

TEST(ControlsLifecycle, ScansCreateAndReleaseTheirOwnObjects)
{
    for (int i = 0; i < 500; i++) {
        PellixIndexinfo found[8] = {};
        Uint32 ids[8] = {};
        ASSERT_TRUE(FoundNoBoard(Pellix_scan(found)));
        ASSERT_TRUE(FoundNoBoard(Pellix_scan_old(ids, 0)));
    }
}

} // namespace
