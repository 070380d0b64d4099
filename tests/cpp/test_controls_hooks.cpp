// The camera side of the scripted controls: each script function reaches the matching camera operation
// with its arguments unchanged and hands back its status, and the runner's messages reach stdout.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "KxUsbCameraLib.h"
#include "PellixLib.h"

namespace {

// A camera whose register and vendor-request operations record their calls and answer with chosen
// values instead of reaching a board.
class RecordingCamera : public KxUsbCameraLib {
public:
    // One recorded operation. The tests compare it field by field with what a script should have
    // caused.
    struct Call {
        std::string op;
        std::vector<Uint32> args;
        std::vector<Uint8> data;  // the request's data stage as the operation received it
        // Whether the caller passed a place for the number of bytes moved.
        bool has_data_num = false;
    };

    std::vector<Call> calls;
    // Returned by all three operations, whatever they were asked.
    Uint32 status = USB_CAMERA_NO_ERROR;
    Uint32 read_value = 0;
    std::array<Uint8, 16> reply{};

    Uint32 writeSensorReg(Uint32 u32RegAddr, Uint32 u32Val) override
    {
        calls.push_back({"writeSensorReg", {u32RegAddr, u32Val}, {}});
        return status;
    }
    // Stores the value even when `status` is an error, so a test can check that the script
    // receives both.
    Uint32 readSensorReg(Uint32 u32RegAddr, Uint32 *pu32Val) override
    {
        calls.push_back({"readSensorReg", {u32RegAddr}, {}});
        *pu32Val = read_value;
        return status;
    }
    Uint32 SendVRCommand(Uint8 u8Command, Uint8 u8Direction, Uint16 u16Value, Uint16 u16Index, Uint32 u32BufSize,
                         Uint8 *pu8Buf, Uint32 *pu32DataNum) override
    {
        // The buffer is copied before a reply can overwrite it, so `data` shows what the caller
        // handed in, for reads as well.
        calls.push_back({"SendVRCommand", {u8Command, u8Direction, u16Value, u16Index, u32BufSize},
                         std::vector<Uint8>(pu8Buf, pu8Buf + u32BufSize), pu32DataNum != nullptr});
        // 0x80 marks a read. The copy is limited to the reply's 16 bytes, so a longer request
        // keeps the rest of its buffer.
        if (u8Direction == 0x80)
            std::copy_n(reply.begin(), std::min<Uint32>(u32BufSize, 16), pu8Buf);
        return status;
    }
};

// Registers one control "probe" with the body given and applies it through the handle API.
Int32 RunProbe(RecordingCamera &camera, const std::string &body)
{
    // Static, so that the text and the control pointing at it outlive this call. A later call
    // overwrites both.
    static std::string code;
    static Control ctl;
    code = "function probe(v) " + body + " end";
    ctl = Control{};
    std::snprintf(ctl.func, sizeof ctl.func, "probe");
    ctl.code = code.data();
    EXPECT_EQ(0, Pellix_registerCtrls(&camera, &ctl, 1));
    // ctl's bounds are both zero, so 0 is the one value within them.
    return Pellix_setCtrl(&camera, "probe", 0);
}

// A script with its own asserts, and the single camera call it must lead to.
struct HookCase {
    const char *name;
    const char *script;  // asserts what the script sees
    RecordingCamera::Call expected;
};
void PrintTo(const HookCase &c, std::ostream *os) { *os << c.name; }

class ControlsHooks : public ::testing::TestWithParam<HookCase> {};

TEST_P(ControlsHooks, ReachTheCameraOperationWithArgumentsUnchanged)
{
    RecordingCamera camera;
    // An error, not success, so that a hook which dropped the status would show. The scripts
    // expect it as 65283.
    camera.status = USB_CAMERA_VR_COMMAND_ERROR;
    camera.read_value = 0x1234;
    camera.reply = {0xDE, 0xAD, 0xBE, 0xEF};
    ::testing::internal::CaptureStdout();
    // Applying the control succeeds although the camera operation failed: the status goes to the
    // script, which here accepts it.
    EXPECT_EQ(0, RunProbe(camera, GetParam().script));
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    ASSERT_EQ(1u, camera.calls.size());
    const RecordingCamera::Call &call = camera.calls[0];
    EXPECT_EQ(GetParam().expected.op, call.op);
    EXPECT_EQ(GetParam().expected.args, call.args);
    EXPECT_EQ(GetParam().expected.data, call.data);
    EXPECT_EQ(GetParam().expected.has_data_num, call.has_data_num);
}

// Values are cut to their field's width: command 0x1F7 arrives as 0xF7 and data byte 300 as 44.
// The GetVR table has five entries but the length is 4, so the operation receives {0, 0, 0, 7},
// the reply replaces those four, and the 9 stays.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ControlsHooks,
    ::testing::Values(
        HookCase{"WriteReg", "assert(writeReg(0x3012, 0x55) == 65283)", {"writeSensorReg", {0x3012, 0x55}, {}}},
        HookCase{"ReadReg", "local s, val = readReg(0x300A) assert(s == 65283 and val == 0x1234)",
                 {"readSensorReg", {0x300A}, {}}},
        HookCase{"SendVR", "assert(SendVR(0x1F7, 0x1234, 0x5678, 3, {1, 2, 300}) == 65283)",
                 {"SendVRCommand", {0xF7, 0x00, 0x1234, 0x5678, 3}, {1, 2, 44}, true}},
        HookCase{"GetVR",
                 "local t = {0, 0, 0, 7, 9} assert(GetVR(0xA0, 1, 2, 4, t) == 65283)"
                 " assert(t[1] == 0xDE and t[2] == 0xAD and t[3] == 0xBE and t[4] == 0xEF and t[5] == 9)",
                 {"SendVRCommand", {0xA0, 0x80, 1, 2, 4}, {0, 0, 0, 7}, true}}),
    [](const ::testing::TestParamInfo<HookCase> &info) { return std::string(info.param.name); });

