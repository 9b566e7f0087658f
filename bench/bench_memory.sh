#!/usr/bin/env bash
# Peak memory of the commands that write as they go, on the inputs that used
# to make them hold everything: one 1080-line picture of many slices
# (`slice -1`, text and JSON) and a long stream with one group header
# (`pictures --json`), beside ffprobe reading the same pictures; and a slice
# of 80,000 macroblock_escape codes (`macroblocks --json`, `check`).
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

# 80,000 macroblock_escape codes at the head of the first P picture's first
# slice (2 MB of hostile data in a 352x288 stream): the table used to take a
# skipped macroblock for each 33 of them.
escapes="$work/bench_escapes.m2v"
if [ ! -s "$escapes" ]; then
  plain="$work/bench_escapes_source.m2v"
  [ -s "$plain" ] || ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=352x288:rate=25:duration=1" \
    -c:v mpeg2video -b:v 1500k -bf 2 -g 12 "$plain"
  perl -e '
    local $/; open my $f, "<:raw", $ARGV[0] or die; my $d = <$f>;
    my @pics; while ($d =~ /\x00\x00\x01\x00/g) { push @pics, $-[0] }
    my $slice = index($d, "\x00\x00\x01\x01", $pics[1]);
    my $next = index($d, "\x00\x00\x01", $slice + 4);
    my $bits = "00100" . "0" . ("00000001000" x 80000) . "1" . "001" . "0" x 8;
    $bits .= "0" x ((8 - length($bits) % 8) % 8);
    print substr($d, 0, $slice + 4), pack("B*", $bits), substr($d, $next);
  ' "$plain" > "$escapes.tmp" && mv "$escapes.tmp" "$escapes"
fi
escaped=$("$cli" packets "$escapes" | awk -F'\t' '$3 == "PICTURE_START_CODE" { n++; if (n == 2) { print $1; exit } }')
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
peak "macroblocks --json (80,000 macroblock_escape)" "$cli" macroblocks "$escapes" "$escaped" --json
peak "check (80,000 macroblock_escape)" "$cli" check "$escapes"
peak "ffmpeg decode (80,000 macroblock_escape)" ffmpeg -nostdin -v quiet -i "$escapes" -f null -
echo "target: the strandview-cli lines under 200 MiB"
