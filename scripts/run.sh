#!/usr/bin/env bash
# Sets up and builds the program, then runs it on the given RAF files or folders:
#   scripts/run.sh [FILE.RAF|FOLDER]...
# With a display ($DISPLAY or $WAYLAND_DISPLAY) the window opens with the files queued. Without
# one the files are converted headlessly by quillmark-convert, on the same batch engine and with
# the options the window has stored; with no files at all a sample RAF is written and converted.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
bash "$ROOT/scripts/setup.sh" >/dev/null
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja >/dev/null
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
cmake --build "$ROOT/build" -j "$jobs" >/dev/null
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  args=()
  for a in "$@"; do args+=("$(realpath -m -- "$a")"); done
  exec "$ROOT/build/gui/app/vantorel-quillmark" "${args[@]}"
fi
echo "run.sh: no display (\$DISPLAY and \$WAYLAND_DISPLAY are empty): converting headlessly with quillmark-convert" >&2
exec bash "$ROOT/scripts/main-job.sh" "$@"
