#!/usr/bin/env bash
# Builds the optimised tree (libraries, benchmarks) and says what there is to run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/velmora-ccache}
cmake -S . -B build/release -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"

cat <<MSG

Velmora is built in build/release. The desktop client program does not exist yet: what is built is the
voice library's foundation and network core, as static libraries. What there is to run are the benchmarks
(each prints our figure next to its ceiling or a reference library measured in the same run):
MSG
for b in build/release/bench/bench_*; do
  [ -x "$b" ] && printf '  %s\n' "$b"
done
echo
echo "Choose cases with --benchmark_filter=REGEX; the test voice server is tests/tools/voice_server/voice_server.py."
