#!/usr/bin/env bash
# Transrate quality beside a re-encode of the same size. For each stream at
# 50, 70 and 85% of its own rate: our output's size and PSNR-Y against the
# input's decode, a two-pass ffmpeg mpeg2video re-encode to the same size
# (the input's GOP length, B-pictures, interlacing and chroma format, one
# thread) and its PSNR-Y, the gap in dB, and our single-thread CPU time for
# both methods. Beside them, the rate-distortion method without
# requantisation (--requantise off): its size, PSNR-Y and the gap to a
# re-encode of its own size. Usage: bench/bench_transrate_quality.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=${1:?usage: bench_transrate_quality.sh BUILD_DIR [WORK_DIR]}
work=${2:-$build/bench-data}
cli=$build/src/cli/strandview-cli
mkdir -p "$work"

# name | ffmpeg source | encoder options (also what the re-encode keeps)
streams=(
  "sd25p|testsrc2=size=720x576:rate=25:duration=12,noise=alls=8:allf=t|-b:v 8M -maxrate 9M -bufsize 1835k -g 12 -bf 2"
  "hd50p_3b|mandelbrot=size=1280x720:rate=50,trim=duration=6|-b:v 12M -maxrate 14M -bufsize 3M -g 15 -bf 3"
  "sd_interlaced|testsrc2=size=720x576:rate=25:duration=10,noise=alls=14:allf=t|-b:v 6M -maxrate 7M -bufsize 1835k -g 12 -bf 2 -flags +ilme+ildct -top 1"
  "hd1080i_422|testsrc2=size=1920x1080:rate=25:duration=4,noise=alls=6:allf=t|-b:v 30M -maxrate 35M -bufsize 9M -g 12 -bf 2 -pix_fmt yuv422p -flags +ilme+ildct -top 1"
)

psnr_y() { # test reference
  ffmpeg -nostdin -i "$1" -i "$2" -lavfi '[0:v][1:v]psnr' -f null - 2>&1 | sed -n 's/.* y:\([0-9.inf]*\) .*/\1/p' | tail -1
}
pictures() {
  ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}
fps() {
  ffprobe -v error -select_streams v -show_entries stream=r_frame_rate -of csv=p=0 "$1" | awk -F/ '{ print $1 / $2 }'
}

printf '%-14s %4s | %8s %9s %7s | %8s %9s | %7s | %8s %7s %7s | %6s %6s %6s\n' stream rate "ours MB" "ours dB" "rank dB" \
  "ffm MB" "ffm dB" "gap dB" "off MB" "off dB" "off gap" "cpu rd" "off" "rank"
for s in "${streams[@]}"; do
  IFS='|' read -r name source opts <<<"$s"
  in=$work/q_$name.m2v
  # shellcheck disable=SC2086
  [ -s "$in" ] || ffmpeg -nostdin -v error -y -f lavfi -i "$source" -c:v mpeg2video $opts "$in"
  seconds=$(awk -v n="$(pictures "$in")" -v f="$(fps "$in")" 'BEGIN { print n / f }')
  rate=$(awk -v b="$(stat -c %s "$in")" -v s="$seconds" 'BEGIN { printf "%d", b * 8 / s }')
  # The re-encode keeps GOP, B-pictures, interlacing and chroma: the same
  # options less the rate control.
  keep=$(sed -E 's/-(b:v|maxrate|bufsize) [^ ]+//g' <<<"$opts")
  for pct in 50 70 85; do
    target=$((rate * pct / 100))
    /usr/bin/time -o "$work/cpu.txt" -f '%U %S' "$cli" transrate --threads 1 --bitrate "$target" "$in" "$work/ours.m2v" >/dev/null 2>"$work/warn.txt"
    cpu_rd=$(awk '{ print $1 + $2 }' "$work/cpu.txt")
    /usr/bin/time -o "$work/cpu.txt" -f '%U %S' "$cli" transrate --threads 1 --requantise off --bitrate "$target" "$in" "$work/off.m2v" >/dev/null 2>&1
    cpu_off=$(awk '{ print $1 + $2 }' "$work/cpu.txt")
    /usr/bin/time -o "$work/cpu.txt" -f '%U %S' "$cli" transrate --threads 1 --method rank --bitrate "$target" "$in" "$work/rank.m2v" >/dev/null 2>&1
    cpu_rank=$(awk '{ print $1 + $2 }' "$work/cpu.txt")
    size=$(stat -c %s "$work/ours.m2v")
    same=$(awk -v b="$size" -v s="$seconds" 'BEGIN { printf "%d", b * 8 / s }')
    # shellcheck disable=SC2086
    ffmpeg -nostdin -v error -y -i "$in" -threads 1 -c:v mpeg2video -b:v "$same" $keep -pass 1 -passlogfile "$work/pass" -f null -
    # shellcheck disable=SC2086
    ffmpeg -nostdin -v error -y -i "$in" -threads 1 -c:v mpeg2video -b:v "$same" $keep -pass 2 -passlogfile "$work/pass" "$work/ffmpeg.m2v"
    # The same re-encode at the size of the output without requantisation.
    offsize=$(stat -c %s "$work/off.m2v")
    offrate=$(awk -v b="$offsize" -v s="$seconds" 'BEGIN { printf "%d", b * 8 / s }')
    # shellcheck disable=SC2086
    ffmpeg -nostdin -v error -y -i "$in" -threads 1 -c:v mpeg2video -b:v "$offrate" $keep -pass 1 -passlogfile "$work/pass" -f null -
    # shellcheck disable=SC2086
    ffmpeg -nostdin -v error -y -i "$in" -threads 1 -c:v mpeg2video -b:v "$offrate" $keep -pass 2 -passlogfile "$work/pass" "$work/ffmpeg_off.m2v"
    off=$(psnr_y "$work/off.m2v" "$in")
    offtheirs=$(psnr_y "$work/ffmpeg_off.m2v" "$in")
    ours=$(psnr_y "$work/ours.m2v" "$in")
    rank=$(psnr_y "$work/rank.m2v" "$in")
    theirs=$(psnr_y "$work/ffmpeg.m2v" "$in")
    over=$(grep -q "over budget" "$work/warn.txt" && echo " (over budget)" || true)
    awk -v n="$name" -v p="$pct" -v a="$size" -v o="$ours" -v r="$rank" -v b="$(stat -c %s "$work/ffmpeg.m2v")" \
        -v t="$theirs" -v c="$cpu_rd" -v k="$cpu_rank" -v w="$over" -v os="$offsize" -v od="$off" -v ot="$offtheirs" \
        -v oc="$cpu_off" \
        'BEGIN { printf "%-14s %3d%% | %8.2f %9.2f %7.2f | %8.2f %9.2f | %+7.2f | %8.2f %7.2f %+7.2f | %6.2f %6.2f %6.2f%s\n", n, p, a / 1e6, o, r, b / 1e6, t, o - t, os / 1e6, od, od - ot, c, oc, k, w }'
  done
done
