#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain build (with the move stress
# program, and the Debian package built, installed into a scratch prefix and checked), then the
# whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded core
# under ThreadSanitizer, then the fuzz targets (where clang is installed). VISTREL_QUICK=1 runs the
# plain build only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

# A pointer into a finished call's stack frame is caught only when frames live on the heap.
asan_stack=detect_stack_use_after_return=1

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

# libFuzzer targets under AddressSanitizer + UndefinedBehaviorSanitizer: first a replay of the
# regression corpus (each file once), then a short run of each target from the seeds made in code
# and the regression files. VISTREL_FUZZ_SECONDS sets the time of each run (60 by default) and
# VISTREL_FUZZ_SEED its seed (1 by default, 0 for a new one each run). A fixed seed makes the gate
# mutate the same way each time, so it runs much the same inputs it was checked with (coverage
# that depends on a codec's thread timing lets it drift a little); new faults are hunted with a
# new seed and land as regression files. With both left at their defaults, each run also stops
# at the count of inputs it was checked with, which a faster machine would otherwise go past.
checked_runs() {
  case $1 in
    load_tile) echo 55000 ;;
    settings_parser) echo 990000 ;;
    orientation) echo 2400000 ;;
    heif) echo 68000 ;;
    webp) echo 250000 ;;
    raw) echo 18900 ;;
    xmp_sidecar) echo 20000 ;;
  esac
}
fuzz() {
  build build-fuzz "address,undefined,float-cast-overflow" -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DVISTREL_FUZZ=ON -DVISTREL_TESTS=OFF -DVISTREL_WIDGETS=OFF
  local seconds=${VISTREL_FUZZ_SECONDS:-60} seed=${VISTREL_FUZZ_SEED:-1}
  # A decode slot's budget of 32 MiB keeps every input fast enough to fuzz; no single allocation
  # may exceed it by much (the tile and the resampler's rows come on top).
  export VISTREL_DECODE_BUDGET_MB=32
  local work
  work=$(mktemp -d)
  mkdir -p "$work/seeds" build-fuzz/artifacts
  build-fuzz/make_fuzz_seeds "$work/seeds"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:$asan_stack
  export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan-suppressions.txt
  local target corpus runs
  for target in load_tile settings_parser orientation heif webp raw xmp_sidecar; do
    runs=-1
    if [ -z "${VISTREL_FUZZ_SECONDS:-}" ] && [ -z "${VISTREL_FUZZ_SEED:-}" ]; then
      runs=$(checked_runs "$target")
    fi
    corpus=fuzz/regressions/$target
    echo "=== fuzz $target: replay of $corpus"
    build-fuzz/${target}_fuzzer -timeout=30 "$corpus"/*
    echo "=== fuzz $target: ${seconds} s, seed $seed"
    mkdir -p "$work/$target"
    build-fuzz/${target}_fuzzer -seed="$seed" -runs="$runs" -max_total_time="$seconds" \
      -timeout=30 -max_len=8192 -malloc_limit_mb=256 -rss_limit_mb=2560 \
      -artifact_prefix=build-fuzz/artifacts/ -print_final_stats=1 \
      "$work/$target" "$work/seeds" "$corpus" 2>&1 | grep -v '^#[0-9]' || {
      rm -rf "$work"
      echo "=== fuzz $target found a fault: see build-fuzz/artifacts/"
      return 1
    }
  done
  rm -rf "$work"
}

# House keeping: the sources are formatted, and the plain build has no warning.
echo "=== clang-format check"
git ls-files '*.cpp' '*.h' | grep -v '^pipeline/stb_' | xargs clang-format --dry-run --Werror
build build "" -DCMAKE_CXX_FLAGS=-Werror
run_tests build
echo "=== move stress"
build/move_stress 20 7
# A short run of kill-and-undo; the long one: build/undo_stress 200 <seed> 400
echo "=== undo stress"
build/undo_stress 5 11 100
scripts/check-package.sh build

if [ "${VISTREL_QUICK:-0}" != 1 ]; then
  # float-cast-overflow is not part of "undefined" in GCC: out-of-range float to integer
  # conversions are undefined behaviour all the same.
  build build-asan "address,undefined,float-cast-overflow"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan-suppressions.txt
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:$asan_stack run_tests build-asan -L core
  # Qt keeps process-lifetime allocations (fonts, platform plugin) that leak checking would report.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:$asan_stack run_tests build-asan -L widgets

  build build-tsan "thread" -DVISTREL_WIDGETS=OFF
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan -L core

  if command -v clang++ >/dev/null 2>&1; then
    fuzz
  else
    echo "=== fuzzing skipped: no clang"
  fi
fi
echo "=== all test runs passed"
