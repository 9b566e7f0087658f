# Sourced by the benchmarks: sd_stream WORK_DIR prints the path of the 60 MB
# 720x576 8 Mbit/s stream they share, made once with ffmpeg. Noise keeps the
# encoder near its 8 Mbit/s target, as camera material does.
sd_stream() {
  local in="$1/bench_720x576_8M.m2v"
  if [ ! -s "$in" ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=60,noise=alls=8:allf=t" \
      -c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k -bf 2 -g 12 "$in.tmp.m2v"
    mv "$in.tmp.m2v" "$in"
  fi
  echo "$in"
}
