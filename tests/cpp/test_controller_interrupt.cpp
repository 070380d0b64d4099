// Stopping a running control script through the caller's interrupt check: every kind of endless script
// stops, the stop is not logged, the call fails like a script error, and the controller works afterwards.
#include "controller_fixture.h"

#include <ostream>

namespace {

// A check that asks for a stop on its n-th question and counts the questions.
struct StopAfter {
    // The count runs on across calls until a test sets it back to zero, so a stop_at chosen for a
    // second call has to allow for the questions already asked.
    int questions = 0;
    int stop_at = 1;

    // Being static, it can be passed as a plain function pointer; the context is the StopAfter
    // registered beside it, which must outlive every call that may ask.
    static int Check(void *context)
    {
        StopAfter &self = *static_cast<StopAfter *>(context);
        // Counting comes before comparing: with stop_at 3 the answers are 0, 0, 1. Later questions
        // are also answered with a stop until stop_at is raised or the count is reset.
        return ++self.questions >= self.stop_at;
    }
};

struct EndlessCase {
    const char *name;
    // Spliced between "function spin(v) " and " end", so it must be whole Lua statements.
    const char *body;
};
// googletest finds this overload by argument type and prints the case name instead of the bytes of
// the struct.
void PrintTo(const EndlessCase &c, std::ostream *os) { *os << c.name; }

class InterruptEndless : public ControllerTest, public ::testing::WithParamInterface<EndlessCase> {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        // The check is in place before registration with stop_at still 1, so even one question
        // during it would be answered with a stop. The assertion below therefore relies on the two
        // definitions finishing unasked.
        set_ctrl_interrupt(handle_, StopAfter::Check, &check_);
        // Both records carry this same source, so each of them defines spin and echo. It has to be
        // complete before c_str() is taken below.
        code_ = std::string("function spin(v) ") + GetParam().body + " end function echo(v) got = v end";
        controls_[0] = MakeControl("spin", code_.c_str());
        controls_[1] = MakeControl("echo", code_.c_str());
        ASSERT_EQ(0, register_ctrls(handle_, controls_, 2));
    }

    // A member rather than a local of SetUp, because the controller is handed its address and uses
    // it during the test body.
    StopAfter check_;
    std::string code_;
    Control controls_[2];
};

TEST_P(InterruptEndless, StopsWithoutAMessageAndTheControllerStaysUsable)
{
    // The first two questions are answered with "go on", so the script has to survive being asked
    // before the third one stops it.
    check_.stop_at = 3;
    const int top = lua_gettop(L());
    EXPECT_EQ(-1, set_ctrl(handle_, "spin", 1, &device_));
    // At least three, not exactly three: Check keeps answering with a stop, and a script that
    // catches the first one can be asked again.
    EXPECT_GE(check_.questions, 3);
    // The streamed log_[0] is evaluated only when the assertion fails, which is when the log has
    // an entry.
    EXPECT_TRUE(log_.empty()) << log_[0];
    EXPECT_EQ(top, lua_gettop(L()));

    // The count is not reset here and stands at 3 or more, so only a limit far out of reach lets
    // echo run.
    check_.stop_at = 1000000;
    EXPECT_EQ(0, set_ctrl(handle_, "echo", 6, &device_));
    EXPECT_EQ(6.0, Global("got"));
    // A second stop works like the first.
    check_.questions = 0;
    // After the reset the second question stops spin. The limit then stays at 2 with the count
    // already there, so the echo below succeeds only because it ends before it is asked anything.
    check_.stop_at = 2;
    EXPECT_EQ(-1, set_ctrl(handle_, "spin", 1, &device_));
    EXPECT_EQ(0, set_ctrl(handle_, "echo", 7, &device_));
    EXPECT_EQ(7.0, Global("got"));
}

