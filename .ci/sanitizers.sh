#!/usr/bin/env bash
# Sanitizer stage: clang's thread-safety analysis of the library, the C++ suites under ASan+UBSan
# (LeakSanitizer included), the Python suites under ASan+UBSan, the fuzz targets for a bounded time, and the
# two-thread suites (the FIFO's capture/read split, capture beside reconfiguration, capture, single frames
# and shot beside a stop or close, the single-frame operations beside reconfiguration and a mode switch,
# several cameras captured at once, frames landing in their buffers while another thread takes them) under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

run_stage() { # name, sanitizer, ctest regex, build targets...
  local name=$1 sanitizer=$2 tests=$3
  shift 3
  local dir=build-$name start
  start=$(date +%s)
  rm -rf "$dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLIX_SANITIZE="$sanitizer" >/dev/null
  cmake --build "$dir" -j"$(nproc)" ${1:+--target "$@"} >/dev/null
  (cd "$dir" && ctest --output-on-failure -j2 -R "$tests")
  echo "=== $name stage: $(( $(date +%s) - start )) s ==="
}

# The module's pytest suites on the ASan build, the property tests with more examples than the native
# stage gives them. The interpreter is no ASan program, so the runtime is preloaded (before the emulator's
# preload) and its leak report left out (the interpreter keeps memory to the end). pytest leaves standard
# error uncaptured so that a sanitizer report reaches the log. The example programs' tests are left out: they
# start the examples without the preloads, and so does the settings test's replay through the command (node ids
# are from the top of the tree, where pyproject.toml is).
python_asan() {
  local start
  start=$(date +%s)
  (cd tests/python && env LD_PRELOAD="$(gcc -print-file-name=libasan.so):libumockdev-preload.so.0" \
    ASAN_OPTIONS=detect_leaks=0 PELLIX_PROPERTY_EXAMPLES="${PELLIX_PROPERTY_EXAMPLES:-60}" \
    PYTHONPATH="$OLDPWD/build-asan" PELLIX_BUILD_DIR="$OLDPWD/build-asan" TMPDIR="$OLDPWD/build-asan/test-tmp" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider --capture=sys -o faulthandler_timeout=120 \
    --ignore=test_example.py --ignore=test_pellix_examples.py \
    --deselect=tests/python/test_pellix_settings.py::test_a_recording_keeps_each_frames_settings_and_replays .)
  echo "=== python asan stage: $(( $(date +%s) - start )) s ==="
}

# Every libFuzzer target (clang, ASan+UBSan) for a bounded time from an empty corpus and a fixed seed; a
# finding stops the stage with the input saved in build-fuzz/fuzz. Prints each target's executions.
FUZZ_TARGETS="fuzz_marker fuzz_uvc fuzz_control_replies fuzz_camera_config fuzz_script_bindings fuzz_recording"
fuzz_stage() {
  local start target
  start=$(date +%s)
  rm -rf build-fuzz
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLIX_FUZZ=ON >/dev/null
  # shellcheck disable=SC2086
  cmake --build build-fuzz -j"$(nproc)" --target $FUZZ_TARGETS >/dev/null
  for target in $FUZZ_TARGETS; do
    local options=(-max_len=4096)
    [ -f "fuzz/${target#fuzz_}.dict" ] && options=(-max_len=400000 "-dict=$PWD/fuzz/${target#fuzz_}.dict")
    mkdir -p "build-fuzz/corpus/$target"
    (cd build-fuzz/fuzz && "./$target" -max_total_time="${PELLIX_FUZZ_SECONDS:-20}" -seed=1 "${options[@]}" \
      "../corpus/$target" 2>&1 | grep -E '^Done|ERROR|SUMMARY|violated' | sed "s/^/$target: /")
  done
  echo "=== fuzz stage: $(( $(date +%s) - start )) s ==="
}

# clang's thread-safety analysis of the driver's locks (lock_annotations.h): the library's objects only, with
# every finding an error. Builds nothing else and runs nothing.
thread_safety_stage() {
  local start
  start=$(date +%s)
  rm -rf build-thread-safety
  CC=clang CXX=clang++ cmake -S . -B build-thread-safety -DPELLIX_THREAD_SAFETY=ON -DPELLIX_TESTS=OFF >/dev/null
  cmake --build build-thread-safety -j"$(nproc)" --target pellix_core >/dev/null
  echo "=== thread-safety stage: $(( $(date +%s) - start )) s ==="
}

thread_safety_stage
run_stage asan address '^cpp\.'
python_asan
fuzz_stage
run_stage tsan thread \
  '^cpp\.test_(frames_fifo|frames_take|clock_fit|stream_threads|stream_stop|stream_single_stop|single_frame_threads|stream_boards|stream_landing(\.shard1)?|control_open|cpp_api|controller_budget)$' \
  test_frames_fifo test_frames_take test_clock_fit test_stream_threads test_stream_stop test_stream_single_stop \
  test_single_frame_threads test_stream_boards test_stream_landing test_control_open test_cpp_api \
  test_controller_budget
