// The control registry and runner: registration results, clamping, lookup by name, failures reported to
// the log, and the Lua stack left where it was on every path.
#include "controller_fixture.h"

#include <ostream>

namespace {

using Registry = ControllerTest;

TEST_F(Registry, EmptyRegistrationRunsNothing)
{
    // A null array is accepted as long as the length is zero; with a length it is refused, as the
    // next test shows.
    EXPECT_EQ(0, register_ctrls(handle_, nullptr, 0));
    Control ctl = MakeControl("f", "ran = 1");
    // Here the array is real but the length is zero, so the record's script must not run and "ran"
    // stays nil.
    EXPECT_EQ(0, register_ctrls(handle_, &ctl, 0));
    EXPECT_EQ("nil", GlobalType("ran"));
    EXPECT_TRUE(log_.empty());
}

TEST_F(Registry, NullArrayWithLengthIsRefusedAndKeepsTheEarlierArray)
{
    Control ctl = MakeControl("f", "function f(v) got = v end", 0, 10);
    ASSERT_EQ(0, register_ctrls(handle_, &ctl, 1));
    EXPECT_EQ(-1, register_ctrls(handle_, nullptr, 3));
    // 99 arrives as 10, so the refused call has dropped neither the function nor the bounds of the
    // first array.
    EXPECT_EQ(0, set_ctrl(handle_, "f", 99, nullptr));
    EXPECT_EQ(10.0, Global("got"));
}

// A failing script in the middle of three: the others still load, one message is logged.
struct MiddleFailure {
    const char *name;
    const char *code;
    // Compared as a substring, so the rest of the logged text, such as a position in the script,
    // may vary.
    const char *message_part;
};
void PrintTo(const MiddleFailure &c, std::ostream *os) { *os << c.name; }

class RegistryMiddleFailure : public ControllerTest, public ::testing::WithParamInterface<MiddleFailure> {};

TEST_P(RegistryMiddleFailure, CountsOneFailureAndLoadsTheOthers)
{
    // The bad record sits in the middle so that both directions are checked: the one before it
    // stays loaded and the one after it still loads.
    Control ctls[] = {
        MakeControl("first", "function first(v) a = v end"),
        MakeControl("second", GetParam().code),
        MakeControl("third", "function third(v) c = v end"),
    };
    EXPECT_EQ(-1, register_ctrls(handle_, ctls, 3));
    ASSERT_EQ(1u, log_.size());
    EXPECT_NE(std::string::npos, log_[0].find(GetParam().message_part)) << log_[0];
    EXPECT_EQ(0, set_ctrl(handle_, "first", 1, nullptr));
    EXPECT_EQ(0, set_ctrl(handle_, "third", 3, nullptr));
    EXPECT_EQ(1.0, Global("a"));
    EXPECT_EQ(3.0, Global("c"));
    // Covers the failed load as well as the two calls: an error message left behind by
    // registration would still be on the stack here.
    EXPECT_EQ(0, lua_gettop(L()));
}

// The cases fail at different stages: the first does not compile, the others raise an error while
// the chunk runs. Error values need not be strings: 42 and 2.0 are logged as Lua writes them, and
// a table gets a fixed text naming its type.
INSTANTIATE_TEST_SUITE_P(
    Scripts, RegistryMiddleFailure,
    ::testing::Values(MiddleFailure{"SyntaxError", "function second(v) b = v", "'end' expected"},
                      MiddleFailure{"TopLevelError", "function second(v) end error('refused at load')",
                                    "refused at load"},
                      MiddleFailure{"NumberErrorObject", "error(42)", "42"},
                      MiddleFailure{"FloatErrorObject", "error(2.0)", "2.0"},
                      MiddleFailure{"TableErrorObject", "error({})", "(error object is a table value)"}),
    [](const ::testing::TestParamInfo<MiddleFailure> &info) { return std::string(info.param.name); });

TEST_F(Registry, EveryFailedRecordCounts)
{
    // One record fails to compile, one has no script, one raises an error and the last is good,
    // which makes three failures.
    Control ctls[] = {
        MakeControl("a", "syntax error here"),
        MakeControl("b", nullptr),
        MakeControl("c", "error('no')"),
        MakeControl("d", "function d() end"),
    };
    EXPECT_EQ(-3, register_ctrls(handle_, ctls, 4));
    EXPECT_EQ(2u, log_.size());  // a record without a script has no message to give
}

TEST_F(Registry, ChunkResultsAreDroppedEvenForManyRecords)
{
    // 200 records returning 10 values each would pile up 2000 values if they stayed, while Lua
    // guarantees a C function only 20 free slots unless it asks for more.
    std::vector<Control> ctls(200, MakeControl("r", "return 1, 2, 3, 4, 5, 6, 7, 8, 9, 10"));
    EXPECT_EQ(0, register_ctrls(handle_, ctls.data(), (uint32_t)ctls.size()));
    EXPECT_EQ(0, lua_gettop(L()));
}

struct ClampCase {
    // When min is above max, expected is max.
    int64_t min, max, val, expected;
};
void PrintTo(const ClampCase &c, std::ostream *os) { *os << c.min << ".." << c.max << " <- " << c.val; }

class RegistryClamp : public ControllerTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(RegistryClamp, ValueArrivesWithinTheRecordsBounds)
{
    const ClampCase &c = GetParam();
    Control ctl = MakeControl("gain", "function gain(v) got = v end", c.min, c.max);
    ASSERT_EQ(0, register_ctrls(handle_, &ctl, 1));
    EXPECT_EQ(0, set_ctrl(handle_, "gain", c.val, nullptr));
    // The script receives a Lua float, so the expected integer is converted before the exact
    // comparison.
    EXPECT_EQ((double)c.expected, Global("got"));
}

// The reversed bounds 10..5 fix the order of clamping: 7 is raised to 10 and then lowered to 5,
// while the other order would end at 10. INT64_MIN against -3..-1 shows that the extreme value is
// clamped without wrapping round.
INSTANTIATE_TEST_SUITE_P(Bounds, RegistryClamp,
                         ::testing::Values(ClampCase{0, 10, -5, 0}, ClampCase{0, 10, 15, 10},
                                           ClampCase{0, 10, 7, 7}, ClampCase{0, 10, 0, 0},
                                           ClampCase{0, 10, 10, 10}, ClampCase{10, 5, 7, 5},
                                           ClampCase{10, 5, 0, 5}, ClampCase{10, 5, 20, 5},
                                           ClampCase{-3, -1, INT64_MIN, -3},
                                           ClampCase{INT64_MIN, INT64_MAX, -123456789, -123456789}));

TEST_F(Registry, ValueArrivesAsAFloat)
{
    EXPECT_EQ(0, RunProbe("got = v", 3));
    EXPECT_EQ(3.0, Global("got"));
    // Comparing with 3.0 cannot tell an integer 3 from a float 3.0, so the subtype is checked
    // separately.
    EXPECT_EQ("float", MathType("got"));
}

TEST_F(Registry, FirstRecordOfAFunctionNameGivesTheBounds)
{
    // Both records name the same function but differ in their maximum. 50 would pass the second
    // one unchanged, so the 4 that arrives can only come from the first.
    Control ctls[] = {
        MakeControl("gain", "function gain(v) got = v end", 0, 4),
        MakeControl("gain", "", 0, 100),
    };
    ASSERT_EQ(0, register_ctrls(handle_, ctls, 2));
    EXPECT_EQ(0, set_ctrl(handle_, "gain", 50, nullptr));
    EXPECT_EQ(4.0, Global("got"));
}

TEST_F(Registry, NamesMatchExactly)
{
    // One script defines two functions whose names differ only in case, and only the lower-case
    // one has a record with bounds.
    Control ctl = MakeControl("gain", "function gain(v) got = v end function Gain(v) got = v end", 0, 4);
    ASSERT_EQ(0, register_ctrls(handle_, &ctl, 1));
    EXPECT_EQ(0, set_ctrl(handle_, "Gain", 50, nullptr));
    EXPECT_EQ(50.0, Global("got"));  // "Gain" is not the record's "gain": unclamped
}

TEST_F(Registry, GlobalFunctionWithoutRecordGetsTheValueUnclamped)
{
    // The bounds 0..1 belong to gain alone; extra is found as a global function, and lacking a
    // record is neither an error nor logged.
    Control ctl = MakeControl("gain", "function gain(v) end function extra(v) got = v end", 0, 1);
    ASSERT_EQ(0, register_ctrls(handle_, &ctl, 1));
    EXPECT_EQ(0, set_ctrl(handle_, "extra", 1000, nullptr));
    EXPECT_EQ(1000.0, Global("got"));
    EXPECT_TRUE(log_.empty());
}

struct NotFunctionCase {
    // Serves as the record's name, the global that is looked up and the test's suffix, so it must
    // be a valid test name too.
    const char *name;
    const char *setup;
};
void PrintTo(const NotFunctionCase &c, std::ostream *os) { *os << c.name; }

class RegistryNotFunction : public ControllerTest, public ::testing::WithParamInterface<NotFunctionCase> {};

TEST_P(RegistryNotFunction, IsLoggedAndFails)
{
    Control ctl = MakeControl(GetParam().name, GetParam().setup);
    // Registration succeeds although the name is no function: the script itself ran without an
    // error, and the failure shows only when the control is set.
    ASSERT_EQ(0, register_ctrls(handle_, &ctl, 1));
    EXPECT_EQ(-1, set_ctrl(handle_, GetParam().name, 1, nullptr));
    ASSERT_EQ(1u, log_.size());
    // Compared in full, including the newline at the end of this message.
    EXPECT_EQ(std::string(GetParam().name) + " not a function\n", log_[0]);
    EXPECT_EQ(0, lua_gettop(L()));
}

INSTANTIATE_TEST_SUITE_P(Globals, RegistryNotFunction,
                         ::testing::Values(NotFunctionCase{"missing", ""}, NotFunctionCase{"number", "number = 5"},
                                           NotFunctionCase{"tbl", "tbl = {}"},
                                           NotFunctionCase{"text", "text = 'function'"}),
                         [](const ::testing::TestParamInfo<NotFunctionCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(Registry, NotAFunctionMessageIsCutTo255Characters)
{
    // The name and the 16 characters of " not a function\n" make 316, so the cut at 255 falls
    // inside the name and nothing of the ending is left.
    std::string name(300, 'x');
    EXPECT_EQ(-1, set_ctrl(handle_, name.c_str(), 0, nullptr));
    ASSERT_EQ(1u, log_.size());
    EXPECT_EQ(name.substr(0, 255), log_[0]);
}

struct CallFailure {
    const char *name;
    // Runs as the body of the probe function, where v is the value 7 passed by the test.
    const char *body;
    const char *message_part;
};
void PrintTo(const CallFailure &c, std::ostream *os) { *os << c.name; }

class RegistryCallFailure : public ControllerTest, public ::testing::WithParamInterface<CallFailure> {};

TEST_P(RegistryCallFailure, IsLoggedAndFails)
{
    EXPECT_EQ(-1, RunProbe(GetParam().body, 7));
    ASSERT_EQ(1u, log_.size());
    EXPECT_NE(std::string::npos, log_[0].find(GetParam().message_part)) << log_[0];
    EXPECT_EQ(0, lua_gettop(L()));
}

// The 7 shows up as "7.0" because values reach scripts as floats. In Recursion the "+ 1" prevents
// a tail call, so every level keeps its frame and the memory use grows.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RegistryCallFailure,
    ::testing::Values(CallFailure{"Error", "error('sensor refused ' .. v)", "sensor refused 7.0"},
                      CallFailure{"RuntimeError", "local t = nil; t.x = v", "attempt to index"},
                      // The sandbox's memory runs out before Lua's stack limit is reached.
                      CallFailure{"Recursion", "local function f() return f() + 1 end f()", "not enough memory"},
                      CallFailure{"Yield", "coroutine.yield(v)", "yield"}),
    [](const ::testing::TestParamInfo<CallFailure> &info) { return std::string(info.param.name); });

TEST_F(Registry, AThousandFailingCallsLeaveTheStackAndTheNextCallWorks)
{
    // A single record brings in both functions; good has no record and is called by its global
    // name.
    Control ctl = MakeControl("bad", "function bad(v) error('bad') end function good(v) got = v end");
    ASSERT_EQ(0, register_ctrls(handle_, &ctl, 1));
    const int top = lua_gettop(L());
    for (int i = 0; i < 1000; i++) {
        // Even rounds ask for a name that does not exist and odd rounds call a function that
        // raises an error, so both failure paths run 500 times, each logging one message.
        ASSERT_EQ(-1, set_ctrl(handle_, (i % 2) ? "bad" : "nothing", i, nullptr));
        // Checked in every round, so a leak of a single slot stops the test at the call that
        // caused it.
        ASSERT_EQ(top, lua_gettop(L()));
    }
    EXPECT_EQ(1000u, log_.size());
    EXPECT_EQ(0, set_ctrl(handle_, "good", 5, nullptr));
    EXPECT_EQ(5.0, Global("got"));
    EXPECT_EQ(top, lua_gettop(L()));
}

TEST_F(Registry, ErrorsFromTheGlobalTableItselfStayInsideTheRunner)
{
    // Once this script has run, creating a global raises "globals locked" and reading a missing
    // one raises "no such global".
    Control ctl = MakeControl("lock", "setmetatable(_G, {__newindex = function() error('globals locked') end,"
                                      "                   __index = function() error('no such global') end})");
    ASSERT_EQ(0, register_ctrls(handle_, &ctl, 1));
    EXPECT_EQ(-1, set_ctrl(handle_, "anything", 1, nullptr));
    ASSERT_EQ(1u, log_.size());
    // It is the message of the write, not of the read, so set_ctrl creates a global before it
    // looks up "anything". The error must come back as an ordinary failed call and not escape from
    // Lua.
    EXPECT_NE(std::string::npos, log_[0].find("globals locked")) << log_[0];
    EXPECT_EQ(0, lua_gettop(L()));
}

TEST_F(Registry, ReRegistrationKeepsFunctionsButOnlyTheNewBounds)
{
    Control first = MakeControl("gain", "function gain(v) g = v end", 0, 10);
    Control second = MakeControl("exposure", "function exposure(v) e = v end", 0, 1);
    ASSERT_EQ(0, register_ctrls(handle_, &first, 1));
    ASSERT_EQ(0, register_ctrls(handle_, &second, 1));
    // The function still exists in the Lua state after the second registration, but its bounds
    // went with the first array, so 50 is not cut to 10.
    EXPECT_EQ(0, set_ctrl(handle_, "gain", 50, nullptr));
    EXPECT_EQ(50.0, Global("g"));  // the first array is no longer consulted
    EXPECT_EQ(0, set_ctrl(handle_, "exposure", 50, nullptr));
    EXPECT_EQ(1.0, Global("e"));
}

TEST_F(Registry, ControllerIsPublishedAndKeptAfterTheCall)
{
    EXPECT_EQ("nil", GlobalType("ctrl_state"));
    // An empty body is enough, because it is the runner and not the script that sets ctrl_state.
    EXPECT_EQ(0, RunProbe(""));
    lua_getglobal(L(), "ctrl_state");
    EXPECT_TRUE(lua_islightuserdata(L(), -1));
    // The light userdata is the handle itself, so its address can be compared directly.
    EXPECT_EQ((void *)handle_, lua_touserdata(L(), -1));
    lua_pop(L(), 1);
    // Read after the call has returned: the pointer given to the call stays in the controller and
    // is not cleared at the end.
    EXPECT_EQ((void *)&device_, handle_->user_data);
}

TEST(RegistryWithoutLog, ResultsAreUnchanged)
{
    CONTROLLER_HANDLE handle = nullptr;
    // No log function is given either, so each failure below has to be reported by its return
    // value alone.
    ASSERT_EQ(0, init_controller(&handle, nullptr, nullptr, nullptr, nullptr, nullptr));
    Control ctls[] = {MakeControl("f", "function f(v) error('x') end"),
                      MakeControl("g", "syntax error")};
    // Only g counts: f compiles and defines its function, and its error is raised only when it is
    // called.
    EXPECT_EQ(-1, register_ctrls(handle, ctls, 2));
    EXPECT_EQ(-1, set_ctrl(handle, "f", 0, nullptr));
    // g never got defined because its script did not compile, so this takes the path for a missing
    // function, again with nowhere to log.
    EXPECT_EQ(-1, set_ctrl(handle, "g", 0, nullptr));
    EXPECT_EQ(0, lua_gettop(handle->lua));
    deinit_controller(handle);
}

TEST(RegistryWithoutController, NullHandleIsRefused)
{
    Control ctl = MakeControl("f", "function f() end");
    EXPECT_EQ(-1, register_ctrls(nullptr, &ctl, 1));
    EXPECT_EQ(-1, set_ctrl(nullptr, "f", 0, nullptr));
    // There is no result to check; the test passes if the call returns.
    deinit_controller(nullptr);
}

TEST(RegistryLifecycle, ThousandsOfControllersComeAndGo)
{
    // With this many rounds, a controller that kept its Lua state or another resource after
    // deinit_controller would add up until a later init_controller could fail.
    for (int i = 0; i < 3000; i++) {
        CONTROLLER_HANDLE handle = nullptr;
        ASSERT_EQ(0, init_controller(&handle, nullptr, nullptr, nullptr, nullptr, nullptr));
        // The global t still holds a table when the controller is closed, so each round also has
        // live script data to release.
        Control ctl = MakeControl("f", "function f(v) t = {v, v, v} end");
        ASSERT_EQ(0, register_ctrls(handle, &ctl, 1));
        ASSERT_EQ(0, set_ctrl(handle, "f", i, nullptr));
        deinit_controller(handle);
    }
}

}  // namespace
