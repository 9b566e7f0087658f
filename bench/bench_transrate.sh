#!/usr/bin/env bash
# Makes a 60 MB 720x576 8 Mbit/s stream (once) and runs bench_transrate on it
# at 4 Mbit/s. Usage: bench/bench_transrate.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
command -v taskset >/dev/null || { echo 'needs taskset (util-linux)' >&2; exit 1; }
build=${1:?usage: bench_transrate.sh BUILD_DIR [WORK_DIR]}
work=${2:-$build/bench-data}
mkdir -p "$work"
source "$(dirname "$0")/sd_stream.sh"
in=$(sd_stream "$work")
# Default method and threads (one per core), beside ffmpeg's single-thread
# decode and re-encode.
"$build/bench/bench_transrate" "$in" --bitrate 4000000 --workdir "$work"

# One core against two: the same run under taskset, best of three wall times.
cli=$build/src/cli/strandview-cli
best() { # cpus
  local t best=999
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/wall.txt" -f %e taskset -c "$1" "$cli" transrate --bitrate 4000000 "$in" "$work/cores.m2v" >/dev/null
    t=$(cat "$work/wall.txt")
    best=$(awk -v a="$t" -v b="$best" 'BEGIN { print (a < b) ? a : b }')
  done
  echo "$best"
}
one=$(best 0)
two=$(best 0,1)
awk -v a="$one" -v b="$two" 'BEGIN { printf "one core %.2f s, two cores %.2f s -> %.2fx (target 1.6x)\n", a, b, a / b }'
