#!/usr/bin/env bash
# Sets cut by other tools, joined by the real program as a user would: volumes made by
# GNU split and 7z, checksum files written by cksfv, md5sum, sha*sum and by hand; the
# joined bytes and what is left beside them checked on disk.
#   foreign_sets.sh VARO
set -uo pipefail
varo=$1
tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
passed=0 failed=0
fail() { echo "FAIL [$case]: $*" >&2; failed=$((failed + 1)); }
ok() { passed=$((passed + 1)); }
for tool in split cksfv md5sum sha1sum sha256sum sha512sum 7z; do
  command -v $tool >/dev/null || { echo "missing $tool: run scripts/setup.sh" >&2; exit 1; }
done

# run ARGS...: the program's standard output in $out, its status in $status.
run() { out=$("$varo" "$@" 2>"$tmp/stderr"); status=$?; }
# A fresh folder with a source file of N bytes: $d, $d/src, $d/out (empty).
fresh() { d=$tmp/$case; rm -rf "$d"; mkdir -p "$d/src" "$d/out"; head -c "$1" /dev/urandom >"$d/src/$2"; }
expect_status() { [ "$status" = "$1" ] || fail "exit $status, wanted $1; out: $out; err: $(cat "$tmp/stderr")"; }
expect_line() { grep -qxF -- "$1" <<<"$out" || fail "no line '$1' in: $out"; }
expect_joined() { # original joined
  cmp -s "$1" "$2" || { fail "$2 differs from $1"; return; }
  ok
}
expect_empty() { # folder: nothing left, not even a temporary
  local left; left=$(ls -A "$1")
  [ -z "$left" ] && ok || fail "left in $1: $left"
}
# Changes the fourth byte of a file to another value, whatever it was.
damage() {
  local b; b=$(od -An -tu1 -j3 -N1 "$1" | tr -d ' ')
  printf "\\$(printf '%03o' $(((b + 1) % 256)))" | dd of="$1" bs=1 seek=3 conv=notrunc status=none
}
# checked OUTPUT LIST COUNT CHOSEN DAMAGED: the set in $d/src (the original in $d) joins,
# verified, from CHOSEN; then, with DAMAGED damaged, fails naming it and leaves nothing.
checked() {
  local output=$1 list=$2 count=$3 chosen=$4 damaged=$5
  run "$d/src/$chosen" "$d/out"
  expect_status 0; expect_line "Verified $count volumes against $list"; expect_joined "$d/$output" "$d/out/$output"
  rm -f "$d/out/$output"; cp "$d/src/$damaged" "$d/kept"; damage "$d/src/$damaged"
  run "$d/src/$chosen" "$d/out"
  expect_status 1; expect_line "Operation failed: $damaged is damaged: its checksum does not match $list"
  expect_empty "$d/out"
  mv "$d/kept" "$d/src/$damaged"
}

case=numbered_sfv
fresh 3000000 film.mkv
(cd "$d/src" && split -b 1000000 --numeric-suffixes=1 -a 3 film.mkv film.mkv. && cksfv -q film.mkv.0* >film.mkv.sfv)
mv "$d/src/film.mkv" "$d/film.mkv"
run "$d/src/film.mkv.002" "$d/out"
expect_status 0; expect_line "Verified 3 volumes against film.mkv.sfv"; expect_line "Operation complete"
expect_joined "$d/film.mkv" "$d/out/film.mkv"
run --verify "$d/src/film.mkv.003"; expect_status 0; expect_line "Verified 3 volumes against film.mkv.sfv"
rm "$d/out/film.mkv"
damage "$d/src/film.mkv.002"
run "$d/src/film.mkv.001" "$d/out"
expect_status 1
expect_line "Operation failed: film.mkv.002 is damaged: its checksum does not match film.mkv.sfv"
expect_empty "$d/out"
run --verify "$d/src/film.mkv.001"; expect_status 1
expect_line "film.mkv.002 is damaged: its checksum does not match film.mkv.sfv"
expect_line "1 of 3 volumes listed in film.mkv.sfv is missing or damaged"

case=gap
fresh 3000000 film.mkv
(cd "$d/src" && split -b 700000 --numeric-suffixes=1 -a 3 film.mkv film.mkv. && rm film.mkv film.mkv.003)
run "$d/src/film.mkv.001" "$d/out"
expect_status 1; expect_line "Operation failed: film.mkv.003 is missing"; expect_empty "$d/out"
# The same with a checksum list that names it.
(cd "$d/src" && head -c 10 /dev/zero >film.mkv.003 && cksfv -q film.mkv.0* >film.mkv.sfv && rm film.mkv.003)
run "$d/src/film.mkv.005" "$d/out"
expect_status 1; expect_line "Operation failed: film.mkv.003 is missing"; expect_empty "$d/out"
run --verify "$d/src/film.mkv.002"; expect_status 1; expect_line "film.mkv.003 is missing"

