#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, builds the fuzz targets with
# clang, and runs every test (unit, end-to-end, benchmark smoke and bounded fuzz runs) with ctest; then runs
# the same tests (without the fuzz runs) on the optimised tree, where some faults show that the sanitizer
# build hides.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=${VELMORA_JOBS:-$(nproc)}   # VELMORA_JOBS bounds the parallel build and test jobs on a shared machine
. scripts/build_settings.sh

# Three trees of a sanitizer build do not fit on a small disk: when less than VELMORA_PRUNE_BELOW_GB
# (default 40) is free, a tree's object files and static libraries go once its programs are linked (before its
# tests, which copy programs of half a gigabyte and write databases and logs of their own). The next build
# compiles them again from the cache.
free_gb() { df -P --block-size=1G "$1" | awk 'NR == 2 { print $4 }'; }
prune_objects() {
  local free
  free=$(free_gb "$1")
  if [ "${free:-0}" -lt "${VELMORA_PRUNE_BELOW_GB:-40}" ]; then
    echo "== $free GB free: removing the object files of $1 =="
    find "$1" \( -name '*.o' -o -name '*.a' \) -type f -delete
  fi
}
# The disk left at each stage, said again in the last lines: a run that fails for want of space shows its
# failures and its logs cut short, and only the end of the output may reach the reader.
disk_stages=""
note_free() { disk_stages="$disk_stages $1 $(free_gb .);"; }
note_free start
echo "== $(free_gb .) GB free at the start =="

# A tree's tests may run in more than one ctest run (the sanitizer tree's labelled "alone" apart from the rest);
# each run's list of failed tests and its log are kept for failures_of, which the next run's would replace.
run_tests() {
  local tree=$1 dir=$1/Testing/Temporary
  shift
  local code=0
  # ctest leaves the previous run's list of failed tests in place when a run fails none; it is not this run's.
  rm -f "$dir/LastTestsFailed.log"
  ctest --test-dir "$tree" --output-on-failure --timeout 600 "$@" || code=$?
  if [ -f "$dir/LastTest.log" ]; then cat "$dir/LastTest.log" >> "$dir/AllRunsTest.log"; fi
  if [ -s "$dir/LastTestsFailed.log" ]; then cat "$dir/LastTestsFailed.log" >> "$dir/AllRunsTestsFailed.log"; fi
  return "$code"
}

