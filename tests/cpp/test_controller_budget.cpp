// The budget of every call into the control scripts: each endless shape of script is stopped by the runner
// itself, on the calling thread and without any interrupt check, the call fails with the budget's message,
// and the controller works afterwards. Also: only functions the scripts defined run as controls.
#include "controller_fixture.h"

#include <chrono>
#include <future>
#include <ostream>
#include <thread>

namespace {

constexpr uint32_t SHORT_BUDGET_MS = 30;

struct EndlessCase {
    const char *name;
    const char *body;
};
void PrintTo(const EndlessCase &c, std::ostream *os) { *os << c.name; }

class BudgetEndless : public ControllerTest, public ::testing::WithParamInterface<EndlessCase> {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        set_ctrl_budget(handle_, SHORT_BUDGET_MS);
        code_ = std::string("function spin(v) ") + GetParam().body + " end function echo(v) got = v end";
        controls_[0] = MakeControl("spin", code_.c_str());
        controls_[1] = MakeControl("echo", code_.c_str());
        ASSERT_EQ(0, register_ctrls(handle_, controls_, 2));
    }

    std::string code_;
    Control controls_[2];
};

TEST_P(BudgetEndless, FailsTheCallAndTheControllerStaysUsable)
{
    const int top = lua_gettop(L());
    int32_t record = 7;
    EXPECT_EQ(-1, set_ctrl(handle_, "spin", 1, &device_));
    EXPECT_EQ(CTRL_OVER_BUDGET, ctrl_outcome(handle_, &record));
    EXPECT_EQ(-1, record);
    ASSERT_EQ(1u, log_.size());
    EXPECT_EQ("spin: the control script ran over its 0.03 s budget", log_[0]);
    EXPECT_EQ(top, lua_gettop(L()));

    EXPECT_EQ(0, set_ctrl(handle_, "echo", 6, &device_));
    EXPECT_EQ(CTRL_DONE, ctrl_outcome(handle_, nullptr));
    EXPECT_EQ(6.0, Global("got"));
    // A second run over the budget ends like the first.
    EXPECT_EQ(-1, set_ctrl(handle_, "spin", 1, &device_));
    EXPECT_EQ(0, set_ctrl(handle_, "echo", 7, &device_));
    EXPECT_EQ(7.0, Global("got"));
    EXPECT_EQ(top, lua_gettop(L()));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, BudgetEndless,
    ::testing::Values(
        EndlessCase{"While", "while true do end"},
        EndlessCase{"Goto", "::again:: goto again"},
        EndlessCase{"CoroutineResumeLoop",
                    "local co = coroutine.wrap(function() while true do coroutine.yield() end end) "
                    "while true do co() end"},
        EndlessCase{"ResumeOfEndlessCoroutines",
                    "while true do coroutine.resume(coroutine.create(function() while true do end end)) end"},
        EndlessCase{"XpcallHandlerLoop", "xpcall(error, function(e) while true do end end)"},
        EndlessCase{"CloseLoop", "do local x <close> = setmetatable({}, {__close = function() "
                                 "while true do end end}) end"},
        EndlessCase{"GsubCallbackLoop", "string.gsub('abc', '%w', function(c) while true do end end)"},
        EndlessCase{"TostringThroughPrint",
                    "print(setmetatable({}, {__tostring = function() while true do end end}))"},
        EndlessCase{"StringMetatableIndexLoop",
                    "getmetatable('').__index = function() while true do end end local _ = ('x').y"},
        // Beyond the eight: a pcall that tries to swallow the stop, endless tail calls, a global
        // table whose __index loops, a comparator, a chunk reader, and a loop that only waits on the device.
        EndlessCase{"PcallSwallowingTheStop", "while true do pcall(function() while true do end end) end"},
        EndlessCase{"TailCalls", "local function f() return f() end return f()"},
        EndlessCase{"GlobalsIndexLoop",
                    "setmetatable(_G, {__index = function() while true do end end}) local _ = undefined_name"},
        EndlessCase{"SortComparator", "table.sort({3, 2, 1}, function(a, b) while true do end end)"},
        EndlessCase{"ChunkReader", "load(function() while true do end end)"},
        EndlessCase{"RegisterWritesOnly", "while true do writeReg(1, 2) end"}),
    [](const ::testing::TestParamInfo<EndlessCase> &info) { return std::string(info.param.name); });

using Budget = ControllerTest;

// The budget is the one set, 0 is none, and a trusted state keeps it.
TEST_F(Budget, IsTheOneSetAndZeroMeansNone)
{
    set_ctrl_budget(handle_, 1);
    EXPECT_EQ(-1, RunProbe("for i = 1, 3e6 do end done = 1"));
    ASSERT_EQ(1u, log_.size());
    EXPECT_EQ("probe: the control script ran over its 0.001 s budget", log_[0]);
    EXPECT_EQ("nil", GlobalType("done"));
    set_ctrl_budget(handle_, 0);
    EXPECT_EQ(0, set_ctrl(handle_, "probe", 0, &device_));
    EXPECT_EQ(1.0, Global("done"));
}

TEST_F(Budget, TrustedScriptsKeepIt)
{
    set_ctrl_budget(handle_, SHORT_BUDGET_MS);
    ASSERT_EQ(0, set_ctrl_trusted(handle_, 1));
    EXPECT_EQ(-1, RunProbe("while true do end"));
    EXPECT_EQ(CTRL_OVER_BUDGET, ctrl_outcome(handle_, nullptr));
}