case=digits_from_00_md5
fresh 250000 disk.img
(cd "$d/src" && split -d -b 100000 disk.img disk.img. && md5sum --binary disk.img.0* >disk.img.md5 && mv disk.img ..)
grep -q ' \*disk.img.00$' "$d/src/disk.img.md5" || fail "md5sum wrote no binary mark"
checked disk.img disk.img.md5 3 disk.img.02 disk.img.01

case=letters_sha256_tag
fresh 250000 disk.img
(cd "$d/src" && split -b 100000 disk.img disk.img. && sha256sum --tag disk.img.a? >disk.img.sha256 && mv disk.img ..)
checked disk.img disk.img.sha256 3 disk.img.ab disk.img.ac

case=sha1_and_sha512
fresh 5000 a.bin
(cd "$d/src" && split -b 2000 a.bin a.bin. && sha1sum a.bin.a? >a.bin.sha1 && mv a.bin ..)
checked a.bin a.bin.sha1 3 a.bin.aa a.bin.ab
(cd "$d/src" && sha512sum a.bin.a? >a.bin.sha512)
checked a.bin a.bin.sha512 3 a.bin.ac a.bin.aa

case=escaped_name
name='back\slash.bin'
fresh 5000 "$name"
(cd "$d/src" && split -b 2000 "$name" "$name." && sha256sum "$name".a? >"$name.sha256" && mv "$name" ..)
grep -q '^\\' "$d/src/$name.sha256" || fail "sha256sum did not escape the name"
run "$d/src/$name.ab" "$d/out"; expect_status 0; expect_line "Verified 3 volumes against $name.sha256"
expect_joined "$d/$name" "$d/out/$name"

case=name_not_utf8
name=$'caf\xe9 film.bin'
fresh 5000 "$name"
(cd "$d/src" && split -b 2000 --numeric-suffixes=1 -a 3 "$name" "$name." && cksfv -q "$name".00? >"$name.sfv" &&
  mv "$name" ..)
run "$d/src/$name.003" "$d/out"; expect_status 0; expect_line "Verified 3 volumes against $name.sfv"
expect_joined "$d/$name" "$d/out/$name"

case=widening_suffixes
fresh 700 w.bin
(cd "$d/src" && split -b 1 w.bin w.bin. && mv w.bin ..)
[ -f "$d/src/w.bin.zaax" ] || fail "split wrote no widened suffix"
run "$d/src/w.bin.zaab" "$d/out"; expect_status 0; expect_joined "$d/w.bin" "$d/out/w.bin"
fresh 100 n.bin
(cd "$d/src" && split -d -b 1 n.bin n.bin. && cksfv -q n.bin.* >n.bin.sfv && mv n.bin ..)
[ -f "$d/src/n.bin.9009" ] || fail "split -d wrote no widened suffix"
run "$d/src/n.bin.00" "$d/out"; expect_status 0; expect_line "Verified 100 volumes against n.bin.sfv"
expect_joined "$d/n.bin" "$d/out/n.bin"

case=whole_file_crc
fresh 2500000 film.mkv
crc=$(cd "$d/src" && cksfv -q film.mkv | awk '!/^;/ {print $NF}')
size=$(stat -c %s "$d/src/film.mkv")
(cd "$d/src" && split -b 1000000 --numeric-suffixes=1 -a 3 film.mkv film.mkv. && mv film.mkv ..)
printf 'filename=film.mkv\r\nsize=%s\r\ncrc32=%s\r\n' "$size" "$crc" >"$d/src/film.mkv.crc"
run "$d/src/film.mkv.001" "$d/out"; expect_status 0; expect_line "Verified film.mkv against film.mkv.crc"
expect_joined "$d/film.mkv" "$d/out/film.mkv"
run --verify "$d/src/film.mkv.002"; expect_status 0; expect_line "Verified film.mkv against film.mkv.crc"
rm "$d/out/film.mkv"; damage "$d/src/film.mkv.003"
run "$d/src/film.mkv.001" "$d/out"; expect_status 1
expect_line "Operation failed: film.mkv is damaged: its checksum does not match film.mkv.crc"; expect_empty "$d/out"
run --verify "$d/src/film.mkv.001"; expect_status 1
expect_line "film.mkv is damaged: its checksum does not match film.mkv.crc"
# Only the size disagrees: that is what is said.
(cd "$d/src" && rm film.mkv.00? && split -b 1000000 --numeric-suffixes=1 -a 3 ../film.mkv film.mkv.)
printf 'filename=film.mkv\r\nsize=%s\r\ncrc32=%s\r\n' "$((size + 1))" "$crc" >"$d/src/film.mkv.crc"
run "$d/src/film.mkv.001" "$d/out"; expect_status 1
expect_line "Operation failed: film.mkv would be $size bytes, film.mkv.crc gives $((size + 1))"; expect_empty "$d/out"
run --verify "$d/src/film.mkv.002"; expect_status 1; expect_line "film.mkv would be $size bytes, film.mkv.crc gives $((size + 1))"

