#!/usr/bin/env bash
# Peak memory of the commands that write as they go, on the inputs that used
# to make them hold everything: one 1080-line picture of many slices
# (`slice -1`, text and JSON) and a long stream with one group header
# (`pictures --json`), beside ffprobe reading the same pictures.
# Usage: bench/bench_memory.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=${1:?usage: bench_memory.sh BUILD_DIR [WORK_DIR]}
work=${2:-$build/bench-data}
mkdir -p "$work"
cli=$build/src/cli/strandview-cli

big="$work/bench_1080_slices.m2v"
if [ ! -s "$big" ]; then
  # Noise at the finest quantiser: a 2 MB intra picture.
  ffmpeg -nostdin -v error -y -f lavfi \
    -i "nullsrc=size=1920x1088:rate=25:duration=0.04,geq=random(1)*255:random(2)*255:random(3)*255" \
    -c:v mpeg2video -q:v 1 -qmin 1 -intra_vlc 1 -g 1 "$big.tmp.m2v"
  mv "$big.tmp.m2v" "$big"
fi
long="$work/bench_long_group.m2v"
if [ ! -s "$long" ]; then
  # 200,000 small pictures in a single group.
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=64x64:rate=25:duration=8000" \
    -c:v mpeg2video -b:v 50k -g 100000000 -bf 2 "$long.tmp.m2v"
  mv "$long.tmp.m2v" "$long"
fi

picture=$("$cli" packets "$big" | awk -F'\t' '$3 == "PICTURE_START_CODE" { print $1; exit }')
peak() { # label, command...
  local label=$1
  shift
  /usr/bin/time -o "$work/mem.txt" -f '%M %e' "$@" >/dev/null
  read -r kb secs <"$work/mem.txt"
  printf '%-44s %8.1f MiB %7.2f s\n' "$label" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$secs"
}
printf '%-44s %12s %9s\n' "command" "peak memory" "time"
peak "slice -1 (one $(stat -c %s "$big")-byte picture)" "$cli" slice "$big" "$picture" -1
peak "slice -1 --json" "$cli" slice "$big" "$picture" -1 --json
peak "pictures --json ($(basename "$long"))" "$cli" pictures "$long" --json
peak "info ($(basename "$long"))" "$cli" info "$long"
peak "ffprobe -show_frames ($(basename "$long"))" ffprobe -v error -show_frames -of csv "$long"
echo "target: the strandview-cli lines under 200 MiB"
