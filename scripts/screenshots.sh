#!/usr/bin/env bash
# Builds quillmark-screenshots and writes PNGs of every designer-built window, light and dark,
# on a private X server with the pinned theme and fonts, and of the whole screen with the main
# window and each of its menus open:
#   scripts/screenshots.sh [OUTDIR]     (default: build/screenshots)
# The screen is 1366x768, the commonest laptop size; QM_XVFB_SCREEN=WIDTHxHEIGHT picks another.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots}")

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target quillmark-screenshots
export QM_XVFB_SCREEN=${QM_XVFB_SCREEN:-1366x768}
for theme in Adwaita Adwaita:dark; do
  GTK_THEME=$theme scripts/run-in-xvfb.sh build/tools/quillmark-screenshots "$out"
done
