#!/usr/bin/env bash
# Installs everything the project needs to build, test and benchmark on Debian 12.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config clang
  libwxgtk3.2-dev
  libopencv-dev
  libraw-dev libraw-bin
  libjxl-dev libjxl-tools
  libtinyxml2-dev
  libexempi-dev
  libsystemd-dev
  libjpeg62-turbo-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libimage-exiftool-perl libtiff-tools
  xvfb xauth fonts-dejavu-core adwaita-icon-theme
  libxtst-dev
  dbus python3-dbusmock
  librsvg2-bin pngcrush
  lua5.1
  hyperfine
  darktable rawtherapee rawtherapee-data
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "setup: all packages present"
