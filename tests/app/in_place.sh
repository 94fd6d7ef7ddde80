#!/usr/bin/env bash
# The real program joining in place, killed (kill -9) and stopped (SIGTERM) at random
# moments and started again with the same command line until it ends: after every kill
# the disk holds each byte once (the work file's whole parts, then the fragments left),
# and the end is the source byte for byte, as sha256sum sees it, with nothing of the set
# left beside it.
#   in_place.sh VARO
set -uo pipefail
varo=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0
fail() { echo "FAIL [$case]: $*" >&2; failed=$((failed + 1)); }
ok() { passed=$((passed + 1)); }
part=$((1024 * 1024)) count=24

head -c $((count * part - 4321)) /dev/urandom >"$tmp/data.bin"
want=$(sha256sum <"$tmp/data.bin" | cut -d' ' -f1)

# Every byte once: the work file's first parts, then the fragments from the lowest left.
one_copy() {
  local p=0
  while [ $p -lt $count ] && [ ! -e "$tmp/parts/data.bin.@$(printf %x $p)" ]; do p=$((p + 1)); done
  if [ -e "$tmp/out/data.bin" ]; then
    cmp -s "$tmp/out/data.bin" "$tmp/data.bin"
    return
  fi
  [ $p = 0 ] || [ -e "$tmp/parts/data.bin.@joining" ] || return 1
  {
    [ $p = 0 ] || head -c $((p * part)) "$tmp/parts/data.bin.@joining"
    for ((i = p; i < count; i++)); do cat "$tmp/parts/data.bin.@$(printf %x $i)"; done
  } | cmp -s - "$tmp/data.bin"
}

for signal in KILL TERM; do
  case="stopped by SIG$signal at random moments"
  rm -rf "$tmp/parts" "$tmp/out"
  mkdir -p "$tmp/parts" "$tmp/out"
  "$varo" "$tmp/data.bin" "$tmp/parts" 1m >/dev/null || { fail "the split failed"; continue; }
  (cd "$tmp/parts" && sha256sum -c --quiet data.bin.@sha256) || { fail "sha256sum does not take the list"; continue; }
  runs=0 stops=0 midway=0 done=no
  while [ $runs -lt 61 ]; do
    runs=$((runs + 1))
    "$varo" --in-place "$tmp/parts/data.bin.@0" "$tmp/out" >"$tmp/run.out" 2>&1 &
    pid=$!
    # Later each time, so that some runs get past the check and into the copying; from
    # the 60th on each is let run to its end, however loaded the machine.
    if [ $runs -lt 60 ]; then
      delay=$((RANDOM % 20 + runs * 8))
      sleep "$((delay / 1000)).$(printf %03d $((delay % 1000)))"
      stopped=no
      if kill -s $signal $pid 2>/dev/null; then stops=$((stops + 1)) stopped=yes; fi
    fi
    wait $pid 2>/dev/null
    status=$?
    if [ $status = 0 ]; then
      done=yes
      break
    fi
    # A stop that came after the last step, on the program's way out, finds the work done.
    if [ $runs -lt 60 ] && [ $stopped = yes ] && [ -e "$tmp/out/data.bin" ] && [ -z "$(ls -A "$tmp/parts")" ]; then
      done=yes
      break
    fi
    if [ $signal = TERM ] && [ $status = 1 ] && grep -q "; the join in place stopped with" "$tmp/run.out" &&
      ! grep -q "start it again to go on" "$tmp/run.out"; then
      fail "a stopped run does not say how to go on: $(cat "$tmp/run.out")"
    fi
    [ -e "$tmp/parts/data.bin.@joining" ] && midway=$((midway + 1))
    one_copy || { fail "after stop $stops the disk does not hold every byte once: $(ls "$tmp/parts" "$tmp/out")"; break; }
  done
  [ $done = yes ] || { fail "no run ended in $runs: $(tail -2 "$tmp/run.out")"; continue; }
  got=$(sha256sum <"$tmp/out/data.bin" | cut -d' ' -f1)
  [ "$got" = "$want" ] || { fail "the joined file differs from the source"; continue; }
  [ -z "$(ls -A "$tmp/parts")" ] || { fail "left beside it: $(ls -A "$tmp/parts")"; continue; }
  [ $midway -gt 0 ] || { fail "no run was stopped midway: the case proves nothing"; continue; }
  echo "$case: $stops stops in $runs runs, $midway of them midway"
  ok
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
