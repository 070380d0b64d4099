// The sandbox that control scripts run in: what it holds, the escapes it refuses (each a script error that
// touches no file and leaves the process and the controller alive), its memory limit, and the trusted state
// that gives the full libraries back.
#include "controller_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <sstream>

namespace {

// The names in the global table, or in the global table `lib`, of the controller's state.
std::set<std::string> Names(lua_State *L, const char *lib)
{
    std::set<std::string> names;
    if (lib == nullptr)
        lua_pushglobaltable(L);
    else
        lua_getglobal(L, lib);
    // lua_next needs a table under the key, so `lib` must name a global table. The nil key starts
    // the walk at the first entry.
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        // The value goes and the key stays on top, where the next lua_next call looks for it.
        lua_pop(L, 1);
        // lua_tostring turns a number key into a string in place, which would upset the walk, so
        // keys of other types are skipped.
        if (lua_type(L, -1) == LUA_TSTRING)
            names.insert(lua_tostring(L, -1));
    }
    // The last lua_next took the key and pushed nothing, so the table alone is left; popping it
    // restores the stack.
    lua_pop(L, 1);
    return names;
}

using Sandbox = ControllerTest;

// The sets are compared whole, so a name added to a table fails the test just as a missing one
// does.
TEST_F(Sandbox, HoldsExactlyTheSafeLibraries)
{
    EXPECT_EQ((std::set<std::string>{"_G", "_VERSION", "assert", "collectgarbage", "coroutine", "error",
                                     "getmetatable", "ipairs", "load", "math", "next", "pairs", "pcall", "print",
                                     "rawequal", "rawget", "rawlen", "rawset", "select", "setmetatable", "string",
                                     "table", "tonumber", "tostring", "type", "utf8", "warn", "xpcall", "GetVR",
                                     "SendVR", "readReg", "writeReg"}),
              Names(L(), nullptr));
    EXPECT_EQ((std::set<std::string>{"close", "create", "isyieldable", "resume", "running", "status", "wrap",
                                     "yield"}),
              Names(L(), "coroutine"));
    // `dump` is in the set, so a script can still make a binary chunk; the BinaryChunk cases below
    // check that load will not run it.
    EXPECT_EQ((std::set<std::string>{"byte", "char", "dump", "find", "format", "gmatch", "gsub", "len", "lower",
                                     "match", "pack", "packsize", "rep", "reverse", "sub", "unpack", "upper"}),
              Names(L(), "string"));
    EXPECT_EQ((std::set<std::string>{"concat", "insert", "move", "pack", "remove", "sort", "unpack"}),
              Names(L(), "table"));
    // math and utf8 are Lua's own, whole: numbers in, numbers and strings out.
    EXPECT_EQ((std::set<std::string>{"char", "charpattern", "codepoint", "codes", "len", "offset"}),
              Names(L(), "utf8"));
    EXPECT_EQ(1u, Names(L(), "math").count("random"));
}

struct EscapeCase {
    // Becomes the suffix of the test's name, so it must be unique and hold letters, digits or
    // underscores.
    const char *name;
    const char *body;  // "@" stands for a path in a fresh folder
};
// gtest finds this through the argument's type and prints the name in place of the struct's raw
// bytes.
void PrintTo(const EscapeCase &c, std::ostream *os) { *os << c.name; }

// Gives each escape script a folder of its own with one file, `kept`, that is there before the
// script runs and one path, `made`, that is not.
class SandboxEscape : public ControllerTest, public ::testing::WithParamInterface<EscapeCase> {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        // mkdtemp writes the folder's name over the six X's, so this must be a writable array.
        char dir[] = "/tmp/pellix-sandbox-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        dir_ = dir;
        kept_ = dir_ + "/kept";
        std::FILE *f = std::fopen(kept_.c_str(), "w");
        ASSERT_NE(nullptr, f);
        // The file is a valid Lua chunk: dofile or loadfile would succeed on it, so an error in
        // those cases cannot come from bad contents.
        std::fputs("return 1", f);
        std::fclose(f);
    }
    void TearDown() override
    {
        std::remove(kept_.c_str());
        std::remove((dir_ + "/made").c_str());
        // rmdir takes an empty folder only, so both files go first. `made` is normally absent, and
        // remove's failure on it is ignored.
        rmdir(dir_.c_str());
        ControllerTest::TearDown();
    }

    // The case's body with "@" replaced by the path `file` of the folder.
    std::string Body(const char *file) const
    {
        std::string body = GetParam().body;
        // Each search starts from the front again; the loop ends because the path put in holds no
        // "@". A body without one, such as os.exit(7), comes back unchanged.
        for (size_t at; (at = body.find('@')) != std::string::npos;)
            body.replace(at, 1, dir_ + "/" + file);
        return body;
    }
    bool Exists(const char *file) const { return access((dir_ + "/" + file).c_str(), F_OK) == 0; }

    std::string dir_, kept_;
};

