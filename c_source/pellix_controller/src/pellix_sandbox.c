/* The Lua states that control scripts run in. By default a sandbox: the base library without dofile,
 * loadfile and binary chunks, string, table, math, utf8 and coroutine, and nothing that reaches files,
 * processes, native code or the interpreter's internals; the state's memory is capped, so that a script
 * that allocates without end fails with a memory error instead of exhausting the host. A caller that trusts
 * its scripts like its own code may ask for a state with every standard library and no cap instead.
 *
 * A stop that the interrupt check asks for must reach every piece of script code, so the sandbox also closes
 * the ways in which Lua runs script code without hooks or spends unbounded time inside one C call:
 * finalizers (no __gc metamethods), xpcall message handlers (run after the unwinding, as ordinary calls),
 * to-be-closed variables of a coroutine that a stop killed (left unclosed by coroutine.wrap, and
 * coroutine.close refused after a stop), and
 * backtracking patterns (refused above a bound on their work). */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <lauxlib.h>
#include <lualib.h>

#include "pellix_controller_internal.h"

/* The sandbox's memory: far more than any control needs, far less than what hurts a host. */
#define CTRL_MEMORY_LIMIT ((size_t)8 << 20)

/* Work units that one call of a pattern function may take at most in the worst case (see pattern_work). */
#define CTRL_PATTERN_WORK_LIMIT 1e9

struct state_memory {
    size_t used;
    size_t limit;
};

/* Refuses only growth beyond the limit; shrinking and freeing always succeed, as Lua requires. */
static void *capped_alloc(void *ud, void *ptr, size_t osize, size_t nsize)
{
    struct state_memory *mem = ud;
    void *block;

    if (ptr == NULL)
        osize = 0; /* osize then names the kind of object, not a size */
    if (nsize == 0) {
        free(ptr);
        mem->used -= osize;
        return NULL;
    }
    if (nsize > osize && nsize - osize > mem->limit - mem->used)
        return NULL;
    block = realloc(ptr, nsize);
    if (block != NULL)
        mem->used = mem->used - osize + nsize;
    return block;
}

lua_State *new_script_state(int trusted)
{
    struct state_memory *mem = malloc(sizeof *mem);
    lua_State *L;

    if (mem == NULL)
        return NULL;
    mem->used = 0;
    mem->limit = trusted ? SIZE_MAX : CTRL_MEMORY_LIMIT;
    L = lua_newstate(capped_alloc, mem);
    if (L == NULL)
        free(mem);
    return L;
}

void close_script_state(lua_State *L)
{
    void *mem;

    if (L == NULL)
        return;
    lua_getallocf(L, &mem);
    lua_close(L);
    free(mem);
}

/* Ends a guard: calls the function it guards (upvalue 1) with the guard's arguments, returns all results. */
static int call_original(lua_State *L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

/* load(chunk [, chunkname [, mode [, env]]]) with the mode always "t": binary chunks are refused. The count
 * of arguments stays as given, so that a missing env still means the global environment. */
static int text_load(lua_State *L)
{
    if (lua_gettop(L) < 3)
        lua_settop(L, 3);
    lua_pushliteral(L, "t");
    lua_replace(L, 3);
    return call_original(L);
}

/* setmetatable refusing a metatable with a __gc field: finalizers run without hooks, so an endless one could
 * never be stopped. A __gc field added to a metatable after setmetatable marks nothing for finalization. */
static int guarded_setmetatable(lua_State *L)
{
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        if (lua_rawget(L, 2) != LUA_TNIL)
            return luaL_error(L, "__gc metamethods are not available to control scripts");
        lua_pop(L, 1);
    }
    return call_original(L);
}

/* Returns what xpcall returns once the protected call has ended: on the stack the handler, then the
 * results or the error. */
static int xpcall_done(lua_State *L, int status, lua_KContext extra)
{
    (void)extra;
    if (status == LUA_OK || status == LUA_YIELD) {
        lua_pushboolean(L, 1);
        lua_replace(L, 1);
        return lua_gettop(L);
    }
    /* The handler sees the error after the unwinding, as an ordinary call that hooks reach; an error in the
     * handler becomes the result. */
    lua_pcall(L, 1, 1, 0);
    lua_pushboolean(L, 0);
    lua_insert(L, 1);
    return 2;
}

/* xpcall(f, msgh, ...): Lua calls a message handler where the error is raised, and a stop is raised inside a
 * hook, where no hook runs: an endless handler would never be stopped. */
static int sandbox_xpcall(lua_State *L)
{
    int nargs = lua_gettop(L) - 2;

    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);       /* [f, msgh, args..., msgh] */
    lua_remove(L, 2);          /* [f, args..., msgh] */
    lua_insert(L, 1);          /* [msgh, f, args...] */
    return xpcall_done(L, lua_pcallk(L, nargs, LUA_MULTRET, 0, 0, xpcall_done), 0);
}

/* The function that the sandbox's coroutine.wrap returns: resumes its coroutine (upvalue 1) and returns what
 * it yields or returns, or raises its error. After an error the coroutine's pending to-be-closed variables
 * are closed, except after a stop: the stop was raised inside a hook, and a coroutine that it killed would
 * run them without hooks. */
