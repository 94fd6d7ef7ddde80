#!/usr/bin/env bash
# Builds the .deb from a build folder, installs it with apt in a clean Debian 12 root
# and runs the installed program there as a user would: version, a batch split and
# join round trip without a display, exit status, history file, desktop entry, man page.
#   deb-install-test.sh BUILD_DIR
# Needs root (debootstrap, chroot, mount) and Debian's mirror; exits 77 (skip) without them.
# VARO_DEBROOT (default /var/tmp/varo-debroot) caches the pristine root and the downloaded
# packages; each run works on a fresh copy. VARO_DEBROOT_REFRESH=1 makes the root anew.
set -euo pipefail

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
[ -f "$build/CPackConfig.cmake" ] || fail "$build has no CPackConfig.cmake"
[ "$(id -u)" -eq 0 ] || skip "needs root for debootstrap, chroot and mount"
command -v debootstrap >/dev/null || skip "debootstrap is missing (scripts/setup.sh installs it)"

# The host's own Debian mirror: the first source of the bookworm suite.
host_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = "" }
         $0 ~ /(^|\n)Suites:([^\n]*[ \t])?bookworm([ \t\n]|$)/ {
           n = split($0, lines, "\n")
           for (i = 1; i <= n; i++) if (lines[i] ~ /^URIs:/) { split(lines[i], w, /[ \t]+/); print w[2]; exit }
         }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -E 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && $3 == "bookworm" { print $2 }'
  done
}
mirror=${VARO_DEBIAN_MIRROR:-$(host_mirror | sed -n 1p)}
mirror=${mirror:-http://deb.debian.org/debian}
wget -q --spider --timeout=30 --tries=2 "$mirror/dists/bookworm/Release" ||
  skip "Debian's mirror $mirror cannot be reached"

cache=${VARO_DEBROOT:-/var/tmp/varo-debroot}
mkdir -p "$cache/archives/partial"
exec 9>"$cache/lock"
flock 9 # one run at a time owns the cache

work=$(mktemp -d "$cache/run.XXXXXX")
root=$work/root
cleanup() {
  local m
  for m in "$root/var/cache/apt/archives" "$root/proc"; do
    if mountpoint -q "$m" 2>/dev/null; then umount "$m" || umount -l "$m" || true; fi
  done
  # Never delete through a mount that is still there.
  if ! mountpoint -q "$root/proc" 2>/dev/null && ! mountpoint -q "$root/var/cache/apt/archives" 2>/dev/null; then
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

# 1. The package, from the build as it stands.
mkdir -p "$work/pkg"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
debs=("$work"/pkg/varo_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one varo_<version>_amd64.deb, got: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for d in fonts-dejavu-core libqt6widgets6 libc6; do
  grep -qE "(^|, )$d( |,|$)" <<<"$depends" || fail "Depends lacks $d"
done
# What the file managers' menus need, named where apt offers it.
grep -q 'shared-mime-info' <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends lacks shared-mime-info"
grep -q 'python3-nautilus' <<<"$(dpkg-deb -f "$deb" Suggests)" || fail "Suggests lacks python3-nautilus"

# 2. A pristine Debian 12 root, made once and copied for each run.
if [ "${VARO_DEBROOT_REFRESH:-0}" = 1 ]; then rm -rf --one-file-system "$cache/base" "$cache/base.ok"; fi
if [ ! -e "$cache/base.ok" ]; then
  rm -rf --one-file-system "$cache/base" "$cache/base.new"
  echo "debootstrap --variant=minbase bookworm from $mirror"
  debootstrap --variant=minbase bookworm "$cache/base.new" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 30 "$work/debootstrap.log"; fail "debootstrap"; }
  mv "$cache/base.new" "$cache/base"
  touch "$cache/base.ok"
fi
cp -a "$cache/base" "$root"

# The root gets the host's Debian sources, so that it sees the same package versions as the
# build did; sources of other vendors are left out (their keys are not in the root).
rm -f "$root/etc/apt/sources.list"
copied=0
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  uris=$(sed -E 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" { print $2 } $1 == "URIs:" { for (i = 2; i <= NF; i++) print $i }')
  [ -n "$uris" ] || continue
  if ! grep -qv '/debian' <<<"$uris"; then cp "$f" "$root$f"; copied=$((copied + 1)); fi
done
[ $copied -gt 0 ] || echo "deb $mirror bookworm main" >"$root/etc/apt/sources.list"
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
install -m 0644 "$deb" "$root/tmp/"

mount -t proc proc "$root/proc" || skip "cannot mount /proc in the root"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"

# 3. Inside the root: install with apt, then use the program as a plain user.
cat >"$root/tmp/inside.sh" <<'INSIDE'
#!/bin/sh
set -eu
fail() { echo "FAIL: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
cd /tmp
apt-get update -qq
# Recommends left out: what the program needs must be in Depends.
apt-get install -y -qq --no-install-recommends ./varo_*.deb >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get install"; }
command -v varo >/dev/null || fail "varo is not on PATH"
useradd -m tester

# As the user, with no display and a clean environment.
as_user() { runuser -u tester -- env -i HOME=/home/tester PATH=/usr/bin:/bin LANG=C.UTF-8 timeout 300 "$@"; }

as_user varo --version >/tmp/version.txt || fail "varo --version exited $?"
cat /tmp/version.txt
grep -q '2\.1\.0\.1' /tmp/version.txt || fail "--version does not print 2.1.0.1"

as_user sh -c 'mkdir /tmp/x /tmp/y /tmp/z && head -c 4500 /dev/urandom >/tmp/x/data.bin'
rc=0; as_user varo /tmp/x/data.bin /tmp/y 1000 b >/tmp/spill.txt 2>/tmp/spill.err || rc=$?
cat /tmp/spill.txt /tmp/spill.err
[ $rc -eq 0 ] || fail "split exited $rc"
grep -qx 'Operation complete' /tmp/spill.txt || fail "split printed no 'Operation complete'"
[ "$(ls /tmp/y | grep -v '\.par2$')" = "$(printf 'data.bin.@%s\n' 0 1 2 3 4 sha256)" ] || fail "fragments: $(ls /tmp/y)"
[ -f /tmp/y/data.bin.@.par2 ] && [ "$(ls /tmp/y | grep -c '^data\.bin\.@\.vol.*\.par2$')" -ge 1 ] ||
  fail "recovery files: $(ls /tmp/y)"
as_user sh -c 'cd /tmp/y && sha256sum -c data.bin.@sha256' || fail "sha256sum -c does not accept data.bin.@sha256"
for i in 0 1 2 3; do [ "$(stat -c %s /tmp/y/data.bin.@$i)" -eq 1000 ] || fail "data.bin.@$i is not 1000 bytes"; done
[ "$(stat -c %s /tmp/y/data.bin.@4)" -eq 500 ] || fail "data.bin.@4 is not 500 bytes"

rc=0; as_user varo /tmp/y/data.bin.@0 /tmp/z >/tmp/build.txt 2>/tmp/build.err || rc=$?
cat /tmp/build.txt /tmp/build.err
[ $rc -eq 0 ] || fail "join exited $rc"
grep -qx 'Operation complete' /tmp/build.txt || fail "join printed no 'Operation complete'"
grep -qx 'Verified 5 fragments against data.bin.@sha256' /tmp/build.txt || fail "join printed no verification line"
cmp /tmp/x/data.bin /tmp/z/data.bin || fail "joined file differs"

rc=0; as_user varo /tmp/x/none.bin /tmp/y >/tmp/none.txt 2>&1 || rc=$?
[ $rc -eq 2 ] || fail "a missing source exited $rc, not 2"

# /usr/bin is not the user's to write, so the history lives in the state folder.
mru=/home/tester/.local/state/varo/varo.mru
[ "$(cat $mru)" = "$(printf '/tmp/z\n/tmp/y')" ] || fail "history $mru: $(cat $mru 2>&1)"
[ ! -e /usr/bin/varo.mru ] || fail "history written beside the installed program"

for s in 16x16 32x32 48x48 64x64 128x128 256x256; do
  [ -s /usr/share/icons/hicolor/$s/apps/varo.png ] || fail "icon $s missing"
done
[ -s /usr/share/icons/hicolor/scalable/apps/varo.svg ] || fail "scalable icon missing"
for f in varo.html varo-dialog.png; do
  [ -s /usr/share/doc/varo/$f ] || fail "user guide: /usr/share/doc/varo/$f missing"
done

# The file managers' menus, each in its manager's system folder; the fragments' type once
# shared-mime-info's trigger has read it.
for f in file-manager/actions/varo-split.desktop file-manager/actions/varo-join.desktop \
  file-manager/actions/varo-verify.desktop kio/servicemenus/varo-servicemenu.desktop \
  kio/servicemenus/varo-fragment-servicemenu.desktop nemo/actions/varo-split.nemo_action \
  nautilus-python/extensions/varo-nautilus.py mime/packages/varo.xml; do
  [ -s /usr/share/$f ] || fail "/usr/share/$f missing"
done
[ -x /usr/bin/varo-thunar-actions ] || fail "varo-thunar-actions missing"
apt-get install -y -qq --no-install-recommends shared-mime-info >/tmp/apt3.log 2>&1 || { cat /tmp/apt3.log; fail "installing shared-mime-info"; }
grep -q ':application/x-varo-fragment:\*\.@\*' /usr/share/mime/globs2 || fail "the fragments' type is not in the MIME database"

# The validators come last, so that they cannot hide a dependency the package lacks.
apt-get install -y -qq --no-install-recommends desktop-file-utils man-db >/tmp/apt2.log 2>&1 || { cat /tmp/apt2.log; fail "installing the validators"; }
desktop-file-validate /usr/share/applications/varo.desktop || fail "desktop-file-validate"
out=$(MANWIDTH=80 man --warnings -l /usr/share/man/man1/varo.1.gz 2>&1 >/dev/null)
[ -z "$out" ] || fail "man: $out"
man -w varo >/dev/null || fail "man does not find varo"
echo "inside: ok"
INSIDE
chmod +x "$root/tmp/inside.sh"
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root chroot "$root" /tmp/inside.sh ||
  fail "the checks inside the Debian 12 root"
echo "deb install test: ok"