// The lambda turns the case name into the test's suffix, so names must be unique and made of
// letters, digits or underscores. A new case needs a body that keeps running until it is stopped.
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
        EndlessCase{"Recursion", "local function f() pcall(f) f() end f()"},
        // Lua runs these without hooks after a stop: the sandbox runs the handler as an ordinary call, and
        // leaves the to-be-closed variables of a coroutine that the stop killed unclosed.
        EndlessCase{"XpcallWithAnEndlessHandler",
                    "xpcall(function() while true do end end, function(e) while true do end end)"},
        EndlessCase{"CloseInAWrappedCoroutine",
                    "coroutine.wrap(function() local x <close> = setmetatable({}, {__close = function() "
                    "while true do end end}) while true do end end)()"},
        EndlessCase{"CloseOfAStoppedCoroutine",
                    "local co = coroutine.create(function() local x <close> = setmetatable({}, {__close = "
                    "function() while true do end end}) while true do end end) coroutine.resume(co) "
                    "coroutine.close(co)"},
        EndlessCase{"CloseInAPcall", "pcall(function() local x <close> = setmetatable({}, {__close = function() "
                                     "while true do end end}) while true do end end)"},
        EndlessCase{"PatternsInALoop", "while true do string.gsub(string.rep('ab', 100), '(a)(b)', '%2%1') end"},
        EndlessCase{"SortWithAComparator", "local t = {3, 2, 1} table.sort(t, function(a, b) while true do end end)"},
        EndlessCase{"TextChunkFromAReader", "load(function() while true do end end)"}),
    [](const ::testing::TestParamInfo<EndlessCase> &info) { return std::string(info.param.name); });

using Interrupt = ControllerTest;

// The sandbox's xpcall keeps Lua's results, also across a yield.
TEST_F(Interrupt, SandboxXpcallReturnsLikeLuas)
{
    // With v = 2 the first xpcall gives true and 3. Level 0 keeps the position out of the error
    // text, so the handler returns exactly "e!". The coroutine yields 1 from inside xpcall, and
    // resuming it with 5 gives true and 5 + 1 = 6.
    ASSERT_EQ(0, RunProbe("a, b = xpcall(function(x) return x + 1 end, error, v) "
                          "c, d = xpcall(function() error('e', 0) end, function(m) return m .. '!' end) "
                          "local co = coroutine.wrap(function() return xpcall(function() "
                          "return coroutine.yield(1) + 1 end, error) end) "
                          "e = co() f, g = co(5)", 2));
    EXPECT_EQ("boolean", GlobalType("a"));
    EXPECT_EQ(3.0, Global("b"));
    lua_getglobal(L(), "d");
    // The string belongs to Lua and is sure to stay valid only while it is on the stack, so it is
    // compared before the pop.
    EXPECT_STREQ("e!", lua_tostring(L(), -1));
    lua_pop(L(), 1);
    EXPECT_EQ(1.0, Global("e"));
    EXPECT_EQ(6.0, Global("g"));
}

// Lua's matcher runs in C, where no stop reaches it: a call whose worst case is above a bound is refused with
// a script error at once; patterns of a sensible size on subjects of a sensible size work as in Lua.
struct PatternCase {
    const char *name;
    const char *body;
    // True expects a script error about the cost; false expects the body to finish and to leave 1
    // in the global ok.
    bool refused;
};
void PrintTo(const PatternCase &c, std::ostream *os) { *os << c.name; }
class InterruptPattern : public ControllerTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(InterruptPattern, IsRefusedOrRunsToItsEnd)
{
    EXPECT_EQ(GetParam().refused ? -1 : 0, RunProbe(GetParam().body));
    if (GetParam().refused) {
        // ASSERT rather than EXPECT, because the next line reads log_[0].
        ASSERT_EQ(1u, log_.size());
        EXPECT_NE(std::string::npos, log_[0].find("pattern too costly")) << log_[0];
    } else {
        EXPECT_TRUE(log_.empty()) << log_[0];
        // The bodies set ok to 1 only when the match gave the right result, so this checks the
        // answer and not just the absence of an error.
        EXPECT_EQ(1.0, Global("ok"));
    }
}

