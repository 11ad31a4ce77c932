#!/usr/bin/env bash
# scripts/main-job as a user runs it, on programs already built: wrong usage says what was wrong;
# relative names are the user's; a short rendered sequence solves, exits 0 and its summary names files
# that exist in the output folder; the terminal shows one line a step, the dialog's messages, what
# was left out and the summary. A folder of links is a sequence of its own; entries named like frames
# and left out are named. The user's files in the output folder stay, and one in the way of an
# output stops the job before any work. Whatever else happens (an unsolvable sequence, a stop by a
# signal at any moment, an output folder that is a file, read-only or full, a replacement that cannot
# go through) the earlier outputs stay whole, the last line says why, and the run's own files (its
# transcript and log too) are where it says. A second job on a busy folder is refused; no lock
# outlives a job; an interrupted replacement is finished by the next run.
# The read-only, full and blocked folders need mount or chattr: without them those checks are skipped
# with a note.
# Usage: main-job-test.sh SOURCE-DIR BUILD-DIR
set -uo pipefail
src=$(realpath "$1")
build=$(realpath "$2")
tmp=$(mktemp -d)
undo=()  # mounts and attributes to take back before the folder goes
cleanup() {
  local i
  for ((i = ${#undo[@]} - 1; i >= 0; i--)); do eval "${undo[i]}" 2>/dev/null; done
  rm -rf "$tmp"
  [[ -n ${src_out_made:-} ]] && rmdir "$src/out" 2>/dev/null
}
trap cleanup EXIT
failures=0
passed=0
check() {  # message, condition...
  local message=$1
  shift
  if "$@"; then echo "ok: $message"; passed=$((passed + 1)); else echo "FAILED: $message"; failures=$((failures + 1)); fi
}
logs=()
main_job() {  # log name, arguments...: runs the job from $tmp, sets status
  local log=$tmp/$1.log
  shift
  logs+=("$log")
  (cd "$tmp" && "$src/scripts/main-job" "$@") >"$log" 2>&1
  status=$?
}
# Every path the summary prints exists; none lies in a run folder that is gone.
summary_paths_exist() {  # log
  local log=$1 line path ok=0
  while IFS= read -r line; do
    case $line in
      "project:"*) path=${line#project:} ;;
      "host document:"*) path=${line#host document:} ;;
      "undistorted frames:"*) path=${line##* in } ;;
      "transcript, console:"*)
        path=${line#transcript, console:}
        path=${path%%,*}
        for p in $path ${line##*, }; do [[ -e $p ]] || { echo "missing: $p"; ok=1; }; done
        continue ;;
      *) continue ;;
    esac
    path=$(echo "$path" | sed 's/^ *//')
    [[ -e $path ]] || { echo "missing: $path"; ok=1; }
  done <"$log"
  return $ok
}
last_line_is() {  # log, pattern
  tail -n 1 "$1" | grep -q -- "$2"
}
# The outputs in a folder, its hidden entries (the job's own) left out: names and contents.
snapshot() {  # folder
  (cd "$1" && find . -path './.*' -prune -o -type f -print0 | sort -z | xargs -0 md5sum)
}
same_outputs() {  # folder, snapshot file
  snapshot "$1" | cmp -s - "$2"
}
same_names() {  # folder, snapshot file: the same outputs, logs and timings aside
  diff -q <(snapshot "$1" | cut -c 35-) <(cut -c 35- "$2") >/dev/null
}
# The run folder a log names as holding this run's files, when it exists.
kept_run_folder() {  # log
  local folder
  folder=$(sed -n "s/^main-job: this run's files are in \(.*\); the earlier outputs in .*/\1/p" "$1" | tail -n 1)
  [[ -n $folder && -d $folder ]] && echo "$folder"
}
# The host program of a main job of this test (one runs at a time).
host_pid() {
  local p args
  for p in /proc/[0-9]*; do
    mapfile -d '' args 2>/dev/null <"$p/cmdline" || continue
    [[ ${#args[@]} -gt 0 && ${args[0]} == */camsolv_host && " ${args[*]} " == *" IMAGE=$tmp/"* ]] &&
      { echo "${p#/proc/}"; return 0; }
  done
  return 1
}
gone() {  # pid: no such process, or one that has exited and waits for its parent
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [[ ${stat:0:1} == Z ]]
}
# Waits are on events (a process, a line printed, an end) however long they take on a loaded
# machine; the bound only turns a hang into a failure.
hang_bound=600  # seconds
await() {  # command...: true once it holds, false when it has not by the bound
  local limit=$((SECONDS + hang_bound))
  until "$@"; do ((SECONDS < limit)) || return 1; sleep 0.05; done
}
printed() {  # log, pattern
  grep -q -- "$2" "$1"
}
host_or_gone() {  # job pid
  host_pid >/dev/null || gone "$1"
}
wait_for_host() {  # job pid: prints its host program's pid once it runs; false when the job ended first
  await host_or_gone "$1" && host_pid
}
line_or_gone() {  # log, pattern, pid
  printed "$1" "$2" || gone "$3"
}
await_line() {  # log, pattern, pid: true once the line is there, false when the process ended first
  await line_or_gone "$@" && printed "$1" "$2"
}
ends() {  # pid: true once the process has ended (a hang fails)
  await gone "$1"
}
mounted() {  # mount arguments...: true when this test may mount, and then it did
  [[ $(id -u) -eq 0 ]] && mount "$@" 2>/dev/null
}

export CAMSOLV_MAIN_JOB_BUILD=$build
"$build/tools/rendersequence" "$tmp/seq" --frames 16 --size 320x180 >/dev/null || exit 1
mkdir -p "$tmp/flat"
for i in 1 2 3 4; do printf 'P5\n32 24\n255\n%768s' '' | tr ' ' '\200' >"$tmp/flat/flat000$i.pgm"; done

# Wrong usage: the first line says what was wrong.
usage_case() {  # what the first line says, arguments...
  local says=$1
  shift
  main_job usage "$@"
  check "wrong usage ($*) exits 2 (status $status)" test $status -eq 2
  check "wrong usage ($*) first says: $says" bash -c "head -n 1 '$tmp/usage.log' | grep -q -- '$says'"
}
usage_case "unknown option --frobnicate" --frobnicate seq/frame0001.png
usage_case "3 names, at most two" seq/frame0001.png out extra
usage_case "an empty name" ""
usage_case "cannot read the image missing0001.png ($tmp/missing0001.png: no such file)" missing0001.png usage-out
: >"$tmp/empty0001.png"
usage_case "cannot read the image empty0001.png ($tmp/empty0001.png: empty (0 bytes))" empty0001.png usage-out
echo RIFF >"$tmp/take.AVI"
usage_case "FIRST-IMAGE take.AVI is a video file, and video files are not read: export its frames" \
  take.AVI usage-out
check "a wrong image name makes no output folder" test ! -e "$tmp/usage-out"
# The host program's script takes a name to the end of its line: a line break cannot go through.
mkdir "$tmp/two"$'\n'"lines"
cp "$tmp/seq/frame000"[1-4].png "$tmp/two"$'\n'"lines/"
usage_case "holds a line break" "two"$'\n'"lines/frame0001.png" usage-out

# Relative names, from the folder the user is in.
[[ -e $src/out ]] || src_out_made=1
main_job good -- seq/frame0001.png out
check "a solvable sequence after -- exits 0 (status $status)" test $status -eq 0
# Steps, the dialog's messages, the job's own lines and the summary; the host program's log lines
# are in console.log.
terminal_lines_are_the_jobs() {  # log
  ! grep -Ev '^(== |   the dialog says: |main-job: |final error|project:|undistorted frames:|host document:|transcript, console:|wall time)' "$1"
}
check "the terminal shows only steps, messages and the summary" terminal_lines_are_the_jobs "$tmp/good.log"
# Off a terminal a step's line is written as it begins, then as it moves on, and as it ends.
check "a step's lines, with its frames and percent" bash -c "grep -q '^== tracking$' '$tmp/good.log' &&
  grep -Eq '^== (tracking: frame 16 of 16, 100%|refining: step [0-9]+ past the estimate)$' '$tmp/good.log' &&
  grep -q '^== writing the undistorted frames: frame 16 of 16, 100%$' '$tmp/good.log' &&
  test -z \"\$(grep '^== ' '$tmp/good.log' | cut -d: -f1 | uniq | sort | uniq -d)\""
# The job shows no frames while tracking; the frame field still follows the run for the progress.
check "the transcript tells the frame being tracked before the run ends" awk \
  '/^> press 10023/ { t = 1 } t && /^  10146: 100%/ { exit } t && /^  10007: [1-9]/ { f = 1 } END { exit !f }' \
  "$tmp/out/transcript.txt"
check "no gadget number and no run folder on the terminal" \
  bash -c "! grep -E '1[0-9]{4}|\.main-job\.run\.' '$tmp/good.log'"
check "the wall time is a figure" grep -Eq '^wall time[^:]*: +[0-9]+\.[0-9]+ s' "$tmp/good.log"
check "the logs name the files where they are after the run, not the run folder" \
  bash -c "! grep -l '\.main-job\.run\.' '$tmp/out/transcript.txt' '$tmp/out/console.log'"
check "its summary names the output folder's files" summary_paths_exist "$tmp/good.log"
check "the summary names the project in the output folder" \
  grep -q "^project: *$tmp/out/project.tpj$" "$tmp/good.log"
check "relative names are taken from the user's folder, not the project's" \
  test ! -e "$src/out" -o -z "${src_out_made:-}"
check "no run folder is left" test -z "$(find "$tmp/out" -maxdepth 1 -name '.main-job.run.*' -o -name '.main-job.old.*')"

# A folder of links into a longer sequence, as studios lay out a shot: the links are the sequence,
# named and numbered as they are; a folder and a dangling link named like frames are left out with a
# warning. The output folder's undistorted/ holds a file of the user's and a frame of an earlier run.
mkdir "$tmp/-links"
for i in 1 2 3 4 5 6 7 8 9 10; do
  ln -s "../seq/frame$(printf %04d $((i + 3))).png" "$tmp/-links/take$(printf %03d "$i").png"
done
mkdir "$tmp/-links/take011.png"
ln -s nowhere.png "$tmp/-links/take012.png"
mkfifo "$tmp/-links/take013.png"
ln -s ../seq/frame0001.png "$tmp/-links/take05.png"
# A folder an earlier version of the job wrote: its lock and outputs, no manifest.
mkdir -p "$tmp/links-out/undistorted"
: >"$tmp/links-out/.main-job.lock"
echo "the user's" >"$tmp/links-out/undistorted/notes.txt"
echo "an earlier run's" >"$tmp/links-out/undistorted/undist00099.png"
echo "an earlier run's" >"$tmp/links-out/document.txt"
main_job links -- -links/take001.png links-out
check "a folder of links exits 0 (status $status)" test $status -eq 0
check "its 10 frames are tracked and written, named by the links' numbers" bash -c \
  "cd '$tmp/links-out/undistorted' && ls undist000{01..10}.png && test \$(ls undist*.png | wc -l) -eq 10"
check "the project's frames are in the links' folder" grep -q "$tmp/-links" "$tmp/links-out/project.tpj"
check "the project names no frame of the linked sequence's folder" bash -c "! grep -q '$tmp/seq' '$tmp/links-out/project.tpj'"
check "the user's file in undistorted/ stays" grep -qx "the user's" "$tmp/links-out/undistorted/notes.txt"
check "the earlier run's frame there is replaced" test ! -e "$tmp/links-out/undistorted/undist00099.png"
check "the terminal says how many entries named like frames are tracked" \
  grep -q "^main-job: 10 of the 14 entries named like frames of take001.png are tracked; left out:$" "$tmp/links.log"
for left in 'take011.png": a folder' 'take012.png": cannot be read' 'take013.png": a FIFO' \
  'take05.png": has the number 5 of "take005.png"'; do
  check "\"$left ... is named on the terminal" grep -q "^main-job:   \"$left" "$tmp/links.log"
done

# An entry undistorted that is not a folder fails before anything runs, with what to do.
mkdir "$tmp/u-file" "$tmp/u-link"
touch "$tmp/u-file/undistorted"
ln -s ../seq "$tmp/u-link/undistorted"
for kind in file link; do
  main_job "u-$kind" seq/frame0001.png "u-$kind"
  check "undistorted a $kind exits 2 (status $status)" test $status -eq 2
  check "undistorted a $kind: it says so last" \
    last_line_is "$tmp/u-$kind.log" "^main-job: FAILED, $tmp/u-$kind/undistorted is \(a link\|not a folder\)"
  check "undistorted a $kind: before the host program runs" bash -c "! grep -q '^== main job' '$tmp/u-$kind.log'"
done
check "the link's target is untouched" test -f "$tmp/seq/frame0001.png" -a ! -e "$tmp/seq/undist00001.png"

# Frame numbers past a frame index (time stamps): the last line names the file and why.
mkdir "$tmp/stamps"
for i in 40 41 42; do cp "$tmp/seq/frame0001.png" "$tmp/stamps/frame_17026500000$i.png"; done
for i in $(seq 10 30); do mkdir "$tmp/stamps/frame_$i.png"; done
main_job stamps stamps/frame_1702650000040.png stamps-out
check "more left-out entries than shown are counted, naming no file that is not there" \
  bash -c "grep -qx 'main-job:   and 4 more' '$tmp/stamps.log' && ! grep -q 'console.log names' '$tmp/stamps.log'"
check "numbers past a frame index exit 1 (status $status)" test $status -eq 1
check "the last line names the number's files and why" last_line_is "$tmp/stamps.log" \
  '"frame_1702650000040.png", "frame_1702650000041.png", "frame_1702650000042.png" are too large for a frame index'
# A double quote in the sequence's name, which a project file in text form cannot hold, is refused
# before any work.
mkdir "$tmp/say \"cheese\""
cp "$tmp/seq/frame000"[1-4].png "$tmp/say \"cheese\"/"
main_job quote "say \"cheese\"/frame0001.png" quote-out
check "a double quote in the sequence's name exits 2 (status $status)" test $status -eq 2
check "it says so before any work" bash -c "grep -q 'holds a double quote' '$tmp/quote.log' && ! grep -q '^== main job' '$tmp/quote.log'"

# Frame numbers past a frame index among the frames: the shot cannot be tracked whole, and the job
# says so before any work rather than track the rest.
mkdir "$tmp/big"
for i in 1 2 3 4 5 6 7 8 9 10; do cp "$tmp/seq/frame$(printf %04d $i).png" "$tmp/big/f$((2147483640 + i)).png"; done
main_job big big/f2147483641.png big-out
check "frames numbered past a frame index fail the job (status $status)" test $status -eq 1
check "the terminal counts them" grep -q "^main-job: 7 of the 10 entries named like frames of f2147483641.png" "$tmp/big.log"
check "the last line names them" last_line_is "$tmp/big.log" \
  '"f2147483648.png", "f2147483649.png", "f2147483650.png" are too large for a frame index'
check "it fails before the host program runs" bash -c "! grep -q '^== main job' '$tmp/big.log'"

# A sequence of one file: the last line says so.
mkdir "$tmp/one"
cp "$tmp/seq/frame0001.png" "$tmp/one/"
main_job one one/frame0001.png one-out
check "a sequence of one file fails (status $status)" test $status -eq 1
check "the last line says the sequence holds one image file" last_line_is "$tmp/one.log" \
  "^main-job: FAILED, the sequence of $tmp/one/frame0001.png holds one image file"

# A first run into a new folder that fails says there were no earlier outputs.
main_job first flat/flat0001.pgm first-out
check "a first run into a new folder fails (status $status)" test $status -eq 1
check "it says the folder held no earlier outputs" \
  grep -q "^main-job: this run's files are in $tmp/first-out/.main-job.run.[A-Za-z0-9]*; $tmp/first-out held no earlier outputs$" "$tmp/first.log"

# The user's own files in the output folder: one in the way of an output stops the job before any
# work, naming it; the others stay.
mkdir -p "$tmp/mine/undistorted"
echo "the user's" >"$tmp/mine/notes.txt"
echo "the user's" >"$tmp/mine/undistorted/notes.txt"
for name in document.txt console.log undistorted/undist00003.png; do
  echo "the user's" >"$tmp/mine/$name"
  main_job mine seq/frame0001.png mine
  check "the user's $name in the way exits 2 (status $status)" test $status -eq 2
  check "the last line names it" last_line_is "$tmp/mine.log" "^main-job: FAILED, $tmp/mine/$name is in the way"
  check "before the host program runs" bash -c "! grep -q '^== main job' '$tmp/mine.log'"
  check "the user's $name stays" grep -qx "the user's" "$tmp/mine/$name"
  rm "$tmp/mine/$name"
done
# Links planted at names earlier versions wrote drafts under lead nowhere: the job writes its
# drafts in its own new folder only.
echo "outside" >"$tmp/victim.txt"
ln -s "$tmp/victim.txt" "$tmp/mine/.main-job.rewrite"
ln -s "$tmp/victim.txt" "$tmp/mine/.main-job.manifest.new"
main_job mine seq/frame0001.png mine
check "with nothing in the way the job is done (status $status)" test $status -eq 0
check "the user's other files stay" bash -c "grep -qx \"the user's\" '$tmp/mine/notes.txt' &&
  grep -qx \"the user's\" '$tmp/mine/undistorted/notes.txt'"
check "a file outside the folder, linked from the folder, is unchanged" grep -qx outside "$tmp/victim.txt"
check "the outputs are files, the links stay links" bash -c "test -f '$tmp/mine/transcript.txt' -a \
  ! -L '$tmp/mine/transcript.txt' -a ! -L '$tmp/mine/.main-job.manifest' -a -L '$tmp/mine/.main-job.rewrite'"

# From here the output folder holds earlier outputs that differ from what a run writes.
cp -a "$tmp/out" "$tmp/new"
rm -rf "$tmp/new"/.main-job.*
snapshot "$tmp/new" >"$tmp/new.sums"
find "$tmp/out" -path "$tmp/out/.*" -prune -o -type f -exec sh -c 'echo "earlier output" >>"$1"' sh {} \;
snapshot "$tmp/out" >"$tmp/earlier.sums"

# Flat frames: nothing to track, no camera.
main_job bad flat/flat0001.pgm out
check "an unsolvable sequence exits 1 (status $status)" test $status -eq 1
check "the earlier outputs are unchanged" same_outputs "$tmp/out" "$tmp/earlier.sums"
check "its summary names the kept run folder's files" summary_paths_exist "$tmp/bad.log"
check "the summary's transcript lies in the kept run folder" \
  grep -q "^transcript, console: *$tmp/out/\.main-job\.run\.[A-Za-z0-9]*/transcript.txt" "$tmp/bad.log"
check "the last line says why" last_line_is "$tmp/bad.log" '^main-job: FAILED'

# Stopped while the host program works: a kill of the job alone, Ctrl-C to its whole group. The
# host program is held still meanwhile, so that the stop comes before it could finish; a second job
# on the folder is refused while the first one runs.
stop_case() {  # signal, "job" or "group", the status a shell sees
  local sig=$1 whom=$2 expected=$3 log=$tmp/stop-$1.log host pid folder
  logs+=("$log")
  set -m  # its own process group, as a terminal gives a command
  (cd "$tmp" && exec "$src/scripts/main-job" seq/frame0001.png out) >"$log" 2>&1 &
  pid=$!
  set +m
  host=$(wait_for_host "$pid")
  check "SIG$sig: the host program starts" test -n "$host"
  [[ -n $host ]] && kill -STOP "$host"
  if [[ $sig == TERM ]]; then
    main_job second seq/frame0001.png out
    check "a second job on a busy folder exits 3 (status $status)" test $status -eq 3
    check "it says another job is running there" \
      last_line_is "$tmp/second.log" "^main-job: FAILED, another main job is running on $tmp/out"
  fi
  if [[ $whom == job ]]; then kill -s "$sig" "$pid"; else kill -s "$sig" -- "-$pid"; fi
  [[ -n $host ]] && kill -CONT "$host"
  wait "$pid"
  status=$?
  check "SIG$sig to the $whom: the job ends by it (status $status)" test $status -eq "$expected"
  check "SIG$sig to the $whom: no host program is left" gone "${host:-0}"
  check "SIG$sig to the $whom: the earlier outputs are unchanged" same_outputs "$tmp/out" "$tmp/earlier.sums"
  folder=$(kept_run_folder "$log")
  check "SIG$sig to the $whom: it names the kept run folder" test -n "$folder"
  check "SIG$sig to the $whom: the last line says so" last_line_is "$log" "^main-job: FAILED, stopped by SIG$sig$"
}
stop_case TERM job 143
stop_case INT group 130

# A stop at any moment ends the job at once and leaves no lock behind: just after the job says it
# starts the host program, at a few delays around the moments its output is being set up.
no_host() { ! host_pid >/dev/null; }
lock_free() {  # output folder: no process holds its lock
  flock -n -E 75 "$1/.main-job.lock" true
}
for delay in 0 0.02 0.04 0.05 0.06 0.08 0.1; do
  log=$tmp/moment.log
  (cd "$tmp" && exec "$src/scripts/main-job" seq/frame0001.png moment) >"$log" 2>&1 &
  pid=$!
  await_line "$log" '^== main job' "$pid"
  sleep "$delay"  # a moment to stop at, not a wait: any delay must hold
  kill -TERM "$pid"
  ends "$pid"
  ended=$?
  check "SIGTERM $delay s into the host program's start: the job ends" test $ended -eq 0
  [[ $ended -eq 0 ]] || { kill -KILL "$pid"; logs+=("$log"); }
  wait "$pid"
  status=$?
  check "SIGTERM $delay s into the host program's start: it ends by it (status $status)" \
    test $status -eq 143
  check "SIGTERM $delay s into the host program's start: no host program is left" \
    no_host
  check "SIGTERM $delay s into the host program's start: no lock is left" lock_free "$tmp/moment"
done

# A job killed outright (SIGKILL) takes its host program along and holds no lock.
(cd "$tmp" && exec "$src/scripts/main-job" seq/frame0001.png out) >"$tmp/killed.log" 2>&1 &
pid=$!
host=$(wait_for_host "$pid")
kill -KILL "$pid"
wait "$pid"
check "SIGKILL: the host program ends with the job" ends "${host:-0}"
check "SIGKILL: no lock is left" lock_free "$tmp/out"
check "SIGKILL: the earlier outputs are unchanged" same_outputs "$tmp/out" "$tmp/earlier.sums"

# The shell's part, before a build exists, on a copy of the script in a project of its own (no
# set-up, no build can run there): a stop while it waits for another job's build ends it at once,
# and a build folder made for the project in another place fails with what to do.
mkdir -p "$tmp/project/scripts" "$tmp/project/build/release"
cp "$src/scripts/main-job" "$tmp/project/scripts/"
exec {held}>>"$tmp/project/build/release/.main-job.build.lock"
flock "$held"
(unset CAMSOLV_MAIN_JOB_BUILD && cd "$tmp" && exec "$tmp/project/scripts/main-job" seq/frame0001.png) \
  >"$tmp/waiting.log" 2>&1 {held}>&- &
pid=$!
await_line "$tmp/waiting.log" 'waiting for it to end' "$pid"
check "a job finding another job's build says it waits for it" printed "$tmp/waiting.log" 'waiting for it to end'
kill -TERM "$pid"
ends "$pid"
ended=$?
check "SIGTERM while waiting for another job's build: the job ends while the build still runs" \
  test $ended -eq 0
[[ $ended -eq 0 ]] || kill -KILL "$pid"
exec {held}>&-
wait "$pid"
status=$?
check "it ends by it (status $status)" test $status -eq 143
logs+=("$tmp/waiting.log")
echo "CMAKE_HOME_DIRECTORY:INTERNAL=/elsewhere/camsolv" >"$tmp/project/build/release/CMakeCache.txt"
(unset CAMSOLV_MAIN_JOB_BUILD && cd "$tmp" && exec "$tmp/project/scripts/main-job" seq/frame0001.png) \
  >"$tmp/moved.log" 2>&1
status=$?
logs+=("$tmp/moved.log")
check "a build folder of a copied project fails (status $status)" test $status -eq 1
check "the last line says so, and what to do" last_line_is "$tmp/moved.log" \
  "built for the project in /elsewhere/camsolv, not for this one in $tmp/project .*rm -rf -- $tmp/project/build/release"

# A host program that crashes: the last line names its signal. A sanitizer build would catch the
# signal and exit 1 instead, as no release build does.
(ulimit -c 0; cd "$tmp" && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0 \
  exec "$src/scripts/main-job" seq/frame0001.png out) >"$tmp/crash.log" 2>&1 &
pid=$!
logs+=("$tmp/crash.log")
host=$(wait_for_host "$pid")
[[ -n $host ]] && kill -SEGV "$host"
wait "$pid"
status=$?
check "a crashed host program fails the job (status $status)" test $status -eq 1
check "the last line names its signal" last_line_is "$tmp/crash.log" "^main-job: FAILED, the host program ended by SIGSEGV$"
check "the earlier outputs are unchanged" same_outputs "$tmp/out" "$tmp/earlier.sums"

# Output folders it cannot write in fail before the host program runs, with the reason last.
touch "$tmp/file"
main_job file seq/frame0001.png file
check "a file as the output folder exits 1 (status $status)" test $status -eq 1
check "it says so last" last_line_is "$tmp/file.log" "^main-job: FAILED, OUTPUT-FOLDER $tmp/file is not a folder$"

cp -a "$tmp/out" "$tmp/ro"
rm -rf "$tmp/ro"/.main-job.run.*
if mounted --bind "$tmp/ro" "$tmp/ro"; then
  undo+=("umount '$tmp/ro'")
  mount -o remount,bind,ro "$tmp/ro" 2>/dev/null && ro=mount
fi
if [[ -z ${ro:-} && $(id -u) -ne 0 ]]; then chmod a-w "$tmp/ro" && ro="chmod" && undo+=("chmod u+w '$tmp/ro'"); fi
if [[ -z ${ro:-} ]] && chattr +i "$tmp/ro" 2>/dev/null; then ro=chattr && undo+=("chattr -i '$tmp/ro'"); fi
if [[ -n ${ro:-} ]]; then
  main_job ro seq/frame0001.png ro
  check "a read-only output folder ($ro) exits 1 (status $status)" test $status -eq 1
  check "it fails before the host program runs" bash -c "! grep -q '^== main job' '$tmp/ro.log'"
  check "it says so last" last_line_is "$tmp/ro.log" "^main-job: FAILED, cannot write in $tmp/ro: "
  check "the earlier outputs there are unchanged" same_outputs "$tmp/ro" "$tmp/earlier.sums"
  main_job ro-sub seq/frame0001.png ro/sub
  check "an output folder under a read-only one exits 1 (status $status)" test $status -eq 1
  check "it says so last" last_line_is "$tmp/ro-sub.log" "^main-job: FAILED, cannot create the output folder $tmp/ro/sub: "
else
  echo "note: no read-only folder (neither mount nor chattr allowed): its checks skipped"
fi

# A replacement that fails midway (an earlier output that cannot be moved) is undone.
touch "$tmp/blocker"
if chattr +i "$tmp/out/console.log" 2>/dev/null; then
  blocked=chattr && undo+=("chattr -i '$tmp/out/console.log'")
elif mounted --bind "$tmp/blocker" "$tmp/out/console.log"; then
  blocked=mount && undo+=("umount '$tmp/out/console.log'")
fi
if [[ -n ${blocked:-} ]]; then
  main_job blocked seq/frame0001.png out
  eval "${undo[-1]}"
  unset 'undo[-1]'
  check "a replacement that cannot go through ($blocked) exits 1 (status $status)" test $status -eq 1
  check "it says so last" last_line_is "$tmp/blocked.log" \
    "^main-job: FAILED, cannot move this run's outputs into $tmp/out: $tmp/out/console.log: Operation not permitted$"
  check "the earlier outputs are whole" same_outputs "$tmp/out" "$tmp/earlier.sums"
  folder=$(kept_run_folder "$tmp/blocked.log")
  check "this run's outputs are whole in the folder it names" same_names "${folder:-/nonexistent}" "$tmp/new.sums"
  check "nothing of the replacement is left" \
    test -z "$(find "$tmp/out" -maxdepth 1 -name '.main-job.old.*' -o -name '.main-job.replacing')"
else
  echo "note: no output can be kept from moving (neither chattr nor mount allowed): its checks skipped"
fi

# A replacement a killed run left halfway (one output replaced, one moved aside, the rest not yet
# moved; in undistorted/, which holds a file of the user's, one frame replaced) is finished by the
# next run, which then goes on with its own job.
run=$tmp/out/.main-job.run.killed
aside=$tmp/out/.main-job.old.killed
cp -a "$tmp/new" "$run"
mkdir -p "$aside/undistorted"
chmod 700 "$run" "$aside"  # as a job makes them
echo "the user's" >"$tmp/out/undistorted/notes.txt"
mv "$tmp/out/project.tpj" "$aside/" && mv "$run/project.tpj" "$tmp/out/" && mv "$tmp/out/console.log" "$aside/"
mv "$tmp/out/undistorted/undist00001.png" "$aside/undistorted/" &&
  mv "$run/undistorted/undist00001.png" "$tmp/out/undistorted/"
new_names=$(cd "$tmp/new" && ls -d -- * undistorted/* | grep -vx undistorted | tr '\n' ' ')
printf 'run %s\nold %s\nnew %s\n' "${run##*/}" "${aside##*/}" "$new_names" >"$tmp/out/.main-job.replacing"
# Left by runs killed at other moments: one while its host program worked, one before that, one while
# it wrote the journal.
mkdir -p "$tmp/out/.main-job.run.dead/undistorted" "$tmp/out/.main-job.run.idle/undistorted"
echo "a killed run's" >"$tmp/out/.main-job.run.dead/transcript.txt"
cp "$src/host/scripts/main-job.txt" "$tmp/out/.main-job.run.idle/job.txt"
# As a job makes its folders: private, its mark inside.
for left in dead idle; do
  : >"$tmp/out/.main-job.run.$left/.main-job.mark"
  chmod 700 "$tmp/out/.main-job.run.$left"
done
echo "run .main-job.run.idle" >"$tmp/out/.main-job.replacing.new"
# A folder of the user's under a name a job's leftovers take, holding what outputs are named.
mkdir "$tmp/out/.main-job.old.keep"
echo "the user's" >"$tmp/out/.main-job.old.keep/project.tpj"
echo "the user's" >"$tmp/out/.main-job.old.keep/document.txt"
main_job recover flat/flat0001.pgm out
check "a folder of the user's named like a job's leftover stays whole" \
  grep -qx "the user's" "$tmp/out/.main-job.old.keep/project.tpj"
check "it is named, and not as removable" \
  bash -c "grep -qF '$tmp/out/.main-job.old.keep is named like a folder main jobs leave' '$tmp/recover.log' &&
    ! grep -qF 'rm -rf -- $tmp/out/.main-job.old.keep' '$tmp/recover.log'"
rm -rf "$tmp/out/.main-job.old.keep"
check "a left run folder with files is named, with how to remove it" \
  grep -qF "rm -rf -- $tmp/out/.main-job.run.dead" "$tmp/recover.log"
check "it stays" test -f "$tmp/out/.main-job.run.dead/transcript.txt"
check "one with nothing the host program wrote goes, and so does a journal draft" \
  test ! -e "$tmp/out/.main-job.run.idle" -a ! -e "$tmp/out/.main-job.replacing.new"
check "after an interrupted replacement the next run says it finished it" \
  grep -q "^main-job: finished the replacement of the outputs in $tmp/out" "$tmp/recover.log"
check "the user's file in undistorted/ stays" grep -qx "the user's" "$tmp/out/undistorted/notes.txt"
rm -f "$tmp/out/undistorted/notes.txt"
check "the outputs are then the interrupted run's, whole" same_outputs "$tmp/out" "$tmp/new.sums"
check "its folders and journal are gone" test ! -e "$run" -a ! -e "$aside" -a ! -e "$tmp/out/.main-job.replacing"
check "the next run goes on (its own failure last)" last_line_is "$tmp/recover.log" '^main-job: FAILED, the dialog said'

# A full output folder: its own file system holding the earlier outputs, with room left for the run's
# script and no more. The run fails writing into its own folder there, the earlier outputs stay
# whole, and its transcript and log are kept whole elsewhere, where it says.
earlier_kb=$(du -sk "$tmp/ro" | cut -f1)
mkdir "$tmp/full"
if mounted -t tmpfs -o size=$((earlier_kb + 768))k tmpfs "$tmp/full"; then
  undo+=("umount '$tmp/full'")
  cp -a "$tmp/ro/." "$tmp/full/"
  read -r blocks block_size < <(stat -f -c '%a %S' "$tmp/full")
  fallocate -l $(((blocks - 1) * block_size)) "$tmp/full/.filling"
  TMPDIR=$tmp main_job full seq/frame0001.png full
  check "a full output folder exits 1 (status $status)" test $status -eq 1
  check "the job warned that room may lack" grep -q "^main-job: $tmp/full has [0-9]* MiB free" "$tmp/full.log"
  check "the earlier outputs are unchanged" same_outputs "$tmp/full" "$tmp/earlier.sums"
  check "it names the kept run folder" test -n "$(kept_run_folder "$tmp/full.log")"
  check "the last line says the disk is full" last_line_is "$tmp/full.log" '^main-job: FAILED.*No space left on device'
  transcript=$(sed -n 's/^transcript, console: *\(.*\), .*/\1/p' "$tmp/full.log")
  console=$(sed -n 's/^transcript, console: .*, //p' "$tmp/full.log")
  check "the line before the last says where they are" bash -c \
    "tail -n 2 '$tmp/full.log' | head -n 1 | grep -q '^main-job: its transcript and console log are in $tmp/main-job.logs.'"
  check "the transcript it names is whole" bash -c "grep -q '^> open 1027701$' '$transcript' && tail -n 1 '$transcript' | grep -qx stopped"
  check "the console log it names is kept" test -s "$console"
  check "the summary's figures are figures" bash -c \
    "grep -Eq '^wall time[^:]*: +[0-9]+\.[0-9]+ s' '$tmp/full.log' && ! grep -q 'final error.*none' '$tmp/full.log'"
  check "nothing but the job's lines reach the terminal" terminal_lines_are_the_jobs "$tmp/full.log"
  # Both the folder's and $TMPDIR's disks full: no line says the logs are where they are not whole.
  mkdir "$tmp/tmpfull"
  if mounted -t tmpfs -o size=64k tmpfs "$tmp/tmpfull"; then
    undo+=("umount '$tmp/tmpfull'")
    read -r blocks block_size < <(stat -f -c '%a %S' "$tmp/tmpfull")
    fallocate -l $((blocks * block_size)) "$tmp/tmpfull/.filling" 2>/dev/null
    rm -rf "$tmp/full"/.main-job.run.*
    TMPDIR=$tmp/tmpfull main_job full2 seq/frame0001.png full
    check "both disks full: it fails (status $status)" test $status -eq 1
    logs_claimed_whole() {  # log: every folder a line says holds the logs holds them, not empty
      local folder
      folder=$(sed -n 's/^main-job: its transcript and console log are in \(.*\), as writing.*/\1/p' "$1")
      [[ -z $folder ]] || { test -s "$folder/transcript.txt" && test -s "$folder/console.log"; }
    }
    check "both disks full: the logs are said to be only where they are whole" logs_claimed_whole "$tmp/full2.log"
    check "both disks full: the last line says the disk is full" last_line_is "$tmp/full2.log" 'No space left on device'
  fi
else
  echo "note: no small file system (mount not allowed): its checks skipped"
fi

# A folder name so long that its files cannot be named whole: the job and the host program reach
# them through the folders the job holds, not by name, so the run goes through and its outputs are
# in place.
long=$tmp
while [[ $((${#long} + 201)) -le 4062 ]]; do long=$long/$(printf 'd%.0s' {1..200}); done
long=$long/$(printf 'e%.0s' $(seq 1 $((4062 - ${#long} - 1))))
mkdir -p "$long"
printf '# What main jobs wrote in this folder: a later run replaces these, no other.\n' >"$long/.main-job.manifest"
TMPDIR=$tmp main_job longname seq/frame0001.png "$long"
check "a folder name too long for its files' names: the job is done (status $status)" test $status -eq 0
# (Reached a folder at a time: the whole path is too long for the system.)
check "its outputs and logs are there, and no run folder is left" bash -c \
  'cd / && IFS=/ read -ra parts <<<"$1" && for p in "${parts[@]}"; do [[ -z $p ]] || cd "$p" || exit 1; done &&
  test -s project.tpj -a -s transcript.txt -a -s console.log -a -s undistorted/undist00001.png &&
  ! ls -d .main-job.run.* 2>/dev/null' _ "$long"

# Entries of the user's at the names the job writes, reads or keeps its lock, list and journal
# under: a folder holding a file, a link to a file outside, a FIFO, a link to /dev/zero (and a file
# at the list's and the journal's names). Each stops the job before any work with status 2, the
# last line naming it; nothing outside the folder and nothing of the user's changes; nothing hangs
# (the timeout only guards against a hang).
entry_state() {  # path: its kind and what it holds
  if [[ -L $1 ]]; then echo "link $(readlink "$1")"
  elif [[ -p $1 ]]; then echo fifo
  elif [[ -d $1 ]]; then echo "folder $(cat "$1/mine.txt")"
  else echo "file $(md5sum <"$1")"; fi
}
plant() {  # path, kind
  case $2 in
    folder) mkdir "$1" && echo "the user's" >"$1/mine.txt" ;;
    link) ln -s "$tmp/victim.txt" "$1" ;;
    fifo) mkfifo "$1" ;;
    zero) ln -s /dev/zero "$1" ;;
    file) echo "the user's" >"$1" ;;
  esac
}
cases=0
for name in project.tpj undistorted/undist00001.png .main-job.lock .main-job.manifest .main-job.replacing; do
  kinds="folder link fifo zero"
  [[ $name == .main-job.manifest || $name == .main-job.replacing ]] && kinds="$kinds file"
  for kind in $kinds; do
    folder=$tmp/planted
    rm -rf "$folder"
    cp -a "$tmp/mine" "$folder"
    rm -rf "${folder:?}/$name"
    plant "$folder/$name" "$kind"
    before=$(entry_state "$folder/$name")
    log=$tmp/planted.log
    (cd "$tmp" && exec timeout -s KILL "$hang_bound" "$src/scripts/main-job" seq/frame0001.png planted) >"$log" 2>&1
    status=$?
    cases=$((cases + 1))
    what="$kind at $name"
    if ! { [[ $status -eq 2 ]] && last_line_is "$log" "^main-job: FAILED, $folder/$name " &&
      ! grep -q '^== main job' "$log" && [[ $(entry_state "$folder/$name") == "$before" ]] &&
      grep -qx outside "$tmp/victim.txt"; }; then
      check "$what: status 2 (status $status) before any work, naming it; it and what is outside unchanged" false
      logs+=("$log")
      cp "$log" "$tmp/planted-$cases.log"
    fi
  done
done
check "$cases entries of the user's at the job's names each stop it before any work" true

# Stopped while the host program runs long (held still here): the job ends without waiting for it.
(cd "$tmp" && exec "$src/scripts/main-job" seq/frame0001.png long) >"$tmp/long.log" 2>&1 &
pid=$!
host=$(wait_for_host "$pid")
[[ -n $host ]] && kill -STOP "$host"
kill -TERM "$pid"
ends "$pid"
ended=$?
check "SIGTERM while the host program runs long: the job ends" test $ended -eq 0
[[ $ended -eq 0 ]] || kill -KILL "$pid"
wait "$pid"
status=$?
check "it ends by it (status $status)" test $status -eq 143
[[ -n $host ]] && ! gone "$host" && kill -KILL "$host"
logs+=("$tmp/long.log")

# Stopped while it renders the sample: the earlier sample stays whole. (The sample goes to the
# project's default folder: a project of its own here.)
mkdir -p "$tmp/proj/host/scripts" "$tmp/proj/build/main-job/sample"
cp "$src/host/scripts/main-job.txt" "$tmp/proj/host/scripts/"
: >"$tmp/proj/build/main-job/.main-job.lock"
printf '# What main jobs wrote in this folder: a later run replaces these, no other.\nsample\n' \
  >"$tmp/proj/build/main-job/.main-job.manifest"
for i in $(seq 1 41); do echo "earlier $i" >"$tmp/proj/build/main-job/sample/frame$i.txt"; done
snapshot "$tmp/proj/build/main-job/sample" >"$tmp/sample.sums"
"$build/host/camsolv_main_job" "$tmp/proj" "$build" >"$tmp/sample.log" 2>&1 &
pid=$!
await_line "$tmp/sample.log" '^== sample sequence' "$pid"
kill -TERM "$pid"
wait "$pid"
status=$?
logs+=("$tmp/sample.log")
check "SIGTERM while the sample renders: it ends by it (status $status)" test $status -eq 143
check "the earlier sample is whole" same_outputs "$tmp/proj/build/main-job/sample" "$tmp/sample.sums"
check "it names this run's folder, which is there" bash -c \
  "test -d \"\$(sed -n \"s/^main-job: this run's files are in \\(.*\\); the earlier outputs .*/\\1/p\" '$tmp/sample.log')\""

# The waits for work have no fixed limit: they give up on a stall only.
check "the bundled script waits for work only on a stall" \
  bash -c "! grep -E '^wait(-new)? ' '$src/host/scripts/main-job.txt' | grep -v ' stall '"

if [[ $failures -ne 0 ]]; then
  for log in "${logs[@]}"; do echo "--- ${log##*/}"; cat "$log"; done
fi
echo "$passed passed, $failures failed"
exit $((failures != 0))
