#!/usr/bin/env bash
# The everyday road end to end, as the README gives it: scripts/main-job on a rendered shot of more
# than 100 small frames ends "done" with every plate, into an OUTPUT-FOLDER on a drive that keeps no
# owners or modes, and once more over those outputs; the job shows the host program's steps while
# that program still works. The drive is an exFAT image through FUSE where this machine lets the test
# mount one (root, /dev/fuse, a loop device, the exFAT tools of scripts/setup); then a second one,
# mounted to keep files private but folders open (fmask=0177,dmask=0022), takes two runs of a short
# shot. Elsewhere a plain folder, and the job's file-system seam reporting fixed modes (the host tests
# on such a drive) stands in for them. Which one ran is printed.
# Usage: everyday-road-test.sh SOURCE-DIR BUILD-DIR
set -uo pipefail
src=$(realpath "$1")
build=$(realpath "$2")
frames=120
tmp=$(mktemp -d /tmp/camsolv_everydayXXXXXX)
mounts=() loops=()
cleanup() {
  local drive loop
  for drive in "${mounts[@]}"; do
    fusermount -u "$drive" 2>/dev/null || umount "$drive" 2>/dev/null || umount -l "$drive"
  done
  for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
check() {  # message, condition...
  local message=$1
  shift
  if "$@"; then echo "ok: $message"; else echo "FAILED: $message"; failures=$((failures + 1)); fi
}

# The drive.
why_not=""
if [[ $(id -u) -ne 0 ]]; then why_not="not root"
elif [[ ! -c /dev/fuse ]]; then why_not="no /dev/fuse"
else
  for tool in mkfs.exfat mount.exfat-fuse losetup fusermount; do
    command -v "$tool" >/dev/null || why_not="no $tool (scripts/setup installs it)"
  done
fi
# An exFAT image mounted at $tmp/NAME with mount.exfat-fuse's options; sets mounted and loop, or
# why_not.
mount_drive() {  # name, options...
  local name=$1
  shift
  mounted="" loop=""
  mkdir "$tmp/$name"
  if ! truncate -s 256M "$tmp/$name.img" || ! mkfs.exfat "$tmp/$name.img" >/dev/null 2>&1; then
    why_not="mkfs.exfat failed"
  elif ! loop=$(losetup -f --show "$tmp/$name.img" 2>/dev/null); then
    loop="" why_not="no loop device to be had"
  elif ! timeout 30 mount.exfat-fuse "$@" "$loop" "$tmp/$name" >"$tmp/mount.log" 2>&1; then
    loops+=("$loop")
    why_not="mounting failed: $(tail -n 1 "$tmp/mount.log")"
  else
    loops+=("$loop")
    mounted=$tmp/$name
    mounts+=("$mounted")
  fi
}
mounted="" loop=""
[[ -z $why_not ]] && mount_drive drive
if [[ -n $mounted ]]; then
  echo "everyday road: OUTPUT-FOLDER on an exFAT drive through FUSE ($loop)"
  out=$mounted/out
else
  echo "everyday road: no exFAT drive through FUSE here ($why_not): OUTPUT-FOLDER on $tmp, and" \
    "the file-system seam reporting fixed modes"
  out=$tmp/out
  seam=$(cd "$build/tests" && ./host_tests --gtest_brief=1 \
    --gtest_filter='OutputTransactionTest.OnADriveThatFixesModes*:OutputTransactionTest.ADriveThat*' \
    2>&1 | tail -n 1)
  check "on the seam reporting fixed modes, runs, reruns and kills work ($seam)" \
    grep -q "PASSED.* 2 tests" <<<"$seam"
fi

"$build/tools/rendersequence" "$tmp/long" --frames "$frames" --size 320x180 >/dev/null || exit 1
"$build/tools/rendersequence" "$tmp/short" --frames 40 --size 320x180 >/dev/null || exit 1

# Runs the job on a shot on a terminal (script's), as a user sees it: each redraw of the writer's
# progress ("frame K of N") is looked at against the plates already in the run folder. Shown as the
# host program writes it, some come while plates are still to be written; a transcript that waits
# in a buffer comes whole at the host program's end, once every plate is there. (How far the frame
# shown trails the plates is the machine's pace, not a buffer's: it is not judged.)
run() {  # first image
  local record k m run_folder
  : >"$tmp/said.log"
  lags=() shown_early=0
  while IFS= read -r -d $'\r' record; do
    record=${record#$'\n'}
    printf '%s\n' "$record" >>"$tmp/said.log"
    [[ $record =~ writing\ the\ undistorted\ frames:\ frame\ ([0-9]+)\ of\ ([0-9]+) ]] || continue
    k=${BASH_REMATCH[1]}
    # The run folder gone, its plates have replaced the outputs: the host program has ended.
    m=${BASH_REMATCH[2]}
    for run_folder in "$out"/.main-job.run.*/undistorted; do
      [[ -d $run_folder ]] && m=$(find "$run_folder" -name 'undist*.png' -type f 2>/dev/null | wc -l)
    done
    lags+=($((m - k)))
    [[ $m -lt ${BASH_REMATCH[2]} ]] && shown_early=$((shown_early + 1))
  done < <(CAMSOLV_MAIN_JOB_BUILD=$build script -qefc \
    "$(printf '%q ' "$src/scripts/main-job" "$1" "$out")" /dev/null </dev/null)
  wait $!
  status=$?
}
plates() { find "$out/undistorted" -name 'undist*.png' -type f | wc -l; }
leftovers() { find "$out" -maxdepth 1 \( -name '.main-job.run.*' -o -name '.main-job.old.*' \); }
not_grep() { ! grep -q "$@"; }

started=$SECONDS
run "$tmp/long/frame0001.png"
echo "the first run: $((SECONDS - started)) s"
check "a shot of $frames frames ends done (status $status: $(tail -n 1 "$tmp/said.log"))" \
  grep -q "^main-job: done (outputs in $out)" "$tmp/said.log"
check "every plate is written ($(plates) of $frames)" test "$(plates)" -eq "$frames"
check "the summary counts them" grep -q "^undistorted frames: *$frames in $out/undistorted" \
  "$tmp/said.log"
check "the project is there" test -s "$out/project.tpj"
check "the writer's progress reaches the job while the host program works ($shown_early of \
${#lags[@]} redraws before the last plate)" test "$shown_early" -gt 0
check "no run folder is left ($(leftovers))" test -z "$(leftovers)"
if [[ -n $mounted ]]; then
  check "the drive's privacy is named once, as a note" \
    test "$(grep -c "is on a file system that does not keep the job's folders private" \
      "$tmp/said.log")" -eq 1
fi

started=$SECONDS
run "$tmp/short/frame0001.png"
echo "the second run: $((SECONDS - started)) s"
check "a second run over the outputs ends done (status $status: $(tail -n 1 "$tmp/said.log"))" \
  grep -q "^main-job: done (outputs in $out)" "$tmp/said.log"
check "its plates replaced the earlier ones ($(plates) of 40)" test "$(plates)" -eq 40
check "no run folder is left ($(leftovers))" test -z "$(leftovers)"
check "no folder of the job's is taken for another's" \
  not_grep "no main job made it" "$tmp/said.log"

# A drive that keeps files private but folders open (the folder mode it gives every folder is its
# own doing, not a folder put in place of the job's): two runs there end done.
if [[ -n $mounted ]]; then
  mount_drive private -o uid=0,gid=0,fmask=0177,dmask=0022
  if [[ -n $mounted ]]; then
    echo "everyday road: OUTPUT-FOLDER on an exFAT drive keeping files private ($loop)"
    out=$mounted/out
    for pass in first second; do
      run "$tmp/short/frame0001.png"
      check "the $pass run on it ends done (status $status: $(tail -n 1 "$tmp/said.log"))" \
        grep -q "^main-job: done (outputs in $out)" "$tmp/said.log"
      check "no folder of the job's is taken for another's there" \
        not_grep -e "no main job made it" -e "is not the folder the job had just made" \
        "$tmp/said.log"
    done
    check "its plates are there ($(plates) of 40)" test "$(plates)" -eq 40
    check "no run folder is left there ($(leftovers))" test -z "$(leftovers)"
  else
    echo "everyday road: no exFAT drive keeping files private ($why_not)"
  fi
fi

[[ $failures -eq 0 ]] || { echo "everyday road: $failures checks FAILED"; exit 1; }
echo "everyday road: every check passed"
