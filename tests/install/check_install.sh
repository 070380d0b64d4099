#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it from there only, as a user of the installed SDK
# would: a native program built with nothing but the installed pkg-config file, a CMake project with
# find_package(Pellix), the Python module and the `pellix` command, the udev rule.
#
#   check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
prefix=$(cd "$(mktemp -d "${TMPDIR:-/tmp}/pellix-install.XXXXXX")" && pwd)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 || { cat "$prefix.log"; fail "install"; }
rm -f "$prefix.log"
libdir=$prefix/lib
pydir=$prefix/lib/python3.11/dist-packages

# Headers: one folder, and the pkg-config file names only that folder.
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH=
cflags=$(pkg-config --cflags pellix | xargs)
[ "$cflags" = "-I$prefix/include/pellix" ] || fail "pkg-config --cflags gives '$cflags'"
for header in PellixLib.h pellix.h pellix_records.h common.h pellix_config_parser.h; do
  [ -f "$prefix/include/pellix/$header" ] || fail "include/pellix/$header is missing"
done

# The native example, built against the installed pkg-config file only, finds the library by its SONAME.
# shellcheck disable=SC2046
g++ -std=c++17 -Wall -Wextra -Werror -o "$prefix/stream_native" "$src/examples/stream_native.cpp" \
  $(pkg-config --cflags --libs pellix) || fail "the native example does not build from the pkg-config file"
