#!/usr/bin/env bash
# The main job on an already built tree: read each RAF and print what was read.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$#" -eq 0 ]; then
  mkdir -p build/sample
  ./build/tools/quillmark-makeraf build/sample/sample-XT3.raf
  set -- build/sample/sample-XT3.raf
fi
exec ./build/tools/quillmark-rafinfo "$@"
