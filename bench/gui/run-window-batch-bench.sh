#!/usr/bin/env bash
# The window must not slow the workers: the same 16 builder RAFs (26 MP X-Trans and 24 MP Bayer,
# mixed) converted by quillmark-convert with one worker, then by vantorel-quillmark (its default:
# one worker) from the command line, each timed from start until the 16th DNG is complete. Prints
# both times and their ratio. Then the GUI thread's answer time while the same 16 files convert:
# quillmark-window-menu-bench opens the main window's first menu with a simulated click again and
# again and times each until the menu-open event arrives.
# Not run by the test suite (the machine may be shared); run it on a quiet machine.
# Usage: [ROUNDS=2] bench/gui/run-window-batch-bench.sh [BUILD_DIR] [FILES]   (default: build 16; FILES is
# even, half X-Trans and half Bayer; fewer files only to try the script out)
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh bench >/dev/null
BUILD=$(realpath "${1:-build}")
FILES=${2:-16}
ROUNDS=${ROUNDS:-2}
WORK=$(mktemp -d /tmp/qm_window_bench_XXXXXX)
trap 'rm -rf "$WORK"' EXIT
"$BUILD/bench/convert/quillmark-bench-rafs" "$WORK" >/dev/null
mkdir -p "$WORK/in"
for i in $(seq 1 $((FILES / 2))); do
  cp "$WORK/xtrans-26mp.RAF" "$WORK/in/x$i.RAF"
  cp "$WORK/bayer-24mp.RAF" "$WORK/in/b$i.RAF"
done

# Both programs run inside the same private X server and are timed by the same watcher: it
# waits for FILES finished DNGs (no temporary names left) using shell builtins and one short sleep
# per check, so the measuring itself takes next to no processor time from the workers. (A watcher
# that started ls, wc and grep twenty times a second cost each file about half a second, because
# every stage splits its work into one stripe per processor.)
cat >"$WORK/timed.sh" <<'SCRIPT'
#!/usr/bin/env bash
# timed.sh DIR COUNT SECONDS_FILE PROGRAM [ARGS...]: runs PROGRAM until DIR holds COUNT finished
# DNGs, writes the seconds from start to then, and closes a program still running with SIGTERM.
set -euo pipefail
shopt -s nullglob
dir=$1 count=$2 out=$3
shift 3
start=$EPOCHREALTIME
"$@" >/dev/null &
pid=$!
while :; do
  done_files=("$dir"/*.dng) temporaries=("$dir"/.qm-tmp-*)
  if [ ${#done_files[@]} -ge "$count" ] && [ ${#temporaries[@]} -eq 0 ]; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
end=$EPOCHREALTIME
echo "$start $end" | awk '{ printf "%.2f\n", $2 - $1 }' >"$out"
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" || true
SCRIPT
chmod +x "$WORK/timed.sh"

# Rounds alternate the two programs in one X server and one private HOME whose font cache is
# built first, as on any desktop (a fresh cache costs the first window start about 1.5 s).
cat >"$WORK/rounds.sh" <<SCRIPT
#!/usr/bin/env bash
set -euo pipefail
fc-cache >/dev/null 2>&1 || true
for round in \$(seq 1 $ROUNDS); do
  "$WORK/timed.sh" "$WORK/in" $FILES "$WORK/convert.\$round" "$BUILD/tools/quillmark-convert" --workers 1 "$WORK/in"
  rm -f "$WORK/in"/*.dng
  "$WORK/timed.sh" "$WORK/in" $FILES "$WORK/window.\$round" "$BUILD/gui/app/vantorel-quillmark" "$WORK"/in/*.RAF
  rm -f "$WORK/in"/*.dng
done
SCRIPT
chmod +x "$WORK/rounds.sh"
scripts/run-in-xvfb.sh "$WORK/rounds.sh"

# The menu while the batch runs: figures as "name value" lines.
scripts/run-in-xvfb.sh "$BUILD/bench/gui/quillmark-window-menu-bench" "$WORK"/in/*.RAF >"$WORK/menu.txt"
figure() { awk -v k="$1" '$1 == k { print $2 }' "$WORK/menu.txt"; }

echo "| round | files | quillmark-convert, 1 worker (s) | vantorel-quillmark, 1 worker (s) | window / converter |"
echo "|---:|---:|---:|---:|---:|"
for round in $(seq 1 "$ROUNDS"); do
  c=$(cat "$WORK/convert.$round") w=$(cat "$WORK/window.$round")
  python3 -c "print('| $round | $FILES | %.1f | %.1f | %.3f |' % ($c, $w, $w / $c))"
done
python3 -c "
import sys
c = sum(float(open('$WORK/convert.%d' % r).read()) for r in range(1, $ROUNDS + 1))
w = sum(float(open('$WORK/window.%d' % r).read()) for r in range(1, $ROUNDS + 1))
print('all rounds: window / converter %.3f' % (w / c))"
echo "vantorel-quillmark, 1 worker, menu opened every 100 ms: $(figure batch_seconds) s until the queue is empty"
echo
echo "Menu open while the batch runs (simulated click to menu-open event), $(figure menu_opens) opens, $(figure menu_missed) missed:"
echo "| min ms | median ms | max ms |"
echo "|---:|---:|---:|"
echo "| $(figure menu_open_ms_min) | $(figure menu_open_ms_median) | $(figure menu_open_ms_max) |"
