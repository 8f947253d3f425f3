#!/usr/bin/env bash
# The main job on an already built tree: convert each RAF (a folder gives its RAF files) to a DNG
# beside it with the default options. With no arguments, a sample RAF written by the test kit.
# Paths are taken relative to the caller's folder.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ "$#" -eq 0 ]; then
  mkdir -p "$ROOT/build/sample"
  "$ROOT/build/tools/quillmark-makeraf" "$ROOT/build/sample/sample-XT3.raf"
  set -- "$ROOT/build/sample/sample-XT3.raf"
fi
exec "$ROOT/build/tools/quillmark-convert" "$@"
