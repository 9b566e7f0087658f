#!/usr/bin/env bash
# Transrate inside a transport stream beside transrating its video alone: a
# 20-second 720x576 video at 8 Mbit/s with an MP2 tone, muxed by ffmpeg at a
# constant 10 Mbit/s, to half the video's rate. Best of three wall times and
# peak memory of each, the cost of the container as a ratio, and ffmpeg's
# single-thread re-encode of the same video for scale.
# Usage: bench/bench_container_transrate.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=${1:?usage: bench_container_transrate.sh BUILD_DIR [WORK_DIR]}
work=${2:-$build/bench-data}
mkdir -p "$work"
cli=$build/src/cli/strandview-cli
source "$(dirname "$0")/bench_streams.sh"
in=$(sd_stream "$work")
ts=$work/bench_20s_10M.ts
es=$work/bench_20s_10M_video.m2v
if [ ! -s "$ts" ]; then
  ffmpeg -nostdin -v error -y -fflags +genpts -r 25 -i "$in" -f lavfi -i "sine=frequency=440:duration=20" \
    -map 0:v -map 1:a -t 20 -c:v copy -c:a mp2 -f mpegts -muxrate 10M -muxdelay 0.2 "$ts"
fi
[ -s "$es" ] || ffmpeg -nostdin -v error -y -i "$ts" -map 0:v -c copy -f mpeg2video "$es"
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
printf '%-52s %8s %10s\n' "$(basename "$ts") ($(($(stat -c %s "$ts") / 1000000)) MB), video to 4 Mbit/s" "wall s" "peak MiB"
read -r inside insidemem < <(best "$cli" transrate --bitrate 4M "$ts" "$work/out.ts")
read -r alone alonemem < <(best "$cli" transrate --bitrate 4M "$es" "$work/out.m2v")
read -r ff ffmem < <(best ffmpeg -nostdin -v error -y -threads 1 -i "$es" -c:v mpeg2video -b:v 4M -f null -)
printf '%-52s %8.2f %10s\n' "strandview-cli transrate, transport stream" "$inside" "$(mib "$insidemem")"
printf '%-52s %8.2f %10s\n' "strandview-cli transrate, its video alone" "$alone" "$(mib "$alonemem")"
printf '%-52s %8.2f %10s\n' "ffmpeg re-encode of the video, one thread" "$ff" "$(mib "$ffmem")"
awk -v a="$inside" -v b="$alone" 'BEGIN { printf "%-52s %8.2f\n", "transport stream / video alone", a / b }'
"$cli" transrate --bitrate 4M "$ts" "$work/out.ts" | sed -n '1,4p'
