#!/bin/sh
# The options the program's --help names, and no others, in the man page, the README's
# user sections and the user guide, so that none of them falls behind the program; the
# Windows user's README names none that the program lacks.
#   options-in-step.sh SOURCE_DIR VARO
set -eu
src=$1 varo=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
options() { grep -o -- '--[a-z][a-z0-9-]*' | sort -u; }

"$varo" --help | options > "$tmp/help"
[ -s "$tmp/help" ] || { echo "varo --help names no option"; exit 1; }
sed 's/\\-/-/g' "$src/packaging/varo.1" | options > "$tmp/man page"
# From the dialog to the history file: what a user reads; building and testing is not.
sed -n '/^## The dialog/,/^## Building and testing/p' "$src/README.md" | options > "$tmp/README"
sed 's/&#45;/-/g' "$src/docs/varo.html" | options > "$tmp/user guide"

status=0
for doc in "man page" README "user guide"; do
  missing=$(comm -23 "$tmp/help" "$tmp/$doc" | tr '\n' ' ')
  extra=$(comm -13 "$tmp/help" "$tmp/$doc" | tr '\n' ' ')
  [ -z "$missing" ] || { echo "the $doc does not describe: $missing"; status=1; }
  [ -z "$extra" ] || { echo "the $doc describes options that varo --help does not name: $extra"; status=1; }
done
# The Windows user's README names a few of them, and none that the program lacks.
extra=$(options < "$src/packaging/windows/README.txt" | comm -13 "$tmp/help" - | tr '\n' ' ')
[ -z "$extra" ] || { echo "the Windows README names options that varo --help does not name: $extra"; status=1; }
[ $status -eq 0 ] && echo "in step: $(tr '\n' ' ' < "$tmp/help")"
exit $status
