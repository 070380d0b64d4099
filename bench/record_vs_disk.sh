#!/usr/bin/env bash
# The recorder's sustained rate against dd writing the same bytes to the same folder, on tmpfs and on the
# build disk, and its processor time per frame against streaming alone, on a USB 3 virtual board at its full
# rate (1920x1080, 16 bits, 400 MB/s).
#
#   bench/record_vs_disk.sh [FRAMES [FOLDER...]]
#
# Default: 500 frames, into /dev/shm and build/bench-tmp. Needs a build in build/ (or $PELLIX_BUILD_DIR).
# PELLIX_BENCH_SYNC=SECONDS records with --sync SECONDS, PELLIX_BENCH_QUEUE_MB=N with --queue-mb N (a small
# queue shows at once whether the flushes hold the writer up).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${PELLIX_BUILD_DIR:-$here/build}" && pwd)
frames=${1:-500}
shift || true
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=(/dev/shm "$build/bench-tmp")
board=usb3,width=1920,height=1080,pixel-bytes=2
options=(--width 1920 --height 1080 --pixel-bytes 2 --level 0)
frame_bytes=$((1920 * 1080 * 2))
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export PYTHONPATH=$build:$here/Python_SDK TMPDIR=$tmp

# Runs `pellix ARGS` on the board; prints its processor time (user + system, children included) in seconds.
pellix_cpu() {
  /usr/bin/time -f "%U %S" -o "$tmp/time" /usr/bin/python3 -m pellix "$@" --virtual "$board" >"$tmp/out" 2>&1
  awk '{ printf "%.2f", $1 + $2 }' "$tmp/time"
}

cpu_stream=$(pellix_cpu stream "${options[@]}" --seconds 5)
stream_line=$(tail -1 "$tmp/out")
stream_frames=$(sed -n 's/^total .* s  \([0-9]*\) frames .*/\1/p' <<<"$stream_line")
stream_mbs=$(sed -n 's/.* \([0-9.]*\) MB\/s .*/\1/p' <<<"$stream_line")
echo "stream alone: $stream_line; CPU $cpu_stream s"

for folder in "${folders[@]}"; do
  mkdir -p "$folder"
  file=$folder/pellix-bench.$$.ser
  cpu_record=$(pellix_cpu record -o "$file" -n "$frames" "${options[@]}" ${PELLIX_BENCH_SYNC:+--sync "$PELLIX_BENCH_SYNC"} \
               ${PELLIX_BENCH_QUEUE_MB:+--queue-mb "$PELLIX_BENCH_QUEUE_MB"})
  record_line=$(tail -1 "$tmp/out")
  record_mbs=$(sed -n 's/.* frames\/s, \([0-9.]*\) MB\/s.*/\1/p' <<<"$record_line")
  rm -f "$file" "$file.frames"
  dd_mbs=$(dd if=/dev/zero of="$file" bs=$frame_bytes count="$frames" 2>&1 | sed -n 's/.*s, \([0-9.]*\) \([MG]\)B\/s/\1 \2/p' |
           awk '{ printf "%.1f", $2 == "G" ? $1 * 1000 : $1 }')
  rm -f "$file"
  echo "$folder: $record_line"
  echo "$folder: dd of the same bytes $dd_mbs MB/s"
  awk -v r="$record_mbs" -v d="$dd_mbs" -v s="$stream_mbs" -v cr="$cpu_record" -v cs="$cpu_stream" \
      -v nr="$frames" -v ns="$stream_frames" 'BEGIN {
    limit = d < s ? d : s
    printf "%s: record/dd %.2f, record/min(dd, stream alone) %.2f, CPU per frame record/stream %.2f (%.1f ms vs %.1f ms)\n",
           "'"$folder"'", r / d, r / limit, (cr / nr) / (cs / ns), 1000 * cr / nr, 1000 * cs / ns }'
done
