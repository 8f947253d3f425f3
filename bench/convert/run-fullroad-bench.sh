#!/usr/bin/env bash
# Whole-process conversions at default options (full road, lossless JPEG XL DNG) of the 26 MP
# X-Trans and the 24 MP Bayer builder RAFs, and the high-ISO fast path of the Bayer file, next to
# darktable-cli's default export to a 16-bit TIFF and rawtherapee-cli's export (3-pass X-Trans
# demosaic, lens corrections off), timed by hyperfine in one run per file on the same machine.
# Prints each command's time as a fraction of darktable-cli's and rawtherapee-cli's, the same at
# one thread (every command pinned to one CPU), and the peak memory of each command.
# BASELINE=path/to/an/older/quillmark-convert adds that build to each run, for before/after.
# Usage: [RUNS=3] [WARMUP=1] [ONE_THREAD=1] [BASELINE=...] bench/convert/run-fullroad-bench.sh [BUILD_DIR]
# (default BUILD_DIR: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh bench >/dev/null
BUILD=${1:-build}
WORK=$(mktemp -d /tmp/qm_fullroad_bench_XXXXXX)
trap 'rm -rf "$WORK"' EXIT
# A fresh home: every program starts from its own defaults, not from a user's settings.
export HOME="$WORK/home"
mkdir -p "$HOME"
CONVERT="$BUILD/tools/quillmark-convert"
PEAK="$BUILD/bench/convert/quillmark-peakrss"
"$BUILD/bench/convert/quillmark-bench-rafs" "$WORK" >/dev/null
# The builder RAFs are at ISO 12800: with nothing to smooth or sharpen the Bayer file takes the
# fast path.
FAST="--option sharpeningLevelV2=0 --option clarityLevel=0 --option luminanceNoiseReductionLevelV2=0 \
--option colorNoiseReductionLevelV2=0"

cat > "$WORK/rt.pp3" <<'PP3'
[Version]
AppVersion=5.9
Version=346

[RAW X-Trans]
Method=3-pass (best)

[LensProfile]
LcMode=none
UseDistortion=false
UseVignette=false
UseCA=false
PP3

# bench NAME RAF PIXELS OURS_ARGS: one hyperfine run of ours, darktable-cli and rawtherapee-cli
# (and, with ONE_THREAD=1, ours and rawtherapee-cli pinned to CPU 0), then ratios and peak memory.
bench() {
  local label=$1 raf=$2 pixels=$3 ours=$4
  local in="$WORK/$raf.RAF"
  local names=(ours darktable-cli rawtherapee-cli)
  declare -A cmds=(
    [ours]="$CONVERT $ours --overwrite -o $WORK $in"
    [darktable-cli]="darktable-cli $in $WORK/dt.tif --core --conf plugins/imageio/format/tiff/bpp=16 --configdir $WORK/dtconf --library :memory:"
    [rawtherapee-cli]="rawtherapee-cli -o $WORK/rt.tif -b16 -t -Y -d -p $WORK/rt.pp3 -c $in"
  )
  if [ -n "${BASELINE:-}" ]; then
    names+=(baseline)
    cmds[baseline]="$BASELINE $ours --overwrite -o $WORK/baseline $in"
    mkdir -p "$WORK/baseline"
  fi
  if [ "${ONE_THREAD:-1}" = 1 ]; then
    names+=(ours-1-thread rawtherapee-cli-1-thread)
    cmds[ours-1-thread]="taskset -c 0 ${cmds[ours]}"
    cmds[rawtherapee-cli-1-thread]="env OMP_NUM_THREADS=1 taskset -c 0 ${cmds[rawtherapee-cli]}"
  fi
  echo "== $label ($pixels raw pixels, $(nproc) CPUs)"
  local args=() name
  for name in "${names[@]}"; do
    local tool=${cmds[$name]}
    tool=${tool#env OMP_NUM_THREADS=1 }
    tool=${tool#taskset -c 0 }
    command -v "${tool%% *}" >/dev/null || [ -x "${tool%% *}" ] || continue
    args+=(-n "$name" "${cmds[$name]}")
  done
  hyperfine --warmup "${WARMUP:-1}" --runs "${RUNS:-3}" --export-markdown "$WORK/$raf.md" \
    --export-json "$WORK/$raf.json" "${args[@]}" >/dev/null
  cat "$WORK/$raf.md"
  echo
  python3 - "$WORK/$raf.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print("| ratio | value |")
print("|:---|---:|")
for mine, theirs in [("ours", "darktable-cli"), ("ours", "rawtherapee-cli"),
                     ("ours-1-thread", "rawtherapee-cli-1-thread"), ("ours", "baseline")]:
    if mine in r and theirs in r:
        print("| %s / %s | %.2f |" % (mine, theirs, r[mine] / r[theirs]))
PY
  echo
  echo "| command | peak memory (MB) | bytes per raw pixel |"
  echo "|:---|---:|---:|"
  for name in "${names[@]}"; do
    case $name in *-1-thread) continue ;; esac  # one thread holds less at once; the all-thread peak is the bound
    local bytes
    # shellcheck disable=SC2086
    read -r _ bytes < <($PEAK ${cmds[$name]} 2>&1 >/dev/null | tail -1) || continue
    python3 -c "print('| $name | %.0f | %.1f |' % ($bytes / 1e6, $bytes / $pixels))"
  done
  echo
}

bench "xtrans-26mp, full road" xtrans-26mp $((6384 * 4182)) ""
bench "bayer-24mp, full road" bayer-24mp $((6016 * 4014)) ""
ONE_THREAD=0 bench "bayer-24mp, high-ISO fast path" bayer-24mp $((6016 * 4014)) "$FAST"
