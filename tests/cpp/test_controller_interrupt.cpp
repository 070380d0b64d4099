// Stopping a running control script through the caller's interrupt check: every kind of endless script
// stops, the stop is not logged, the call fails like a script error, and the controller works afterwards.
#include "controller_fixture.h"

#include <ostream>

namespace {

// A check that asks for a stop on its n-th question and counts the questions.
struct StopAfter {
    int questions = 0;
    int stop_at = 1;

    static int Check(void *context)
    {
        StopAfter &self = *static_cast<StopAfter *>(context);
        return ++self.questions >= self.stop_at;
    }
};

struct EndlessCase {
    const char *name;
    const char *body;
};
void PrintTo(const EndlessCase &c, std::ostream *os) { *os << c.name; }

class InterruptEndless : public ControllerTest, public ::testing::WithParamInterface<EndlessCase> {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        set_ctrl_interrupt(handle_, StopAfter::Check, &check_);
        code_ = std::string("function spin(v) ") + GetParam().body + " end function echo(v) got = v end";
        controls_[0] = MakeControl("spin", code_.c_str());
        controls_[1] = MakeControl("echo", code_.c_str());
        ASSERT_EQ(0, register_ctrls(handle_, controls_, 2));
    }

    StopAfter check_;
    std::string code_;
    Control controls_[2];
};

TEST_P(InterruptEndless, StopsWithoutAMessageAndTheControllerStaysUsable)
{
    check_.stop_at = 3;
    const int top = lua_gettop(L());
    EXPECT_EQ(-1, set_ctrl(handle_, "spin", 1, &device_));
    EXPECT_GE(check_.questions, 3);
    EXPECT_TRUE(log_.empty()) << log_[0];
    EXPECT_EQ(top, lua_gettop(L()));

    check_.stop_at = 1000000;
    EXPECT_EQ(0, set_ctrl(handle_, "echo", 6, &device_));
    EXPECT_EQ(6.0, Global("got"));
    // A second stop works like the first.
    check_.questions = 0;
    check_.stop_at = 2;
    EXPECT_EQ(-1, set_ctrl(handle_, "spin", 1, &device_));
    EXPECT_EQ(0, set_ctrl(handle_, "echo", 7, &device_));
    EXPECT_EQ(7.0, Global("got"));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, InterruptEndless,
    ::testing::Values(
        EndlessCase{"Loop", "while true do end"},
        EndlessCase{"PcallInALoop", "while true do pcall(function() while true do end end) end"},
        EndlessCase{"NestedPcalls", "while true do pcall(function() while true do pcall(function() "
                                    "while true do end end) end end) end"},
        EndlessCase{"XpcallWithAHandler", "while true do xpcall(function() while true do end end, "
                                          "function(e) return e end) end"},
        EndlessCase{"Coroutine", "coroutine.wrap(function() while true do end end)()"},
        EndlessCase{"ResumeInALoop",
                    "while true do coroutine.resume(coroutine.create(function() while true do end end)) end"},
        EndlessCase{"Recursion", "local function f() pcall(f) f() end f()"}),
    [](const ::testing::TestParamInfo<EndlessCase> &info) { return std::string(info.param.name); });

using Interrupt = ControllerTest;

TEST_F(Interrupt, StopsARegistrationScriptAndFailsTheRestOfTheArray)
{
    StopAfter check;
    set_ctrl_interrupt(handle_, StopAfter::Check, &check);
    Control ctls[3] = {MakeControl("a", "a = 1"), MakeControl("spin", "while true do end"),
                       MakeControl("c", "c = 1")};
    EXPECT_EQ(-2, register_ctrls(handle_, ctls, 3));
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(1.0, Global("a"));
    EXPECT_EQ("nil", GlobalType("c"));
    Control again = MakeControl("c", "c = 2");
    EXPECT_EQ(0, register_ctrls(handle_, &again, 1));
    EXPECT_EQ(2.0, Global("c"));
}

TEST_F(Interrupt, AScriptThatFinishesIsNotStoppedAndWithoutACheckNothingIsAsked)
{
    StopAfter check;
    check.stop_at = 1000000;
    set_ctrl_interrupt(handle_, StopAfter::Check, &check);
    ASSERT_EQ(0, RunProbe("for i = 1, 100000 do end done = 1"));
    EXPECT_GT(check.questions, 0);
    EXPECT_EQ(1.0, Global("done"));
    set_ctrl_interrupt(handle_, nullptr, nullptr);
    check.questions = 0;
    ASSERT_EQ(0, RunProbe("for i = 1, 100000 do end"));
    EXPECT_EQ(0, check.questions);
}

// A script that removed the hook in an earlier call is stoppable again in the next one.
TEST_F(Interrupt, TheHookIsBackForEveryCall)
{
    StopAfter check;
    check.stop_at = 2;
    set_ctrl_interrupt(handle_, StopAfter::Check, &check);
    Control ctls[2] = {MakeControl("unhook", "function unhook(v) debug.sethook() end"),
                       MakeControl("spin", "function spin(v) while true do end end")};
    ASSERT_EQ(0, register_ctrls(handle_, ctls, 2));
    ASSERT_EQ(0, set_ctrl(handle_, "unhook", 0, nullptr));
    EXPECT_EQ(-1, set_ctrl(handle_, "spin", 0, nullptr));
}

}  // namespace
