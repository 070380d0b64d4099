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
struct lua_State;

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
 * it) as failed and set_ctrl returns -1. The controller stays usable. A script that replaces the debug hook
 * itself (debug.sethook), or an xpcall message handler that never ends (Lua runs it without hooks while the
 * stop unwinds), cannot be stopped until the call ends. */
void set_ctrl_interrupt(CONTROLLER_HANDLE handle, ctrl_interrupt_fn check, void *context);

/* Closes the Lua state and frees the controller; the handle is invalid afterwards. */
void deinit_controller(CONTROLLER_HANDLE handle);

/* A new Lua state with the standard libraries and the four camera functions, or NULL without memory. */
struct lua_State *init_lua(void);

#ifdef __cplusplus
}
#endif

#endif /* PELLIX_CONTROLLER_H */
