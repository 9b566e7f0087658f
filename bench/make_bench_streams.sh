#!/usr/bin/env bash
# Makes the benchmark inputs into OUTDIR (kept when already there):
#   big_720x576.m2v  about 60 MB of 720x576 MPEG-2 video
#   sparse_5g.m2v    a sparse file over 5 GiB: a short stream at offset 0 and
#                    another at 5 GiB, holes in between (costs no disk)
set -euo pipefail
out=${1:?usage: make_bench_streams.sh OUTDIR}
mkdir -p "$out"
cd "$out"

if [ ! -s big_720x576.m2v ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=30" \
    -c:v mpeg2video -b:v 16000k -minrate 16000k -maxrate 16000k -bufsize 1835k -bf 2 -g 12 \
    big_720x576.tmp.m2v
  mv big_720x576.tmp.m2v big_720x576.m2v
fi

if [ ! -s sparse_5g.m2v ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=352x288:rate=25:duration=1" \
    -c:v mpeg2video -b:v 1500k -bf 2 -g 12 piece.tmp.m2v
  cp piece.tmp.m2v sparse_5g.tmp.m2v
  truncate -s $((5 * 1024 * 1024 * 1024)) sparse_5g.tmp.m2v
  cat piece.tmp.m2v >> sparse_5g.tmp.m2v
  rm -f piece.tmp.m2v
  mv sparse_5g.tmp.m2v sparse_5g.m2v
fi
ls -l big_720x576.m2v sparse_5g.m2v
