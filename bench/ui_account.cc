// The web UI's account pages in the real velmora window: the page of bench/ui_account_page (the UI's own
// account panel, identities and bookmarks views and their models, bundled at build time) goes from
// "onAccountStatusChanged" (signed in) with the identities and bookmarks events of 100 identities and 1,000
// bookmarks in 20 folders until the panel and every row are painted, and builds the same elements directly as
// DOM in the same page (the floor; target: ours within 2x). The page reports its medians through the window
// title; velmora runs on a desktop of its own and loads the page from a loopback web server
// (bench/window_page.h).
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "window_page.h"

namespace {

void BM_UiAccount(benchmark::State& state) {
  velmora_bench::window_page_bench(state, "ui_account", VELMORA_BENCH_PAGE);
}

}  // namespace

BENCHMARK(BM_UiAccount)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
VELMORA_BENCHMARK_MAIN();