TEST_P(SandboxEscape, IsAScriptErrorThatTouchesNothing)
{
    EXPECT_EQ(-1, RunProbe(Body("made")));
    // Counted before the second run can add its own message.
    EXPECT_EQ(1u, log_.size());
    EXPECT_FALSE(Exists("made"));
    // The first run aimed at a path where a file could appear; this one aims at a file that could
    // be deleted or loaded.
    EXPECT_EQ(-1, RunProbe(Body("kept")));
    EXPECT_TRUE(Exists("kept"));
    // Still usable.
    EXPECT_EQ(0, RunProbe("done = v", 5));
    EXPECT_EQ(5.0, Global("done"));
}

// Most cases name a library or function the global table lacks, so they fail on a nil value. The
// rest start from names that exist: load must refuse the binary chunk, where assert turns a nil
// result into the error, setmetatable must refuse __gc, and the strings' __index must not lead to
// `execute`. The reader case hands over the whole chunk at its first call and nil at the second,
// which ends the chunk.
INSTANTIATE_TEST_SUITE_P(
    Attempts, SandboxEscape,
    ::testing::Values(EscapeCase{"Execute", "os.execute('id > @')"}, EscapeCase{"Popen", "io.popen('id > @')"},
                      EscapeCase{"Open", "io.open('@', 'w'):write('x')"}, EscapeCase{"Remove", "os.remove('@')"},
                      EscapeCase{"Exit", "os.exit(7)"},
                      EscapeCase{"LoadLib", "package.loadlib('libc.so.6', 'abort')()"},
                      EscapeCase{"Require", "require('os').remove('@')"},
                      EscapeCase{"Dofile", "dofile('@')"}, EscapeCase{"Loadfile", "loadfile('@')()"},
                      EscapeCase{"BinaryChunk", "assert(load(string.dump(function() end), 'c', 'b'))()"},
                      EscapeCase{"BinaryChunkByDefault", "assert(load(string.dump(function() end)))()"},
                      EscapeCase{"BinaryChunkFromAReader",
                                 "local s = string.dump(function() end) "
                                 "assert(load(function() local r = s s = nil return r end))()"},
                      EscapeCase{"Debug", "debug.sethook()"},
                      EscapeCase{"Finalizer", "setmetatable({}, {__gc = function() end})"},
                      EscapeCase{"StringMetatable", "getmetatable('').__index.execute('@')"}),
    [](const ::testing::TestParamInfo<EscapeCase> &info) { return std::string(info.param.name); });

TEST_F(Sandbox, TextChunksStillLoadWithTheirEnvironment)
{
    // With v = 2 the first chunk gives 1 + 2 = 3. The second allows both modes, 'bt', and finds x
    // = 4 in the table passed as its environment, not among the globals.
    ASSERT_EQ(0, RunProbe("a = load('return 1 + ...')(v) b = load('return x', 'n', 'bt', {x = 4})()", 2));
    EXPECT_EQ(3.0, Global("a"));
    EXPECT_EQ(4.0, Global("b"));
}

TEST_F(Sandbox, AMetatableWithoutAFinalizerIsTaken)
{
    // t has no x of its own, so the 9 shows that the metatable is in force and not merely
    // accepted.
    ASSERT_EQ(0, RunProbe("t = setmetatable({}, {__index = function() return 9 end}) n = t.x"));
    EXPECT_EQ(9.0, Global("n"));
}

