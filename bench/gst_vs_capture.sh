#!/usr/bin/env bash
# Frames per second and processor time of `pellixsrc ! fakesink` against the library's own capture loop
# (examples/stream_native), one after the other in the same run, on the same virtual board.
#
#   bench/gst_vs_capture.sh [FRAMES [BOARD]]
#
# BOARD is a virtual board description (virtual_board/run); the default is a USB 3 board streaming
# 1920x1080 YUV (2 bytes per pixel) in the UVC-style stream. Needs a build in build/ (or $PELLIX_BUILD_DIR).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${PELLIX_BUILD_DIR:-$here/build}" && pwd)
frames=${1:-300}
board=${2:-usb3,width=1920,height=1080,pixel-bytes=2,format=yuv}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export GST_PLUGIN_PATH=$build/gst GST_REGISTRY=$tmp/registry.bin PELLIX_BUILD_DIR=$build
gst-inspect-1.0 pellixsrc >/dev/null

# Seconds of processor time (user + system) of a command, and its output.
measure() {
  local name=$1
  shift
  TMPDIR=$tmp /usr/bin/time -f "%U %S" -o "$tmp/$name.time" "$here/virtual_board/run" --board "$board" -- "$@" \
    >"$tmp/$name.out" 2>&1
  awk '{ printf "%.2f", $1 + $2 }' "$tmp/$name.time"
}

cpu_loop=$(measure loop "$build/examples/stream_native" "$frames" 1920 1080 2 2)
fps_loop=$(sed -n 's/^[0-9]* frames in [0-9.]* s: \([0-9.]*\) frames\/s.*/\1/p' "$tmp/loop.out" | tail -1)
cpu_gst=$(measure gst gst-launch-1.0 pellixsrc num-buffers="$frames" ! \
  video/x-raw,format=YUY2,width=1920,height=1080 ! fakesink sync=false)
secs_gst=$(sed -n 's/^Execution ended after \([0-9]*\):\([0-9]*\):\([0-9.]*\)$/\1 \2 \3/p' "$tmp/gst.out" |
  awk '{ print $1 * 3600 + $2 * 60 + $3 }')
fps_gst=$(awk -v f="$frames" -v s="$secs_gst" 'BEGIN { printf "%.1f", f / s }')

echo "board: $board, $frames frames"
printf "%-28s %10s %14s %16s\n" "" "frames/s" "CPU s (total)" "CPU ms / frame"
printf "%-28s %10s %14s %16.2f\n" "library capture loop" "$fps_loop" "$cpu_loop" "$(echo "$cpu_loop * 1000 / $frames" | bc -l)"
printf "%-28s %10s %14s %16.2f\n" "pellixsrc ! fakesink" "$fps_gst" "$cpu_gst" "$(echo "$cpu_gst * 1000 / $frames" | bc -l)"
awk -v a="$fps_gst" -v b="$fps_loop" -v c="$cpu_gst" -v d="$cpu_loop" \
  'BEGIN { printf "ratio pellixsrc / loop: frames/s %.2f, CPU %.2f\n", a / b, c / d }'
