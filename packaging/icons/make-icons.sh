#!/usr/bin/env bash
# Regenerates the committed PNG icons from their sources, so a build needs no converter:
#   varo.svg        -> varo-48.png ... varo-256.png (the scalable drawing)
#   varo-16/32.xpm  -> varo-16.png, varo-32.png (pixel art: the drawing blurs at these sizes)
#                   -> varo-16-16c.png, varo-32-16c.png (window icon, standard 16-colour palette)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
VARO_SETUP_EXTRA="librsvg2-bin netpbm" "$here/../../scripts/setup.sh"
cd "$here"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for s in 48 64 128 256; do
  rsvg-convert -w "$s" -h "$s" varo.svg -o "varo-$s.png"
done

xpm2png() { # xpm, png
  xpmtoppm --alphaout="$tmp/a.pbm" "$1" >"$tmp/i.ppm"
  pnmtopng -compression 9 -alpha="$tmp/a.pbm" "$tmp/i.ppm" >"$2"
}
for s in 16 32; do
  xpm2png "varo-$s.xpm" "varo-$s.png"
  # Same pixels, colours moved to their nearest of the classic 16-colour palette.
  sed -e 's/#1d3b5c/#000080/; s/#b9cde2/#c0c0c0/; s/#7f9dbd/#808080/; s/#e0482c/#ff0000/' \
    "varo-$s.xpm" >"$tmp/16c.xpm"
  xpm2png "$tmp/16c.xpm" "varo-$s-16c.png"
done
file varo-*.png
