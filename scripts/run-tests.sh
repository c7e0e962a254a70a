#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain build (with the move stress
# program), then the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer, then
# the threaded core under ThreadSanitizer. VISTREL_QUICK=1 runs the plain build only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

build() { # build-dir, sanitizer, extra cmake arguments...
  local dir=$1 sanitize=$2
  shift 2
  echo "=== build $dir${sanitize:+ (sanitize=$sanitize)}"
  cmake -S . -B "$dir" -DVISTREL_SANITIZE="$sanitize" -DVISTREL_TESTS=ON -DVISTREL_WIDGETS=ON \
    -DVISTREL_BENCH=$([ -z "$sanitize" ] && echo ON || echo OFF) "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}
run_tests() { # build-dir, ctest arguments...
  local dir=$1
  shift
  echo "=== test $dir $*"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j"$jobs" "$@")
}

build build ""
run_tests build
echo "=== move stress"
build/move_stress 20 7
# A short run of kill-and-undo; the long one: build/undo_stress 200 <seed> 400
echo "=== undo stress"
build/undo_stress 5 11 100

if [ "${VISTREL_QUICK:-0}" != 1 ]; then
  # float-cast-overflow is not part of "undefined" in GCC: out-of-range float to integer
  # conversions are undefined behaviour all the same.
  build build-asan "address,undefined,float-cast-overflow"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 run_tests build-asan -L core
  # Qt keeps process-lifetime allocations (fonts, platform plugin) that leak checking would report.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 run_tests build-asan -L widgets

  build build-tsan "thread" -DVISTREL_WIDGETS=OFF
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan -L core
fi
echo "=== all test runs passed"
