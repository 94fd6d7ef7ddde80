#!/usr/bin/env bash
# The real program killed at a random moment of a split, again and again, each time
# started again the same way until it completes: the set it ends with must be byte for
# byte the one an uninterrupted split makes (fragments, list, recovery files, nothing
# else beside them), it must join verified, and stock par2 must accept its recovery data.
# A run killed once more while it resumes is part of the draw; so is the system
# left to write (--no-sync).
#   kills.sh VARO [RUNS]
set -uo pipefail
varo=$1
runs=${2:-6}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0
fail() { echo "FAIL [run $run]: $*" >&2; failed=$((failed + 1)); }
command -v par2 >/dev/null || { echo "missing par2: run scripts/setup.sh" >&2; exit 1; }

head -c 48000000 /dev/urandom >"$tmp/data.bin"
mkdir -p "$tmp/ref"
"$varo" --recovery 2 "$tmp/data.bin" "$tmp/ref" 1m >/dev/null 2>&1 || { echo "the uninterrupted split failed" >&2; exit 1; }
# How long an uninterrupted run takes, so that the kills fall anywhere inside one.
start=$(date +%s%N)
mkdir -p "$tmp/time"
"$varo" --recovery 2 "$tmp/data.bin" "$tmp/time" 1m >/dev/null 2>&1
span=$((($(date +%s%N) - start) / 1000))
[ "$span" -gt 1000 ] || span=1000
rm -rf "$tmp/time"

resumed=0
for run in $(seq 1 "$runs"); do
  rm -rf "$tmp/out"
  mkdir -p "$tmp/out"
  kills=0
  # Every other run leaves the writing to the system, which journals each fragment at
  # once; with the flushes the journal is flushed a few times a second.
  opts=()
  [ $((run % 2)) = 1 ] && opts=(--no-sync)
  for attempt in 1 2 3 4 5 6 7 8; do
    "$varo" "${opts[@]}" --recovery 2 "$tmp/data.bin" "$tmp/out" 1m >"$tmp/log" 2>&1 &
    pid=$!
    if [ "$attempt" -le 2 ]; then
      # Anywhere in the first two runs: from before the first byte to the last name.
      delay=$((RANDOM * 32768 + RANDOM))
      delay=$((delay % span))
      sleep "$(printf '0.%06d' "$delay")" 2>/dev/null || sleep 0
      kill -KILL "$pid" 2>/dev/null && kills=$((kills + 1))
    fi
    wait "$pid" 2>/dev/null
    code=$?
    grep -q "^Resuming: " "$tmp/log" && resumed=$((resumed + 1))
    [ "$code" = 0 ] && break
    [ "$code" = 137 ] || { fail "exit $code: $(cat "$tmp/log")"; break; }
  done
  [ "$code" = 0 ] || { fail "did not complete"; continue; }
  diff <(ls -A "$tmp/ref") <(ls -A "$tmp/out") >/dev/null || { fail "other files: $(ls -A "$tmp/out" | tr '\n' ' ')"; continue; }
  same=yes
  for f in "$tmp"/ref/*; do cmp -s "$f" "$tmp/out/${f##*/}" || { same=no; fail "${f##*/} differs"; }; done
  [ $same = yes ] || continue
  rm -rf "$tmp/joined" && mkdir -p "$tmp/joined"
  out=$("$varo" "$tmp/out/data.bin.@3" "$tmp/joined" 2>&1)
  grep -qx "Verified 46 fragments against data.bin.@sha256" <<<"$out" && cmp -s "$tmp/data.bin" "$tmp/joined/data.bin" ||
    { fail "the join: $out"; continue; }
  (cd "$tmp/out" && par2 verify -q data.bin.@.par2 >/dev/null 2>&1) || { fail "par2 does not accept the recovery data"; continue; }
  passed=$((passed + 1))
done
echo "runs $runs, passed $passed, failed $failed, resumed $resumed times"
# Kills that all fell before anything was kept would prove nothing.
[ "$runs" -lt 4 ] || [ "$resumed" -gt 0 ] || { echo "no run ever resumed" >&2; exit 1; }
[ $failed = 0 ]
