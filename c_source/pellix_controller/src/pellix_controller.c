/* The control registry and script runner: creates a controller with its Lua state, loads the control
 * scripts into it and applies a control by name. Every piece of script code runs under lua_pcall, and
 * every Lua call made outside protected mode is one that cannot raise, so a script error (or a memory
 * error) always comes back here as a status and never unwinds into the caller. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <lauxlib.h>
#include <lualib.h>

#include "pellix_controller_internal.h"

/* Room for the "%s not a function\n" message; a longer one is cut. */
#define CTRL_MSG_SIZE 256

/* Script instructions between two looks at the clock and questions to the interrupt check. */
#define CTRL_CHECK_INTERVAL 4096

static uint64_t monotonic_ns(void)
{
    struct timespec now;

    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

static void stop_hook(lua_State *L, lua_Debug *ar);

/* Once a call was stopped, the hook raises at every instruction until the top-level call ends, so that a
 * script's own pcall cannot swallow the stop: the instruction after that pcall raises again, outside it. */
static void raise_stop(lua_State *L, controller_t *c)
{
    lua_sethook(L, stop_hook, LUA_MASKCOUNT, 1);
    if (c->stopped == CTRL_OVER_BUDGET)
        luaL_error(L, "control script over its budget");
    luaL_error(L, "control script interrupted");
}

void check_stop(lua_State *L)
{
    controller_t *c = *owner_slot(L);

    if (!c->stopped) {
        if (c->interrupt != NULL && c->interrupt(c->interrupt_context) != 0)
            c->stopped = CTRL_INTERRUPTED;
        else if (c->deadline_ns != 0 && monotonic_ns() >= c->deadline_ns)
            c->stopped = CTRL_OVER_BUDGET;
        else
            return;
    }
    raise_stop(L, c);
}

/* Count hook of every thread of the state. */
static void stop_hook(lua_State *L, lua_Debug *ar)
{
    (void)ar;
    check_stop(L);
    if (lua_gethookcount(L) != CTRL_CHECK_INTERVAL)
        lua_sethook(L, stop_hook, LUA_MASKCOUNT, CTRL_CHECK_INTERVAL);
}

/* Every piece of script code that the runner starts (a record's script, a control call) gets the whole
 * budget from now, with the hook in place even if a script removed it before. A stop by the interrupt
 * check stays latched for the rest of the top-level call. */
static void begin_script(controller_t *c)
{
    if (c->stopped == CTRL_OVER_BUDGET)
        c->stopped = 0;
    c->deadline_ns = c->budget_ms != 0 ? monotonic_ns() + (uint64_t)c->budget_ms * 1000000u : 0;
    lua_sethook(c->lua, stop_hook, LUA_MASKCOUNT, c->stopped ? 1 : CTRL_CHECK_INTERVAL);
}

/* The start of a top-level call: nothing stopped, nothing failed yet. */
static void begin_call(controller_t *c)
{
    c->stopped = 0;
    c->outcome = CTRL_DONE;
    c->outcome_record = -1;
}

/* The end of a top-level call: no budget runs and no stop is latched outside one. */
static void end_call(controller_t *c)
{
    c->stopped = 0;
    c->deadline_ns = 0;
}

/* Notes how a call (or a record of a registration) failed; the first failure of a registration stays. */
static void note_failure(controller_t *c, int outcome, int32_t record)
{
    if (c->outcome != CTRL_DONE)
        return;
    c->outcome = outcome;
    c->outcome_record = record;
}

/* Keeps the globals a state starts with, for telling the scripts' own definitions from built-ins. Runs
 * under lua_pcall (it allocates). */
static void keep_builtins(lua_State *L)
{
    lua_newtable(L);
    lua_pushglobaltable(L);
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, -5);
    }
    lua_pop(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, CTRL_BUILTINS_KEY);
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
    keep_builtins(L);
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
    c->budget_ms = CTRL_DEFAULT_BUDGET_MS;
    c->outcome_record = -1;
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

void set_ctrl_budget(CONTROLLER_HANDLE c, uint32_t milliseconds)
{
    if (c != NULL)
        c->budget_ms = milliseconds;
}

