#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain build, then the whole suite again
# under AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded core under ThreadSanitizer.
# VISTREL_QUICK=1 runs the plain build only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

run_suite() { # build-dir, sanitizer, ctest arguments...
  local dir=$1 sanitize=$2
  shift 2
  echo "=== build $dir${sanitize:+ (sanitize=$sanitize)}"
  cmake -S . -B "$dir" -DVISTREL_SANITIZE="$sanitize" -DVISTREL_BENCH=$([ -z "$sanitize" ] && echo ON || echo OFF) >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "=== test $dir"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" "$@")
}

run_suite build ""
if [ "${VISTREL_QUICK:-0}" != 1 ]; then
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-asan "address,undefined"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_suite build-tsan "thread" -L core
fi
echo "=== all test runs passed"
