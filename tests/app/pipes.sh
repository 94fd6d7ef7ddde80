#!/usr/bin/env bash
# Splits of standard input and joins onto standard output, by the real program on real
# pipes, as a user would: the files on disk against a split of the same bytes from a
# file, against GNU split from the same pipe, sha256sum and stock par2; the bytes that
# come out of a join; and the faults: a producer stopped midway, a reader that goes
# away, pipes that stall, a full medium, damaged and missing fragments.
#   pipes.sh VARO
set -uo pipefail
varo=$1
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  wait 2>/dev/null
  [ -n "${mounted:-}" ] && umount "$mounted" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
passed=0 failed=0
fail() { echo "FAIL [$case]: $*" >&2; failed=$((failed + 1)); }
ok() { passed=$((passed + 1)); }
for tool in split sha256sum par2 tar cksfv script timeout; do
  command -v $tool >/dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 1; }
done

fresh() { d=$tmp/$case; rm -rf "$d"; mkdir -p "$d/in" "$d/out" "$d/file"; }
# Changes the fourth byte of a file to another value, whatever it was.
damage() {
  local b; b=$(od -An -tu1 -j3 -N1 "$1" | tr -d ' ')
  printf "\\$(printf '%03o' $(((b + 1) % 256)))" | dd of="$1" bs=1 seek=3 conv=notrunc status=none
}
# Waits until the command succeeds, for at most SECONDS; false, told, when it never does.
wait_for() {
  local seconds=$1 what=$2; shift 2
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $end ] || { fail "no $what within ${seconds}s"; return 1; }
    sleep 0.05
  done
}
# Waits for a background program to end, for at most SECONDS; its status in $status.
wait_end() {
  local pid=$1 seconds=$2 end=$((SECONDS + $2))
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -lt $end ] || { fail "still running after ${seconds}s"; kill -KILL "$pid"; break; }
    sleep 0.05
  done
  wait "$pid"; status=$?
}
# Nothing of the set `name` in `folder`: no fragment, list, recovery file, temporary or lock.
expect_no_set() {
  local left; left=$(ls -A "$1")
  [ -z "$left" ] && ok || fail "left in $1: $left"
}
fragments_in() { ls "$1" | grep -c '\.@[0-9a-f]*$'; }

