#!/usr/bin/env bash
# Makes the test streams with ffmpeg (and mjpegtools' mpeg2enc when present)
# into OUTDIR. Streams already there are kept, so a second run costs nothing.
set -euo pipefail
out=${1:?usage: make_streams.sh OUTDIR}
mkdir -p "$out"
cd "$out"

src() { # size rate duration
  echo "testsrc2=size=$1:rate=$2:duration=$3"
}
ff() { # name, then ffmpeg output options
  local name=$1; shift
  [ -s "$name" ] && return 0
  ffmpeg -nostdin -v error -y "$@" "$name.tmp.m2v"
  mv "$name.tmp.m2v" "$name"
}

# Custom quantiser matrices so that the sequence header carries both.
intra=$(seq 8 71 | paste -sd, -)
inter=$(for i in $(seq 0 63); do echo $((16 + i / 4)); done | paste -sd, -)

ff prog_ipb.m2v       -f lavfi -i "$(src 352x288 25 2)" -c:v mpeg2video -b:v 1500k -bf 2 -g 12
ff interlaced.m2v     -f lavfi -i "$(src 720x576 25 1)" -c:v mpeg2video -b:v 4000k -bf 2 -g 12 -flags +ilme+ildct -top 1
ff yuv422.m2v         -f lavfi -i "$(src 352x288 25 1)" -c:v mpeg2video -b:v 3000k -bf 2 -g 12 -pix_fmt yuv422p
ff intravlc_alt.m2v   -f lavfi -i "$(src 352x288 25 1)" -c:v mpeg2video -b:v 2000k -bf 2 -g 12 -intra_vlc 1 -alternate_scan 1 -non_linear_quant 1 -qmax 28
ff matrices_dc10.m2v  -f lavfi -i "$(src 352x288 25 1)" -c:v mpeg2video -b:v 2000k -bf 1 -g 9 -dc 10 -intra_matrix "$intra" -inter_matrix "$inter"
ff intra_only.m2v     -f lavfi -i "$(src 176x144 25 1)" -c:v mpeg2video -q:v 4 -g 1
ff noise_hi.m2v       -f lavfi -i "nullsrc=size=352x288:rate=25:duration=1,geq=random(1)*255:128:128" -c:v mpeg2video -b:v 8000k -bf 2 -g 12

# A sequence display extension with a colour description, interlaced (named
# .mpv: only the header tests read it).
ff display_ext.mpv    -f lavfi -i "$(src 352x288 25 0.5)" -c:v mpeg2video -b:v 2000k -bf 2 -g 6 -flags +ilme+ildct -top 1 -seq_disp_ext 1 -color_primaries bt709 -color_trc bt709 -colorspace bt709 -f mpeg2video

# Adaptive quantisation with a still background: skipped macroblocks just
# before a macroblock that changes the scale (named .mpv: only the
# macroblock table's test reads it).
ff adaptive_quant.mpv -f lavfi -i "testsrc=size=352x288:rate=25:duration=1" -c:v mpeg2video -b:v 800k -bf 2 -g 12 -lumi_mask 0.3 -p_mask 0.5 -dark_mask 0.3 -f mpeg2video

# Transrate: one group of more than 1024 pictures (64x64), and a single
# intra picture above 2 MiB. Named .mpv so that tests over every .m2v skip them.
ff long_gop.mpv       -f lavfi -i "$(src 64x64 25 42)" -c:v mpeg2video -b:v 50k -g 1200 -bf 2
# MPEG-1 video, which transrate refuses (named .m1v for the same reason).
[ -s mpeg1.m1v ] || { ffmpeg -nostdin -v error -y -f lavfi -i "$(src 352x288 25 1)" -c:v mpeg1video -b:v 1500k -f mpeg1video mpeg1.tmp.m1v && mv mpeg1.tmp.m1v mpeg1.m1v; }
ff big_frame.mpv      -f lavfi -i "nullsrc=size=1280x1088:rate=25:duration=0.04,geq=random(1)*255:random(2)*255:random(3)*255" -c:v mpeg2video -q:v 1 -qmin 1 -intra_vlc 1 -g 1

if command -v mpeg2enc >/dev/null 2>&1 && [ ! -s mpeg2enc.m2v ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i "$(src 352x288 25 1)" -pix_fmt yuv420p -f yuv4mpegpipe - |
    mpeg2enc -v 0 -f 3 -b 2000 -o mpeg2enc.tmp.m2v
  mv mpeg2enc.tmp.m2v mpeg2enc.m2v
fi
# mpeg2enc's DVD profile: a sequence display extension in every sequence
# header (named .mpv: only the header tests read it).
if command -v mpeg2enc >/dev/null 2>&1 && [ ! -s dvd_mpeg2enc.mpv ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i "$(src 720x576 25 0.5)" -pix_fmt yuv420p -f yuv4mpegpipe - |
    mpeg2enc -v 0 -f 8 -o dvd_mpeg2enc.tmp.m2v
  mv dvd_mpeg2enc.tmp.m2v dvd_mpeg2enc.mpv
fi

# Containers, muxed here from the streams above; the tests compare what we
# find in them with ffmpeg's own demux. (Not .m2v: tests over every .m2v
# skip them.)
mux() { # name, then ffmpeg options
  local name=$1; shift
  [ -s "$name" ] && return 0
  ffmpeg -nostdin -v error -y "$@" "$name.tmp"
  mv "$name.tmp" "$name"
}
at25() { echo -fflags +genpts -r 25 -i "$1"; }
mux tone.mp2         -f lavfi -i "sine=frequency=440:duration=2" -c:a mp2 -f mp2
# shellcheck disable=SC2046
{
mux av.ts            $(at25 prog_ipb.m2v) -i tone.mp2 -map 0:v -map 1:a -c copy -f mpegts
mux cbr.ts           $(at25 prog_ipb.m2v) -i tone.mp2 -map 0:v -map 1:a -c copy -f mpegts -muxrate 3M
mux interlaced.m2ts  $(at25 interlaced.m2v) -c copy -f mpegts -mpegts_m2ts_mode 1
mux two_programs.ts  $(at25 prog_ipb.m2v) $(at25 yuv422.m2v) -map 0:v -map 1:v -c copy \
                     -program program_num=1:st=0 -program program_num=2:st=1 -f mpegts
mux av.vob           $(at25 prog_ipb.m2v) -i tone.mp2 -map 0:v -map 1:a -c copy -f vob
mux nav.vob          $(at25 interlaced.m2v) -c copy -f dvd
mux mpeg1.mpg        $(at25 mpeg1.m1v) -c copy -f mpeg
}
if command -v mplex >/dev/null 2>&1 && [ -s mpeg2enc.m2v ] && [ ! -s mplex.mpg ]; then
  mplex -v 0 -f 3 -o mplex.tmp.mpg mpeg2enc.m2v tone.mp2
  mv mplex.tmp.mpg mplex.mpg
fi
ls -1 "$out"/*.m2v | wc -l >/dev/null
