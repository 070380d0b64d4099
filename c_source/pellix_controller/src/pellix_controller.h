/* The scripted-controls runner: one Lua 5.4 state per camera object, the control scripts loaded into it,
 * and a control applied by name with its value clamped to the control's range. The runner knows nothing
 * of USB or of the camera object; it reaches the camera only through the four hooks and the user-data
 * pointer that its owner supplies, and it reports script failures through the owner's log callback.
 *
 * One thread at a time per controller: the runner takes no lock. */
#ifndef PELLIX_CONTROLLER_H
#define PELLIX_CONTROLLER_H

#include <stdint.h>

#include "pellix_config_parser.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct controller_t *CONTROLLER_HANDLE;

/* Hooks into the owner. Each receives the user data of the latest set_ctrl and returns a status. */
typedef int (*ctrl_read_reg_fn)(uint32_t reg, uint32_t *val, void *userdata);
typedef int (*ctrl_write_reg_fn)(uint32_t reg, uint32_t val, void *userdata);
typedef int (*ctrl_vr_fn)(uint8_t u8Command, uint16_t u16Value, uint16_t u16Index, uint32_t u32BufSize,
                          uint8_t *pu8Buf, void *userdata);
/* Receives one NUL-terminated message, valid only during the call. */
typedef void (*ctrl_log_fn)(const char *msg);
/* Asked every few thousand script instructions while a script runs; a non-zero answer stops it. */
typedef int (*ctrl_interrupt_fn)(void *context);

/* The time one call into the scripts may take unless set_ctrl_budget says otherwise. */
#define CTRL_DEFAULT_BUDGET_MS 1000

/* How the latest register_ctrls or set_ctrl ended (ctrl_outcome). */
enum ctrl_outcome {
    CTRL_DONE = 0,         /* every script ran to its end */
    CTRL_SCRIPT_ERROR = 1, /* a script did not compile or raised an error (the log has Lua's message) */
    CTRL_OVER_BUDGET = 2,  /* a script ran over its budget and was stopped */
    CTRL_INTERRUPTED = 3,  /* the interrupt check stopped a script */
    CTRL_NO_FUNCTION = 4   /* set_ctrl: the name is no function of the scripts' own; register_ctrls: a record
                              is named after a built-in global that its script does not define */
};

/* Creates a controller and its Lua state and stores it in *out. Returns 0; when memory runs out it
 * stores NULL and returns -1 (every function below accepts a NULL handle). */
int init_controller(CONTROLLER_HANDLE *out, ctrl_read_reg_fn read_reg, ctrl_write_reg_fn write_reg,
                    ctrl_vr_fn get_vr, ctrl_vr_fn send_vr, ctrl_log_fn log);

/* Adopts `controls` (borrowed: it must stay in place until the next registration or deinit_controller)
 * and runs the script of each record once. Returns 0, or minus the number of records whose script failed
 * to compile or to run. A NULL `controls` with a non-zero length is refused with -1 and changes nothing. */
int register_ctrls(CONTROLLER_HANDLE handle, Control *controls, uint32_t controls_length);

/* Calls the script function `func_name` with `val`, clamped to the first registered record of that
 * name. Returns 0 on success, -1 when there is no such function or it raised an error. Only functions that
 * the scripts defined can be called: a name that holds a function of the libraries or one of the four
 * bindings ("print", "readReg") fails like a name with no function.
 *
 * Registration counts a record as failed when its func names a built-in global (a library, one of its
 * functions, a binding) that its script left as it was, and when func holds a built-in function under
 * another name: such a control could never run a script of its own. */
int set_ctrl(CONTROLLER_HANDLE handle, const char *func_name, int64_t val, void *userdata);

/* The value set_ctrl gives the script of `func_name` for `val`: clamped to the first registered record of
 * that name, unchanged when there is none. */
int64_t ctrl_clamped(CONTROLLER_HANDLE handle, const char *func_name, int64_t val);

/* Installs (or with NULL removes) the check that may stop a running script. A stopped script fails like
 * one that raised an error, except that nothing is logged: register_ctrls counts it (and every record after
 * it) as failed and set_ctrl returns -1. The controller stays usable. In the sandbox every script can be
 * stopped; a trusted script can remove the hook (debug.sethook) or loop in a finalizer, where no hook runs. */
void set_ctrl_interrupt(CONTROLLER_HANDLE handle, ctrl_interrupt_fn check, void *context);

/* Every call into the scripts has a budget of wall-clock time, `milliseconds` from its start (each record's
 * script at registration, each control call), checked every few thousand script instructions and at every
 * call of a binding; 0 means no budget at all. A script over its budget is stopped like one the interrupt
 * check stopped, and the log receives "<func>: the control script ran over its <budget> s budget". The
 * budget stays with the controller across set_ctrl_trusted; it is CTRL_DEFAULT_BUDGET_MS at creation. */
void set_ctrl_budget(CONTROLLER_HANDLE handle, uint32_t milliseconds);

/* How the latest register_ctrls or set_ctrl ended (an enum ctrl_outcome); with a failed registration it is
 * the way its first failing record failed, and *record (when not NULL) receives that record's index, else
 * -1. CTRL_DONE for a NULL handle and before any call. */
int ctrl_outcome(CONTROLLER_HANDLE handle, int32_t *record);

/* Control scripts run in a sandbox: the base library without dofile, loadfile and binary chunks (load takes
 * text only, setmetatable refuses __gc metamethods, xpcall runs its handler after the unwinding), string
 * (find, match, gmatch and gsub refuse a call whose worst-case work is above a bound), table, math, utf8 and
 * coroutine; no os, io, package, debug or require; at most 8 MiB of memory, beyond which an allocation fails
 * as a script error. With `trusted` non-zero the controller's state is replaced by one with every standard
 * library and no memory limit: its scripts can then do whatever the application itself can (run programs,
 * write files, load native code, end the process, remove the hook that enforces the budget and the
 * interrupt), so trust them like the
 * application's own code. With 0 the sandbox comes back. Either way the scripts loaded before are dropped
 * with the old state and the registered array is forgotten: register the controls again. Returns 0, or -1
 * when the new state could not be created (the old one stays). */
int set_ctrl_trusted(CONTROLLER_HANDLE handle, int trusted);

/* Closes the Lua state and frees the controller; the handle is invalid afterwards. */
void deinit_controller(CONTROLLER_HANDLE handle);


#ifdef __cplusplus
}
#endif

#endif /* PELLIX_CONTROLLER_H */