# --- The same files as a split of the same bytes from a file, and as GNU split's ---
# length part-size size-argument options...
while read -r length part args; do
  case="same_as_file_${length}_${part}_${args// /_}"
  fresh
  head -c "$length" /dev/urandom >"$d/bytes"
  cp "$d/bytes" "$d/file/data.tar"
  # shellcheck disable=SC2086
  "$varo" "$d/file/data.tar" "$d/file" $args >"$d/file.log" 2>&1 || fail "file split: $(cat "$d/file.log")"
  rm "$d/file/data.tar"
  # The same bytes again, now through a pipe, and GNU split from that very pipe.
  # shellcheck disable=SC2086
  tee >(split -b "$part" -a 4 -d - "$d/gnu.") <"$d/bytes" | "$varo" - "$d/out" $args --name data.tar >"$d/out.log" 2>&1
  status=$?
  sleep 0.2
  [ "$status" = 0 ] || fail "split of a pipe: exit $status: $(cat "$d/out.log")"
  diff <(ls -A "$d/file") <(ls -A "$d/out") >/dev/null || fail "other files: $(ls -A "$d/file") / $(ls -A "$d/out")"
  for f in "$d"/file/*; do
    cmp -s "$f" "$d/out/${f##*/}" || fail "${f##*/} differs from the split of the file"
  done
  i=0
  for g in "$d"/gnu.*; do
    cmp -s "$g" "$d/out/data.tar.@$(printf '%x' $i)" || fail "fragment $i differs from GNU split's ${g##*/}"
    i=$((i + 1))
  done
  [ "$i" = "$(fragments_in "$d/out")" ] || fail "GNU split made $i pieces, varo $(fragments_in "$d/out")"
  grep -qxF "Operation complete" "$d/out.log" || fail "no 'Operation complete' in: $(cat "$d/out.log")"
  if [ -f "$d/out/data.tar.@sha256" ]; then
    (cd "$d/out" && sha256sum --quiet -c data.tar.@sha256) || fail "sha256sum -c refuses the list"
  fi
  if [ -f "$d/out/data.tar.@.par2" ]; then
    (cd "$d/out" && par2 verify -q -q data.tar.@.par2 >/dev/null) || fail "par2 verify refuses the recovery data"
  fi
  ok
done <<'EOF'
3000000 1048576 1 m
2097152 1048576 1 m
1048577 1048576 1 m
1048576 1048576 1 m
40000 2048 2 k
300000 100000 100000 --recovery 0
300000 100000 100000 --no-checksum --recovery 2
EOF

# --- Older sets in the folder ---
case=older_set_replaced
fresh
head -c 5000000 /dev/urandom >"$d/old"
"$varo" "$d/old" "$d/out" 1 m >/dev/null && mv "$d/out/old.@0" "$d/keep0"
for f in "$d"/out/old.*; do mv "$f" "$d/out/data.${f##*/old.}"; done
mv "$d/keep0" "$d/out/data.@0"
head -c 2500000 /dev/urandom >"$d/new"
"$varo" - "$d/out" 1 m --name data <"$d/new" >"$d/log" 2>&1 || fail "exit $?: $(cat "$d/log")"
[ "$(fragments_in "$d/out")" = 3 ] || fail "older fragments left: $(ls "$d/out")"
"$varo" --stdout "$d/out/data.@0" 2>"$d/err" | cmp -s - "$d/new" && ok || fail "joins to other bytes: $(cat "$d/err")"

case=short_input_keeps_older_set
fresh
head -c 3000000 /dev/urandom >"$d/file/data"
"$varo" "$d/file/data" "$d/out" 1 m >/dev/null
(cd "$d/out" && sha256sum * >"$d/before")
head -c 1000 /dev/urandom | "$varo" - "$d/out" 1 m --name data >"$d/log" 2>&1; status=$?
[ "$status" = 1 ] || fail "exit $status"
grep -qF "shorter than one part" "$d/log" || fail "no reason: $(cat "$d/log")"
(cd "$d/out" && sha256sum * >"$d/after")
cmp -s "$d/before" "$d/after" && ok || fail "the older set changed"
"$varo" - "$d/out" 1 m --name data </dev/null >"$d/log" 2>&1
grep -qxF "Operation failed: standard input is empty: nothing to split" "$d/log" || fail "empty input: $(cat "$d/log")"

# --- Refusals before anything starts ---
# arguments (OUT: the folder) | exit | a line of what it says
n=0
while IFS='|' read -r args want text; do
  n=$((n + 1)); case="refused_$n"
  fresh
  # shellcheck disable=SC2086
  head -c 100000 /dev/urandom | "$varo" ${args//OUT/$d/out} >"$d/log" 2>&1; status=$?
  [ "$status" = "$want" ] || fail "$args: exit $status, wanted $want: $(cat "$d/log")"
  grep -qF -- "$text" "$d/log" || fail "$args: no '$text' in: $(cat "$d/log")"
  expect_no_set "$d/out"
done <<'EOF'
- OUT 4 p --name x|2|a number of parts needs the input's length
- OUT 1 m|2|Try 'varo --help'.
- OUT 1 m --name a/b|2|--name takes a file name
- OUT 1 m --name x.@3|2|--name takes a file name
OUT/x --name y|2|--name goes with a split of standard input
- OUT/missing 1 m --name x|2|Folder not found
EOF
case=terminals
# A terminal as standard input, or as the output of a join.
fresh
script -qec "$varo - $d/out 1 m --name x" /dev/null >"$d/log" 2>&1 </dev/null; status=$?
[ "$status" = 2 ] || fail "terminal input: exit $status"
grep -qF "standard input is a terminal" "$d/log" || fail "terminal input: $(cat "$d/log")"
expect_no_set "$d/out"
head -c 3000 /dev/urandom >"$d/file/x" && "$varo" "$d/file/x" "$d/file" 1 k >/dev/null
script -qec "$varo --stdout $d/file/x.@0" /dev/null >"$d/log" 2>&1 </dev/null; status=$?
[ "$status" = 2 ] && grep -qF "standard output is a terminal" "$d/log" && ok || fail "terminal output: $status $(cat "$d/log")"

# --- Faults while splitting ---
# A producer stopped midway with the whole pipeline (a kill of its process group, as a
# session that ends or Ctrl+C at the terminal stops every program of it): no set, no
# temporary, no lock.
case=producer_stopped
fresh
mkfifo "$d/fifo"
setsid bash -c "head -c 50000000 /dev/urandom >'$d/fifo.data'; (cat '$d/fifo.data'; sleep 30) | '$varo' - '$d/out' 1 m --name x >'$d/log' 2>&1" &
group=$!; pids+=("$group")
wait_for 20 "fragments written" bash -c "[ \$(ls '$d/out' | grep -c '\\.@[0-9a-f]*\$') -ge 3 ]"
kill -TERM -- -"$group"
wait_for 10 "end of every program of the pipeline" bash -c "! pgrep -s $group >/dev/null"
grep -qxF "Operation failed: cancelled" "$d/log" || fail "says: $(cat "$d/log")"
expect_no_set "$d/out"

# Standard input that stalls: Ctrl+C still stops the split at once.
case=stalled_input
fresh
mkfifo "$d/fifo"
"$varo" - "$d/out" 1 m --name x <"$d/fifo" >"$d/log" 2>&1 &
pid=$!; pids+=("$pid")
exec 3>"$d/fifo"
head -c 3000000 /dev/urandom >&3
wait_for 10 "a fragment being written" bash -c "ls -A '$d/out' | grep -q '^\\.varo-'"
# Carried out without a window system: no platform plugin of the toolkit is loaded.
grep -q '/platforms/' "/proc/$pid/maps" && fail "a window system's platform is loaded: $(grep /platforms/ "/proc/$pid/maps")"
kill -INT "$pid"
wait_end "$pid" 5
exec 3>&-
[ "$status" = 1 ] || fail "exit $status"
grep -qxF "Operation failed: cancelled" "$d/log" || fail "says: $(cat "$d/log")"
expect_no_set "$d/out"

# A medium that fills: the split stops, says how far it came, and removes the set.
if [ "$(id -u)" = 0 ] && mkdir -p "$tmp/stick" && mount -t tmpfs -o size=6m tmpfs "$tmp/stick" 2>/dev/null; then
  mounted=$tmp/stick
  case=medium_full
  fresh
  head -c 20000000 /dev/urandom | "$varo" - "$tmp/stick" 1 m --name x --no-sync >"$d/log" 2>&1; status=$?
  [ "$status" = 1 ] || fail "exit $status"
  grep -qE "^Operation failed: .* has .* free, the split needs .* after [0-9]+ bytes of standard input \(.*\); the set was removed$" "$d/log" ||
    fail "says: $(cat "$d/log")"
  expect_no_set "$tmp/stick"
  # The same medium takes a set that fits, recovery data included.
  head -c 2500000 /dev/urandom >"$d/small"
  "$varo" - "$tmp/stick" 1 m --name x --no-sync <"$d/small" >"$d/log" 2>&1 || fail "a set that fits: $(cat "$d/log")"
  "$varo" --stdout "$tmp/stick/x.@1" 2>/dev/null | cmp -s - "$d/small" && ok || fail "joins to other bytes"
  umount "$tmp/stick"; mounted=
fi

# --- Joins onto standard output ---
case=tar_round_trip
fresh
mkdir -p "$d/tree/sub" && head -c 3000000 /dev/urandom >"$d/tree/a.bin" && echo hello >"$d/tree/sub/b.txt"
tar -C "$d" -c tree | "$varo" - "$d/out" 1 m --name tree.tar >"$d/log" 2>&1 || fail "split: $(cat "$d/log")"
mkdir "$d/back"
"$varo" --stdout "$d/out/tree.tar.@2" 2>"$d/err" | tar -C "$d/back" -x; status=$?
[ "$status" = 0 ] || fail "tar x: exit $status"
diff -r "$d/tree" "$d/back/tree" >/dev/null || fail "the tree differs"
grep -qxE "Verified [0-9]+ fragments against tree.tar.@sha256" "$d/err" && ok || fail "stderr: $(cat "$d/err")"

# A set with recovery data for one fragment: damage | exit | bytes out (parts of 1 MiB) | a line on stderr
while IFS='|' read -r what want parts line; do
  case="join_${what// /_}"
  fresh
  head -c 5000000 /dev/urandom >"$d/file/data"
  "$varo" "$d/file/data" "$d/out" 1 m >/dev/null
  for step in $what; do
    case $step in
      damage*) damage "$d/out/data.@${step#damage}" ;;
      remove*) rm "$d/out/data.@${step#remove}" ;;
      norecovery) rm "$d/out/"data.@*.par2 ;;
    esac
  done
  "$varo" --stdout "$d/out/data.@0" >"$d/joined" 2>"$d/err"; status=$?
  [ "$status" = "$want" ] || fail "exit $status, wanted $want: $(cat "$d/err")"
  if [ "$parts" = all ]; then
    cmp -s "$d/joined" "$d/file/data" || fail "other bytes out"
  else
    # Exactly the good bytes before the bad fragment, never a byte of it.
    head -c $((parts * 1048576)) "$d/file/data" | cmp -s - "$d/joined" ||
      fail "wanted the first $parts MiB, got $(stat -c %s "$d/joined") bytes"
  fi
  grep -qF -- "$line" "$d/err" || fail "no '$line' on stderr: $(cat "$d/err")"
  ls -A "$d/out" | grep -q '^\.varo-' && fail "temporaries left: $(ls -A "$d/out")"
  ok
