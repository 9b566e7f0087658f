#!/usr/bin/env bash
# The container scan of a 1 GB transport stream (the 60 MB SD stream with a
# tone, muxed at a constant 10 Mbit/s by ffmpeg and looped to about 1 GB)
# beside ffprobe -show_packets of the same file; best of three wall times
# and peak memory. Then the whole video walk through the container (info)
# beside the same walk of ffmpeg's demux of it.
# Usage: bench/bench_container.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=${1:?usage: bench_container.sh BUILD_DIR [WORK_DIR]}
work=${2:-$build/bench-data}
mkdir -p "$work"
cli=$build/src/cli/strandview-cli
source "$(dirname "$0")/bench_streams.sh"
in=$(sd_stream "$work")
ts=$work/bench_1gb.ts
if [ ! -s "$ts" ]; then
  ffmpeg -nostdin -v error -y -fflags +genpts -r 25 -i "$in" -f lavfi -i "sine=frequency=440:duration=120" \
    -map 0:v -map 1:a -c:v copy -c:a mp2 -shortest -f mpegts -muxrate 10M "$work/bench_one.ts"
  # Looped by ffmpeg, so timestamps and continuity run on across the joins.
  loops=$((1000000000 / $(stat -c %s "$work/bench_one.ts")))
  ffmpeg -nostdin -v error -y -stream_loop "$loops" -i "$work/bench_one.ts" -map 0 -c copy -f mpegts -muxrate 10M "$ts"
  rm -f "$work/bench_one.ts"
fi
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
printf '%-44s %8s %10s\n' "$(basename "$ts") ($(($(stat -c %s "$ts") / 1000000)) MB)" "wall s" "peak MiB"
read -r ours ourmem < <(best "$cli" container "$ts")
read -r json jsonmem < <(best "$cli" container --json "$ts")
read -r theirs theirmem < <(best ffprobe -v error -show_packets "$ts")
printf '%-44s %8.2f %10s\n' "strandview-cli container" "$ours" "$(mib "$ourmem")"
printf '%-44s %8.2f %10s\n' "strandview-cli container --json" "$json" "$(mib "$jsonmem")"
printf '%-44s %8.2f %10s\n' "ffprobe -show_packets" "$theirs" "$(mib "$theirmem")"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%-44s %8.2f (target: at most 1.00)\n", "container / ffprobe", a / b }'
es=$work/bench_1gb_video.m2v
[ -s "$es" ] || ffmpeg -nostdin -v error -y -i "$ts" -map 0:v -c copy -f mpeg2video "$es"
read -r inside insidemem < <(best "$cli" info "$ts")
read -r bare baremem < <(best "$cli" info "$es")
printf '%-44s %8.2f %10s\n' "strandview-cli info, through the container" "$inside" "$(mib "$insidemem")"
printf '%-44s %8.2f %10s\n' "strandview-cli info, ffmpeg's demux of it" "$bare" "$(mib "$baremem")"
