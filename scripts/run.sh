#!/usr/bin/env bash
# Builds the optimised tree (libraries, benchmarks) and runs what there is to run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/velmora-ccache}
cmake -S . -B build/release -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"

cat <<MSG

Velmora is built in build/release. The desktop client program does not exist yet: so far the voice
library's foundation is built, as static libraries. What there is to run:
MSG
for b in build/release/bench/bench_*; do
  [ -x "$b" ] && echo "  $b        (a benchmark; run it with --benchmark_filter=... to choose)"
done
echo
echo "Run one now with, for example: ${b:-}"