done <<'EOF'
none|0|all|Verified 5 fragments against data.@sha256
damage2|0|all|Repaired data.@2 from recovery data
remove3|0|all|Repaired data.@3 from recovery data
damage1 damage3|0|all|Repaired data.@3 from recovery data
remove1 remove3|1|1|before data.@1: 2 fragments are missing or damaged (data.@1, data.@3)
damage3 norecovery|1|3|standard output stops after 3145728 bytes, before data.@3: data.@3 is damaged
remove2 norecovery|1|2|before data.@2: data.@2 is missing
EOF

# The reader goes away early, a fragment to rebuild among them: a clean stop, no temporary.
case=reader_gone
fresh
head -c 5000000 /dev/urandom >"$d/file/data"
"$varo" "$d/file/data" "$d/out" 1 m >/dev/null
damage "$d/out/data.@3"
"$varo" --stdout "$d/out/data.@0" 2>"$d/err" | head -c 1000 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" = 1 ] || fail "exit $status"
grep -qF "the reader of standard output went away" "$d/err" || fail "stderr: $(cat "$d/err")"
ls -A "$d/out" | grep -qv '^data\.@' && fail "left: $(ls -A "$d/out")" || ok

# A reader that stalls: Ctrl+C stops the join all the same.
case=stalled_reader
fresh
head -c 5000000 /dev/urandom >"$d/file/data"
"$varo" "$d/file/data" "$d/out" 1 m >/dev/null
mkfifo "$d/fifo"
exec 4<>"$d/fifo"  # held open, never read
"$varo" --stdout "$d/out/data.@0" >"$d/fifo" 2>"$d/err" &
pid=$!; pids+=("$pid")
wait_for 10 "the join to start" grep -qsF "Build in progress" "$d/err"
sleep 0.3
kill -INT "$pid"
wait_end "$pid" 5
exec 4>&-
[ "$status" = 1 ] || fail "exit $status"
grep -qxF "Operation failed: cancelled" "$d/err" && ok || fail "stderr: $(cat "$d/err")"