// In BacktrackingFind, 20 items "a*" can share out up to 40 letters in C(60, 20), about 4 * 10^15,
// ways before the missing 'b' is certain. HugeSubject is merely quadratic, but over a million
// characters. The plain find on a similar subject passes because its fourth argument turns pattern
// matching off.
INSTANTIATE_TEST_SUITE_P(
    Patterns, InterruptPattern,
    ::testing::Values(
        PatternCase{"BacktrackingFind", "string.find(string.rep('a', 40), string.rep('a*', 20) .. 'b')", true},
        PatternCase{"BacktrackingMethod", "(string.rep('a', 40)):match(string.rep('.-', 20) .. 'b')", true},
        PatternCase{"BacktrackingGsub", "string.gsub(string.rep('a', 40), string.rep('a?', 30) .. 'b', '')", true},
        PatternCase{"BacktrackingGmatch", "for x in string.gmatch(string.rep('a', 60), string.rep('%a+', 9)) do end",
                    true},
        PatternCase{"HugeSubject", "string.find(string.rep('a', 1e6), 'a*b')", true},
        PatternCase{"Fields", "local a, b = string.match('gain=12,exposure=300', '(%w+)=(%d+)') "
                              "ok = (a == 'gain' and b == '12') and 1 or 0",
                    false},
        PatternCase{"PlainFindOfAMegabyte",
                    "ok = string.find(string.rep('a', 1e6) .. 'b', 'b', 1, true) == 1e6 + 1 and 1 or 0", false},
        PatternCase{"Substitution", "ok = ('a-b-c'):gsub('%-', '+') == 'a+b+c' and 1 or 0", false}),
    [](const ::testing::TestParamInfo<PatternCase> &info) { return std::string(info.param.name); });

TEST_F(Interrupt, StopsARegistrationScriptAndFailsTheRestOfTheArray)
{
    // stop_at keeps its default of 1, so the first question already stops the script; "a = 1" is
    // over before one is asked.
    StopAfter check;
    set_ctrl_interrupt(handle_, StopAfter::Check, &check);
    Control ctls[3] = {MakeControl("a", "a = 1"), MakeControl("spin", "while true do end"),
                       MakeControl("c", "c = 1")};
    // One for the stopped record and one for the record after it, which is not run; the finished
    // first record does not count.
    EXPECT_EQ(-2, register_ctrls(handle_, ctls, 3));
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(1.0, Global("a"));
    EXPECT_EQ("nil", GlobalType("c"));
    Control again = MakeControl("c", "c = 2");
    // The check is still installed and would still answer with a stop, so this shows that an
    // earlier stop does not block later registrations.
    EXPECT_EQ(0, register_ctrls(handle_, &again, 1));
    EXPECT_EQ(2.0, Global("c"));
}

TEST_F(Interrupt, AScriptThatFinishesIsNotStoppedAndWithoutACheckNothingIsAsked)
{
    StopAfter check;
    check.stop_at = 1000000;
    set_ctrl_interrupt(handle_, StopAfter::Check, &check);
    ASSERT_EQ(0, RunProbe("for i = 1, 100000 do end done = 1"));
    // Shows that the loop is long enough to be asked about; without this, the zero expected
    // further down would prove nothing.
    EXPECT_GT(check.questions, 0);
    EXPECT_EQ(1.0, Global("done"));
    set_ctrl_interrupt(handle_, nullptr, nullptr);
    // Cleared so that anything but zero afterwards means the removed check was still called.
    check.questions = 0;
    ASSERT_EQ(0, RunProbe("for i = 1, 100000 do end"));
    EXPECT_EQ(0, check.questions);
}

// A trusted script that removed the hook in an earlier call is stoppable again in the next one.
TEST_F(Interrupt, TheHookIsBackForEveryCall)
{
    StopAfter check;
    check.stop_at = 2;
    ASSERT_EQ(0, set_ctrl_trusted(handle_, 1));
    set_ctrl_interrupt(handle_, StopAfter::Check, &check);
    // debug.sethook() without arguments removes the current hook. The call to unhook below has to
    // return 0, which shows that the trusted script really reached the debug library.
    Control ctls[2] = {MakeControl("unhook", "function unhook(v) debug.sethook() end"),
                       MakeControl("spin", "function spin(v) while true do end end")};
    ASSERT_EQ(0, register_ctrls(handle_, ctls, 2));
    ASSERT_EQ(0, set_ctrl(handle_, "unhook", 0, nullptr));
    // If the hook were not set again for this call, the test would hang here instead of failing.
    EXPECT_EQ(-1, set_ctrl(handle_, "spin", 0, nullptr));
}

}  // namespace
