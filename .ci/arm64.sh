#!/usr/bin/env bash
# The arm64 stage of CI: installs the aarch64 cross toolchain and :arm64 libraries beside the host's,
# cross-builds PellixSDK into build-arm64/, builds and installs the aarch64 wheel, and runs the C++ and Python
# tests under qemu-aarch64.
# Run as root from anywhere: bash .ci/arm64.sh. Exits non-zero when the build or any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD
BUILD=$SRC/build-arm64
# arm64 packages that would replace their amd64 twins if installed (umockdev, its development files, the
# interpreter, numpy and PIL for the Python tests) are unpacked here instead; the libraries they need are
# installed beside the amd64 ones.
ROOT=$BUILD/arm64-root
NATIVE_BUILD=${PELLIX_NATIVE_BUILD:-$SRC/build}
export DEBIAN_FRONTEND=noninteractive

# Each part of the stage runs in a subshell with errexit on (a function called behind || or && would run
# with errexit ignored); its time and failure are recorded, and the stage goes on only while the build is good.
declare -a STEP_TIMES=() FAILED=()
step() {
    local name=$1 start=$SECONDS rc
    shift
    echo "== arm64: $name"
    set +e
    (set -e; "$@")
    rc=$?
    set -e
    STEP_TIMES+=("$(printf '%-14s %4ds' "$name" $((SECONDS - start)))")
    [ $rc -eq 0 ] || FAILED+=("$name")
}

