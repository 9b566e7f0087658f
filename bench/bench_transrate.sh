#!/usr/bin/env bash
# Transrate speed beside ffmpeg, in one run, on the 60 MB 720x576 8 Mbit/s
# stream and the 1080i 4:2:2 stream, each to half its rate:
# - bench_transrate with the default method and threads (one per core): wall
#   time beside ffmpeg's one-thread decode and re-encode, peak memory, PSNR
#   beside a re-encode of the same size;
# - each method's one-thread CPU time (best of three), rd against rank, and
#   rd against itself without requantisation (what requantising costs);
# - one core against two (taskset, best of three wall times), and whether
#   the output is the same bytes for one thread and two.
# Usage: bench/bench_transrate.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
command -v taskset >/dev/null || { echo 'needs taskset (util-linux)' >&2; exit 1; }
build=${1:?usage: bench_transrate.sh BUILD_DIR [WORK_DIR]}
work=${2:-$build/bench-data}
mkdir -p "$work"
source "$(dirname "$0")/bench_streams.sh"
cli=$build/src/cli/strandview-cli
bench=$build/bench/bench_transrate

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'; }
# One-thread CPU seconds of a method, best of three.
cpu() { # input bitrate method [requantise]
  local best=999 c
  for _ in 1 2 3; do
    c=$("$bench" "$1" --bitrate "$2" --threads 1 --method "$3" --requantise "${4:-auto}" --transrate-only --workdir "$work" |
      sed -n 's/.*(cpu \([0-9.]*\) s).*/\1/p')
    best=$(min "$c" "$best")
  done
  echo "$best"
}
# Wall seconds of the CLI on the given cores, best of three.
wall() { # cpus input bitrate
  local best=999
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/wall.txt" -f %e taskset -c "$1" "$cli" transrate --bitrate "$3" "$2" "$work/cores.m2v" \
      >/dev/null 2>&1
    best=$(min "$(cat "$work/wall.txt")" "$best")
  done
  echo "$best"
}

run() { # input bitrate
  local in=$1 rate=$2
  echo "== $(basename "$in") to $rate bit/s"
  "$bench" "$in" --bitrate "$rate" --workdir "$work"
  local rd rank off
  rd=$(cpu "$in" "$rate" rd)
  off=$(cpu "$in" "$rate" rd off)
  rank=$(cpu "$in" "$rate" rank)
  awk -v a="$off" -v b="$rank" 'BEGIN { printf "one thread cpu: rd without requantisation %.2f s, rank %.2f s -> %.2fx rank (target 1.25x)\n", a, b, a / b }'
  awk -v a="$rd" -v b="$off" 'BEGIN { printf "one thread cpu: rd %.2f s, without requantisation %.2f s -> %.2fx (target 1.5x)\n", a, b, a / b }'
  local one two
  one=$(wall 0 "$in" "$rate")
  two=$(wall 0,1 "$in" "$rate")
  awk -v a="$one" -v b="$two" 'BEGIN { printf "one core %.2f s, two cores %.2f s -> %.2fx (target 1.7x)\n", a, b, a / b }'
  "$cli" transrate --threads 1 --bitrate "$rate" "$in" "$work/t1.m2v" >/dev/null 2>&1
  "$cli" transrate --threads 2 --bitrate "$rate" "$in" "$work/t2.m2v" >/dev/null 2>&1
  if cmp -s "$work/t1.m2v" "$work/t2.m2v"; then echo "one thread and two: same bytes"; else echo "one thread and two: OUTPUT DIFFERS"; fi
}

run "$(sd_stream "$work")" 4000000
run "$(hd_stream "$work")" 15000000
