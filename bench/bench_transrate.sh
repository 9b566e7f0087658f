#!/usr/bin/env bash
# Makes a 60 MB 720x576 8 Mbit/s stream (once) and runs bench_transrate on it
# at 4 Mbit/s. Usage: bench/bench_transrate.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=${1:?usage: bench_transrate.sh BUILD_DIR [WORK_DIR]}
work=${2:-$build/bench-data}
mkdir -p "$work"
in="$work/bench_720x576_8M.m2v"
if [ ! -s "$in" ]; then
  # Noise keeps the encoder near its 8 Mbit/s target, as camera material does.
  ffmpeg -nostdin -v error -y -f lavfi \
    -i "testsrc2=size=720x576:rate=25:duration=60,noise=alls=8:allf=t" \
    -c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k -bf 2 -g 12 "$in.tmp.m2v"
  mv "$in.tmp.m2v" "$in"
fi
exec "$build/bench/bench_transrate" "$in" --bitrate 4000000 --workdir "$work"
