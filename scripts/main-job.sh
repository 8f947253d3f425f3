#!/usr/bin/env bash
# The main job on an already built tree: convert each RAF (a folder gives its RAF files) to a DNG
# beside it with the default options. With no arguments, a sample RAF written by the test kit.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$#" -eq 0 ]; then
  mkdir -p build/sample
  ./build/tools/quillmark-makeraf build/sample/sample-XT3.raf
  set -- build/sample/sample-XT3.raf
fi
exec ./build/tools/quillmark-convert "$@"