soname=$(readelf -d "$libdir/libPellixSDK.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
# Whole outputs, then grep -q: under pipefail a grep -q that stops reading early fails the pipe with SIGPIPE.
needed=$(readelf -d "$prefix/stream_native")
grep -q "Shared library: \[$soname\]" <<< "$needed" || fail "the example does not need $soname"
resolved=$(ldd "$prefix/stream_native")
grep -q "$soname => $libdir/" <<< "$resolved" || fail "the loader does not find $soname in $libdir"
PELLIX_BUILD_DIR=$libdir/pellix "$src/virtual_board/run" -- "$prefix/stream_native" 20 > "$prefix/native.out" \
  || { cat "$prefix/native.out"; fail "the installed native example did not stream from the virtual board"; }
grep -q "^20 frames in" "$prefix/native.out" || { cat "$prefix/native.out"; fail "the example's summary is missing"; }

# The C example, a C11 program built with nothing but the installed pkg-config file, streams too.
# shellcheck disable=SC2046
gcc -std=c11 -pedantic -Wall -Wextra -Werror -o "$prefix/stream_c" "$src/examples/stream.c" \
  $(pkg-config --cflags --libs pellix) || fail "the C example does not build from the pkg-config file"
PELLIX_BUILD_DIR=$libdir/pellix "$src/virtual_board/run" -- "$prefix/stream_c" 20 > "$prefix/c.out" \
  || { cat "$prefix/c.out"; fail "the installed C example did not stream from the virtual board"; }
grep -q "^20 frames in .* 0 lost, 0 length errors$" "$prefix/c.out" || { cat "$prefix/c.out"; fail "the C example's summary"; }

# The README's quick starts exactly as printed: C++ against the installed headers as C++17 and C++20 (and
# for aarch64 where the cross compiler is), C as C11, Python with the installed package; each runs on a
# virtual board.
quick_start() {  # HEADING FENCE: the first block of that fence after the heading
  awk -v heading="$1" -v fence="$2" '$0 == heading { h = 1; next }
    h && !b && $0 == fence { b = 1; next } b && $0 == "```" { exit } b { print }' "$src/README.md"
}
quick_start "## Quick start: C++" '```cpp' > "$prefix/quick.cpp"
quick_start "## Quick start: C" '```c' > "$prefix/quick.c"
for std in c++17 c++20; do
  # shellcheck disable=SC2046
  g++ -std=$std -Wall -Wextra -Werror -o "$prefix/quick_$std" "$prefix/quick.cpp" $(pkg-config --cflags --libs pellix) \
    || fail "the README's C++ quick start does not build as $std"
  if command -v aarch64-linux-gnu-g++ > /dev/null; then
    aarch64-linux-gnu-g++ -std=$std -Wall -Wextra -Werror -c -o "$prefix/quick_$std.arm64.o" "$prefix/quick.cpp" \
      $(pkg-config --cflags pellix) || fail "the README's C++ quick start does not build as $std for aarch64"
  fi
done
# shellcheck disable=SC2046
gcc -std=c11 -pedantic -Wall -Wextra -Werror -o "$prefix/quick_c" "$prefix/quick.c" $(pkg-config --cflags --libs pellix) \
  || fail "the README's C quick start does not build"
for program in quick_c++17 quick_c++20 quick_c; do
  PELLIX_BUILD_DIR=$libdir/pellix "$src/virtual_board/run" -- "$prefix/$program" > "$prefix/$program.out" \
    || { cat "$prefix/$program.out"; fail "the README's $program did not run on the virtual board"; }
done
quick_start "## Quick start: Python" '```python' > "$prefix/quick.py"
PYTHONPATH=$pydir PELLIX_BUILD_DIR=$libdir/pellix "$src/virtual_board/run" -- /usr/bin/python3 "$prefix/quick.py" \
  > "$prefix/quick_py.out" 2>&1 || { cat "$prefix/quick_py.out"; fail "the README's Python quick start did not run"; }
grep -q "^(480, 640) " "$prefix/quick_py.out" || { cat "$prefix/quick_py.out"; fail "Python quick start"; }
grep -q "^4 frames kept, 640 x 480, 307200 bytes each" "$prefix/quick_c++17.out" || { cat "$prefix/quick_c++17.out"; fail "C++ quick start"; }
grep -q "^100 frames (USB_CAMERA_NO_ERROR)$" "$prefix/quick_c.out" || { cat "$prefix/quick_c.out"; fail "C quick start"; }

# find_package(Pellix) from a CMake project that knows only the prefix.
mkdir "$prefix/consumer"
cat > "$prefix/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
find_package(Pellix 0.1 REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE Pellix::PellixSDK)
CMAKE
printf '%s\n' '#include "pellix.hpp"' \
  'int main() { return pellix::list_boards().empty() ? 0 : 1; }' \
  > "$prefix/consumer/main.cpp"
(cmake -S "$prefix/consumer" -B "$prefix/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" \
  && cmake --build "$prefix/consumer/build") > "$prefix/consumer.log" 2>&1 \
  || { cat "$prefix/consumer.log"; fail "find_package(Pellix) project"; }
env -u UMOCKDEV_DIR "$prefix/consumer/build/consumer" || fail "the find_package program did not run"

# Python: the module under the prefix is a link to the same library file; the command runs from there.
[ "$(readlink -f "$pydir"/PellixSDK.cpython-311-*.so)" = "$(readlink -f "$libdir/libPellixSDK.so")" ] \
  || fail "the module is not the installed library"
out=$(cd / && env -u PYTHONPATH -u PELLIX_BUILD_DIR "$prefix/bin/pellix" list --virtual usb2,serial=INSTALLED-0001 \
  2>&1) || fail "pellix list --virtual: $out"
grep -q "INSTALLED-0001" <<<"$out" || fail "pellix list does not show the virtual board: $out"
where=$(cd / && env -u PYTHONPATH "$prefix/bin/pellix" --version 2>&1)
grep -q "$pydir" <<<"$where" || fail "pellix does not run from the prefix: $where"

# The page of `pellix serve` travels with the package: it is never fetched at run time.
for file in index.html app.js style.css; do
  [ -s "$pydir/pellix/serve/static/$file" ] || fail "pellix/serve/static/$file is not installed"
done

# The udev rule names every board of the library's table.
rules=$prefix/lib/udev/rules.d/60-pellix.rules
[ -f "$rules" ] || fail "60-pellix.rules is missing"
/usr/bin/python3 - "$libdir/libPellixSDK.so" "$rules" <<'PY' || fail "the udev rule misses boards"
import ctypes, re, sys
lib = ctypes.CDLL(sys.argv[1])
count = ctypes.c_uint32.in_dll(lib, "pellix_usb_ids_num").value
ids = (ctypes.c_uint16 * (2 * count)).in_dll(lib, "pellix_usb_ids")
rules = open(sys.argv[2]).read()
missing = ["%04x:%04x" % (ids[2 * i], ids[2 * i + 1]) for i in range(count)
           if not re.search(r'ATTR\{idVendor\}=="%04x", ATTR\{idProduct\}=="%04x", MODE="0660", GROUP="plugdev"'
                            % (ids[2 * i], ids[2 * i + 1]), rules)]
print("udev rule: %d boards" % count)
sys.exit("not in the rule: " + " ".join(missing) if missing else 0)
PY
echo "install: library, headers, pkg-config, CMake package, Python, command and udev rule under $prefix"
