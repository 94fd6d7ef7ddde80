#!/bin/sh
# Every transcript in the README and the user guide (a block whose lines start with
# "$ ", each followed by what it prints) is run, and what the program prints must be
# what the block says, line for line. Each block runs in a folder of its own that holds
# film.mkv and report.doc, with /mnt/usb and ~/Videos standing for folders in it.
#   examples.sh SOURCE_DIR VARO
set -eu
src=$1 varo=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen

# Blocks as files: README's ``` blocks, the guide's <pre> blocks (entities decoded, a
# blank line where a tag stood), only those that begin with "$ ".
awk -v out="$tmp/readme-" '
  /^```/ { if (inside) { inside = 0; close(file) } else { inside = 1; n++; file = out n; first = 1 } next }
  inside { if (first && $0 !~ /^\$ /) { inside = 0; next } first = 0; print > file }
' "$src/README.md"
sed -e 's/<pre>/\n<pre>\n/g' -e 's/<\/pre>/\n<\/pre>\n/g' "$src/docs/varo.html" |
  sed -e 's/<[^>]*>//g' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&#45;/-/g' -e 's/&quot;/"/g' -e 's/&amp;/\&/g' |
  awk -v out="$tmp/guide-" '
    { lines[NR] = $0 }
    END {
      for (i = 1; i <= NR; i++) {
        if (lines[i] ~ /^\$ / && (i == 1 || lines[i - 1] == "")) {
          n++; file = out n
          for (; i <= NR && lines[i] != ""; i++) print lines[i] > file
          close(file)
        }
      }
    }'

blocks=$(ls "$tmp" | grep -E '^(readme|guide)-' || true)
[ -n "$blocks" ] || { echo "no transcript found in the README or the guide"; exit 1; }
status=0 ran=0
for block in $blocks; do
  box="$tmp/run-$block"
  mkdir -p "$box/mnt/usb" "$box/Videos"
  head -c 3145733 /dev/urandom > "$box/film.mkv"
  head -c 1048579 /dev/urandom > "$box/report.doc"
  expected="$tmp/$block.expected" got="$tmp/$block.got"
  : > "$expected"
  : > "$got"
  while IFS= read -r line; do
    case $line in
      '$ '*)
        command=$(printf '%s\n' "${line#\$ }" | sed "s|/mnt/usb|$box/mnt/usb|g")
        printf '%s\n' "$line" >> "$expected"
        printf '%s\n' "$line" >> "$got"
        # The program as the transcript names it.
        (cd "$box" && HOME="$box" PATH="$(dirname "$varo"):$PATH" sh -c "$command" >> "$got" 2>/dev/null) || true
        ran=$((ran + 1))
        ;;
      *) printf '%s\n' "$line" >> "$expected" ;;
    esac
  done < "$tmp/$block"
  if ! diff -u "$expected" "$got" > "$tmp/$block.diff"; then
    echo "the transcript $block does not print what it says:"
    cat "$tmp/$block.diff"
    status=1
  fi
done
[ $status -eq 0 ] && echo "$ran command lines of the transcripts print what they say"
exit $status