// Calls the camera's own methods, not the handle API, to pass a null last argument to setCtrl. The
// script then gets 65281 from all four functions and the camera records nothing.
TEST(ControlsHooksWithoutUserData, ReachNoDevice)
{
    RecordingCamera camera;
    static char code[] = "function probe(v) assert(writeReg(1, 2) == 65281)"
                         " assert(readReg(1) == 65281) assert(SendVR(1, 0, 0, 0, {}) == 65281)"
                         " assert(GetVR(1, 0, 0, 0, {}) == 65281) end";
    Control ctl{};
    std::snprintf(ctl.func, sizeof ctl.func, "probe");
    ctl.code = code;
    ASSERT_EQ(0, camera.registerCtrls(&ctl, 1));
    EXPECT_EQ(0, camera.setCtrl("probe", 0, nullptr));
    EXPECT_TRUE(camera.calls.empty());
}

// A script that fails, the control name to apply, and the exact text expected on stdout.
struct MessageCase {
    const char *name;
    const char *body;
    const char *func;
    const char *stdout_text;
};
void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }

class ControlsMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ControlsMessages, ArePrintedOnStdoutWithANewline)
{
    RecordingCamera camera;
    ::testing::internal::CaptureStdout();
    // A local copy is enough, since it outlives both calls below.
    std::string code = GetParam().body;
    Control ctl{};
    std::snprintf(ctl.func, sizeof ctl.func, "%s", GetParam().func);
    ctl.code = code.data();
    // The result is not checked because the cases differ: LoadError already fails here, while the
    // others fail when the control is applied.
    Pellix_registerCtrls(&camera, &ctl, 1);
    EXPECT_EQ(-1, Pellix_setCtrl(&camera, GetParam().func, 0));
    EXPECT_EQ(GetParam().stdout_text, ::testing::internal::GetCapturedStdout());
}

// "not a function" carries a newline of its own and gets another when printed, hence the two.
// Level 0 in error() leaves out the script position. LoadError prints twice: once at registration,
// then again because no function `bad` was ever defined.
INSTANTIATE_TEST_SUITE_P(
    Failures, ControlsMessages,
    ::testing::Values(MessageCase{"NotAFunction", "", "missing", "missing not a function\n\n"},
                      MessageCase{"ScriptError", "function failing(v) error('no sensor', 0) end", "failing",
                                  "no sensor\n"},
                      MessageCase{"LoadError", "error('bad script', 0)", "bad",
                                  "bad script\nbad not a function\n\n"}),
    [](const ::testing::TestParamInfo<MessageCase> &info) { return std::string(info.param.name); });

} // namespace
