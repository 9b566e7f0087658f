#!/usr/bin/env bash
# strandview-cli check of the 60 MB SD stream (every header and slice walked,
# the buffer modelled) beside ffmpeg's one-thread decode of it, and the
# summary scan alone (strandview-cli info) for what the walk adds; best of
# three wall times. The 1080i 4:2:2 stream too when it is there.
# Usage: bench/bench_check.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=${1:?usage: bench_check.sh BUILD_DIR [WORK_DIR]}
work=${2:-$build/bench-data}
mkdir -p "$work"
cli=$build/src/cli/strandview-cli
source "$(dirname "$0")/bench_streams.sh"
in=$(sd_stream "$work")
printf '%-28s %-32s %8s %10s\n' "stream" "" "wall s" "peak MiB"
for stream in "$in" "$work/bench_1080i_422.m2v"; do
  [ -s "$stream" ] || continue
  name=$(basename "$stream")
  read -r ours ourmem < <(best "$cli" check "$stream")
  read -r scan scanmem < <(best "$cli" info "$stream")
  read -r theirs theirmem < <(best ffmpeg -nostdin -v error -threads 1 -i "$stream" -f null -)
  printf '%-28s %-32s %8.2f %10.0f\n' "$name" "strandview-cli check" "$ours" "$(awk -v k="$ourmem" 'BEGIN { print k / 1024 }')"
  printf '%-28s %-32s %8.2f %10.0f\n' "" "strandview-cli info (scan only)" "$scan" "$(awk -v k="$scanmem" 'BEGIN { print k / 1024 }')"
  printf '%-28s %-32s %8.2f %10.0f\n' "" "ffmpeg -threads 1 decode" "$theirs" "$(awk -v k="$theirmem" 'BEGIN { print k / 1024 }')"
  awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%-28s check / decode %.2f (target: below 1.00)\n", "", a / b }'
done
