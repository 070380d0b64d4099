#!/usr/bin/env bash
# C and C++ callers of the handle API agree on the ABI on every target whose compilers are here (the host's,
# and the aarch64 cross compilers where .ci/arm64.sh installed them): abi_probe.c compiled as C11 and as
# C++17 gives the same assembly, calls and record layouts alike.
#
#   check_c_abi.sh SOURCE_DIR
set -euo pipefail
src=$1
here=$src/tests/library
work=$(mktemp -d "${TMPDIR:-/tmp}/pellix-abi.XXXXXX")
trap 'rm -rf "$work"' EXIT
includes=(-I"$src/c_source" -I"$src/c_source/pellix_controller/inc")

# The assembly without what names the source or the compiler, and without the unwind tables (C++ has them).
assembly() {
    "$@" -O2 -fno-asynchronous-unwind-tables -S -o - "${includes[@]}" "$here/abi_probe.c" \
        | grep -Ev '^[[:space:]]*\.(file|ident|cfi_)|^\.LF[BE][0-9]+:|^[[:space:]]*\.section[[:space:]]+\.note\.GNU-stack'
}

checked=0
for prefix in "" aarch64-linux-gnu-; do
    if ! command -v "${prefix}gcc" > /dev/null || ! command -v "${prefix}g++" > /dev/null; then
        [ -z "$prefix" ] && { echo "FAIL: no host gcc and g++" >&2; exit 1; }
        echo "abi: no ${prefix}gcc/g++ here, that target is not checked"
        continue
    fi
    assembly "${prefix}gcc" -std=c11 -pedantic -Wall -Wextra -Werror -x c > "$work/c.s"
    assembly "${prefix}g++" -std=c++17 -Wall -Wextra -Werror -x c++ > "$work/cpp.s"
    grep -q probe_layout "$work/c.s" || { echo "FAIL: ${prefix}gcc produced no probe" >&2; exit 1; }
    diff "$work/c.s" "$work/cpp.s" || { echo "FAIL: C and C++ differ on $("${prefix}gcc" -dumpmachine)" >&2; exit 1; }
    echo "abi: C and C++ agree on $("${prefix}gcc" -dumpmachine)"
    checked=$((checked + 1))
done
[ $checked -gt 0 ]
