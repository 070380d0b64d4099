// Arbitrary arguments to the four script functions "readReg", "writeReg", "SendVR" and "GetVR", to the
// functions that the control scripts' sandbox guards (load, setmetatable, xpcall, coroutine.wrap and close,
// the pattern functions), and an arbitrary "ctrl_state": values of every Lua type, numbers at and beyond every
// limit, strings of any bytes, tables of any length with any elements, all in the sandbox that scripts run
// in, with the runner's stop asked for at an arbitrary binding call. The hooks check that no request reaches
// past the 16-byte buffer and that only the controller's own user data ever arrives; the sandbox's memory must
// stay within its limit, and the call's outcome must agree with its result.
#include <cmath>
#include <cstring>
#include <limits>

#include "fuzz_input.h"
#include "pellix_controller_internal.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

int s_device = 0;  // the user data of every set_ctrl

void CheckDevice(void *userdata)
{
    if (userdata != &s_device)
        fuzz::Violated("a hook received user data other than the controller's");
}

int ReadReg(uint32_t, uint32_t *val, void *userdata)
{
    CheckDevice(userdata);
    *val = 0xA5A5A5A5u;
    return 0;
}

int WriteReg(uint32_t, uint32_t, void *userdata)
{
    CheckDevice(userdata);
    return 0;
}

int Vr(uint8_t, uint16_t, uint16_t, uint32_t length, uint8_t *buf, void *userdata)
{
    CheckDevice(userdata);
    if (length > CTRL_VR_BUF_SIZE)
        fuzz::Violated("vendor request longer than the 16-byte buffer");
    std::memset(buf, 0x5A, length);
    return 0;
}

const double NUMBERS[] = {0.0, -1.0, 0.5, 15.0, 16.0, 17.0, 255.0, 256.0, 65535.0, 65536.0, 4294967295.0,
                          4294967296.0, 1e300, -1e300, std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), std::nan("")};

// Pushes one value of the input's choosing; tables hold up to 40 values of their own.
void PushValue(lua_State *L, fuzz::Input &in, int depth)
{
    switch (in.Take(1) % 9) {
    case 0:
        lua_pushnil(L);
        break;
    case 1:
        lua_pushboolean(L, in.Take(1) & 1);
        break;
    case 2:
        lua_pushinteger(L, static_cast<lua_Integer>(static_cast<int64_t>(
                               static_cast<uint64_t>(in.Take(4)) << 32 | in.Take(4))));
        break;
    case 3:
        lua_pushnumber(L, NUMBERS[in.Take(1) % (sizeof NUMBERS / sizeof NUMBERS[0])]);
        break;
    case 4: {
        size_t length = in.Take(1) % 24;
        const Uint8 *text = in.Rest(length);
        lua_pushlstring(L, reinterpret_cast<const char *>(text), length);
        break;
    }
    case 5: {
        const Uint32 count = depth > 0 ? 0 : in.Take(1) % 41;
        lua_createtable(L, 0, 0);
        for (Uint32 i = 1; i <= count; i++) {
            PushValue(L, in, depth + 1);
            lua_rawseti(L, -2, i);
        }
        break;
    }
    case 6:
        lua_pushlightuserdata(L, reinterpret_cast<void *>(static_cast<uintptr_t>(in.Take(4))));
        break;
    case 7:
        lua_getglobal(L, "string");  // a table with functions, not a sequence
        break;
    default:
        lua_getglobal(L, "print");
        break;
    }
}

const char *const BINDINGS[] = {"readReg", "writeReg", "SendVR", "GetVR"};
// The sandbox's own functions, as "library.function" or a global name.
const char *const GUARDED[][2] = {{nullptr, "load"},       {nullptr, "setmetatable"}, {nullptr, "xpcall"},
                                  {"coroutine", "wrap"},   {"coroutine", "close"},    {"string", "find"},
                                  {"string", "match"},     {"string", "gmatch"},      {"string", "gsub"}};
constexpr int SANDBOX_LIMIT_KB = 8 * 1024;

void PushFunction(lua_State *L, fuzz::Input &in, Uint32 op)
{
    if (op % 2 == 0) {
        lua_getglobal(L, BINDINGS[in.Take(1) % 4]);
        return;
    }
    const auto &guarded = GUARDED[in.Take(1) % (sizeof GUARDED / sizeof GUARDED[0])];
    if (guarded[0] == nullptr) {
        lua_getglobal(L, guarded[1]);
        return;
    }
    lua_getglobal(L, guarded[0]);
    lua_getfield(L, -1, guarded[1]);
    lua_remove(L, -2);
}

// Runs inside set_ctrl as the control function: calls bindings with the input's arguments.
int Probe(lua_State *L)
{
    fuzz::Input &in = *static_cast<fuzz::Input *>(lua_touserdata(L, lua_upvalueindex(1)));
    while (!in.Done()) {
        const Uint32 op = in.Take(1);
        if (op % 8 == 7) {
            PushValue(L, in, 0);  // a forged or cleared controller state
            lua_setglobal(L, CTRL_STATE_GLOBAL);
            continue;
        }
        PushFunction(L, in, op);
        const int argc = static_cast<int>(in.Take(1) % 7);
        for (int i = 0; i < argc; i++)
            PushValue(L, in, 0);
        // The sandbox's functions refuse much of this with an error: the next call goes on.
        lua_pcall(L, argc, LUA_MULTRET, 0);
        lua_settop(L, 0);
        if (lua_gc(L, LUA_GCCOUNT, 0) > SANDBOX_LIMIT_KB)
            fuzz::Violated("the sandbox's memory grew past its limit");
    }
    return 0;
}

} // namespace

// A stop asked for at the input's chosen question (0: never), so that stops land at arbitrary binding calls and
// the guarded functions run on with a stop latched.
struct StopAt {
    Uint32 questions = 0;
    Uint32 stop_at = 0;

    static int Check(void *context)
    {
        StopAt &self = *static_cast<StopAt *>(context);
        return self.stop_at != 0 && ++self.questions >= self.stop_at;
    }
};

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::QuietStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    CONTROLLER_HANDLE handle = nullptr;
    if (init_controller(&handle, ReadReg, WriteReg, Vr, Vr, nullptr) != 0)
        return 0;
    // set_ctrl runs only functions the scripts defined: a script's control hands over to the native probe.
    lua_pushlightuserdata(handle->lua, &in);
    lua_pushcclosure(handle->lua, Probe, 1);
    lua_setglobal(handle->lua, "native_probe");
    Control probe{};
    std::strcpy(probe.func, "probe");
    probe.code = const_cast<char *>("function probe(v) native_probe() end");
    if (register_ctrls(handle, &probe, 1) != 0)
        fuzz::Violated("the probe's control did not register");
    StopAt stop;
    stop.stop_at = in.Take(1) % 16;
    set_ctrl_interrupt(handle, StopAt::Check, &stop);
    const int result = set_ctrl(handle, "probe", 0, &s_device);
    if ((result == 0) != (ctrl_outcome(handle, nullptr) == CTRL_DONE))
        fuzz::Violated("the outcome of set_ctrl disagrees with its result");
    deinit_controller(handle);
    return 0;
}
