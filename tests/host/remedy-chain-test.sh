#!/usr/bin/env bash
# From a word to done through scripts/main-job, as a user follows it: for each kind of word that
# names a remedy, a rendered shot is run through the job; the "main-job: run:" line it ends with is
# taken and run as the user would (the true focal length filled in where it asks for one), and that
# run ends done with every camera of the stretch within 1 % focal and 0.1 degrees of the truth.
# Wrong values of the options are refused before any work.
# Usage: remedy-chain-test.sh SOURCE-DIR BUILD-DIR [KIND...]  (all kinds by default)
set -uo pipefail
src=$(realpath "$1")
build=$(realpath "$2")
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
passed=0
check() {  # message, condition...
  local message=$1
  shift
  if "$@"; then echo "ok: $message"; passed=$((passed + 1)); else echo "FAILED: $message"; failures=$((failures + 1)); fi
}
export CAMSOLV_MAIN_JOB_BUILD=$build
render() {  # folder, rendersequence options...
  "$build/tools/rendersequence" "$tmp/$1" "${@:2}" >/dev/null
}
# Frames that show nothing, as a shot's black head or tail: 8-bit RGB PNGs of the shot's size.
blacken() {  # width, height, files...
  /usr/bin/python3 - "$@" <<'EOF'
import struct, sys, zlib
w, h = int(sys.argv[1]), int(sys.argv[2])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
pixels = zlib.compress(b"".join(b"\0" * (1 + 3 * w) for _ in range(h)))
for name in sys.argv[3:]:
    with open(name, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", pixels) + chunk(b"IEND", b""))
EOF
}
# The job on a shot, the command its last line gives, and that command's run, all from $tmp with
# names relative to it, as a user types them.
chain() {  # kind, word (a pattern of the first run's FAILED line), command's options (a pattern),
  # true focal length (35 mm equivalent), first and last file number solved, main-job arguments...
  local kind=$1 word=$2 options=$3 focal=$4 first=$5 last=$6
  shift 6
  local log=$tmp/$kind
  (cd "$tmp" && "$src/scripts/main-job" "$@") >"$log.1.log" 2>&1
  local status=$?
  check "$kind: the first run fails (status $status)" test $status -eq 1
  check "$kind: its word names the remedy" grep -q "^main-job: FAILED, .*$word" "$log.1.log"
  local line
  line=$(sed -n 's/^main-job: run: //p' "$log.1.log")
  check "$kind: the last line is the command to run" bash -c "tail -n 2 '$log.1.log' | grep -q '^main-job: run: '"
  # The command as typed, the options given and the remedy's, then the names as given.
  local typed
  typed=$(printf '%s' "$src/scripts/main-job" | sed 's/[][\.*^$+?(){}|]/\\&/g')
  check "$kind: the command is the user's with the remedy ($line)" \
    bash -c '[[ $1 =~ $2 ]]' _ "$line" "^$typed ${options:+$options }-- $kind/frame0001\.png out-$kind\$"
  [[ -n $line ]] || { tail -n 5 "$log.1.log"; return; }
  # The user fills in what the tracks cannot tell.
  line=${line//--focal MM/--focal $focal}
  (cd "$tmp" && eval "$line") >"$log.2.log" 2>&1
  status=$?
  check "$kind: the command's run is done (status $status)" test $status -eq 0
  [[ $status -eq 0 ]] || tail -n 5 "$log.2.log"
  local score
  score=$("$src/tests/host/remedy-chain-score.py" "$tmp/out-$kind/project.tpj" "$tmp/$kind/cameras.txt" \
    "$first" "$last")
  status=$?
  check "$kind: cameras against the truth: $score" test $status -eq 0
}

# Wrong values are told before anything is set up or built (the script's own check: with no build
# to hand over to, a value it let through would end otherwise), and frames the sequence does not
# have before OUTPUT-FOLDER is made (the job's program).
usage_case() {  # build, what the first line says, arguments...
  local build=$1 says=$2
  shift 2
  (cd "$tmp" && CAMSOLV_MAIN_JOB_BUILD=$build "$src/scripts/main-job" "$@") >"$tmp/usage.log" 2>&1
  local status=$?
  check "wrong usage ($*) exits 2 (status $status)" test $status -eq 2
  check "wrong usage ($*) first says: $says" bash -c 'head -n 1 "$1" | grep -qF -- "$2"' _ "$tmp/usage.log" "$says"
  check "wrong usage ($*) makes no output folder" test ! -e "$tmp/usage-out"
}
usage() {
  local k3="the normalised k3 is -0.2 to 0.2" stretch="give A-B with A below B, either end may be left out (4-, -30)"
  local number="a frame number is a whole number, 0 or more, as in the file names (frame0004.png is 4)"
  render usage --frames 8 --size 64x36
  local none=$tmp/no-build
  usage_case "$none" "--k3 0.3 is out of range: $k3" --k3 0.3 usage/frame0001.png usage-out
  usage_case "$none" "--k3 -0.21 is out of range: $k3" --k3 -0.21 usage/frame0001.png usage-out
  usage_case "$none" "--k3 abc is not a number: $k3" usage/frame0001.png usage-out --k3 abc
  usage_case "$none" "--k3 0x0.1 is not a number: $k3" --k3 0x0.1 usage/frame0001.png usage-out
  usage_case "$none" "--focal 0.5 is out of range: the focal length in 35 mm equivalent is 1 to 1000 mm" \
    --focal 0.5 usage/frame0001.png usage-out
  usage_case "$none" "--focal holds the focal length fixed and --zoom lets it change: give one of them" \
    --zoom --focal 35 usage/frame0001.png usage-out
  usage_case "$none" "--key-frames 4 4: the key frames are the same frame; choose two different frames" \
    --key-frames 4 4 usage/frame0001.png usage-out
  usage_case "$none" "--key-frames 4 x: x is not a frame number; $number" --key-frames 4 x usage/frame0001.png usage-out
  usage_case "$none" "--key-frames needs two frame numbers" usage/frame0001.png usage-out --key-frames 4
  usage_case "$none" "--frames 30-4 is empty: $stretch" --frames 30-4 usage/frame0001.png usage-out
  usage_case "$none" "--frames 4-4 is one frame: $stretch" --frames 4-4 usage/frame0001.png usage-out
  usage_case "$none" "--frames 4 is not a stretch: $stretch" --frames 4 usage/frame0001.png usage-out
  usage_case "$none" "--frames a-5 is not a stretch: $stretch; $number" --frames a-5 usage/frame0001.png usage-out
  usage_case "$none" "--k3 is given twice" --k3 0.1 --k3 0.1 usage/frame0001.png usage-out
  usage_case "$build" "--frames 9- holds fewer than two frames of the sequence: the sequence's frames are numbered 1 to 8" \
    --frames 9- usage/frame0001.png usage-out
  usage_case "$build" "--key-frames 1 5: 1 is not a frame of the stretch tracked, whose frames are numbered 2 to 8" \
    --frames 2- --key-frames 1 5 usage/frame0001.png usage-out
}

kinds=("$@")
[[ ${#kinds[@]} -gt 0 ]] ||
  kinds=(usage lens-move lens-turn focal-turn no-key-pair head tail free-move rotation zoom)
for kind in "${kinds[@]}"; do
  case $kind in
    lens-move)  # a moving shot through a distorting lens
      render $kind --size 480x270 --k3 0.05 --seed 7
      chain $kind 'radial-distortion field 10051, normalised k3; the tracks suggest about 0\.0' \
        '--k3 0\.0[0-9]+' 35 1 40 -- $kind/frame0001.png out-$kind ;;
    lens-turn)  # a pan through a distorting lens
      render $kind --rotate --size 480x270 --k3 0.05 --seed 9
      chain $kind 'a normalised k3 of about 0\.0[0-9]* .* radial-distortion field (k3, 10051)' \
        '--rotation --k3 0\.0[0-9]+' 35 1 40 --rotation -- $kind/frame0001.png out-$kind ;;
    focal-turn)  # a pan too slight to tell its focal length: 60 frames of 0.08 degrees at most
      render $kind --rotate --frames 30000 --cut 60-29999 --focal 24 --size 480x270 --seed 23
      chain $kind 'too little to measure it; .*focal-length list 10031: fixed, prior focal length' \
        '--rotation --focal MM' 24 1 60 --rotation -- $kind/frame0001.png out-$kind ;;
    no-key-pair)  # a 24 mm shot over textured ground: every pair fits a homography better
      render $kind --focal 24 --seed 6
      chain $kind 'key-frame list 10036: manual, first key frame 10037 to 0, second key frame 10038 to 39' \
        '--key-frames 1 40' 24 1 40 -- $kind/frame0001.png out-$kind ;;
    head)  # three black frames first
      render $kind --size 320x180 --seed 11
      blacken 320 180 "$tmp"/$kind/frame000[123].png
      chain $kind 'the first 3 frames, frame0001.png to frame0003.png, hold no features' \
        '--frames 4-' 35 4 40 -- $kind/frame0001.png out-$kind ;;
    tail)  # three black frames last
      render $kind --size 320x180 --seed 14
      blacken 320 180 "$tmp"/$kind/frame00{38,39,40}.png
      chain $kind 'the last 3 frames, frame0038.png to frame0040.png, hold no features' \
        '--frames -37' 35 1 37 -- $kind/frame0001.png out-$kind ;;
    free-move)  # a moving shot solved as a pan
      render $kind --size 480x270 --seed 12
      chain $kind 'they do not fit a camera that only turns; if the camera moved, choose the free-move motion' \
        '' 35 1 40 --rotation -- $kind/frame0001.png out-$kind ;;
    rotation)  # a pan solved as a moving camera: the homography explains every track
      render $kind --rotate --size 480x270 --seed 15
      chain $kind 'the homography explains \([0-9]*\) of \1 tracks.*choose the rotation motion' \
        '--rotation' 35 1 40 -- $kind/frame0001.png out-$kind ;;
    zoom)  # a zoom from 35 to 50 mm
      render $kind --size 480x270 --zoom 50 --seed 13
      chain $kind 'set the focal length to variable (focal-length list 10031)' '--zoom' 35 1 40 \
        -- $kind/frame0001.png out-$kind ;;
    usage) usage ;;
    *) echo "FAILED: no such kind $kind"; failures=$((failures + 1)) ;;
  esac
done

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]