finish() {
    echo "== arm64: stage times"
    printf '  %s\n' "${STEP_TIMES[@]}"
    printf '  %-14s %4ds\n' total $SECONDS
    if [ ${#FAILED[@]} -ne 0 ]; then
        echo "== arm64: FAILED: ${FAILED[*]}"
        exit 1
    fi
    echo "== arm64: stage passed"
    exit 0
}

install_packages() {
    dpkg --add-architecture arm64
    apt-get update -q
    # --no-remove: everything here installs beside the amd64 packages; abort rather than replace one.
    apt-get install -y -q --no-install-recommends --no-remove \
        g++-aarch64-linux-gnu qemu-user file binutils python3-pytest \
        libusb-1.0-0-dev:arm64 liblua5.4-dev:arm64 libpython3.11-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 \
        libglib2.0-dev:arm64 libumockdev0:arm64 libturbojpeg0-dev:arm64 \
        libblas3:arm64 liblapack3:arm64 \
        libfreetype6:arm64 libimagequant0:arm64 libjpeg62-turbo:arm64 liblcms2-2:arm64 libopenjp2-7:arm64 \
        libraqm0:arm64 libtiff6:arm64 libwebp7:arm64 libwebpdemux2:arm64 libwebpmux3:arm64 libxcb1:arm64 \
        python3-pip python3-setuptools python3-wheel
}

unpack_packages() {
    local debs=$ROOT.debs
    rm -rf "$ROOT" "$debs"
    mkdir -p "$ROOT" "$debs"
    (cd "$debs" && apt-get download -q umockdev:arm64 libumockdev-dev:arm64 python3.11-minimal:arm64 \
        python3-numpy:arm64 python3-pil:arm64)
    for deb in "$debs"/*.deb; do
        dpkg-deb -x "$deb" "$ROOT"
    done
    rm -rf "$debs"
    # Point the development files at the unpacked headers and at the installed libumockdev0:arm64.
    local libdir=$ROOT/usr/lib/aarch64-linux-gnu
    sed -i "s|^prefix=.*|prefix=$ROOT/usr|" "$libdir/pkgconfig/umockdev-1.0.pc"
    ln -sf /usr/lib/aarch64-linux-gnu/libumockdev.so.0 "$libdir/libumockdev.so"
    write_python_launcher "$ROOT/bin/python3.11"
}

# The arm64 interpreter under qemu-aarch64, as the toolchain file's PELLIX_CROSS_PYTHON. The emulated process
# gets the preload libraries this launcher was given (umockdev-wrapper's, the virtual board runner's), with
# the arm64 folder first on its library path so that umockdev-wrapper's bare libumockdev-preload.so.0 is
# the arm64 one; qemu itself gets none. The unpacked numpy and PIL come before the host's amd64 ones.
# "-0 $0": the interpreter takes this launcher for sys.executable, so that the interpreters the tests
# start come through here too.
write_python_launcher() {
    mkdir -p "$(dirname "$1")"
    cat > "$1" <<LAUNCHER
#!/bin/sh
preload=\$LD_PRELOAD
libpath=$ROOT/usr/lib/aarch64-linux-gnu\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}
pypath=\${PYTHONPATH:+\$PYTHONPATH:}$ROOT/usr/lib/python3/dist-packages
unset LD_PRELOAD LD_LIBRARY_PATH
exec /usr/bin/qemu-aarch64 -E LD_PRELOAD="\$preload" -E LD_LIBRARY_PATH="\$libpath" -E PYTHONPATH="\$pypath" \\
    -0 "\$0" $ROOT/usr/bin/python3.11 "\$@"
LAUNCHER
    chmod +x "$1"
}

build() {
    cmake -S "$SRC" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/aarch64-toolchain.cmake" \
        -DPELLIX_ARM64_ROOT="$ROOT"
    cmake --build "$BUILD" -j"$(nproc)"
}

check_library() {
    local lib=$BUILD/PellixSDK.cpython-311-aarch64-linux-gnu.so
    local kind
    kind=$(file -L "$lib")
    echo "$kind"
    [[ $kind == *"ARM aarch64"* ]]
    nm -D --defined-only "$lib" | awk '{print $3}' | sort > "$BUILD/exports.txt"
    echo "exports: $(wc -l < "$BUILD/exports.txt") ($(grep -c '^Pellix_' "$BUILD/exports.txt") Pellix_*)"
    local native
    native=$(ls "$NATIVE_BUILD"/PellixSDK.cpython-311-x86_64-linux-gnu.so 2>/dev/null || true)
    if [ -n "$native" ]; then
        diff <(nm -D --defined-only "$native" | awk '{print $3}' | sort) "$BUILD/exports.txt"
        echo "exports: same as the native library"
    fi
    # C and C++ callers agree on the ABI with the cross compilers too.
    bash "$SRC/tests/library/check_c_abi.sh" "$SRC" | tee "$BUILD/abi.txt"
    grep -q "agree on aarch64" "$BUILD/abi.txt"
}

# ctest runs every test program through qemu-aarch64 (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR) and
# the pytest suites with the arm64 interpreter (the toolchain's PELLIX_CROSS_PYTHON).
PYTHON_TESTS='^(python|py)\.'
# Left out of the emulated run (the native stage runs them all), because they test what qemu-user does not
# emulate or depend on the host's speed:
# - FailedAllocation.*: qemu accepts setrlimit(RLIMIT_AS) without applying it (getrlimit then reports no
#   limit), so the allocation under test never fails; its death test also re-executes the arm64 program,
#   which works only with qemu registered in binfmt_misc.
# - Faults.UnplugMidStream expects a transfer in flight when the board is unplugged; under emulation the
#   test thread is about ten times slower while the board's link keeps wall-clock time, so every transfer
#   of its ring is already complete and waiting to be reaped, and none ends with NO_DEVICE.
# - run.virtual_board.stream, example.stream_native: the virtual board runner execs the arm64 program it
#   is given directly, which needs qemu registered in binfmt_misc (a machine-wide setting this stage does
#   not make) and the preload libraries handed to the emulated process. The runner's Python test runs:
#   its interpreter is the launcher below.
# - test_frames.py::test_continuous_single_frame: Py_Pellix_getSingleFrame's default time_out is a budget
#   of 1500 clock() ticks (1.5 ms of processor time); under qemu the capture loop costs about ten times the
#   processor time, so the budget can run out before the first frame arrives (half the runs here).
# - cpp.test_stream_stop: qemu-user runs the arm64 threads with the host's memory ordering, so the 250
#   start/stop rounds check nothing the native and ThreadSanitizer runs do not, and under emulation they take
#   minutes.
EMULATION_GAPS=FailedAllocation.*:Faults.UnplugMidStream
EMULATION_GAPS_CTEST='^(run\.virtual_board\.stream|example\.stream_native|cpp\.test_stream_stop)$'
EMULATION_GAPS_PYTEST=tests/python/test_frames.py::test_continuous_single_frame

cpp_tests() {
    echo "left out under emulation: $EMULATION_GAPS $EMULATION_GAPS_CTEST"
    GTEST_FILTER="-$EMULATION_GAPS" ctest --test-dir "$BUILD" --output-on-failure -j2 \
        -E "$PYTHON_TESTS|$EMULATION_GAPS_CTEST"
}

python_tests() {
    echo "left out under emulation: $EMULATION_GAPS_PYTEST"
    PYTEST_ADDOPTS="--deselect $EMULATION_GAPS_PYTEST" ctest --test-dir "$BUILD" --output-on-failure -V -j2 -R "$PYTHON_TESTS"
}

step install install_packages
[ ${#FAILED[@]} -ne 0 ] || step unpack unpack_packages
[ ${#FAILED[@]} -ne 0 ] || step build build
[ ${#FAILED[@]} -ne 0 ] || step library check_library
# The aarch64 wheel: pip under the arm64 interpreter (which gives the wheel its tags) packs build-arm64/,
# then the wheel is installed into a fresh environment under qemu and streams from a virtual board there.
wheel() {
    bash "$SRC/tests/install/check_wheel.sh" "$BUILD" "$SRC" "$ROOT/bin/python3.11"
}
[ ${#FAILED[@]} -ne 0 ] || step wheel wheel
# Runs a step with its output in LOG; its exit status and seconds go to LOG.status.
step_logged() { # log, function
    local start=$SECONDS rc
    set +e
    (set -e; "$2") >"$1" 2>&1
    rc=$?
    set -e
    echo "$rc $((SECONDS - start))" >"$1.status"
}

# The two test steps run side by side where the cores allow (each log is printed when both have ended),
# one after the other on small machines, where running them together would only slow both.
test_steps() {
    if [ "$(nproc)" -lt 8 ]; then
        step "C++ tests" cpp_tests
        step "Python tests" python_tests
        return
    fi
    step_logged "$BUILD/cpp-tests.log" cpp_tests &
    step_logged "$BUILD/python-tests.log" python_tests &
    wait
    local pair name log rc seconds
    for pair in "C++ tests:cpp" "Python tests:python"; do
        name=${pair%%:*}
        log=$BUILD/${pair#*:}-tests.log
        echo "== arm64: $name (side by side)"
        cat "$log"
        read -r rc seconds <"$log.status"
        STEP_TIMES+=("$(printf '%-14s %4ds' "$name" "$seconds")")
        [ "$rc" -eq 0 ] || FAILED+=("$name")
    done
}

[ ${#FAILED[@]} -ne 0 ] || test_steps
finish
