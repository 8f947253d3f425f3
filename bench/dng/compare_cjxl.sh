#!/usr/bin/env bash
# JPEG XL lossless through the DNG writer (tiles on all threads) against cjxl on the same
# 26 MP samples at the same effort. Usage: compare_cjxl.sh <build dir> [effort: 1 or 3]
set -euo pipefail
build=${1:?build dir}
effort=${2:-3}
code=$([ "$effort" = 1 ] && echo 10 || echo 12)
bench="$build/bench/dng/dng_writer_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The bench writes its samples as a PPM the first time it runs.
QM_BENCH_PPM="$work/samples.ppm" "$bench" --benchmark_filter="code:$code/threads:0/planes:3" \
    --benchmark_min_time=0.01 --benchmark_format=csv > "$work/writer.csv"
cjxl "$work/samples.ppm" "$work/samples.jxl" -d 0 -e "$effort" > /dev/null 2>&1

echo "DNG writer, code $code, all threads:"
grep -E '^"BM_WriteDng' "$work/writer.csv"
echo "cjxl -d 0 -e $effort: $(stat -c %s "$work/samples.jxl") bytes"
hyperfine --warmup 0 --runs 3 "cjxl $work/samples.ppm $work/out.jxl -d 0 -e $effort"
