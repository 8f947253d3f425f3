#!/usr/bin/env bash
# Sets up and builds the program, then runs it on the given RAF files or folders:
#   scripts/run.sh [FILE.RAF|FOLDER]...
# With a display ($DISPLAY or $WAYLAND_DISPLAY) the window opens with the files queued. Without
# one the files are converted headlessly by quillmark-convert, on the same batch engine and with
# the options the window has stored; with no files at all a sample RAF is written and converted.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
bash "$ROOT/scripts/setup.sh" run >/dev/null
# Only the programs: the tests, the benchmarks and their tools come with scripts/test.sh. A tree
# that test.sh has configured keeps its settings.
if [ -f "$ROOT/build/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$ROOT/build" >/dev/null
else
  cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF >/dev/null
fi
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
cmake --build "$ROOT/build" -j "$jobs" --target vantorel-quillmark quillmark-convert quillmark-makeraf >/dev/null
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  args=()
  for a in "$@"; do args+=("$(realpath -m -- "$a")"); done
  exec "$ROOT/build/gui/app/vantorel-quillmark" "${args[@]}"
fi
echo "run.sh: no display (\$DISPLAY and \$WAYLAND_DISPLAY are empty): converting headlessly with quillmark-convert" >&2
exec bash "$ROOT/scripts/main-job.sh" "$@"
