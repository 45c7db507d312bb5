#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, builds the fuzz targets with
# clang, and runs every test (unit, end-to-end, benchmark smoke and bounded fuzz runs) with ctest; then runs
# the same tests (without the fuzz runs) on the optimised tree, where some faults show that the sanitizer
# build hides.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=${VELMORA_JOBS:-$(nproc)}   # VELMORA_JOBS bounds the parallel build and test jobs on a shared machine
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/velmora-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

# Three trees of a sanitizer build do not fit on a small disk: when less than VELMORA_PRUNE_BELOW_GB
# (default 40) is free, a tree's object files and static libraries go once its programs are linked (and, for
# the sanitizer tree, once its tests ran). The next build compiles them again from the cache.
prune_objects() {
  local free_gb
  free_gb=$(df -P --block-size=1G "$1" | awk 'NR == 2 { print $4 }')
  if [ "${free_gb:-0}" -lt "${VELMORA_PRUNE_BELOW_GB:-40}" ]; then
    echo "== $free_gb GB free: removing the object files of $1 =="
    find "$1" \( -name '*.o' -o -name '*.a' \) -type f -delete
  fi
}

cmake -S . -B build/fuzz -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"
prune_objects build/fuzz

cmake -S . -B build/asan -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
  -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ_BIN_DIR="$PWD/build/fuzz" >/dev/null
cmake --build build/asan -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 600 "$@" || status=$?
prune_objects build/asan

cmake -S . -B build/release -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=ON >/dev/null
cmake --build build/release -j "$jobs"
echo "== the same tests on the optimised tree (build/release) =="
ctest --test-dir build/release -j "$jobs" --output-on-failure --timeout 600 "$@" || status=$?
exit "$status"
