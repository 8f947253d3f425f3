#!/usr/bin/env bash
# A whole full-road conversion of a 26 MP X-Trans builder RAF at default options (RAF in,
# lossless-JPEG DNG out) next to darktable-cli's default export to a 16-bit TIFF and
# rawtherapee-cli's export with its 3-pass X-Trans demosaic and lens corrections off, timed by
# hyperfine in one run on the same machine, with the peak memory of each.
# Usage: [RUNS=3] [WARMUP=1] bench/convert/run-fullroad-bench.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
WORK=$(mktemp -d /tmp/qm_fullroad_bench_XXXXXX)
trap 'rm -rf "$WORK"' EXIT
CONVERT="$BUILD/tools/quillmark-convert"
PEAK="$BUILD/bench/convert/quillmark-peakrss"
"$BUILD/bench/convert/quillmark-bench-rafs" "$WORK" >/dev/null
in="$WORK/xtrans-26mp.RAF"
pixels=$((6384 * 4182))

cat > "$WORK/xtrans-3pass.pp3" <<'PP3'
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

names=(ours-default darktable-cli rawtherapee-cli-3pass)
declare -A cmds=(
  [ours-default]="$CONVERT --compression 1 --overwrite -o $WORK $in"
  [darktable-cli]="darktable-cli $in $WORK/dt.tif --core --conf plugins/imageio/format/tiff/bpp=16 --configdir $WORK/dtconf --library :memory:"
  [rawtherapee-cli-3pass]="rawtherapee-cli -o $WORK/rt.tif -b16 -t -Y -d -p $WORK/xtrans-3pass.pp3 -c $in"
)
echo "== xtrans-26mp ($pixels raw pixels, $(nproc) CPUs)"
args=()
for name in "${names[@]}"; do
  command -v "${cmds[$name]%% *}" >/dev/null || [ -x "${cmds[$name]%% *}" ] || continue
  args+=(-n "$name" "${cmds[$name]}")
done
hyperfine --warmup "${WARMUP:-1}" --runs "${RUNS:-3}" --export-markdown "$WORK/fullroad.md" "${args[@]}" >/dev/null
cat "$WORK/fullroad.md"
echo
echo "| command | peak memory (MB) | bytes per pixel |"
echo "|:---|---:|---:|"
for name in "${names[@]}"; do
  # shellcheck disable=SC2086
  read -r _ bytes < <($PEAK ${cmds[$name]} 2>&1 >/dev/null | tail -1) || continue
  python3 -c "print('| $name | %.0f | %.1f |' % ($bytes / 1e6, $bytes / $pixels))"
done
