#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need.
#   scripts/setup.sh            the Linux build
#   scripts/setup.sh --windows  also the 32-bit Windows cross build and Wine
# Idempotent: installs only what is missing; uses sudo only when not root.
set -euo pipefail

windows=0
[ "${1:-}" = "--windows" ] && windows=1

packages=(
  g++ cmake make pkgconf
  libgtest-dev
  libssl-dev zlib1g-dev par2
  qt6-base-dev
  fonts-dejavu-core
  desktop-file-utils man-db debootstrap
  dpkg-dev fakeroot file
  xfsprogs btrfs-progs dosfstools fusefat
  cksfv p7zip-full
  xvfb xauth openbox xdotool dbus-daemon at-spi2-core python3-pyatspi pcmanfm-qt shared-mime-info python3
)
if [ $windows -eq 1 ]; then
  # nsis and zip pack the installer and the portable zip, fp-utils has chmcmd for help.chm,
  # p7zip-full, unzip and python3 let the tests look inside them.
  packages+=(googletest ninja-build g++-mingw-w64-i686-posix mingw-w64-tools wine wine32:i386 wine64 fonts-wine
    nsis zip unzip p7zip-full fp-utils python3 locales)
fi
if [ "${VARO_SETUP_EXTRA:-}" != "" ]; then
  # shellcheck disable=SC2206
  packages+=(${VARO_SETUP_EXTRA})
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

# wine32 comes from the i386 architecture.
if [ $windows -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# The dialog's checks on a screen run once in a Russian Wine prefix, which needs the
# locale (made once the locales package is in).
make_locale() {
  if [ $windows -eq 1 ] && ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
    "${sudo[@]}" localedef -i ru_RU -c -f UTF-8 ru_RU.UTF-8
  fi
}
if [ ${#missing[@]} -eq 0 ]; then
  make_locale
  exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Others may run apt on the same machine: wait for the lock instead of failing.
apt=("${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900)
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" </dev/null
make_locale
