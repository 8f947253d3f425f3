#!/usr/bin/env bash
# Whole-process time (hyperfine) and peak memory of quillmark-convert on the short road, lossless
# JPEG, at all threads and at one thread (pinned to one CPU, which the thread count follows),
# side by side with dcraw_emu -q 3 -6 -T and darktable-cli on the same builder RAFs.
# Usage: [RUNS=3] [WARMUP=1] bench/convert/run-convert-bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh bench >/dev/null
BUILD=${1:-build}
WORK=$(mktemp -d /tmp/qm_convert_bench_XXXXXX)
trap 'rm -rf "$WORK"' EXIT
CONVERT="$BUILD/tools/quillmark-convert"
PEAK="$BUILD/bench/convert/quillmark-peakrss"
"$BUILD/bench/convert/quillmark-bench-rafs" "$WORK" >/dev/null
SHORT="--compression 1 --bits 0 --option sharpeningLevelV2=0 --option clarityLevel=0 \
--option luminanceNoiseReductionLevelV2=0 --option colorNoiseReductionLevelV2=0 --overwrite"

for raf in xtrans-26mp bayer-24mp; do
  in="$WORK/$raf.RAF"
  pixels=$(python3 -c "import sys; print({'xtrans-26mp': 6384*4182, 'bayer-24mp': 6016*4014}['$raf'])")
  declare -A cmds=(
    [ours-all-threads]="$CONVERT $SHORT -o $WORK $in"
    [ours-1-thread]="taskset -c 0 $CONVERT $SHORT -o $WORK $in"
    [dcraw_emu]="dcraw_emu -q 3 -6 -T $in"
  )
  if command -v darktable-cli >/dev/null; then
    cmds[darktable-cli]="darktable-cli $in $WORK/$raf.dt.tif --core --configdir $WORK/dtconf --library :memory:"
  fi
  echo "== $raf ($pixels raw pixels, $(nproc) CPUs)"
  args=()
  for name in ours-all-threads ours-1-thread dcraw_emu darktable-cli; do
    [ -n "${cmds[$name]:-}" ] || continue
    args+=(-n "$name" "${cmds[$name]}")
  done
  hyperfine --warmup "${WARMUP:-1}" --runs "${RUNS:-3}" --export-markdown "$WORK/$raf.md" "${args[@]}" >/dev/null
  cat "$WORK/$raf.md"
  echo
  echo "| command | peak memory (MB) | bytes per raw pixel |"
  echo "|:---|---:|---:|"
  for name in ours-all-threads ours-1-thread dcraw_emu darktable-cli; do
    [ -n "${cmds[$name]:-}" ] || continue
    # shellcheck disable=SC2086
    read -r _ bytes < <($PEAK ${cmds[$name]} 2>&1 >/dev/null | tail -1)
    python3 -c "print('| $name | %.0f | %.1f |' % ($bytes / 1e6, $bytes / $pixels))"
  done
  unset cmds
  echo
done