// Each record's script has a budget of its own: one endless script fails only its record.
TEST_F(Budget, AtRegistrationFailsOnlyTheRecordOverIt)
{
    set_ctrl_budget(handle_, SHORT_BUDGET_MS);
    Control ctls[3] = {MakeControl("a", "a = 1"), MakeControl("spin", "while true do end"),
                       MakeControl("c", "function c(v) got = v end")};
    int32_t record = -1;
    EXPECT_EQ(-1, register_ctrls(handle_, ctls, 3));
    EXPECT_EQ(CTRL_OVER_BUDGET, ctrl_outcome(handle_, &record));
    EXPECT_EQ(1, record);
    ASSERT_EQ(1u, log_.size());
    EXPECT_EQ("spin: the control script ran over its 0.03 s budget", log_[0]);
    EXPECT_EQ(0, set_ctrl(handle_, "c", 4, &device_));
    EXPECT_EQ(4.0, Global("got"));
}

// The runner enforces the budget on whatever thread calls it; the bindings check it too, so a script that
// spends its time waiting on a slow device is stopped within about one device call of its budget.
TEST_F(Budget, IsKeptOnAnyThreadAlsoWhileTheDeviceIsSlow)
{
    struct SlowDevice {
        static int Write(uint32_t, uint32_t, void *userdata)
        {
            ++*static_cast<int *>(userdata);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return 0;
        }
    };
    CONTROLLER_HANDLE slow = nullptr;
    ASSERT_EQ(0, init_controller(&slow, nullptr, SlowDevice::Write, nullptr, nullptr, nullptr));
    set_ctrl_budget(slow, SHORT_BUDGET_MS);
    Control ctl = MakeControl("spin", "function spin(v) while true do writeReg(1, v) end end");
    ASSERT_EQ(0, register_ctrls(slow, &ctl, 1));
    int writes = 0;
    auto call = std::async(std::launch::async, [&] { return set_ctrl(slow, "spin", 1, &writes); });
    EXPECT_EQ(-1, call.get());
    EXPECT_EQ(CTRL_OVER_BUDGET, ctrl_outcome(slow, nullptr));
    // 30 ms of 5 ms writes: without the bindings' check the count hook would let some 4000 of them through.
    EXPECT_GE(writes, 1);
    EXPECT_LE(writes, 100);
    deinit_controller(slow);
}

// Only functions that the scripts defined run as controls: a name of the libraries or the bindings fails
// like a name with no function, reaches no device, and is refused at registration as well.
struct BuiltinCase {
    const char *func;
    const char *code;
    bool refused;
};
void PrintTo(const BuiltinCase &c, std::ostream *os) { *os << c.func << " / " << c.code; }
class BudgetBuiltins : public ControllerTest, public ::testing::WithParamInterface<BuiltinCase> {};

TEST_P(BudgetBuiltins, ARecordNamedAfterABuiltinItsScriptLeavesAloneIsRefused)
{
    Control ctls[2] = {MakeControl(GetParam().func, GetParam().code), MakeControl("echo", "function echo(v) got = v end")};
    int32_t record = -1;
    EXPECT_EQ(GetParam().refused ? -1 : 0, register_ctrls(handle_, ctls, 2));
    if (GetParam().refused) {
        EXPECT_EQ(CTRL_NO_FUNCTION, ctrl_outcome(handle_, &record));
        EXPECT_EQ(0, record);
        ASSERT_EQ(1u, log_.size());
        EXPECT_EQ(std::string(GetParam().func) + " is a built-in of the control scripts, not a function its script "
                                                 "defines", log_[0]);
    } else {
        EXPECT_EQ(CTRL_DONE, ctrl_outcome(handle_, &record));
        EXPECT_TRUE(log_.empty()) << log_[0];
    }
    EXPECT_EQ(0, set_ctrl(handle_, "echo", 3, &device_));
    EXPECT_EQ(3.0, Global("got"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, BudgetBuiltins,
    ::testing::Values(BuiltinCase{"print", "function gain(v) writeReg(1, v) end", true},
                      BuiltinCase{"readReg", "", true}, BuiltinCase{"tostring", "x = 1", true},
                      BuiltinCase{"math", "", true}, BuiltinCase{"_VERSION", "", true},
                      BuiltinCase{"gain", "gain = print", true},
                      BuiltinCase{"print", "function print(v) got = v end", false},
                      BuiltinCase{"math", "math = function(v) got = v end", false},
                      BuiltinCase{"gain", "function gain(v) end", false},
                      BuiltinCase{"a", "a = 1", false}, BuiltinCase{"later", "", false}));

TEST_F(Budget, SetCtrlCallsNoBuiltin)
{
    Control ctl = MakeControl("gain", "function gain(v) got = v end alias = readReg");
    ASSERT_EQ(0, register_ctrls(handle_, &ctl, 1));
    for (const char *name : {"print", "readReg", "writeReg", "SendVR", "GetVR", "tostring", "error", "alias"}) {
        log_.clear();
        EXPECT_EQ(-1, set_ctrl(handle_, name, 5, &device_)) << name;
        EXPECT_EQ(CTRL_NO_FUNCTION, ctrl_outcome(handle_, nullptr)) << name;
        ASSERT_EQ(1u, log_.size()) << name;
        EXPECT_EQ(std::string(name) + " is a built-in of the control scripts, not a control", log_[0]);
    }
    EXPECT_TRUE(device_.calls.empty());
    EXPECT_EQ(0, set_ctrl(handle_, "gain", 5, &device_));
    EXPECT_EQ(5.0, Global("got"));
    EXPECT_EQ(0, lua_gettop(L()));
}

}  // namespace
