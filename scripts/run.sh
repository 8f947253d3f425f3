#!/usr/bin/env bash
# Sets up, builds and runs the program's main job on the given RAF files or folders.
# With no arguments it writes a sample RAF with the test kit and runs on that.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
exec bash scripts/main-job.sh "$@"
