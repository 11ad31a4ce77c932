#!/usr/bin/env bash
# scripts/main-job as a user runs it, on programs already built: a short rendered sequence solves,
# exits 0 and its summary names files that exist in the output folder; a sequence it cannot solve
# exits 1, leaves the earlier outputs as they were and its summary names the kept run folder's files.
# Usage: main-job-test.sh SOURCE-DIR BUILD-DIR
set -uo pipefail
src=$1
build=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
passed=0
check() {  # message, condition...
  local message=$1
  shift
  if "$@"; then echo "ok: $message"; passed=$((passed + 1)); else echo "FAILED: $message"; failures=$((failures + 1)); fi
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

export CAMSOLV_MAIN_JOB_BUILD=$build
"$build/tools/rendersequence" "$tmp/seq" --frames 16 --size 320x180 >/dev/null || exit 1
(cd "$src" && scripts/main-job "$tmp/seq/frame0001.png" "$tmp/out") >"$tmp/good.log" 2>&1
status=$?
check "a solvable sequence exits 0 (status $status)" test $status -eq 0
check "its summary names the output folder's files" summary_paths_exist "$tmp/good.log"
check "the summary names the project in the output folder" \
  grep -q "^project: *$tmp/out/project.tpj$" "$tmp/good.log"
check "no run folder is left" test -z "$(find "$tmp" -maxdepth 1 -name '.out.run.*')"

# Flat frames: nothing to track, no camera.
mkdir -p "$tmp/flat"
for i in 1 2 3 4; do printf 'P5\n32 24\n255\n%768s' '' | tr ' ' '\200' >"$tmp/flat/flat000$i.pgm"; done
cp "$tmp/out/project.tpj" "$tmp/project.before"
(cd "$src" && scripts/main-job "$tmp/flat/flat0001.pgm" "$tmp/out") >"$tmp/bad.log" 2>&1
status=$?
check "an unsolvable sequence exits 1 (status $status)" test $status -eq 1
check "the earlier outputs are unchanged" cmp -s "$tmp/project.before" "$tmp/out/project.tpj"
check "its summary names the kept run folder's files" summary_paths_exist "$tmp/bad.log"
check "the summary's transcript lies in the kept run folder" \
  grep -q "^transcript, console: *$tmp/\.out\.run\.[A-Za-z0-9]*/transcript.txt" "$tmp/bad.log"
check "the last line says why" bash -c "tail -n 1 '$tmp/bad.log' | grep -q '^main-job: FAILED'"

if [[ $failures -ne 0 ]]; then
  echo "--- solvable run"; cat "$tmp/good.log"
  echo "--- unsolvable run"; cat "$tmp/bad.log"
fi
echo "$passed passed, $failures failed"
exit $((failures != 0))
