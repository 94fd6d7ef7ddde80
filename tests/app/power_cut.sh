#!/usr/bin/env bash
# A power cut the moment the real program says "Operation complete": an ext4 on a loop
# device whose image is copied at that moment, while the data that was only cached has
# not gone out (no journal commit for minutes, no writeback of data this young); the
# copy is then mounted, its journal replayed, and what the run reported must be there:
# the split's set joins verified, the join's file is whole. The same with --no-sync must
# lose something, or the check proves nothing. Needs root; skips (77) without it.
#   power_cut.sh VARO
set -uo pipefail
varo=$1
[ "$(id -u)" = 0 ] || { echo "skipped: mounting an image needs root"; exit 77; }
command -v mkfs.ext4 >/dev/null || { echo "missing mkfs.ext4: run scripts/setup.sh" >&2; exit 1; }
tmp=$(mktemp -d)
cleanup() {
  for m in "$tmp"/live "$tmp"/cut; do mountpoint -q "$m" 2>/dev/null && umount "$m"; done
  rm -rf "$tmp"
}
trap cleanup EXIT
passed=0 failed=0
fail() { echo "FAIL [$case]: $*" >&2; failed=$((failed + 1)); }
ok() { passed=$((passed + 1)); }

mount_image() { # image folder
  mkdir -p "$2"
  for _ in 1 2 3 4 5; do mount -o loop,commit=600 "$1" "$2" 2>/dev/null && return 0; sleep 0.2; done
  return 1
}
# cut ARGS...: runs the program on the mounted image and copies the image as soon as it
# prints "Operation complete"; the copy is mounted at $tmp/cut.
cut() {
  truncate -s 64M "$tmp/disk.img" && mkfs.ext4 -q -F "$tmp/disk.img" || return 1
  mount_image "$tmp/disk.img" "$tmp/live" || { echo "skipped: cannot mount a loop device here"; exit 77; }
  mkdir -p "$tmp/live/parts" "$tmp/live/out"
  "$setup"
  sync -f "$tmp/live" # what was there before the run is on the medium
  local line copied=0
  while IFS= read -r line; do
    if [ "$line" = "Operation complete" ] && [ $copied = 0 ]; then
      cp --sparse=always "$tmp/disk.img" "$tmp/cut.img"
      copied=1
    fi
  done < <("$varo" "$@" 2>&1)
  umount "$tmp/live"
  [ $copied = 1 ] || { fail "the run did not say Operation complete"; return 1; }
  mount_image "$tmp/cut.img" "$tmp/cut" || { fail "the copy does not mount"; return 1; }
}
uncut() { umount "$tmp/cut"; rm -f "$tmp/cut.img" "$tmp/disk.img"; }

head -c 9000000 /dev/urandom >"$tmp/data.bin"
# A split into the image: after the cut its set joins verified into the same bytes.
split_setup() { cp "$tmp/data.bin" "$tmp/live/data.bin"; }
for sync in yes no; do
  case="split, sync $sync"
  setup=split_setup
  opts=()
  [ $sync = no ] && opts=(--no-sync)
  cut "${opts[@]}" "$tmp/live/data.bin" "$tmp/live/parts" 1m || continue
  out=$("$varo" "$tmp/cut/parts/data.bin.@0" "$tmp/cut/out" 2>&1)
  whole=no
  grep -qx "Verified 9 fragments against data.bin.@sha256" <<<"$out" && cmp -s "$tmp/data.bin" "$tmp/cut/out/data.bin" &&
    whole=yes
  if [ $sync = yes ]; then
    [ $whole = yes ] && ok || fail "the set reported complete did not survive: $out; $(ls "$tmp/cut/parts")"
  else
    [ $whole = no ] && ok || fail "without flushing the set survived too: the cut is no cut"
  fi
  uncut
done
# A join into the image: after the cut its file is whole.
join_setup() { "$varo" --recovery 0 "$tmp/data.bin" "$tmp/live/parts" 1m >/dev/null && cp /dev/null "$tmp/live/out/x"; }
for sync in yes no; do
  case="join, sync $sync"
  setup=join_setup
  opts=()
  [ $sync = no ] && opts=(--no-sync)
  cut "${opts[@]}" "$tmp/live/parts/data.bin.@0" "$tmp/live/out" || continue
  whole=no
  cmp -s "$tmp/data.bin" "$tmp/cut/out/data.bin" && whole=yes
  if [ $sync = yes ]; then
    [ $whole = yes ] && ok || fail "the file reported complete did not survive: $(ls -l "$tmp/cut/out")"
  else
    [ $whole = no ] && ok || fail "without flushing the file survived too: the cut is no cut"
  fi
  uncut
done
# A split again in place, over an older set of more fragments: after the cut the new set
# joins verified, nothing of the older one beyond it; without flushing, what joins is
# the older set or nothing, never a mix.
head -c 12000000 /dev/urandom >"$tmp/older.bin"
resplit_setup() {
  cp "$tmp/older.bin" "$tmp/live/data.bin" && "$varo" "$tmp/live/data.bin" "$tmp/live/parts" 1m >/dev/null &&
    cp "$tmp/data.bin" "$tmp/live/data.bin"
}
for sync in yes no; do
  case="split again over a larger set, sync $sync"
  setup=resplit_setup
  opts=()
  [ $sync = no ] && opts=(--no-sync)
  cut "${opts[@]}" "$tmp/live/data.bin" "$tmp/live/parts" 1m || continue
  out=$("$varo" "$tmp/cut/parts/data.bin.@0" "$tmp/cut/out" 2>&1)
  status=$?
  if [ $sync = yes ]; then
    grep -qx "Verified 9 fragments against data.bin.@sha256" <<<"$out" && cmp -s "$tmp/data.bin" "$tmp/cut/out/data.bin" &&
      ok || fail "the set reported complete did not survive: $out; $(ls "$tmp/cut/parts")"
  elif [ $status = 0 ]; then
    grep -qx "Verified 12 fragments against data.bin.@sha256" <<<"$out" && cmp -s "$tmp/older.bin" "$tmp/cut/out/data.bin" &&
      ok || fail "what joined is not the older set, verified: $out"
  else
    ok
  fi
  uncut
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
