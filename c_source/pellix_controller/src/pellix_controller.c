/* The control registry and script runner: creates a controller with its Lua state, loads the control
 * scripts into it and applies a control by name. Every piece of script code runs under lua_pcall, and
 * every Lua call made outside protected mode is one that cannot raise, so a script error (or a memory
 * error) always comes back here as a status and never unwinds into the caller. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lauxlib.h>
#include <lualib.h>

#include "pellix_controller_internal.h"

/* Room for the "%s not a function\n" message; a longer one is cut. */
#define CTRL_MSG_SIZE 256

/* Script instructions between two questions to the interrupt check. */
#define CTRL_CHECK_INTERVAL 4096

/* Count hook of every thread of the state. Once the check has asked for a stop, the hook raises at every
 * instruction until the top-level call ends, so that a script's own pcall cannot swallow the stop: the
 * instruction after that pcall raises again, outside it. */
static void interrupt_hook(lua_State *L, lua_Debug *ar)
{
    controller_t *c = *owner_slot(L);

    (void)ar;
    if (!c->interrupted) {
        if (c->interrupt == NULL || c->interrupt(c->interrupt_context) == 0) {
            if (lua_gethookcount(L) != CTRL_CHECK_INTERVAL)
                lua_sethook(L, interrupt_hook, LUA_MASKCOUNT, CTRL_CHECK_INTERVAL);
            return;
        }
        c->interrupted = 1;
    }
    lua_sethook(L, interrupt_hook, LUA_MASKCOUNT, 1);
    luaL_error(L, "control script interrupted");
}

/* Every top-level call starts unstopped, with the hook in place even if a script removed it before. */
static void begin_call(controller_t *c)
{
    c->interrupted = 0;
    lua_sethook(c->lua, interrupt_hook, LUA_MASKCOUNT, CTRL_CHECK_INTERVAL);
}

/* Runs under lua_pcall with the trust as its argument: opening the libraries allocates and may raise. */
static int open_state(lua_State *L)
{
    open_script_libs(L, lua_toboolean(L, 1));
    lua_pushcclosure(L, send_vr_stub, 0);
    lua_setglobal(L, "SendVR");
    lua_pushcclosure(L, get_vr_stub, 0);
    lua_setglobal(L, "GetVR");
    lua_pushcclosure(L, write_reg_stub, 0);
    lua_setglobal(L, "writeReg");
    lua_pushcclosure(L, read_reg_stub, 0);
    lua_setglobal(L, "readReg");
    return 0;
}

static lua_State *new_state(int trusted)
{
    lua_State *L = new_script_state(trusted);

    if (L == NULL)
        return NULL;
    lua_pushcfunction(L, open_state);
    lua_pushboolean(L, trusted);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        close_script_state(L);
        return NULL;
    }
    return L;
}


int init_controller(CONTROLLER_HANDLE *out, ctrl_read_reg_fn read_reg, ctrl_write_reg_fn write_reg,
                    ctrl_vr_fn get_vr, ctrl_vr_fn send_vr, ctrl_log_fn log)
{
    controller_t *c = calloc(1, sizeof *c);

    if (c != NULL)
        c->lua = new_state(0);
    if (c == NULL || c->lua == NULL) {
        free(c);
        *out = NULL;
        return -1;
    }
    c->read_reg = read_reg;
    c->write_reg = write_reg;
    c->get_vr = get_vr;
    c->send_vr = send_vr;
    c->log = log;
    *owner_slot(c->lua) = c;
    *out = c;
    return 0;
}

void set_ctrl_interrupt(CONTROLLER_HANDLE c, ctrl_interrupt_fn check, void *context)
{
    if (c == NULL)
        return;
    c->interrupt = check;
    c->interrupt_context = context;
}

int set_ctrl_trusted(CONTROLLER_HANDLE c, int trusted)
{
    lua_State *L;

    if (c == NULL || (L = new_state(trusted != 0)) == NULL)
        return -1;
    close_script_state(c->lua);
    c->lua = L;
    *owner_slot(L) = c;
    c->ctrls = NULL;
    c->ctrl_count = 0;
    return 0;
}

void deinit_controller(CONTROLLER_HANDLE c)
{
    if (c == NULL)
        return;
    close_script_state(c->lua);
    free(c);
}

/* Formats the number at the top of the stack as Lua's tostring does, without asking Lua to build a
 * string (which allocates and so could raise outside protected mode). */