static int wrapped_resume(lua_State *L)
{
    lua_State *co = lua_tothread(L, lua_upvalueindex(1));
    int nargs = lua_gettop(L);
    int nres = 0;
    int status;

    if (!lua_checkstack(co, nargs))
        return luaL_error(L, "too many arguments to resume");
    lua_xmove(L, co, nargs);
    status = lua_resume(co, L, nargs, &nres);
    if (status == LUA_OK || status == LUA_YIELD) {
        if (!lua_checkstack(L, nres + 1)) {
            lua_pop(co, nres);
            return luaL_error(L, "too many results to resume");
        }
        lua_xmove(co, L, nres);
        return nres;
    }
    status = lua_status(co);
    if (status != LUA_OK && status != LUA_YIELD && !(*owner_slot(L))->stopped)
        status = lua_resetthread(co);
    lua_xmove(co, L, 1);
    if (status != LUA_ERRMEM && lua_type(L, -1) == LUA_TSTRING) {
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

/* coroutine.close (upvalue 1) refused after a stop, for the same reason: the threads that resumed the
 * coroutine the stop killed run on until their own next hook. */
static int guarded_close(lua_State *L)
{
    if ((*owner_slot(L))->stopped)
        return luaL_error(L, "control script stopped");
    return call_original(L);
}

static int sandbox_wrap(lua_State *L)
{
    lua_State *co;

    luaL_checktype(L, 1, LUA_TFUNCTION);
    co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    lua_pushcclosure(L, wrapped_resume, 1);
    return 1;
}

/* Whether string.find takes `p` as plain text even without its fourth argument. */
static int has_no_specials(const char *p, size_t m)
{
    for (size_t i = 0; i < m; i++) {
        if (p[i] != '\0' && strchr("^$*+?.([%-", p[i]) != NULL)
            return 0;
    }
    return 1;
}

/* An upper bound on the steps of one call of string.find, match, gmatch or gsub with a subject of n bytes and
 * a pattern p of m bytes. Lua's matcher branches only at a repetition (*, +, - or ?), once for each count it
 * tries, and the counts along one attempt add up to at most n, so an attempt follows at most C(n + q, q)
 * paths for q repetitions, each through at most m + 1 pattern items. One item costs at most n + 2m + 2
 * steps: a set, a %b or a back-reference scans, and the scan of a repetition is shared among the counts it
 * tries. Every start position gets an attempt. Every '*', '+', '-' and '?' of the pattern counts as a
 * repetition, which can only raise the bound. */
static double pattern_work(size_t n, const char *p, size_t m)
{
    double paths = 1;
    size_t q = 0;

    for (size_t i = 0; i < m; i++) {
        if (p[i] != '\0' && strchr("*+-?", p[i]) != NULL)
            q++;
    }
    for (size_t k = 1; k <= q && paths <= CTRL_PATTERN_WORK_LIMIT; k++)
        paths = paths * (double)(n + k) / (double)k;
    return (double)(n + 1) * paths * (double)(m + 1) * ((double)n + 2.0 * (double)m + 2.0);
}

/* string.find, match, gmatch and gsub (upvalue 1; upvalue 2 true for find) refusing a call whose bound is
 * above the limit: the matcher runs in C, where no hook can stop it. A plain find compares at most n times
 * m bytes. */
static int bounded_pattern(lua_State *L)
{
    size_t n, m;
    const char *p;
    double work;

    luaL_checklstring(L, 1, &n);
    p = luaL_checklstring(L, 2, &m);
    if (lua_toboolean(L, lua_upvalueindex(2)) && (lua_toboolean(L, 4) || has_no_specials(p, m)))
        work = (double)(n + 1) * (double)(m + 1);
    else
        work = pattern_work(n, p, m);
    if (work > CTRL_PATTERN_WORK_LIMIT)
        return luaL_error(L, "pattern too costly for a control script (subject of %I bytes, pattern of %I bytes)",
                          (lua_Integer)n, (lua_Integer)m);
    return call_original(L);
}

/* Replaces field `name` of the table on top of the stack with f closed over the field's old value and `flag`. */
static void replace_field(lua_State *L, const char *name, lua_CFunction f, int flag)
{
    lua_getfield(L, -1, name);
    lua_pushboolean(L, flag);
    lua_pushcclosure(L, f, 2);
    lua_setfield(L, -2, name);
}

static const luaL_Reg SANDBOX_LIBS[] = {
    {LUA_GNAME, luaopen_base},         {LUA_COLIBNAME, luaopen_coroutine}, {LUA_TABLIBNAME, luaopen_table},
    {LUA_STRLIBNAME, luaopen_string},  {LUA_MATHLIBNAME, luaopen_math},    {LUA_UTF8LIBNAME, luaopen_utf8},
    {NULL, NULL}};

void open_script_libs(lua_State *L, int trusted)
{
    if (trusted) {
        luaL_openlibs(L);
        return;
    }
    for (const luaL_Reg *lib = SANDBOX_LIBS; lib->func != NULL; lib++) {
        luaL_requiref(L, lib->name, lib->func, 1);
        lua_pop(L, 1);
    }
    lua_pushglobaltable(L);
    lua_pushnil(L);
    lua_setfield(L, -2, "dofile");
    lua_pushnil(L);
    lua_setfield(L, -2, "loadfile");
    replace_field(L, "load", text_load, 0);
    replace_field(L, "setmetatable", guarded_setmetatable, 0);
    lua_pushcfunction(L, sandbox_xpcall);
    lua_setfield(L, -2, "xpcall");
    lua_getfield(L, -1, LUA_COLIBNAME);
    lua_pushcfunction(L, sandbox_wrap);
    lua_setfield(L, -2, "wrap");
    replace_field(L, "close", guarded_close, 0);
    lua_getfield(L, -2, LUA_STRLIBNAME);
    replace_field(L, "find", bounded_pattern, 1);
    replace_field(L, "match", bounded_pattern, 0);
    replace_field(L, "gmatch", bounded_pattern, 0);
    replace_field(L, "gsub", bounded_pattern, 0);
    lua_pop(L, 3);
}
