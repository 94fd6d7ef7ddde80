#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need.
# Idempotent: installs only what is missing; uses sudo only when not root.
set -euo pipefail

packages=(
  g++ cmake make pkgconf
  libgtest-dev
  qt6-base-dev
  fonts-dejavu-core
  desktop-file-utils man-db debootstrap
  dpkg-dev fakeroot file
)
if [ "${VARO_SETUP_EXTRA:-}" != "" ]; then
  # shellcheck disable=SC2206
  packages+=(${VARO_SETUP_EXTRA})
fi
# Opt-in: the 32-bit Windows cross build and Wine to run its tests.
if [ "${VARO_SETUP_WINDOWS:-}" = 1 ]; then
  packages+=(g++-mingw-w64-i686-posix mingw-w64-tools wine wine32:i386 wine64 fonts-wine)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Others may run apt on this machine at the same time: wait for the lock.
lock=(-o DPkg::Lock::Timeout=900)
if [ "${VARO_SETUP_WINDOWS:-}" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get "${lock[@]}" update -qq
"${sudo[@]}" apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
