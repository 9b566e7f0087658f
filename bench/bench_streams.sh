# Sourced by the benchmarks: the streams they share, made once with ffmpeg.
# Noise keeps the encoder near its target rate, as camera material does.

# sd_stream WORK_DIR prints the path of the 60 MB 720x576 8 Mbit/s stream.
sd_stream() {
  local in="$1/bench_720x576_8M.m2v"
  if [ ! -s "$in" ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=60,noise=alls=8:allf=t" \
      -c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k -bf 2 -g 12 "$in.tmp.m2v"
    mv "$in.tmp.m2v" "$in"
  fi
  echo "$in"
}

# hd_stream WORK_DIR prints the path of the 8 s 1920x1080 interlaced 4:2:2
# 30 Mbit/s stream (bench_picture makes the same one).
hd_stream() {
  local in="$1/bench_1080i_422.m2v"
  if [ ! -s "$in" ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=8,noise=alls=6:allf=t" \
      -c:v mpeg2video -pix_fmt yuv422p -b:v 30M -maxrate 40M -bufsize 9M -g 12 -bf 2 -flags +ilme+ildct -top 1 \
      "$in.tmp.m2v"
    mv "$in.tmp.m2v" "$in"
  fi
  echo "$in"
}

# best COMMAND... prints the best wall time of three runs and the last
# run's peak memory (KiB); $work must name the work folder.
best() { # command...
  local t b=999 mem=0
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/wall.txt" -f '%e %M' "$@" >/dev/null 2>&1 || true
    read -r t mem <"$work/wall.txt"
    b=$(awk -v a="$t" -v b="$b" 'BEGIN { print (a < b) ? a : b }')
  done
  echo "$b $mem"
}