static const char *number_text(lua_State *L, char *buf, size_t size)
{
    if (lua_isinteger(L, -1)) {
        snprintf(buf, size, LUA_INTEGER_FMT, (LUAI_UACINT)lua_tointeger(L, -1));
    } else {
        int len = snprintf(buf, size, LUA_NUMBER_FMT, (LUAI_UACNUMBER)lua_tonumber(L, -1));

        if (buf[strspn(buf, "-0123456789")] == '\0' && len >= 0 && (size_t)len + 2 < size)
            strcat(buf, ".0");
    }
    return buf;
}

/* Hands the error object on top of the stack to the log and pops it. A stop that the caller's interrupt
 * check asked for is not logged: the caller knows. */
static void report_error(controller_t *c)
{
    lua_State *L = c->lua;
    char text[64];
    const char *msg;

    if (lua_type(L, -1) == LUA_TSTRING) {
        msg = lua_tostring(L, -1);
    } else if (lua_type(L, -1) == LUA_TNUMBER) {
        msg = number_text(L, text, sizeof text);
    } else {
        snprintf(text, sizeof text, "(error object is a %s value)", luaL_typename(L, -1));
        msg = text;
    }
    if (c->log != NULL && !c->interrupted)
        c->log(msg);
    lua_pop(L, 1);
}

/* Compiles and runs one control script; on failure its message goes to the log. Leaves the chunk's
 * results on the stack for the caller to drop. A record without a script counts as failed. */
static int run_script(controller_t *c, const char *code)
{
    if (code == NULL)
        return -1;
    if (luaL_loadstring(c->lua, code) == LUA_OK && lua_pcall(c->lua, 0, LUA_MULTRET, 0) == LUA_OK)
        return 0;
    report_error(c);
    return -1;
}

int register_ctrls(CONTROLLER_HANDLE c, Control *controls, uint32_t controls_length)
{
    int result = 0;
    int top;

    if (c == NULL || (controls == NULL && controls_length != 0))
        return -1;
    c->ctrls = controls;
    c->ctrl_count = controls_length;
    begin_call(c);
    top = lua_gettop(c->lua);
    for (uint32_t i = 0; i < controls_length; i++) {
        result += run_script(c, controls[i].code);
        /* Dropping each chunk's results at once keeps the stack within its guaranteed size. */
        lua_settop(c->lua, top);
    }
    return result;
}

/* The first registered record whose func is exactly `name`. Reads no byte of func past the
 * terminating NUL that a match needs, so an unterminated field simply never matches. */
static const Control *find_control(const controller_t *c, const char *name)
{
    size_t len = strlen(name);

    if (len >= sizeof c->ctrls[0].func)
        return NULL;
    for (uint32_t i = 0; i < c->ctrl_count; i++) {
        if (memcmp(c->ctrls[i].func, name, len + 1) == 0)
            return &c->ctrls[i];
    }
    return NULL;
}

static int64_t clamp_value(const controller_t *c, const char *name, int64_t val)
{
    const Control *rec = find_control(c, name);

    if (rec == NULL)
        return val;
    if (val < rec->min)
        val = rec->min;
    if (val > rec->max)
        val = rec->max;
    return val;
}

/* One control call, handed as light userdata to call_control. */
struct ctrl_call {
    controller_t *c;
    const char *name;
    lua_Number value;
    int is_function;
};

/* Runs under lua_pcall: publishes the controller, then calls the global function of the control's
 * name, if there is one. Even these global accesses may raise (metamethods on the global table). */
static int call_control(lua_State *L)
{
    struct ctrl_call *call = lua_touserdata(L, 1);

    lua_pushlightuserdata(L, call->c);
    lua_setglobal(L, CTRL_STATE_GLOBAL);
    if (lua_getglobal(L, call->name) != LUA_TFUNCTION)
        return 0;
    call->is_function = 1;
    lua_pushnumber(L, call->value);
    lua_call(L, 1, 0);
    return 0;
}

int set_ctrl(CONTROLLER_HANDLE c, const char *func_name, int64_t val, void *userdata)
{
    struct ctrl_call call;

    if (c == NULL || func_name == NULL)
        return -1;
    c->user_data = userdata;
    begin_call(c);
    call.c = c;
    call.name = func_name;
    call.value = (lua_Number)clamp_value(c, func_name, val);
    call.is_function = 0;

    lua_pushcfunction(c->lua, call_control);
    lua_pushlightuserdata(c->lua, &call);
    if (lua_pcall(c->lua, 1, 0, 0) != LUA_OK) {
        report_error(c);
        return -1;
    }
    if (!call.is_function) {
        char msg[CTRL_MSG_SIZE];

        snprintf(msg, sizeof msg, "%s not a function\n", func_name);
        if (c->log != NULL)
            c->log(msg);
        return -1;
    }
    return 0;
}
