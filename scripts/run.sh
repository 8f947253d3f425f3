#!/usr/bin/env bash
# Sets up, builds and runs the program's main job on the given RAF files or folders.
# With no arguments it writes a sample RAF with the test kit and runs on that.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
bash "$ROOT/scripts/setup.sh" >/dev/null
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja >/dev/null
cmake --build "$ROOT/build" -j "$(nproc)" >/dev/null
exec bash "$ROOT/scripts/main-job.sh" "$@"