case=volume_of_a_fragment
# Another tool's volumes of one of our fragments: the name holds ".@" and is taken for a
# fragment, which it is not.
fresh 3000 B2.bin.@0
(cd "$d/src" && split -b 1000 --numeric-suffixes=1 -a 3 B2.bin.@0 B2.bin.@0. && rm B2.bin.@0)
run "$d/src/B2.bin.@0.001" "$d/out"; expect_status 1
expect_line "Operation failed: B2.bin.@0.001 is not a fragment: its name holds .@ but does not end in a fragment's number"
expect_empty "$d/out"

case=no_checksum_file
fresh 3000 x.dat
(cd "$d/src" && split -b 1000 -d -a 3 x.dat x.dat. && mv x.dat ..)
run "$d/src/x.dat.000" "$d/out"; expect_status 0; expect_line "Not verified: no checksum list"
expect_joined "$d/x.dat" "$d/out/x.dat"
run --verify "$d/src/x.dat.001"; expect_status 2; expect_line "Not verified: no checksum list"

case=header_file_before_the_volumes
# Some tools write a small .000 that is no data beside .001, .002, ...
fresh 3000 x.dat
(cd "$d/src" && split -b 1000 --numeric-suffixes=1 -a 3 x.dat x.dat. && mv x.dat .. && printf 'info' >x.dat.000)
run "$d/src/x.dat.002" "$d/out"; expect_status 1
expect_line "Operation failed: x.dat.000 is shorter than x.dat.001 and may be no volume of the set: remove it to join from x.dat.001"
expect_empty "$d/out"
# With a checksum file of the volumes, that file tells what it leaves out.
(cd "$d/src" && cksfv -q x.dat.001 x.dat.002 x.dat.003 >x.dat.sfv)
run "$d/src/x.dat.002" "$d/out"; expect_status 1
expect_line "Operation failed: x.dat.000 is not in x.dat.sfv"; expect_empty "$d/out"
rm "$d/src/x.dat.000"
run "$d/src/x.dat.002" "$d/out"; expect_status 0; expect_joined "$d/x.dat" "$d/out/x.dat"

case=volume_not_listed
fresh 3000 x.dat
(cd "$d/src" && split -b 1000 --numeric-suffixes=1 -a 3 x.dat x.dat. && cksfv -q x.dat.001 x.dat.002 >x.dat.sfv)
run "$d/src/x.dat.001" "$d/out"; expect_status 1
expect_line "Operation failed: x.dat.003 is not in x.dat.sfv"; expect_empty "$d/out"
run --verify "$d/src/x.dat.002"; expect_status 1; expect_line "x.dat.003 is not in x.dat.sfv"

case=lone_look_alike
fresh 3000 notes.001
run "$d/src/notes.001" "$d/out" 1000 b
expect_status 0
for i in 0 1 2; do [ -f "$d/out/notes.001.@$i" ] || fail "notes.001 was not split: $(ls "$d/out")"; done
ok

case=seven_zip
fresh 300000 data.bin
(cd "$d/src" && 7z a -bd -mx0 -v100k arch.7z data.bin >/dev/null && rm data.bin)
[ -f "$d/src/arch.7z.003" ] || fail "7z wrote no volumes"
run "$d/src/arch.7z.002" "$d/out"; expect_status 0
expect_line "Not verified: no checksum list; arch.7z is a 7-Zip archive"
7z t "$d/out/arch.7z" >/dev/null 2>&1 && ok || fail "7z t failed on the joined archive"

case=rar_and_spanned_zip
fresh 10 x
for kind in rar zip; do
  rm -f "$d/src/"*
  if [ $kind = rar ]; then printf 'Rar!\x1a\x07\x01\x00rest' >"$d/src/old.001"; else printf 'PK\x07\x08rest' >"$d/src/old.001"; fi
  head -c 100 /dev/urandom >"$d/src/old.002"
  run "$d/src/old.002" "$d/out"; expect_status 1
  if [ $kind = rar ]; then
    expect_line "Operation failed: old.001 is the first volume of a RAR archive: open it with an archiver"
  else
    expect_line "Operation failed: old.001 is the first volume of a spanned ZIP archive: open it with an archiver"
  fi
  expect_empty "$d/out"
done

