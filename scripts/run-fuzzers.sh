#!/usr/bin/env bash
# Runs every libFuzzer binary of a fuzz build for a bounded time, seeded with its corpus folder
# (fuzz/<target>/corpus). Fails on any crash, leak or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-fuzz}
SECONDS_EACH=${2:-60}
found=0
while IFS= read -r bin; do
  name=$(basename "$bin")
  # Seeds: fuzz/<name>/corpus (committed) and <build>/seeds/<name> (written by the test kit).
  seeds=()
  [ -d "fuzz/${name#fuzz_}/corpus" ] && seeds+=("fuzz/${name#fuzz_}/corpus")
  [ -d "$BUILD/seeds/$name" ] && seeds+=("$BUILD/seeds/$name")
  work="$BUILD/corpus-$name"
  mkdir -p "$work"
  echo "-- $name for ${SECONDS_EACH}s (seeds: ${seeds[*]:-none})"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "$bin" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 \
    -print_final_stats=1 "$work" "${seeds[@]}" 2>&1 | tail -n 12
  found=$((found + 1))
done < <(find "$BUILD" -maxdepth 3 -type f -executable -name 'fuzz_*' | sort)
echo "fuzz: $found target(s) ran clean"
