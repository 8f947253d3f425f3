#!/usr/bin/env bash
# CPU-use timeline of one conversion: per pipeline stage its wall time, the mean number of our
# threads running and the mean number ready (running or waiting for a CPU, which other load on the
# machine does not change). Stages come from call chains sampled on the converting thread; the
# ready count from the scheduler's switch and wake-up events.
# Usage (root, perf installed): bench/convert/cpu-timeline.sh CONVERTER RAF [BUCKET_MS] [-q]
#   -q also prints one line per bucket.
set -euo pipefail
BIN=$1
RAF=$2
BUCKET=${3:-20}
WORK=$(mktemp -d /tmp/qm_timeline_XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home"
mkdir -p "$HOME" "$WORK/out"
perf record -q -a -e sched:sched_switch -e sched:sched_wakeup -e sched:sched_wakeup_new -o "$WORK/sched.data" \
  2>/dev/null &
SCHED=$!
sleep 0.5
perf record -q -F 500 -e cpu-clock --call-graph dwarf,16384 -o "$WORK/cpu.data" -- \
  "$BIN" --overwrite -o "$WORK/out" "$RAF" >/dev/null 2>&1
sleep 0.2
kill -INT "$SCHED"
wait "$SCHED" || true
perf script -i "$WORK/cpu.data" -F tid,time,ip,sym 2>/dev/null >"$WORK/cpu.txt"
perf script -i "$WORK/sched.data" -F tid,time,event,trace 2>/dev/null >"$WORK/sched.txt"
python3 "$(dirname "$0")/cpu_timeline.py" "$WORK/cpu.txt" "$WORK/sched.txt" 500 "$BUCKET" "${@:4}"