case=ours_keep_precedence
fresh 3000 r.doc
run "$d/src/r.doc" "$d/src" 1000 b; expect_status 0
head -c 10 /dev/urandom >"$d/src/r.doc.@0.01"; head -c 10 /dev/urandom >"$d/src/r.doc.@0.02"
run "$d/src/r.doc.@1" "$d/out"; expect_status 0; expect_line "Verified 3 fragments against r.doc.@sha256"
expect_joined "$d/src/r.doc" "$d/out/r.doc"

case=stronger_file_gives_way
fresh 3000 film.mkv
(cd "$d/src" && split -b 1000 --numeric-suffixes=1 -a 3 film.mkv film.mkv. && md5sum film.mkv.00? >film.mkv.md5 &&
  cksfv -q film.mkv.00? >film.mkv.sfv && mv film.mkv .. && : >film.mkv.sha256)
run "$d/src/film.mkv.001" "$d/out"; expect_status 0
expect_line "film.mkv.sha256 is empty; checked against film.mkv.md5 instead"
expect_line "Verified 3 volumes against film.mkv.md5"; expect_joined "$d/film.mkv" "$d/out/film.mkv"
rm "$d/out/film.mkv"
# One that cannot be read gives way too, the strongest named.
mkdir "$d/src/film.mkv.sha512"
run --verify "$d/src/film.mkv.002"; expect_status 0
expect_line "cannot read film.mkv.sha512: Is a directory; checked against film.mkv.md5 instead"
# A damaged weaker file still counts once it is the one read: nothing is joined unchecked.
damage "$d/src/film.mkv.md5"
run "$d/src/film.mkv.001" "$d/out"; expect_status 1; expect_empty "$d/out"

case=file_that_contradicts_itself
fresh 3000 film.mkv
# A bad line before the good one: the one read last used to win.
(cd "$d/src" && split -b 1000 --numeric-suffixes=1 -a 3 film.mkv film.mkv. && cp film.mkv.002 ../kept &&
  damage film.mkv.002 && md5sum film.mkv.002 >film.mkv.md5 && mv ../kept film.mkv.002 && mv film.mkv .. &&
  md5sum film.mkv.00? >>film.mkv.md5)
run "$d/src/film.mkv.001" "$d/out"; expect_status 1
expect_line "Operation failed: film.mkv.md5 line 3 contradicts line 1 on film.mkv.002"; expect_empty "$d/out"
run --verify "$d/src/film.mkv.001"; expect_status 2; expect_line "film.mkv.md5 line 3 contradicts line 1 on film.mkv.002"

case=from_the_checksum_file
# A file manager's Join and Verify on another tool's checksum file: the set beside it, in
# its own folder; the same name given to split is still a file to split.
while IFS="|" read -r tool ext split_options; do
  fresh 2500 film.mkv
  (cd "$d/src" && split -b 1000 $split_options film.mkv film.mkv. && $tool film.mkv.?* >film.mkv.$ext && mv film.mkv ..)
  case=from_the_checksum_file_$ext
  list=$d/src/film.mkv.$ext
  run --in-window "$list"; expect_status 0; expect_line "Verified 3 volumes against film.mkv.$ext"
  expect_joined "$d/film.mkv" "$d/src/film.mkv"; rm "$d/src/film.mkv"
  run --verify "$list"; expect_status 0; expect_line "Verified 3 volumes against film.mkv.$ext"
  "$varo" --stdout "$list" 2>/dev/null | cmp -s - "$d/film.mkv" && ok || fail "--stdout from the checksum file"
  damaged=$(ls "$d/src" | grep -v "\.$ext\$" | sed -n 2p)
  damage "$d/src/$damaged"
  run --in-window "$list"; expect_status 1
  expect_line "Operation failed: $damaged is damaged: its checksum does not match film.mkv.$ext"
  [ ! -e "$d/src/film.mkv" ] && ok || fail "a damaged set was joined"
  run --verify "$list"; expect_status 1; expect_line "$damaged is damaged: its checksum does not match film.mkv.$ext"
  run "$list" "$d/out" 100 b; expect_status 0
  [ -f "$d/out/film.mkv.$ext.@0" ] && ok || fail "the checksum file was not split: $(ls "$d/out")"
done <<'TOOLS'
cksfv -q|sfv|--numeric-suffixes=1 -a 3
md5sum|md5|-d
sha1sum|sha1|
sha256sum|sha256|-d -a 3
sha512sum --tag|sha512|
TOOLS
case=lone_checksum_file
fresh 10 lone.sfv
run --in-window "$d/src/lone.sfv"; expect_status 2
expect_line "lone.sfv is no fragment or volume of a set: nothing to join"
run --verify "$d/src/lone.sfv"; expect_status 2
expect_line "lone.sfv: no volumes of its set beside it, nothing to check"
[ "$(ls "$d/src")" = lone.sfv ] && ok || fail "left beside it: $(ls "$d/src")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
