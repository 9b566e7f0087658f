#!/usr/bin/env bash
# The slice walk's speed beside two decoders that do more work than it
# does, in one run: libmpeg2's full decode (mpeg2dec -o null: the inverse
# transform and motion compensation too) and ffmpeg's one-thread decode.
# Each figure is the whole process's CPU time (user + system), best of
# three, on one thread:
# - the rank and rate-distortion transrates (the latter with and without
#   requantisation) to half the stream's rate, against mpeg2dec;
# - strandview-cli check and figures (every slice walked without a tree),
#   against ffmpeg's decode;
# and whether each transrate writes the same bytes on one thread and two.
# Usage: bench/bench_walk.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
command -v mpeg2dec >/dev/null || { echo 'needs mpeg2dec (libmpeg2)' >&2; exit 1; }
build=${1:?usage: bench_walk.sh BUILD_DIR [WORK_DIR]}
work=${2:-$build/bench-data}
mkdir -p "$work"
source "$(dirname "$0")/bench_streams.sh"
cli=$build/src/cli/strandview-cli

# Best user + system seconds of three runs.
cpu() { # command...
  local b=999 u s
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/cpu.txt" -f '%U %S' "$@" >/dev/null 2>&1 || true
    read -r u s <"$work/cpu.txt"
    b=$(awk -v u="$u" -v s="$s" -v b="$b" 'BEGIN { t = u + s; print (t < b) ? t : b }')
  done
  echo "$b"
}
row() { # label seconds reference-seconds reference-name target
  awk -v l="$1" -v a="$2" -v b="$3" -v n="$4" -v t="$5" \
    'BEGIN { printf "%-36s %7.2f  %5.2f of %-9s %s\n", l, a, a / b, n, t }'
}
same() { # method requantise input rate
  "$cli" transrate --threads 1 --method "$1" --requantise "$2" --bitrate "$4" "$3" "$work/walk1.m2v" >/dev/null 2>&1
  "$cli" transrate --threads 2 --method "$1" --requantise "$2" --bitrate "$4" "$3" "$work/walk2.m2v" >/dev/null 2>&1
  if cmp -s "$work/walk1.m2v" "$work/walk2.m2v"; then echo same; else echo DIFFERENT; fi
}

run() { # input bitrate
  local in=$1 rate=$2
  echo "== $(basename "$in") ($(($(stat -c %s "$in") / 1000000)) MB) to $rate bit/s, one thread, cpu s (best of 3)"
  local lib ff rank rd off check figures
  lib=$(cpu mpeg2dec -o null "$in")
  ff=$(cpu ffmpeg -nostdin -v error -threads 1 -i "$in" -f null -)
  rank=$(cpu "$cli" transrate --threads 1 --method rank --bitrate "$rate" "$in" "$work/walk.m2v")
  off=$(cpu "$cli" transrate --threads 1 --method rd --requantise off --bitrate "$rate" "$in" "$work/walk.m2v")
  rd=$(cpu "$cli" transrate --threads 1 --method rd --bitrate "$rate" "$in" "$work/walk.m2v")
  check=$(cpu "$cli" check "$in")
  figures=$(cpu "$cli" figures "$in")
  printf '%-36s %7.2f\n' "mpeg2dec -o null (libmpeg2)" "$lib"
  printf '%-36s %7.2f\n' "ffmpeg -threads 1 decode" "$ff"
  row "transrate --method rank" "$rank" "$lib" mpeg2dec "(target 0.65)"
  row "transrate --method rd --requantise off" "$off" "$lib" mpeg2dec "(target 1.2)"
  row "transrate --method rd (requantising)" "$rd" "$lib" mpeg2dec ""
  row "check" "$check" "$ff" ffmpeg "(target 0.7)"
  row "figures" "$figures" "$ff" ffmpeg ""
  echo "one thread and two: rank $(same rank auto "$in" "$rate"), rd $(same rd auto "$in" "$rate"), rd without requantisation $(same rd off "$in" "$rate")"
}

run "$(sd_stream "$work")" 4000000
run "$(hd_stream "$work")" 15000000
