#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need.
# Idempotent: installs only what is missing; uses sudo only when not root.
set -euo pipefail

packages=(
  g++ cmake make pkgconf
  libgtest-dev
  libssl-dev
  qt6-base-dev
  fonts-dejavu-core
  desktop-file-utils man-db debootstrap
  dpkg-dev fakeroot file
)
if [ "${VARO_SETUP_EXTRA:-}" != "" ]; then
  # shellcheck disable=SC2206
  packages+=(${VARO_SETUP_EXTRA})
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
# Other builds on the same machine may hold the dpkg lock: wait for it.
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
