#!/usr/bin/env bash
# Regenerates the JPEG fixtures of this folder: one 37 x 21 picture written by ffmpeg's encoder in
# each of its pixel formats and by ImageMagick's in each of its sampling factors, baseline and
# progressive. The codec tests compare our decode of them with libjpeg-turbo's (djpeg, which CI has);
# jpeg-fixtures.txt lists them with the format name we give. CI needs neither tool: run this by
# hand (apt-get install imagemagick ffmpeg) and commit the result; README.md records the versions.
# Usage: tests/data/codec/make-jpeg-fixtures.sh
set -euo pipefail
cd "$(dirname "$0")"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 37 x 21: one layout MCU of every sampling only partly covered across and down, and MCU groups of
# ffmpeg's factors (every component 1x2) that reach past the last MCU row.
python3 - "$tmp/src.ppm" <<'PY'
import math, sys
W, H = 37, 21
with open(sys.argv[1], "wb") as o:
    o.write(b"P6\n%d %d\n255\n" % (W, H))
    for y in range(H):
        for x in range(W):
            r = (x * 7 + y * 3) % 256
            g = int(128 + 100 * math.sin(x * 0.4 + y * 0.2))
            b = 255 - (x * y * 5) % 256
            if (x // 6 + y // 5) % 3 == 0:
                r, g, b = 240, 60, 30
            o.write(bytes((r, g, b)))
PY

list=jpeg-fixtures.txt
: > "$list.new"
add() { echo "$1 $2" >> "$list.new"; }
ff() { ffmpeg -nostdin -y -loglevel error "$@"; }
rm -f jpeg-*-ff.jpg jpeg-*-im.jpg

# ffmpeg: its encoder writes yuvj444p (every component 1x2; the format an RGB source gets),
# yuvj422p (2x2, 1x2, 1x2) and yuvj420p (2x2, 1x1, 1x1); asked for yuvj440p, yuvj411p or gray it
# converts to one of these.
ff -i "$tmp/src.ppm" jpeg-default-ff.jpg
add jpeg-default-ff.jpg "JPEG(444)"
ff -i "$tmp/src.ppm" -pix_fmt yuvj422p jpeg-422-ff.jpg
add jpeg-422-ff.jpg "JPEG(422)"
ff -i "$tmp/src.ppm" -pix_fmt yuvj420p jpeg-420-ff.jpg
add jpeg-420-ff.jpg "JPEG(420)"

# ImageMagick: -sampling-factor sets the luminance's factors, chroma 1x1; -interlace Plane writes a
# progressive file.
for f in 1x1:444 2x1:422 1x2:440 2x2:420 4x1:411; do
  factors=${f%%:*} layout=${f##*:}
  convert "$tmp/src.ppm" -sampling-factor "$factors" "jpeg-$factors-im.jpg"
  add "jpeg-$factors-im.jpg" "JPEG($layout)"
  convert "$tmp/src.ppm" -sampling-factor "$factors" -interlace Plane "jpeg-$factors-prog-im.jpg"
  add "jpeg-$factors-prog-im.jpg" "JPEG($layout)"
done
convert "$tmp/src.ppm" -colorspace Gray jpeg-gray-im.jpg
add jpeg-gray-im.jpg "JPEG(gray)"
convert "$tmp/src.ppm" -colorspace Gray -interlace Plane jpeg-gray-prog-im.jpg
add jpeg-gray-prog-im.jpg "JPEG(gray)"

mv "$list.new" "$list"
ffmpeg -version | head -n 1
convert -version | head -n 1
