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

/* Creates a controller and its Lua state and stores it in *out. Returns 0; when memory runs out it
 * stores NULL and returns -1 (every function below accepts a NULL handle). */
int init_controller(CONTROLLER_HANDLE *out, ctrl_read_reg_fn read_reg, ctrl_write_reg_fn write_reg,
                    ctrl_vr_fn get_vr, ctrl_vr_fn send_vr, ctrl_log_fn log);

/* Adopts `controls` (borrowed: it must stay in place until the next registration or deinit_controller)
 * and runs the script of each record once. Returns 0, or minus the number of records whose script failed
 * to compile or to run. A NULL `controls` with a non-zero length is refused with -1 and changes nothing. */
int register_ctrls(CONTROLLER_HANDLE handle, Control *controls, uint32_t controls_length);

/* Calls the script function `func_name` with `val`, clamped to the first registered record of that
 * name. Returns 0 on success, -1 when there is no such function or it raised an error. */
int set_ctrl(CONTROLLER_HANDLE handle, const char *func_name, int64_t val, void *userdata);

/* Installs (or with NULL removes) the check that may stop a running script. A stopped script fails like
 * one that raised an error, except that nothing is logged: register_ctrls counts it (and every record after
 * it) as failed and set_ctrl returns -1. The controller stays usable. In the sandbox every script can be
 * stopped; a trusted script can remove the hook (debug.sethook) or loop in a finalizer, where no hook runs. */
void set_ctrl_interrupt(CONTROLLER_HANDLE handle, ctrl_interrupt_fn check, void *context);

/* Control scripts run in a sandbox: the base library without dofile, loadfile and binary chunks (load takes
 * text only, setmetatable refuses __gc metamethods, xpcall runs its handler after the unwinding), string
 * (find, match, gmatch and gsub refuse a call whose worst-case work is above a bound), table, math, utf8 and
 * coroutine; no os, io, package, debug or require; at most 8 MiB of memory, beyond which an allocation fails
 * as a script error. With `trusted` non-zero the controller's state is replaced by one with every standard
 * library and no memory limit: its scripts can then do whatever the application itself can (run programs,
 * write files, load native code, end the process, remove the interrupt's hook), so trust them like the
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
