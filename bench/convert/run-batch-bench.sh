#!/usr/bin/env bash
# Throughput of quillmark-convert's batch engine: 16 builder RAFs (26 MP X-Trans and 24 MP Bayer,
# mixed) with one worker and with one per physical core: files per minute, the speed-up, and the
# whole process's peak memory. Then one worker per core on copies of a GFX-size builder RAF, for
# the memory bound.
# Usage: bench/convert/run-batch-bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh bench >/dev/null
BUILD=${1:-build}
WORK=$(mktemp -d /tmp/qm_batch_bench_XXXXXX)
trap 'rm -rf "$WORK"' EXIT
CONVERT="$BUILD/tools/quillmark-convert"
PEAK="$BUILD/bench/convert/quillmark-peakrss"
"$BUILD/bench/convert/quillmark-bench-rafs" "$WORK" gfx >/dev/null
mkdir -p "$WORK/in" "$WORK/gfx" "$WORK/out"
for i in $(seq 1 8); do
  cp "$WORK/xtrans-26mp.RAF" "$WORK/in/x$i.RAF"
  cp "$WORK/bayer-24mp.RAF" "$WORK/in/b$i.RAF"
done
cores=$(lscpu -p=CORE,SOCKET | grep -v '^#' | sort -u | wc -l)
for i in $(seq 1 "$cores"); do cp "$WORK/gfx.RAF" "$WORK/gfx/g$i.RAF"; done

run() {  # label, folder, files, worker flag
  rm -f "$WORK/out"/*.dng
  read -r seconds bytes < <($PEAK "$CONVERT" --overwrite --workers "$4" -o "$WORK/out" "$2" 2>&1 >/dev/null | tail -1)
  python3 -c "print('| $1 | $4 | %d | %.1f | %.1f | %.0f |' % ($3, $seconds, $3 * 60 / $seconds, $bytes / 1e6))"
  echo "$seconds" > "$WORK/$1.seconds"
}

echo "== batch engine throughput ($(nproc) logical CPUs, $cores physical cores)"
echo "| run | workers | files | seconds | files per minute | peak memory (MB) |"
echo "|:---|---:|---:|---:|---:|---:|"
run one-worker "$WORK/in" 16 1
run per-core "$WORK/in" 16 auto
run gfx-per-core "$WORK/gfx" "$cores" auto
python3 -c "print('speed-up per core over one worker: %.2f' % ($(cat "$WORK/one-worker.seconds") / $(cat "$WORK/per-core.seconds")))"
