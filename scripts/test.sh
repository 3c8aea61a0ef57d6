#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a plain build and an
# address + undefined-behaviour sanitizer build. The Release build is only built (its benchmarks
# are run by hand), so that it stays clean under the optimiser's warnings. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
run_build() {
  local dir=$1 sanitize=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DKYN_SANITIZE="$sanitize" -DKYN_BUILD_BENCHMARKS=ON
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error "$@"
}

run_build build/plain "" "$@"
# V4L2 clients written elsewhere against the stand-in codec node of the plain build.
scripts/real-clients.sh build/plain
# The host encoder program through the product library, once per engine and codec.
scripts/encode-clips.sh build/plain
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_build build/asan "address,undefined" "$@"

cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DKYN_SANITIZE="" -DKYN_BUILD_BENCHMARKS=ON
cmake --build build/rel -j "$jobs"
