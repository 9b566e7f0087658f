#!/usr/bin/env bash
# strandview-cli compare of two 60 MB SD streams (a source and its transrated
# copy) beside ffmpeg's psnr filter on the same pair, best of three wall
# times; then one 2,000-picture group paired by display order beside the
# same group paired by coded order. Usage: bench/bench_compare.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=${1:?usage: bench_compare.sh BUILD_DIR [WORK_DIR]}
work=${2:-$build/bench-data}
mkdir -p "$work"
cli=$build/src/cli/strandview-cli
source "$(dirname "$0")/bench_streams.sh"
in=$(sd_stream "$work")
copy="$work/bench_720x576_4M_copy.m2v"
[ -s "$copy" ] || "$cli" transrate --bitrate 4000000 "$in" "$copy" >/dev/null
read -r ours ourmem < <(best "$cli" compare "$in" "$copy")
read -r theirs theirmem < <(best ffmpeg -nostdin -v error -i "$copy" -i "$in" -lavfi psnr -f null -)
printf '%-40s %8s %10s\n' "" "wall s" "peak MiB"
printf '%-40s %8.2f %10.0f\n' "strandview-cli compare" "$ours" "$(awk -v k="$ourmem" 'BEGIN { print k / 1024 }')"
printf '%-40s %8.2f %10.0f\n' "ffmpeg -lavfi psnr" "$theirs" "$(awk -v k="$theirmem" 'BEGIN { print k / 1024 }')"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio %.2f (target: at most 1.00)\n", a / b }'

# Pairing by display order (the types differ: two B pictures against one) on
# one 2,000-picture group, beside pairing by coded order on the same group.
group="$work/bench_group2000.m2v"
group1="$work/bench_group2000_bf1.m2v"
gcopy="$work/bench_group2000_copy.m2v"
for bf in 2 1; do
  out=$([ "$bf" = 2 ] && echo "$group" || echo "$group1")
  [ -s "$out" ] || ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=352x288:rate=25:duration=80" \
    -c:v mpeg2video -b:v 1500k -g 2000 -bf "$bf" -strict experimental -sc_threshold 1000000000 "$out"
done
[ -s "$gcopy" ] || "$cli" transrate --bitrate 1000000 "$group" "$gcopy" >/dev/null
read -r coded codedmem < <(best "$cli" compare "$group" "$gcopy")
read -r display displaymem < <(best "$cli" compare "$group" "$group1")
printf '%-40s %8.2f %10.0f\n' "compare, one group, by coded order" "$coded" "$(awk -v k="$codedmem" 'BEGIN { print k / 1024 }')"
printf '%-40s %8.2f %10.0f\n' "compare, one group, by display order" "$display" "$(awk -v k="$displaymem" 'BEGIN { print k / 1024 }')"
awk -v a="$display" -v b="$coded" 'BEGIN { printf "display / coded %.2f (target: at most 3.00)\n", a / b }'
