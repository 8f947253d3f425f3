#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, the AddressSanitizer +
# UndefinedBehaviorSanitizer build (the window program included), and a bounded libFuzzer run of
# each fuzz target.
#   scripts/test.sh            everything
#   QM_SKIP_SANITIZE=1 ...     skip the sanitizer build
#   QM_SKIP_TSAN=1 ...         skip the ThreadSanitizer run of the batch engine's suites
#   QM_SKIP_FUZZ=1 ...         skip the fuzz run
#   QM_FUZZ_SECONDS=N ...      seconds per fuzz target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh test

JOBS=$(nproc)
WERROR=OFF
if [ "${CI:-}" = "true" ]; then WERROR=ON; fi

echo "== build (RelWithDebInfo)"
cmake -S . -B build -G Ninja -DQM_BUILD_TESTS=ON -DQM_BUILD_BENCH=ON -DQM_WERROR=$WERROR >/dev/null
cmake --build build -j "$JOBS"
echo "== tests"
ctest --test-dir build -j "$JOBS" --output-on-failure

if [ "${QM_SKIP_SANITIZE:-0}" != "1" ]; then
  # The window program and its tests too (under Xvfb like the normal build). What the system
  # libraries keep for good, and findings inside the toolkit's headers, are suppressed by name.
  echo "== build (ASan + UBSan)"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON \
        -DQM_BUILD_BENCH=OFF -DQM_WERROR=$WERROR >/dev/null
  cmake --build build-asan -j "$JOBS"
  echo "== tests (ASan + UBSan)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$PWD/scripts/lsan-suppressions.txt \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$PWD/scripts/ubsan-suppressions.txt \
    ctest --test-dir build-asan -j "$JOBS" --output-on-failure -LE slow
fi

if [ "${QM_SKIP_TSAN:-0}" != "1" ]; then
  # The job queue, the workers, the converter's signal handling and the single-instance socket's
  # server thread are where threads meet.
  echo "== build (ThreadSanitizer: the batch engine)"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_TSAN=ON \
        -DQM_BUILD_BENCH=OFF -DQM_BUILD_GUI=OFF -DQM_WERROR=$WERROR >/dev/null
  cmake --build build-tsan -j "$JOBS" --target batch_tests batch_tool_tests platform_tests intake_tests
  echo "== tests (ThreadSanitizer)"
  for t in batch/batch_tests batch/batch_tool_tests platform/platform_tests intake/intake_tests; do
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build-tsan/tests/$t" --gtest_brief=1
  done
fi

if [ "${QM_SKIP_FUZZ:-0}" != "1" ]; then
  echo "== fuzz (libFuzzer, clang)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQM_FUZZ=ON -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF -DQM_BUILD_GUI=OFF >/dev/null
  cmake --build build-fuzz -j "$JOBS"
  bash scripts/run-fuzzers.sh build-fuzz "${QM_FUZZ_SECONDS:-60}"
fi
echo "== all tests passed"
