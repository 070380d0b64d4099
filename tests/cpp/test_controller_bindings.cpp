// The four script functions "readReg", "writeReg", "SendVR" and "GetVR": argument conversion, the table
// copies through the 16-byte buffer and its limit, results as floats, and no device before set_ctrl.
#include "controller_fixture.h"

#include <ostream>

namespace {

using Bindings = ControllerTest;
using Bytes = std::vector<uint8_t>;

Bytes Buffer(const HookCall &call) { return Bytes(call.data.begin(), call.data.end()); }
// The hook's record holds the whole buffer whatever length was requested, so an expected head is
// filled with zeros to the full size before comparing.
Bytes Padded(Bytes head)
{
    head.resize(CTRL_VR_BUF_SIZE, 0);
    return head;
}

struct WriteRegCase {
    const char *args;
    uint32_t reg, val;
};
// GoogleTest finds this by argument-dependent lookup and prints the script text in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const WriteRegCase &c, std::ostream *os) { *os << c.args; }

class BindingsWriteReg : public ControllerTest, public ::testing::WithParamInterface<WriteRegCase> {};

TEST_P(BindingsWriteReg, ConvertsItsArguments)
{
    // A failing status, to show that writeReg passes the hook's result on as a number: 0xFF03 is
    // 65283.
    device_.status = 0xFF03;
    ASSERT_EQ(0, RunProbe(std::string("r = writeReg(") + GetParam().args + ")"));
    ASSERT_EQ(1u, device_.calls.size());
    EXPECT_EQ("write", device_.calls[0].hook);
    EXPECT_EQ(GetParam().reg, device_.calls[0].a);
    EXPECT_EQ(GetParam().val, device_.calls[0].b);
    EXPECT_EQ(&device_, device_.calls[0].userdata);
    EXPECT_EQ(65283.0, Global("r"));
    EXPECT_EQ("float", MathType("r"));
}

// Numbers are cut toward zero and held within 32 bits: 3.9 becomes 3, -5 becomes 0, and 5e9
// becomes 4294967295 instead of wrapping. Strings that read as numbers count, with spaces, hex or
// exponent, so '0x10' is 16. NaN, missing arguments, nil, tables, booleans and other text become
// 0.
INSTANTIATE_TEST_SUITE_P(Arguments, BindingsWriteReg,
                         ::testing::Values(WriteRegCase{"", 0, 0}, WriteRegCase{"-5, 1", 0, 1},
                                           WriteRegCase{"1, 5e9", 1, 4294967295u},
                                           WriteRegCase{"4294967295, 4294967296", 4294967295u, 4294967295u},
                                           WriteRegCase{"3.9, 2.5", 3, 2}, WriteRegCase{"-0.5, 0.99", 0, 0},
                                           WriteRegCase{"'12', '0x10'", 12, 16},
                                           WriteRegCase{"' 7 ', '1e3'", 7, 1000},
                                           WriteRegCase{"'abc', nil", 0, 0}, WriteRegCase{"{}, true", 0, 0},
                                           WriteRegCase{"0/0, math.huge", 0, 4294967295u},
                                           WriteRegCase{"-math.huge, math.maxinteger", 0, 4294967295u},
                                           WriteRegCase{"0x12345678, 0xABCD", 0x12345678u, 0xABCDu}));

TEST_F(Bindings, ReadRegReturnsStatusAndValueAsFloats)
{
    device_.read_value = 0xBEEF;
    ASSERT_EQ(0, RunProbe("s, val = readReg(0x3012)"));
    ASSERT_EQ(1u, device_.calls.size());
    EXPECT_EQ("read", device_.calls[0].hook);
    EXPECT_EQ(0x3012u, device_.calls[0].a);
    EXPECT_EQ(0.0, Global("s"));
    EXPECT_EQ((double)0xBEEF, Global("val"));
    EXPECT_EQ("float", MathType("s"));
    EXPECT_EQ("float", MathType("val"));
}

TEST_F(Bindings, ReadRegWithoutArgumentReadsRegisterZeroAndPassesFailures)
{
    // A failing read still returns two results: the status 0xFF01, or 65281, and the value. The
    // missing argument counts as register 0.
    device_.status = 0xFF01;
    device_.read_value = 5;
    ASSERT_EQ(0, RunProbe("s, val = readReg()"));
    ASSERT_EQ(1u, device_.calls.size());
    EXPECT_EQ(0u, device_.calls[0].a);
    EXPECT_EQ(65281.0, Global("s"));
    EXPECT_EQ(5.0, Global("val"));  // the value as the hook left it
}

struct SendCase {
    const char *call;
    uint32_t command, value, index, length;
    Bytes head;  // the buffer's first bytes; the rest are zero
};
void PrintTo(const SendCase &c, std::ostream *os) { *os << c.call; }

class BindingsSendVr : public ControllerTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(BindingsSendVr, SendsTheRequestAndTheTableBytes)
{
    const SendCase &c = GetParam();
    ASSERT_EQ(0, RunProbe(std::string("r = ") + c.call));
    ASSERT_EQ(1u, device_.calls.size());
    const HookCall &sent = device_.calls[0];
    EXPECT_EQ("send", sent.hook);
    EXPECT_EQ(c.command, sent.a);
    EXPECT_EQ(c.value, sent.b);
    EXPECT_EQ(c.index, sent.c);
    EXPECT_EQ(c.length, sent.d);
    // Compares all 16 bytes, so leftovers behind the table's entries would show.
    EXPECT_EQ(Padded(c.head), Buffer(sent));
    EXPECT_EQ(&device_, sent.userdata);
    EXPECT_EQ(0.0, Global("r"));
    EXPECT_EQ("float", MathType("r"));
}

// The command keeps its low byte, 0x1F7 to 0xF7, and value and index their low 16 bits, 0x12345 to
// 0x2345. Negative numbers become 0 before that cut, so -1 is command 0 and not 0xFF. Table
// entries keep a byte: 300 becomes 44. The last case has length 0, and its entry is still copied;
// its metatable claims 16 elements, but the buffer must show 9 followed by zeros, so the
// metamethods are not consulted.
INSTANTIATE_TEST_SUITE_P(
    Requests, BindingsSendVr,
    ::testing::Values(SendCase{"SendVR(0x1F7, 0x12345, 0x10002, 3, {1, 2, 300})", 0xF7, 0x2345, 0x0002, 3, {1, 2, 44}},
                      SendCase{"SendVR(0xA5, 1, 2, 4, {7, 8})", 0xA5, 1, 2, 4, {7, 8, 0, 0}},
                      SendCase{"SendVR(1, 0, 0, 3, {'5', 'x', 2.7, -1})", 1, 0, 0, 3, {5, 0, 2, 0}},
                      SendCase{"SendVR(-1, 'x', nil, '2', {})", 0, 0, 0, 2, {}},
                      SendCase{"SendVR(2, 0, 0, 16, {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16})", 2, 0, 0, 16,
                               {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
                      SendCase{"SendVR(3, 0, 0, 0, setmetatable({9}, {__len = function() return 16 end,"
                               " __index = function() return 1 end}))",
                               3, 0, 0, 0, {9}}));

struct GetCase {
    const char *table;
    uint32_t length;
    std::vector<double> expected;  // the table after the call
};
void PrintTo(const GetCase &c, std::ostream *os) { *os << c.table; }

class BindingsGetVr : public ControllerTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(BindingsGetVr, RewritesTheTableFromTheBuffer)
{
    device_.reply = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    ASSERT_EQ(0, RunProbe(std::string("t = ") + GetParam().table + " r = GetVR(0xC0, 5, 6, " +
                          std::to_string(GetParam().length) + ", t)"));
    ASSERT_EQ(1u, device_.calls.size());
    EXPECT_EQ("get", device_.calls[0].hook);
    EXPECT_EQ(0xC0u, device_.calls[0].a);
    EXPECT_EQ(GetParam().length, device_.calls[0].d);
    EXPECT_EQ(GetParam().expected, GlobalTable("t"));
    EXPECT_EQ(0.0, Global("r"));
}

// The table goes into the buffer, the reply overwrites the first length bytes, and the entries are
// then rewritten from the buffer. With length 4, entries five to eight thus come back as their own
// bytes: 261 becomes 5 and '7' becomes the number 7. The table does not grow: two entries take two
// of the four reply bytes, and an empty table stays empty.
INSTANTIATE_TEST_SUITE_P(
    Replies, BindingsGetVr,
    ::testing::Values(GetCase{"{0, 0}", 4, {0xA1, 0xB2}},
                      GetCase{"{1, 2, 3, 4, 261, 6, '7', 8}", 4, {0xA1, 0xB2, 0xC3, 0xD4, 5, 6, 7, 8}},
                      GetCase{"{0, 0, 0}", 0, {0, 0, 0}}, GetCase{"{}", 4, {}},
                      GetCase{"{9, 9, 9, 9, 9, 9}", 6, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}}));

TEST_F(Bindings, GetVrRewritesTheTableWhenTheRequestFails)
{
    device_.status = 0xFF03;
    device_.reply = {1, 2, 3};
    ASSERT_EQ(0, RunProbe("t = {300, 301} r = GetVR(1, 0, 0, 2, t)"));
    EXPECT_EQ(65283.0, Global("r"));
    EXPECT_EQ("float", MathType("r"));
    // Despite the failing status the entries are replaced by what the hook left in the buffer: 1
    // and 2, not 44 and 45, which 300 and 301 would give as bytes.
    EXPECT_EQ((std::vector<double>{1, 2}), GlobalTable("t"));
}

struct RefusedCase {
    const char *name;
    const char *call;
    bool message;  // the "not a table" message on stderr
};
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class BindingsRefused : public ControllerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BindingsRefused, MakesNoRequestAndReturnsMinusOne)
{
    ::testing::internal::CaptureStderr();
    // t gets 17 entries, one more than the buffer holds, for the cases that pass it as the data
    // table.
    ASSERT_EQ(0, RunProbe(std::string("t = {} for i = 1, 17 do t[i] = i end r = ") + GetParam().call));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(device_.calls.empty());
    EXPECT_EQ(-1.0, Global("r"));
    // A wrong type prints this text, the same for SendVR and GetVR; a length or a table that is
    // too long is refused silently.
    EXPECT_EQ(GetParam().message ? "SensorVR: The fifth parameter is not a table.\n" : "", err);
    EXPECT_EQ(17.0, GlobalTable("t").back());  // a refused GetVR leaves the table alone
}

// Length and table size are limited separately: length 17 is refused with an empty table, and a
// 17-entry table is refused even with length 4.
INSTANTIATE_TEST_SUITE_P(
    Calls, BindingsRefused,
    ::testing::Values(RefusedCase{"SendVrString", "SendVR(1, 0, 0, 0, 'data')", true},
                      RefusedCase{"SendVrMissing", "SendVR(1, 0, 0, 0)", true},
                      RefusedCase{"GetVrNumber", "GetVR(1, 0, 0, 0, 5)", true},
                      RefusedCase{"SendVrLength17", "SendVR(1, 0, 0, 17, {})", false},
                      RefusedCase{"GetVrLength17", "GetVR(1, 0, 0, 17, {t[1]})", false},
                      RefusedCase{"SendVrHugeLength", "SendVR(1, 0, 0, 5e9, {})", false},
                      RefusedCase{"SendVrTable17", "SendVR(1, 0, 0, 4, t)", false},
                      RefusedCase{"GetVrTable17", "GetVR(1, 0, 0, 4, t)", false}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

// Script code that runs at registration, before any set_ctrl, reaches no device.
TEST_F(Bindings, ScriptsBeforeAnySetCtrlReachNoDevice)
{
    Control ctl = MakeControl("none", "rs, rv = readReg(1) w = writeReg(1, 2) s = SendVR(1, 0, 0, 1, {5})"
                                      " t = {300, 2} g = GetVR(1, 0, 0, 2, t)");
    // The chunk runs during this call, so its globals are already set when it returns.
    ASSERT_EQ(0, register_ctrls(handle_, &ctl, 1));
    EXPECT_TRUE(device_.calls.empty());
    for (const char *name : {"rs", "rv", "w", "s", "g"}) {
        EXPECT_EQ(0.0, Global(name)) << name;
        EXPECT_EQ("float", MathType(name)) << name;
    }
    // No reply arrived, yet the table went through the buffer: 300 comes back as 44, its low byte,
    // and 2 is unchanged.
    EXPECT_EQ((std::vector<double>{44, 2}), GlobalTable("t"));
}

// After a set_ctrl, later registration chunks reach the device of that call.
TEST_F(Bindings, LaterChunksSeeTheDeviceOfTheLastSetCtrl)
{
    // An empty probe sends nothing itself but leaves the device in place for the chunk registered
    // next.
    ASSERT_EQ(0, RunProbe(""));
    Control ctl = MakeControl("later", "w = writeReg(9, 8)");
    ASSERT_EQ(0, register_ctrls(handle_, &ctl, 1));
    ASSERT_EQ(1u, device_.calls.size());
    EXPECT_EQ(9u, device_.calls[0].a);
    EXPECT_EQ(&device_, device_.calls[0].userdata);
}

// Whatever a script stores in "ctrl_state" is never used as a controller: a value other than the published
// one fails every binding with -1 and reaches nothing; a cleared one reaches no device, as before set_ctrl.
// The scripts are trusted, so that they can forge every kind of value.
struct ForgeryCase {
    const char *name;
    const char *value;
    double status;
};

class BindingsForged : public ControllerTest, public ::testing::WithParamInterface<ForgeryCase> {};

TEST_P(BindingsForged, ReachesNoDevice)
{
    // Has to come before the probe, since two of the forged values use the debug and io libraries.
    ASSERT_EQ(0, set_ctrl_trusted(handle_, 1));
    ASSERT_EQ(0, RunProbe(std::string("ctrl_state = ") + GetParam().value +
                          " w = writeReg(1, 1) r, rv = readReg(1) s = SendVR(1, 0, 0, 0, {})"
                          " t = {7} g = GetVR(1, 0, 0, 1, t)"));
    EXPECT_TRUE(device_.calls.empty());
    for (const char *name : {"w", "r", "s", "g"})
        EXPECT_EQ(GetParam().status, Global(name)) << name;
    EXPECT_EQ(0.0, Global("rv"));
    // 7 fits a byte, so the table reads the same whether GetVR refused it or passed it through the
    // buffer.
    EXPECT_EQ((std::vector<double>{7}), GlobalTable("t"));
}

INSTANTIATE_TEST_SUITE_P(
    Values, BindingsForged,
    ::testing::Values(ForgeryCase{"String", "'forged'", -1}, ForgeryCase{"Number", "0x41414141", -1},
                      ForgeryCase{"LightUserdata", "debug.upvalueid(probe, 1)", -1},
                      ForgeryCase{"Userdata", "io.stdout", -1}, ForgeryCase{"Cleared", "nil", 0}),
    [](const ::testing::TestParamInfo<ForgeryCase> &info) { return std::string(info.param.name); });

// The controller of a coroutine's calls is the state's own as well.
TEST_F(Bindings, CoroutinesReachTheDevice)
{
    // A coroutine has its own lua_State, so the binding is called with a different one from the
    // main thread's and must still find the controller.
    ASSERT_EQ(0, RunProbe("w = coroutine.wrap(function() return writeReg(3, 4) end)()"));
    ASSERT_EQ(1u, device_.calls.size());
    EXPECT_EQ(3u, device_.calls[0].a);
    EXPECT_EQ(0.0, Global("w"));
}

TEST(BindingsWithoutHooks, ReportZeroAndStillRewriteTheTable)
{
    CONTROLLER_HANDLE handle = nullptr;
    ASSERT_EQ(0, init_controller(&handle, nullptr, nullptr, nullptr, nullptr, nullptr));
    // The script does the checks itself and leaves one result in ok. 257 becomes 1, its low byte,
    // which shows that the table is rewritten even with no get hook.
    Control ctl = MakeControl("f", "function f(v) rs, rv = readReg(1) w = writeReg(1, 1)"
                                   " s = SendVR(1, 0, 0, 0, {}) t = {257} g = GetVR(1, 0, 0, 1, t)"
                                   " ok = rs == 0 and rv == 0 and w == 0 and s == 0 and g == 0 and t[1] == 1 end");
    ASSERT_EQ(0, register_ctrls(handle, &ctl, 1));
    ASSERT_EQ(0, set_ctrl(handle, "f", 0, nullptr));
    // The handle's Lua stack gets one value here, and the pop below restores it before the
    // controller is freed.
    lua_getglobal(handle->lua, "ok");
    EXPECT_TRUE(lua_toboolean(handle->lua, -1));
    lua_pop(handle->lua, 1);
    deinit_controller(handle);
}

}  // namespace
