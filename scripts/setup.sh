#!/usr/bin/env bash
# Installs what the project needs on Debian 12, in three nested sets:
#   scripts/setup.sh run     building and running the program (scripts/run.sh)
#   scripts/setup.sh test    that, plus the test tools and the readers that judge the outputs
#                            (scripts/test.sh)
#   scripts/setup.sh bench   that, plus what only the whole-process benchmarks use (hyperfine)
#   scripts/setup.sh         the same as bench: everything
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

RUN_PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config
  libwxgtk3.2-dev
  libopencv-dev
  libraw-dev
  libjxl-dev
  libtinyxml2-dev
  libexempi-dev
  libsystemd-dev
  libjpeg62-turbo-dev
  fonts-dejavu-core adwaita-icon-theme
)
TEST_PACKAGES=(
  clang
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libraw-bin libjxl-tools libimage-exiftool-perl libtiff-tools
  darktable rawtherapee rawtherapee-data
  xvfb xauth libxtst-dev
  dbus python3-dbusmock
  librsvg2-bin pngcrush
  lua5.1
)
BENCH_PACKAGES=(
  hyperfine
)

set_name=${1:-bench}
case "$set_name" in
  run)   PACKAGES=("${RUN_PACKAGES[@]}") ;;
  test)  PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  bench) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}") ;;
  *) echo "usage: scripts/setup.sh [run|test|bench]" >&2; exit 2 ;;
esac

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
echo "setup: the $set_name packages are present"
