#!/usr/bin/env bash
# Runs one fuzz target for a bounded time from its checked-in corpus; new inputs go to a scratch folder
# so the checked-in corpus never changes. Exits non-zero when the target crashes.
set -euo pipefail
bin=$1 corpus=$2 seconds=${3:-20}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$corpus"
cd "$scratch"
exec "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$scratch" "$corpus"