int ctrl_outcome(CONTROLLER_HANDLE c, int32_t *record)
{
    if (record != NULL)
        *record = c != NULL ? c->outcome_record : -1;
    return c != NULL ? c->outcome : CTRL_DONE;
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

/* Hands the error object on top of the stack to the log and pops it, and notes the failure (of `func`; of
 * record `record` at registration, else -1). A stop is not Lua's error: a budget stop is logged as such, a
 * stop that the caller's interrupt check asked for not at all (the caller knows). */
static void report_error(controller_t *c, const char *func, int32_t record)
{
    lua_State *L = c->lua;
    char text[CTRL_MSG_SIZE];
    const char *msg;

    note_failure(c, c->stopped ? c->stopped : CTRL_SCRIPT_ERROR, record);
    if (c->stopped == CTRL_OVER_BUDGET) {
        snprintf(text, sizeof text, "%.127s: the control script ran over its %g s budget", func,
                 c->budget_ms / 1000.0);
        msg = text;
    } else if (lua_type(L, -1) == LUA_TSTRING) {
        msg = lua_tostring(L, -1);
    } else if (lua_type(L, -1) == LUA_TNUMBER) {
        msg = number_text(L, text, sizeof text);
    } else {
        snprintf(text, sizeof text, "(error object is a %s value)", luaL_typename(L, -1));
        msg = text;
    }
    if (c->log != NULL && c->stopped != CTRL_INTERRUPTED)
        c->log(msg);
    lua_pop(L, 1);
}

static void log_text(const controller_t *c, const char *format, const char *name)
{
    char msg[CTRL_MSG_SIZE];

    if (c->log == NULL)
        return;
    snprintf(msg, sizeof msg, format, name);
    c->log(msg);
}

/* Whether the value on top of the stack is one that the scripts cannot have defined under `name`: a
 * function of the libraries or the bindings (under any name), or the built-in global `name` as the state
 * began with it. Script code only ever defines Lua functions. Runs under lua_pcall (it allocates). */
static int is_builtin(lua_State *L, const char *name)
{
    int builtin;

    if (lua_iscfunction(L, -1))
        return 1;
    if (lua_isnil(L, -1))
        return 0;
    lua_getfield(L, LUA_REGISTRYINDEX, CTRL_BUILTINS_KEY);
    lua_getfield(L, -1, name);
    builtin = lua_rawequal(L, -1, -3);
    lua_pop(L, 2);
    return builtin;
}

/* One record's script, handed as light userdata to load_record. */
struct ctrl_record {
    const Control *ctl;
    int builtin;        /* set when the record's func names a built-in that the script left alone */
};

/* Runs under lua_pcall: compiles and runs the record's script, then looks at what its func names, raw
 * (the look runs no metamethod of the scripts). A func without its NUL never matches a name
 * (find_control), so it names nothing to look at. */
static int load_record(lua_State *L)
{
    struct ctrl_record *rec = lua_touserdata(L, 1);
    const char *func = rec->ctl->func;

    if (luaL_loadstring(L, rec->ctl->code) != LUA_OK)
        return lua_error(L);
    lua_call(L, 0, 0);
    if (memchr(func, '\0', sizeof rec->ctl->func) != NULL) {
        lua_pushglobaltable(L);
        lua_pushstring(L, func);
        lua_rawget(L, -2);
        rec->builtin = is_builtin(L, func);
    }
    return 0;
}

/* Runs one record's script with its budget; a failure goes to the log. A record without a script counts
 * as failed, and so does one named after a built-in that its script does not define. */
static int run_script(controller_t *c, const Control *ctl, int32_t index)
{
    struct ctrl_record rec = {ctl, 0};

    if (ctl->code == NULL) {
        note_failure(c, CTRL_SCRIPT_ERROR, index);
        return -1;
    }
    begin_script(c);
    lua_pushcfunction(c->lua, load_record);
    lua_pushlightuserdata(c->lua, &rec);
    if (lua_pcall(c->lua, 1, 0, 0) != LUA_OK) {
        report_error(c, ctl->func, index);
        return -1;
    }
    if (rec.builtin) {
        note_failure(c, CTRL_NO_FUNCTION, index);
        log_text(c, "%s is a built-in of the control scripts, not a function its script defines", ctl->func);
        return -1;
    }
    return 0;
}

int register_ctrls(CONTROLLER_HANDLE c, Control *controls, uint32_t controls_length)
{
    int result = 0;

    if (c == NULL || (controls == NULL && controls_length != 0))
        return -1;
    c->ctrls = controls;
    c->ctrl_count = controls_length;
    begin_call(c);
    for (uint32_t i = 0; i < controls_length; i++)
        result += run_script(c, &controls[i], (int32_t)i);
    end_call(c);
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

int64_t ctrl_clamped(CONTROLLER_HANDLE handle, const char *func_name, int64_t val)
{
    if (handle == NULL || func_name == NULL)
        return val;
    return clamp_value(handle, func_name, val);
}

/* What the global of a control's name holds. */
enum ctrl_target { TARGET_NONE, TARGET_BUILTIN, TARGET_SCRIPT };

/* One control call, handed as light userdata to call_control. */
struct ctrl_call {
    controller_t *c;
    const char *name;
    lua_Number value;
    enum ctrl_target target;
};

/* Runs under lua_pcall: publishes the controller, then calls the global function of the control's
 * name if the scripts defined it. Even these global accesses may raise (metamethods on the global table). */
static int call_control(lua_State *L)
{
    struct ctrl_call *call = lua_touserdata(L, 1);

    lua_pushlightuserdata(L, call->c);
    lua_setglobal(L, CTRL_STATE_GLOBAL);
    if (lua_getglobal(L, call->name) != LUA_TFUNCTION)
        return 0;
    if (is_builtin(L, call->name)) {
        call->target = TARGET_BUILTIN;
        return 0;
    }
    call->target = TARGET_SCRIPT;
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
    begin_script(c);
    call.c = c;
    call.name = func_name;
    call.value = (lua_Number)clamp_value(c, func_name, val);
    call.target = TARGET_NONE;

    lua_pushcfunction(c->lua, call_control);
    lua_pushlightuserdata(c->lua, &call);
    if (lua_pcall(c->lua, 1, 0, 0) != LUA_OK) {
        report_error(c, func_name, -1);
        end_call(c);
        return -1;
    }
    end_call(c);
    if (call.target == TARGET_SCRIPT)
        return 0;
    note_failure(c, CTRL_NO_FUNCTION, -1);
    log_text(c, call.target == TARGET_BUILTIN ? "%s is a built-in of the control scripts, not a control" :
                                                "%s not a function\n", func_name);
    return -1;
}