struct MemoryCase {
    const char *name;
    const char *body;
};
void PrintTo(const MemoryCase &c, std::ostream *os) { *os << c.name; }
class SandboxMemory : public ControllerTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(SandboxMemory, RunningOutIsAScriptErrorAndTheControllerStaysUsable)
{
    // The memory limit alone stops these scripts: under emulation filling it takes longer than the budget.
    set_ctrl_budget(handle_, 0);
    EXPECT_EQ(-1, RunProbe(GetParam().body));
    // An ASSERT, because the next line reads log_[0].
    ASSERT_EQ(1u, log_.size());
    // A search, not a comparison: the InAPcall case raises this text itself, and Lua's error puts
    // the position in front.
    EXPECT_NE(std::string::npos, log_[0].find("not enough memory")) << log_[0];
    // LUA_GCCOUNT answers in kilobytes, so the bound is 8 MiB.
    EXPECT_LT(lua_gc(L(), LUA_GCCOUNT, 0), 8 * 1024);
    EXPECT_EQ(0, RunProbe("done = v", 3));
    EXPECT_EQ(3.0, Global("done"));
}

// Memory runs out in different ways: one growing table, one huge request, and many small strings.
// In InAPcall the script catches the memory error and runs on, so the error it raises afterwards
// is what ends it.
INSTANTIATE_TEST_SUITE_P(
    Scripts, SandboxMemory,
    ::testing::Values(MemoryCase{"Table", "local t = {} for i = 1, 1e9 do t[i] = i end"},
                      MemoryCase{"String", "local s = string.rep('x', 1e9)"},
                      MemoryCase{"Strings", "local t = {} for i = 1, 1e9 do t[i] = tostring(i) .. 'x' end"},
                      MemoryCase{"InAPcall", "local t = {} pcall(function() for i = 1, 1e9 do t[i] = i end end) "
                                             "error('not enough memory, as above')"}),
    [](const ::testing::TestParamInfo<MemoryCase> &info) { return std::string(info.param.name); });

TEST_F(Sandbox, TrustedScriptsHaveEveryLibraryAndNoLimit)
{
    Control before = MakeControl("early", "function early(v) end");
    ASSERT_EQ(0, register_ctrls(handle_, &before, 1));
    ASSERT_EQ(0, set_ctrl_trusted(handle_, 1));
    // The scripts of the sandbox went with it.
    EXPECT_EQ(-1, set_ctrl(handle_, "early", 0, &device_));
    log_.clear();
    char dir[] = "/tmp/pellix-trusted-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string file = std::string(dir) + "/made";
    // Does in one script what the sandbox refuses: creates a file, runs a binary chunk and reaches
    // os, package, debug and require. The 64 MiB string is well above the 8 MiB that the memory
    // tests allow.
    EXPECT_EQ(0, RunProbe("assert(io.open('" + file + "', 'w')):close() "
                          "assert(load(string.dump(function() return 8 end), 'c', 'b'))() "
                          "kinds = type(os.exit) .. type(package.loadlib) .. type(debug.sethook) .. type(require) "
                          "local t = string.rep('x', 64 * 1024 * 1024) big = #t"));
    EXPECT_EQ(0, access(file.c_str(), F_OK));
    std::remove(file.c_str());
    rmdir(dir);
    lua_getglobal(L(), "kinds");
    // type() gives "function" for each of the four names, joined without a separator.
    EXPECT_STREQ("functionfunctionfunctionfunction", lua_tostring(L(), -1));
    lua_pop(L(), 1);
    EXPECT_EQ(64.0 * 1024 * 1024, Global("big"));
    // And back into the sandbox.
    ASSERT_EQ(0, set_ctrl_trusted(handle_, 0));
    // Were the full libraries still there, this call would end the test process with status 7.
    EXPECT_EQ(-1, RunProbe("os.exit(7)"));
    EXPECT_EQ(Names(L(), nullptr).count("os"), 0u);
}

TEST(SandboxWithoutController, TrustIsRefusedForANullHandle)
{
    EXPECT_EQ(-1, set_ctrl_trusted(nullptr, 1));
}

}  // namespace
