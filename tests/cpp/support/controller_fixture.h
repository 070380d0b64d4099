// A controller wired to recording hooks, shared by the controller's test programs. The hooks record each
// call in the FakeDevice passed as user data and answer with the values the test chose; the log callback
// collects messages for the fixture that is running.
#ifndef TEST_CONTROLLER_FIXTURE_H
#define TEST_CONTROLLER_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pellix_controller_internal.h"

extern "C" {
#include <lauxlib.h>
}

struct HookCall {
    std::string hook;                // "read", "write", "get" or "send"
    uint32_t a = 0, b = 0, c = 0, d = 0;  // reg, val | command, value, index, length
    std::array<uint8_t, CTRL_VR_BUF_SIZE> data{};  // the buffer as the hook received it
    void *userdata = nullptr;
};

struct FakeDevice {
    std::vector<HookCall> calls;
    int status = 0;                  // what every hook returns
    uint32_t read_value = 0;         // what the read hook stores
    std::array<uint8_t, CTRL_VR_BUF_SIZE> reply{};  // what the get hook writes, up to its length
};

// A control record for `func` with the script `code` (borrowed) and the bounds given.
inline Control MakeControl(const char *func, const char *code, int64_t min = INT64_MIN, int64_t max = INT64_MAX)
{
    Control ctl{};
    ctl.min = min;
    ctl.max = max;
    std::strncpy(ctl.func, func, sizeof ctl.func - 1);
    ctl.code = const_cast<char *>(code);
    return ctl;
}

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logs_ = &log_;
        ASSERT_EQ(0, init_controller(&handle_, ReadReg, WriteReg, GetVr, SendVr, Log));
        ASSERT_NE(nullptr, handle_);
    }
    void TearDown() override
    {
        deinit_controller(handle_);
        logs_ = nullptr;
    }

    lua_State *L() const { return handle_->lua; }

    // The global `name` of the controller's state as a number, or NaN when it is not a number.
    double Global(const char *name)
    {
        lua_getglobal(L(), name);
        int isnum = 0;
        double v = lua_tonumberx(L(), -1, &isnum);
        lua_pop(L(), 1);
        return isnum ? v : std::nan("");
    }
    std::string GlobalType(const char *name)
    {
        lua_getglobal(L(), name);
        std::string t = luaL_typename(L(), -1);
        lua_pop(L(), 1);
        return t;
    }
    std::string MathType(const char *name)
    {
        std::string chunk = std::string("return math.type(") + name + ")";
        EXPECT_EQ(LUA_OK, luaL_dostring(L(), chunk.c_str()));
        std::string t = lua_isstring(L(), -1) ? lua_tostring(L(), -1) : "nil";
        lua_pop(L(), 1);
        return t;
    }
    // Elements 1..n of the global table `name`.
    std::vector<double> GlobalTable(const char *name)
    {
        std::vector<double> out;
        lua_getglobal(L(), name);
        for (lua_Integer i = 1; i <= (lua_Integer)lua_rawlen(L(), -1); i++) {
            lua_rawgeti(L(), -1, i);
            out.push_back(lua_tonumber(L(), -1));
            lua_pop(L(), 1);
        }
        lua_pop(L(), 1);
        return out;
    }

    // Defines a control "probe" whose body is `body` and applies it once with the device as user data.
    int RunProbe(const std::string &body, int64_t value = 0)
    {
        probe_code_ = "function probe(v) " + body + " end";
        probe_ = MakeControl("probe", probe_code_.c_str());
        EXPECT_EQ(0, register_ctrls(handle_, &probe_, 1));
        return set_ctrl(handle_, "probe", value, &device_);
    }

    CONTROLLER_HANDLE handle_ = nullptr;
    FakeDevice device_;
    std::vector<std::string> log_;

private:
    static FakeDevice &Device(void *userdata) { return *static_cast<FakeDevice *>(userdata); }
    static HookCall &Record(void *userdata, const char *hook)
    {
        HookCall call;
        call.hook = hook;
        call.userdata = userdata;
        Device(userdata).calls.push_back(call);
        return Device(userdata).calls.back();
    }
    static int ReadReg(uint32_t reg, uint32_t *val, void *userdata)
    {
        Record(userdata, "read").a = reg;
        *val = Device(userdata).read_value;
        return Device(userdata).status;
    }
    static int WriteReg(uint32_t reg, uint32_t val, void *userdata)
    {
        HookCall &call = Record(userdata, "write");
        call.a = reg;
        call.b = val;
        return Device(userdata).status;
    }
    static HookCall &RecordVr(const char *hook, uint8_t cmd, uint16_t value, uint16_t index, uint32_t len,
                              const uint8_t *buf, void *userdata)
    {
        EXPECT_LE(len, (uint32_t)CTRL_VR_BUF_SIZE);
        HookCall &call = Record(userdata, hook);
        call.a = cmd;
        call.b = value;
        call.c = index;
        call.d = len;
        std::memcpy(call.data.data(), buf, CTRL_VR_BUF_SIZE);
        return call;
    }
    static int GetVr(uint8_t cmd, uint16_t value, uint16_t index, uint32_t len, uint8_t *buf, void *userdata)
    {
        RecordVr("get", cmd, value, index, len, buf, userdata);
        std::memcpy(buf, Device(userdata).reply.data(), std::min<uint32_t>(len, CTRL_VR_BUF_SIZE));
        return Device(userdata).status;
    }
    static int SendVr(uint8_t cmd, uint16_t value, uint16_t index, uint32_t len, uint8_t *buf, void *userdata)
    {
        RecordVr("send", cmd, value, index, len, buf, userdata);
        return Device(userdata).status;
    }
    static void Log(const char *msg)
    {
        if (logs_ != nullptr)
            logs_->push_back(msg);
    }

    static inline std::vector<std::string> *logs_ = nullptr;
    std::string probe_code_;
    Control probe_{};
};

#endif  // TEST_CONTROLLER_FIXTURE_H