# Sets cut by GNU split, with the checksum files of cksfv and sha256sum.
case=foreign_sets
fresh
head -c 3000000 /dev/urandom >"$d/file/film.mkv"
(cd "$d/in" && split -b 1000000 --numeric-suffixes=1 -a 3 "$d/file/film.mkv" film.mkv. && cksfv -q film.mkv.0* >film.mkv.sfv)
"$varo" --stdout "$d/in/film.mkv.002" 2>"$d/err" | cmp -s - "$d/file/film.mkv" || fail "sfv: other bytes: $(cat "$d/err")"
grep -qxF "Verified 3 volumes against film.mkv.sfv" "$d/err" || fail "sfv: $(cat "$d/err")"
damage "$d/in/film.mkv.002"
"$varo" --stdout "$d/in/film.mkv.001" >"$d/joined" 2>"$d/err"; status=$?
[ "$status" = 1 ] || fail "sfv damaged: exit $status"
head -c 1000000 "$d/file/film.mkv" | cmp -s - "$d/joined" || fail "sfv damaged: not the first volume alone"
grep -qF "before film.mkv.002: film.mkv.002 is damaged" "$d/err" || fail "sfv damaged: $(cat "$d/err")"
rm "$d/in/film.mkv.sfv"
(cd "$d/file" && sha256sum film.mkv >"$d/in/film.mkv.sha256")
"$varo" --stdout "$d/in/film.mkv.001" >"$d/joined" 2>"$d/err"; status=$?
# One checksum of the whole file: checked in full before a byte goes out.
[ "$status" = 1 ] && [ ! -s "$d/joined" ] || fail "whole checksum, damaged: exit $status, $(stat -c %s "$d/joined") bytes"
(cd "$d/file" && split -b 1000000 --numeric-suffixes=1 -a 3 film.mkv "$d/in/film.mkv.")
"$varo" --stdout "$d/in/film.mkv.003" 2>"$d/err" | cmp -s - "$d/file/film.mkv" || fail "sha256: other bytes"
grep -qxF "Verified film.mkv against film.mkv.sha256" "$d/err" && ok || fail "sha256: $(cat "$d/err")"

echo "pipes: $passed passed, $failed failed"
[ "$failed" = 0 ]
