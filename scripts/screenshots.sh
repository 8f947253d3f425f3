#!/usr/bin/env bash
# Builds quillmark-screenshots and writes PNGs of every designer-built window, light and dark,
# on a private X server with the pinned theme and fonts:
#   scripts/screenshots.sh [OUTDIR]     (default: build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots}")

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target quillmark-screenshots
for theme in Adwaita Adwaita:dark; do
  GTK_THEME=$theme scripts/run-in-xvfb.sh build/tools/quillmark-screenshots "$out"
done
