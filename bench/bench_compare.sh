#!/usr/bin/env bash
# strandview-cli compare of two 60 MB SD streams (a source and its transrated
# copy) beside ffmpeg's psnr filter on the same pair, best of three wall
# times. Usage: bench/bench_compare.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=${1:?usage: bench_compare.sh BUILD_DIR [WORK_DIR]}
work=${2:-$build/bench-data}
mkdir -p "$work"
cli=$build/src/cli/strandview-cli
source "$(dirname "$0")/bench_streams.sh"
in=$(sd_stream "$work")
copy="$work/bench_720x576_4M_copy.m2v"
[ -s "$copy" ] || "$cli" transrate --bitrate 4000000 "$in" "$copy" >/dev/null
best() { # command...
  local t b=999
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/wall.txt" -f '%e %M' "$@" >/dev/null 2>&1
    read -r t mem <"$work/wall.txt"
    b=$(awk -v a="$t" -v b="$b" 'BEGIN { print (a < b) ? a : b }')
  done
  echo "$b $mem"
}
read -r ours ourmem < <(best "$cli" compare "$in" "$copy")
read -r theirs theirmem < <(best ffmpeg -nostdin -v error -i "$copy" -i "$in" -lavfi psnr -f null -)
printf '%-40s %8s %10s\n' "" "wall s" "peak MiB"
printf '%-40s %8.2f %10.0f\n' "strandview-cli compare" "$ours" "$(awk -v k="$ourmem" 'BEGIN { print k / 1024 }')"
printf '%-40s %8.2f %10.0f\n' "ffmpeg -lavfi psnr" "$theirs" "$(awk -v k="$theirmem" 'BEGIN { print k / 1024 }')"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio %.2f (target: at most 1.00)\n", a / b }'
