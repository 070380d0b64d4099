#!/usr/bin/env bash
# Sanitizer stage: the C++ suites under ASan+UBSan (LeakSanitizer included), and the two-thread suites (the
# FIFO's capture/read split, capture beside reconfiguration, capture beside a stop or close, several
# cameras captured at once) under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

run_stage() { # name, sanitizer, ctest regex, build targets...
  local name=$1 sanitizer=$2 tests=$3
  shift 3
  local dir=build-$name start
  start=$(date +%s)
  rm -rf "$dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLIX_SANITIZE="$sanitizer" >/dev/null
  cmake --build "$dir" -j2 ${1:+--target "$@"} >/dev/null
  (cd "$dir" && ctest --output-on-failure -j2 -R "$tests")
  echo "=== $name stage: $(( $(date +%s) - start )) s ==="
}

run_stage asan address '^cpp\.'
run_stage tsan thread '^cpp\.test_(frames_fifo|stream_threads|stream_stop|stream_boards|control_open)$' \
  test_frames_fifo test_stream_threads test_stream_stop test_stream_boards test_control_open
