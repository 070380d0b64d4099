/* The four functions through which control scripts reach the camera: "readReg", "writeReg", "SendVR"
 * and "GetVR". They call the hooks of the controller that owns the state, with the user data of the latest
 * set_ctrl, once set_ctrl has published it in "ctrl_state"; before that they reach no device and report 0.
 * They never raise a Lua error of their own: every outcome is a status for the script to judge. Only the
 * runner's stop comes through them: each first checks the running call's budget and interrupt, since a
 * script that waits on the device runs few instructions between two checks of the count hook. */
#include <stdio.h>
#include <string.h>

#include "pellix_controller_internal.h"

#define NOT_A_TABLE_MSG "SensorVR: The fifth parameter is not a table.\n"

/* Index of the data table among the arguments of "SendVR" and "GetVR". */
#define VR_TABLE_ARG 5

/* Finds the controller of a call: NULL while "ctrl_state" is unset (no set_ctrl yet, or a script cleared
 * it), the state's own controller while it holds that controller. Any other value is forged: the call
 * fails with -1 and reaches nothing. Raises the runner's stop first, if there is one. */
static int find_controller(lua_State *L, controller_t **out)
{
    controller_t *own = *owner_slot(L);
    int type;

    check_stop(L);
    type = lua_getglobal(L, CTRL_STATE_GLOBAL);
    int genuine = type == LUA_TLIGHTUSERDATA && lua_touserdata(L, -1) == own;

    lua_pop(L, 1);
    *out = genuine ? own : NULL;
    return genuine || type == LUA_TNIL ? 0 : -1;
}

/* A number, or a string that converts to one, gives its value with the fraction dropped, saturated to
 * 0..UINT32_MAX; anything else (a missing argument, NaN) gives 0. */
static uint32_t to_u32(lua_State *L, int idx)
{
    lua_Number n = lua_tonumberx(L, idx, NULL);

    if (!(n > 0))
        return 0;
    if (n >= 4294967296.0)
        return UINT32_MAX;
    return (uint32_t)n;
}

int read_reg_stub(lua_State *L)
{
    controller_t *c;
    int status = find_controller(L, &c);
    uint32_t reg = to_u32(L, 1);
    uint32_t val = 0;

    if (c != NULL && c->read_reg != NULL)
        status = c->read_reg(reg, &val, c->user_data);
    lua_pushnumber(L, status);
    lua_pushnumber(L, val);
    return 2;
}

int write_reg_stub(lua_State *L)
{
    controller_t *c;
    int status = find_controller(L, &c);
    uint32_t reg = to_u32(L, 1);
    uint32_t val = to_u32(L, 2);

    if (c != NULL && c->write_reg != NULL)
        status = c->write_reg(reg, val, c->user_data);
    lua_pushnumber(L, status);
    return 1;
}

/* A vendor request as a script gave it, with its data copied out of the table. */
struct vr_request {
    uint8_t command;
    uint16_t value;
    uint16_t index;
    uint32_t length;
    size_t count;                       /* elements of the data table */
    uint8_t data[CTRL_VR_BUF_SIZE];
};

/* Reads the five arguments of "SendVR"/"GetVR". Returns -1 when the call must make no request: the data
 * table is missing (reported on stderr), or the length or the table exceeds the 16-byte buffer. */
static int read_vr_request(lua_State *L, struct vr_request *r)
{
    r->command = (uint8_t)to_u32(L, 1);
    r->value = (uint16_t)to_u32(L, 2);
    r->index = (uint16_t)to_u32(L, 3);
    r->length = to_u32(L, 4);
    if (!lua_istable(L, VR_TABLE_ARG)) {
        fputs(NOT_A_TABLE_MSG, stderr);
        return -1;
    }
    r->count = lua_rawlen(L, VR_TABLE_ARG);
    if (r->length > CTRL_VR_BUF_SIZE || r->count > CTRL_VR_BUF_SIZE)
        return -1;
    memset(r->data, 0, sizeof r->data);
    for (size_t i = 0; i < r->count; i++) {
        lua_rawgeti(L, VR_TABLE_ARG, (lua_Integer)i + 1);
        r->data[i] = (uint8_t)to_u32(L, -1);
        lua_pop(L, 1);
    }
    return 0;
}

static int call_vr_hook(const controller_t *c, ctrl_vr_fn hook, struct vr_request *r)
{
    if (c == NULL || hook == NULL)
        return 0;
    return hook(r->command, r->value, r->index, r->length, r->data, c->user_data);
}

int send_vr_stub(lua_State *L)
{
    controller_t *c;
    int found = find_controller(L, &c);
    struct vr_request r;
    int status = -1;

    if (read_vr_request(L, &r) == 0 && found == 0)
        status = call_vr_hook(c, c != NULL ? c->send_vr : NULL, &r);
    lua_pushnumber(L, status);
    return 1;
}

int get_vr_stub(lua_State *L)
{
    controller_t *c;
    int found = find_controller(L, &c);
    struct vr_request r;
    int status = -1;

    if (read_vr_request(L, &r) == 0) {
        if (found == 0)
            status = call_vr_hook(c, c != NULL ? c->get_vr : NULL, &r);
        /* The table takes the buffer back whatever the status, also when no request was made. */
        for (size_t i = 0; i < r.count; i++) {
            lua_pushnumber(L, r.data[i]);
            lua_rawseti(L, VR_TABLE_ARG, (lua_Integer)i + 1);
        }
    }
    lua_pushnumber(L, status);
    return 1;
}
