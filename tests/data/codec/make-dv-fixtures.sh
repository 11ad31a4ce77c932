#!/bin/sh
# Regenerates the DV fixtures of this folder with ffmpeg (see README.md). CI does not run it.
set -eu
cd "$(dirname "$0")"
src() { # size rate: a moving test pattern with per-frame noise
  echo "testsrc2=size=$1:rate=$2,noise=alls=24:allf=t+u"
}
enc() { # name size rate pix_fmt frames extra-flags [rgb]
  ffmpeg -v error -y -f lavfi -i "$(src "$2" "$3")" -frames:v "$5" -pix_fmt "$4" -c:v dvvideo $6 \
    -f rawvideo "$1.dv"
  ffmpeg -v error -y -f dv -i "$1.dv" \
    -f rawvideo -pix_fmt "$4" "$1.$4"
  [ "${7:-}" = rgb ] || return 0
  ffmpeg -v error -y -f dv -i "$1.dv" \
    -frames:v 1 -vf scale=in_range=full:in_color_matrix=bt601:in_h_chr_pos=0:in_v_chr_pos=0 -sws_flags bilinear+full_chroma_int+accurate_rnd \
    -f rawvideo -pix_fmt bgr0 "$1.bgr0"
}
enc dv-pal 720x576 25 yuv420p 3 "" rgb
enc dv-pal-ildct 720x576 25 yuv420p 2 "-flags +ildct"
enc dv-ntsc 720x480 30000/1001 yuv411p 2 "" rgb
enc dv-ntsc-ildct 720x480 30000/1001 yuv411p 2 "-flags +ildct"