# What failed in a tree, printed again at the very end, where a reader of only the last lines of the run sees it:
# each failed test's name and the first lines of its failure. A lone failure shows every line from its first
# failure line on (12 at most), so the message a test adds after its assertion is seen too.
failures_of() {
  local dir=$1/Testing/Temporary
  [ -s "$dir/AllRunsTestsFailed.log" ] || return 0
  echo "== failed in $1:"
  local shown=0 name all=0 width=300 lines=5
  if [ "$(grep -c . "$dir/AllRunsTestsFailed.log")" -eq 1 ]; then all=1; width=400; lines=12; fi
  while IFS= read -r line; do
    name=${line#*:}
    echo "  $name"
    if [ "$shown" -lt 6 ] && [ -f "$dir/AllRunsTest.log" ]; then
      # Names carry regex characters ("()", "<>"), so the test's block is found by plain comparison; a test
      # that crashed shows no failure line, so its last lines stand in.
      awk -v name="$name" -v all="$all" -v width="$width" -v lines="$lines" '
        function flush() { if (n == 0) for (i = (k > 5 ? k - 5 : 0); i < k; i++) print "    " tail[i % 5] }
        { head = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", head) }
        head != $0 && head == name { inside = 1; next }
        inside && /^<end of output>|^Test (Failed|Passed)|^[0-9]+\/[0-9]+ Testing: / { flush(); done = 1; exit }
        inside { tail[k % 5] = substr($0, 1, width); k++ }
        inside && (/Failure|FAILED|Timeout|AddressSanitizer|LeakSanitizer|runtime error|Expected|Which is|Value of|Actual|never|SUMMARY|terminate|what\(\)|Abort|exception|No space/ || (all && n > 0)) {
          print "    " substr($0, 1, width); if (++n == lines) { done = 1; exit } }
        END { if (inside && !done) flush() }' "$dir/AllRunsTest.log"
      shown=$((shown + 1))
    fi
  done < "$dir/AllRunsTestsFailed.log"
}

# The four trees are configured at once (each cmake run is single-threaded and takes half a minute); each
# one's output goes to a file, printed when it fails.
windows_dir=
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  windows_dir=$PWD/build/windows
else
  echo "== no mingw-w64 cross compiler: the Windows parts are not built and their Wine tests skip =="
fi
configure() {
  local tree=$1
  shift
  mkdir -p build
  cmake -S . -B "$tree" "$@" >"$tree-configure.log" 2>&1
}
configuring=()
configure build/fuzz -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF &
configuring+=("build/fuzz:$!")
if [ -n "$windows_dir" ]; then
  configure build/windows -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release --toolchain cmake/toolchains/x86_64-w64-mingw32.cmake &
  configuring+=("build/windows:$!")
fi
configure build/asan -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
  -DVELMORA_SANITIZE=ON -DVELMORA_FUZZ_BIN_DIR="$PWD/build/fuzz" -DVELMORA_WINDOWS_BIN_DIR="$windows_dir" &
configuring+=("build/asan:$!")
configure build/release "${release_tree_options[@]}" -DVELMORA_WINDOWS_BIN_DIR="$windows_dir" &
configuring+=("build/release:$!")
for entry in "${configuring[@]}"; do
  if ! wait "${entry#*:}"; then
    cat "${entry%%:*}-configure.log"
    echo "== the configuration of ${entry%%:*} failed =="
    exit 1
  fi
done

# Only the fuzz targets and what they link: the program, its web-process module and the helpers are built and
# tested by the other trees.
cmake --build build/fuzz -j "$jobs" --target fuzz_targets
prune_objects build/fuzz

# The Windows parts, cross-built with mingw-w64 into build/windows; the Linux trees' tests run them under Wine
# (and skip, saying why, where the cross compiler or Wine is missing).
if [ -n "$windows_dir" ]; then
  cmake --build build/windows -j "$jobs"
fi

cmake --build build/asan -j "$jobs"

# A fresh tree has no record of its tests' times, so ctest would start them in the order they were declared, the
# whole-program tests of tests/e2e (a minute or more each, most of the tests' time) last: they would hold the
# run's end. Until a run of its own has measured them, they count as a minute each and start first (ctest takes
# the longest first), the fuzz runs as their set time, the rest as a second; a fixture's setup that others wait
# on (the Wine prefix's boot, which runs alone) comes before them all, while nothing else runs yet.
seed_test_costs() {
  local costs=$1/Testing/Temporary/CTestCostData.txt
  [ -s "$costs" ] && return 0
  mkdir -p "$1/Testing/Temporary"
  ctest --test-dir "$1" --show-only=json-v1 | /usr/bin/python3 -c '
import json, sys
for test in json.load(sys.stdin)["tests"]:
    command = " ".join(test.get("command") or [])
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    cost = 1000 if "FIXTURES_SETUP" in properties else 60 if "/tests/e2e/" in command \
        else 20 if "fuzz" in properties.get("LABELS", []) else 1
    print(test["name"].replace(" ", "_"), 1, cost)
print("---")' >"$costs"
}
seed_test_costs build/asan

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for tree in build/asan build/release; do
  rm -f "$tree"/Testing/Temporary/{LastTestsFailed,AllRunsTestsFailed,AllRunsTest}.log
done
prune_objects build/asan
note_free "sanitizer tests"
echo "== $(free_gb build/asan) GB free for the sanitizer tree's tests =="
# The optimised tree is built while the sanitizer tree's tests run, which wait on windows, servers and sound
# servers more than they compute: at the lowest priority, so the tests keep the processors they want, and with
# half the jobs, so that both fit in the memory. Its output goes to a file, printed once it is done. The tests
# that judge timing in real time (labelled "alone", RUN_SERIAL) wait for the end of both trees' other tests,
# so that no dozen other jobs run beside them.
release_log=build/release-build.log
# ninja itself (the tree's generator), so that the background build can be stopped by its pid.
nice -n 19 ninja -C build/release -j "$(( jobs > 1 ? jobs / 2 : 1 ))" >"$release_log" 2>&1 &
release_build=$!
run_tests build/asan -j "$jobs" -LE '^alone$' "$@" || status=$?
release_status=0
# What the build has left once the sanitizer tree's tests are done (most of it, from a cold cache) gets every
# processor: the background build is stopped (ninja ends its running commands and records only what finished, so
# nothing half-written counts as built) and goes on in the foreground with all the jobs.
if kill -0 "$release_build" 2>/dev/null; then
  kill -TERM "$release_build" 2>/dev/null || true
  wait "$release_build" 2>/dev/null || true
  echo "== the rest of the optimised tree's build, with every processor ==" >>"$release_log"
  cmake --build build/release -j "$jobs" >>"$release_log" 2>&1 || release_status=$?
else
  wait "$release_build" || release_status=$?
fi
echo "== the optimised tree's build, beside the sanitizer tree's tests: =="
if [ "$release_status" -ne 0 ]; then
  cat "$release_log"
  exit "$release_status"
fi
tail -n 2 "$release_log"
note_free "after the sanitizer tests"
# The optimised tree's objects go too on a small disk: its tests copy programs and write files of their own.
prune_objects build/release
note_free "optimised tests"

echo "== the same tests on the optimised tree (build/release), the benchmarks' smoke runs and the tests that run alone apart =="
# A fresh tree has no record of its tests' times, so ctest would start them in the order they were declared
# and a long one started late would hold the run's end alone: the sanitizer tree's times (the same tests,
# slower alike) order the run longest first instead.
costs=Testing/Temporary/CTestCostData.txt
if [ ! -s "build/release/$costs" ] && [ -s "build/asan/$costs" ]; then
  mkdir -p build/release/Testing/Temporary
  cp "build/asan/$costs" "build/release/$costs"
fi
# The smoke runs only show that each benchmark still runs to its end: the sanitizer tree ran them, with its
# checks, and the optimised tree's benchmarks are run for their figures on their own.
run_tests build/release -j "$jobs" -LE '^(bench|alone)$' "$@" || status=$?

# The tests that run alone, one by one, the sanitizer tree's and then the optimised tree's: a video test over a
# lossy path still asks for a key frame when another tree's window test runs beside it.
echo "== the tests that run alone, the sanitizer tree's and then the optimised tree's =="
run_tests build/asan -L '^alone$' "$@" || status=$?
run_tests build/release -L '^alone$' "$@" || status=$?

failures_of build/asan
failures_of build/release
note_free end
echo "== GB free at each stage:$disk_stages =="
exit "$status"
