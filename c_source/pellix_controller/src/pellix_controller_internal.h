/* What the runner and its script bindings share: the controller record and the bindings' entry points. */
#ifndef PELLIX_CONTROLLER_INTERNAL_H
#define PELLIX_CONTROLLER_INTERNAL_H

#include "pellix_controller.h"

#ifdef __cplusplus
extern "C" {
#endif

#include <lua.h>

/* Global that set_ctrl publishes the controller in. The bindings only compare it with the controller kept
 * in the state's extra space: a value a script stored there is never used as a pointer. */
#define CTRL_STATE_GLOBAL "ctrl_state"

/* A vendor request made from a script reads from or writes into this many bytes, and no more. */
#define CTRL_VR_BUF_SIZE 16

struct controller_t {
    lua_State *lua;
    Control *ctrls;             /* borrowed from the latest register_ctrls */
    uint32_t ctrl_count;
    ctrl_write_reg_fn write_reg;
    ctrl_read_reg_fn read_reg;
    ctrl_vr_fn get_vr;
    ctrl_vr_fn send_vr;
    ctrl_log_fn log;
    void *user_data;            /* from the latest set_ctrl */
    ctrl_interrupt_fn interrupt;
    void *interrupt_context;
    uint32_t budget_ms;         /* of every call into the scripts; 0: none */
    uint64_t deadline_ns;       /* of the running call on the monotonic clock; 0: none */
    int stopped;                /* CTRL_OVER_BUDGET or CTRL_INTERRUPTED once a running call was stopped,
                                   latched until the next top-level call (a budget stop: the next record) */
    int outcome;                /* of the latest register_ctrls or set_ctrl (enum ctrl_outcome) */
    int32_t outcome_record;     /* the record of the first failure of the latest register_ctrls, or -1 */
};
typedef struct controller_t controller_t;

/* The controller that owns a state (or any of its coroutines): kept in the extra space that Lua reserves
 * in front of every thread, where no script can reach it. New threads copy it from the main thread. */
static inline controller_t **owner_slot(lua_State *L)
{
    return (controller_t **)lua_getextraspace(L);
}

/* Raises the stop when the running call is over its budget or the interrupt check asks for one; returns
 * otherwise. For the bindings, which may wait on the device, and the runner's count hook. */
void check_stop(lua_State *L);

/* Registry key of the table of the globals a new state starts with (names to values), for telling a
 * built-in from what the scripts defined. */
#define CTRL_BUILTINS_KEY "pellix.builtins"

/* pellix_sandbox.c: the states that scripts run in, the sandbox or (trusted) every standard library. A
 * state from new_script_state is released with close_script_state; open_script_libs may raise (memory). */
lua_State *new_script_state(int trusted);
void open_script_libs(lua_State *L, int trusted);
void close_script_state(lua_State *L);

/* The Lua globals "readReg", "writeReg", "SendVR" and "GetVR". */
int read_reg_stub(lua_State *L);
int write_reg_stub(lua_State *L);
int send_vr_stub(lua_State *L);
int get_vr_stub(lua_State *L);

#ifdef __cplusplus
}
#endif

#endif /* PELLIX_CONTROLLER_INTERNAL_H */
