#!/usr/bin/env bash
# Regenerates the still-image reader fixtures of this folder with the common Debian tools
# (ImageMagick's convert, netpbm, ffmpeg): each file is written by one tool and committed beside
# that same tool's decode of it (PAM/PPM/PGM; 16-bit samples for deeper files). The list of pairs,
# with what the codec tests check, is fixtures.txt. CI needs none of the tools: run this by hand
# (apt-get install imagemagick netpbm ffmpeg) and commit the result; README.md records the tools'
# versions.
# Usage: tests/data/codec/make-fixtures.sh
set -euo pipefail
cd "$(dirname "$0")"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Source pictures: 23 x 17 (odd sizes, so BMP and DPX lines are padded and GIF interlacing has all
# four passes), colour with smooth and sharp parts, the same with alpha, and a second frame.
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
W, H = 23, 17
def pix(x, y, f=0):
    r = (x * 11 + y * 3 + 40 * f) % 256
    g = (y * 15 + (x // 4) * 20) % 256
    b = 255 - (x * y * 5 + 60 * f) % 256
    if (x // 5 + y // 4) % 3 == 0: r, g, b = (250, 240, 10) if f == 0 else (10, 200, 250)
    return r, g, b
for name, f in (("src", 0), ("frame2", 1)):
    with open(f"{d}/{name}.ppm", "wb") as o:
        o.write(b"P6\n%d %d\n255\n" % (W, H))
        o.write(bytes(v for y in range(H) for x in range(W) for v in pix(x, y, f)))
with open(f"{d}/src-alpha.pam", "wb") as o:
    o.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (W, H))
    o.write(bytes(v for y in range(H) for x in range(W) for v in pix(x, y) + ((x * 37 + y * 13) % 256,)))
# A 16-bit source for the deeper DPX and Cineon files.
with open(f"{d}/src16.ppm", "wb") as o:
    o.write(b"P6\n%d %d\n65535\n" % (W, H))
    for y in range(H):
        for x in range(W):
            for v in pix(x, y):
                w = (v * 257 + x * 97 + y * 31) % 65536
                o.write(bytes((w >> 8, w & 255)))
PY

list=fixtures.txt
: > "$list.new"
# add FILE DECODE ALPHA NAME [BITS]: ALPHA 1 compares the alpha channel too; NAME is our
# format_name; BITS (555 or 565) the stored red, green and blue bits of 16-bit pixels.
add() { echo "$1 $2 $3 $4${5:+ $5}" >> "$list.new"; }

im() { convert "$@"; }
ff() { ffmpeg -nostdin -y -loglevel error "$@"; }
# Decodes: ImageMagick to 8-bit PAM (RGB or RGB_ALPHA), 16-bit for deeper files.
# ImageMagick keeps a file's orientation as an attribute: -auto-orient applies it.
im8() { convert "$1" -auto-orient -depth 8 "PAM:$2"; }
im8rgb() { convert "$1" -auto-orient -alpha off -depth 8 "PAM:$2"; }
im16() { convert "$1" -auto-orient -alpha off -depth 16 "PAM:$2"; }
ff8() { ff -i "$1" -f image2 -c:v pam -pix_fmt "${3:-rgb24}" "$2"; }
ff16() { ff -i "$1" -f image2 -c:v pam -pix_fmt rgb48be "$2"; }

S=$tmp/src.ppm A=$tmp/src-alpha.pam F2=$tmp/frame2.ppm S16=$tmp/src16.ppm

# --- TGA
im "$S" -type Palette -compress None tga-cmap-im.tga;            im8rgb tga-cmap-im.tga tga-cmap-im.pam
add tga-cmap-im.tga tga-cmap-im.pam 0 TGA-8
im "$S" -type Palette -compress RLE tga-cmap-rle-im.tga;         im8rgb tga-cmap-rle-im.tga tga-cmap-rle-im.pam
add tga-cmap-rle-im.tga tga-cmap-rle-im.pam 0 TGA-8c
im "$S" -colorspace Gray -type Grayscale -compress None tga-grey-im.tga; im8rgb tga-grey-im.tga tga-grey-im.pam
add tga-grey-im.tga tga-grey-im.pam 0 TGA-8g
im "$S" -colorspace Gray -type Grayscale -compress RLE tga-grey-rle-im.tga; im8rgb tga-grey-rle-im.tga tga-grey-rle-im.pam
add tga-grey-rle-im.tga tga-grey-rle-im.pam 0 TGA-8gc
im "$S" -type TrueColor -compress None tga-24-im.tga;            im8rgb tga-24-im.tga tga-24-im.pam
add tga-24-im.tga tga-24-im.pam 0 TGA-24
im "$S" -type TrueColor -compress RLE tga-24-rle-im.tga;         im8rgb tga-24-rle-im.tga tga-24-rle-im.pam
add tga-24-rle-im.tga tga-24-rle-im.pam 0 TGA-24c
im "$A" -compress None tga-32-im.tga;                           im8 tga-32-im.tga tga-32-im.pam
add tga-32-im.tga tga-32-im.pam 1 TGA-32
im "$A" -compress RLE tga-32-rle-im.tga;                        im8 tga-32-rle-im.tga tga-32-rle-im.pam
add tga-32-rle-im.tga tga-32-rle-im.pam 1 TGA-32c
ff -i "$S" -pix_fmt rgb555le -rle 0 tga-15-ff.tga;              ff8 tga-15-ff.tga tga-15-ff.pam
add tga-15-ff.tga tga-15-ff.pam 0 TGA-16 555
ff -i "$S" -pix_fmt bgr24 -rle 1 tga-24-rle-ff.tga;             ff8 tga-24-rle-ff.tga tga-24-rle-ff.pam
add tga-24-rle-ff.tga tga-24-rle-ff.pam 0 TGA-24c
ff -i "$A" -pix_fmt bgra -rle 0 tga-32-ff.tga;                  ff8 tga-32-ff.tga tga-32-ff.pam rgba
add tga-32-ff.tga tga-32-ff.pam 1 TGA-32
pamtotga -cmap "$S" > tga-cmap-rle-netpbm.tga 2>/dev/null;      tgatoppm tga-cmap-rle-netpbm.tga > tga-cmap-rle-netpbm.ppm
add tga-cmap-rle-netpbm.tga tga-cmap-rle-netpbm.ppm 0 TGA-8c
ppmtopgm "$S" | pamtotga -mono -norle > tga-grey-netpbm.tga;    tgatoppm tga-grey-netpbm.tga > tga-grey-netpbm.ppm
add tga-grey-netpbm.tga tga-grey-netpbm.ppm 0 TGA-8g
pamtotga -rgb "$S" > tga-24-rle-netpbm.tga;                     tgatoppm tga-24-rle-netpbm.tga > tga-24-rle-netpbm.ppm
add tga-24-rle-netpbm.tga tga-24-rle-netpbm.ppm 0 TGA-24c

# --- BMP
im "$S" -type TrueColor bmp3:bmp-24-v3-im.bmp;                  im8rgb bmp-24-v3-im.bmp bmp-24-v3-im.pam
add bmp-24-v3-im.bmp bmp-24-v3-im.pam 0 BMP-24
im "$S" -type TrueColor bmp:bmp-24-v5-im.bmp;                   im8rgb bmp-24-v5-im.bmp bmp-24-v5-im.pam
add bmp-24-v5-im.bmp bmp-24-v5-im.pam 0 BMP-24
im "$S" -type Palette -compress None bmp3:bmp-8-v3-im.bmp;                     im8rgb bmp-8-v3-im.bmp bmp-8-v3-im.pam
add bmp-8-v3-im.bmp bmp-8-v3-im.pam 0 BMP-8
im "$S" -type Palette -compress None bmp:bmp-8-v5-im.bmp;                      im8rgb bmp-8-v5-im.bmp bmp-8-v5-im.pam
add bmp-8-v5-im.bmp bmp-8-v5-im.pam 0 BMP-8
im "$S" -type Palette -compress RLE bmp3:bmp-8-rle-im.bmp;      im8rgb bmp-8-rle-im.bmp bmp-8-rle-im.pam
add bmp-8-rle-im.bmp bmp-8-rle-im.pam 0 BMP-8c
im "$S" -colors 16 -type Palette bmp3:bmp-4-v3-im.bmp;          im8rgb bmp-4-v3-im.bmp bmp-4-v3-im.pam
add bmp-4-v3-im.bmp bmp-4-v3-im.pam 0 BMP-4
im "$S" -monochrome bmp:bmp-1-v4-im.bmp;                        im8rgb bmp-1-v4-im.bmp bmp-1-v4-im.pam
add bmp-1-v4-im.bmp bmp-1-v4-im.pam 0 BMP-1
im "$A" bmp:bmp-32-v5-im.bmp;                                   im8 bmp-32-v5-im.bmp bmp-32-v5-im.pam
add bmp-32-v5-im.bmp bmp-32-v5-im.pam 1 BMP-32v
ff -i "$S" -pix_fmt bgr24 bmp-24-ff.bmp;                        ff8 bmp-24-ff.bmp bmp-24-ff.pam
add bmp-24-ff.bmp bmp-24-ff.pam 0 BMP-24
ff -i "$S" -pix_fmt rgb565le bmp-16-565-ff.bmp;                 ff8 bmp-16-565-ff.bmp bmp-16-565-ff.pam
add bmp-16-565-ff.bmp bmp-16-565-ff.pam 0 BMP-16v 565
ff -i "$S" -pix_fmt rgb555le bmp-16-555-ff.bmp;                 ff8 bmp-16-555-ff.bmp bmp-16-555-ff.pam
add bmp-16-555-ff.bmp bmp-16-555-ff.pam 0 BMP-16 555
ff -i "$S" -pix_fmt pal8 bmp-8-ff.bmp;                          ff8 bmp-8-ff.bmp bmp-8-ff.pam
add bmp-8-ff.bmp bmp-8-ff.pam 0 BMP-8
ff -i "$S" -pix_fmt monob bmp-1-ff.bmp;                         ff8 bmp-1-ff.bmp bmp-1-ff.pam
add bmp-1-ff.bmp bmp-1-ff.pam 0 BMP-1
ff -i "$A" -pix_fmt bgra bmp-32-ff.bmp;                         ff8 bmp-32-ff.bmp bmp-32-ff.pam
add bmp-32-ff.bmp bmp-32-ff.pam 0 BMP-32
ppmtobmp -windows -bpp 24 "$S" > bmp-24-netpbm.bmp 2>/dev/null; bmptopnm bmp-24-netpbm.bmp > bmp-24-netpbm.ppm 2>/dev/null
add bmp-24-netpbm.bmp bmp-24-netpbm.ppm 0 BMP-24
pnmquant 16 "$S" 2>/dev/null | ppmtobmp -windows -bpp 4 > bmp-4-netpbm.bmp 2>/dev/null; bmptopnm bmp-4-netpbm.bmp > bmp-4-netpbm.ppm 2>/dev/null
add bmp-4-netpbm.bmp bmp-4-netpbm.ppm 0 BMP-4
pnmquant 2 "$S" 2>/dev/null | ppmtobmp -windows -bpp 1 > bmp-1-netpbm.bmp 2>/dev/null; bmptopnm bmp-1-netpbm.bmp > bmp-1-netpbm.ppm 2>/dev/null
add bmp-1-netpbm.bmp bmp-1-netpbm.ppm 0 BMP-1

# --- GIF
im "$S" gif-plain-im.gif;                                       im8rgb gif-plain-im.gif gif-plain-im.pam
add gif-plain-im.gif gif-plain-im.pam 0 GIF89a-256
im "$S" -interlace GIF gif-interlaced-im.gif;                   im8rgb gif-interlaced-im.gif gif-interlaced-im.pam
add gif-interlaced-im.gif gif-interlaced-im.pam 0 GIF89a-256
im -delay 10 "$F2" "$S" +map gif-anim-local-im.gif;             im8rgb "gif-anim-local-im.gif[0]" gif-anim-local-im.pam
add gif-anim-local-im.gif gif-anim-local-im.pam 0 GIF89a-256
im "$S" -colors 4 gif-4-im.gif;                                 im8rgb gif-4-im.gif gif-4-im.pam
add gif-4-im.gif gif-4-im.pam 0 GIF89a-4
pnmquant 256 "$S" 2>/dev/null | pamtogif > gif-plain-netpbm.gif 2>/dev/null; giftopnm gif-plain-netpbm.gif > gif-plain-netpbm.ppm
add gif-plain-netpbm.gif gif-plain-netpbm.ppm 0 GIF87a-256
pnmquant 256 "$S" 2>/dev/null | pamtogif -interlace > gif-interlaced-netpbm.gif 2>/dev/null; giftopnm gif-interlaced-netpbm.gif > gif-interlaced-netpbm.ppm
add gif-interlaced-netpbm.gif gif-interlaced-netpbm.ppm 0 GIF87a-256
ff -i "$S" gif-ff.gif;                                          ff8 gif-ff.gif gif-ff.pam
add gif-ff.gif gif-ff.pam 0 GIF89a-256

# --- DPX and Cineon
for bits in 8 10 12 16; do
  for endian in MSB LSB; do
    f=dpx-$bits-$(echo $endian | tr A-Z a-z)-im.dpx
    src=$S; [[ $bits -gt 8 ]] && src=$S16
    im "$src" -endian $endian -depth $bits "$f"
    if [[ $bits -gt 8 ]]; then im16 "$f" "${f%.dpx}.pam"; else im8rgb "$f" "${f%.dpx}.pam"; fi
    add "$f" "${f%.dpx}.pam" 0 DPX-RGB$bits
  done
done
ff -i "$S16" -pix_fmt rgb48be dpx-16-be-ff.dpx;                 ff16 dpx-16-be-ff.dpx dpx-16-be-ff.pam
add dpx-16-be-ff.dpx dpx-16-be-ff.pam 0 DPX-RGB16
ff -i "$S16" -pix_fmt rgb48le dpx-16-le-ff.dpx;                 ff16 dpx-16-le-ff.dpx dpx-16-le-ff.pam
add dpx-16-le-ff.dpx dpx-16-le-ff.pam 0 DPX-RGB16
ff -i "$S16" -pix_fmt gbrp10be dpx-10-be-ff.dpx;                ff16 dpx-10-be-ff.dpx dpx-10-be-ff.pam
add dpx-10-be-ff.dpx dpx-10-be-ff.pam 0 DPX-RGB10
ff -i "$S16" -pix_fmt gbrp10le dpx-10-le-ff.dpx;                ff16 dpx-10-le-ff.dpx dpx-10-le-ff.pam
add dpx-10-le-ff.dpx dpx-10-le-ff.pam 0 DPX-RGB10
ff -i "$S" -pix_fmt rgb24 dpx-8-ff.dpx;                         ff8 dpx-8-ff.dpx dpx-8-ff.pam
add dpx-8-ff.dpx dpx-8-ff.pam 0 DPX-RGB8
im "$S16" -depth 10 cin-10-im.cin;                              im16 cin-10-im.cin cin-10-im.pam
add cin-10-im.cin cin-10-im.pam 0 CIN-RGB10

mv "$list.new" "$list"
echo "$(wc -l < "$list") fixtures; tools (record them in README.md):"
echo "  convert: $(convert -version | head -1 | sed 's/^Version: //')"
echo "  netpbm: $(dpkg-query -W -f='${Version}' netpbm)"
echo "  ffmpeg: $(ffmpeg -version | head -1 | sed 's/ Copyright.*//')"
