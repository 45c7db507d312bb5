// The web UI's channel tree in the real velmora window: the page of bench/ui_tree_page (the UI's own view and
// model, bundled at build time) applies a 10,000-channel, 5,000-client server from its events until the tree
// is painted, and builds the same rows directly as DOM in the same page (the floor; target: ours within 2x).
// The page reports its medians through the window title; velmora runs on a desktop of its own and loads the
// page from a loopback web server (bench/window_page.h). The bundle's main.js size is printed beside it
// (target: under 300 KB).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_main.h"
#include "window_page.h"

namespace {

void BM_UiTree(benchmark::State& state) {
  if (!velmora_bench::window_page_bench(state, "ui_tree", VELMORA_BENCH_PAGE)) return;
  state.counters["main_js_kb"] = std::filesystem::file_size(VELMORA_UI_MAIN_JS) / 1024.0;
}

}  // namespace

BENCHMARK(BM_UiTree)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
VELMORA_BENCHMARK_MAIN();
