// The web UI's channel tree in the real velmora window: the page of bench/ui_tree_page (the UI's own view and
// model, bundled at build time) applies a 10,000-channel, 5,000-client server from its events until the tree
// is painted, and builds the same rows directly as DOM in the same page (the floor; target: ours within 2x).
// The page reports its medians through the window title; velmora runs on a desktop of its own and loads the
// page from a loopback web server. The bundle's main.js size is printed beside it (target: under 300 KB).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "desktop_session.h"
#include "test_tools.h"

namespace {

using velmora_test::Desktop_Session;

bool smoke() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr; }

std::string x_tool(const Desktop_Session& desktop, const std::vector<std::string>& argv) {
  std::vector<std::string> full = {"/usr/bin/env", "DISPLAY=" + desktop.display()};
  full.insert(full.end(), argv.begin(), argv.end());
  return velmora_test::run_process(full, {}, std::chrono::seconds(20)).out;
}

// The page's figures from the title of any client window, once it has them.
std::optional<std::smatch> page_figures(const Desktop_Session& desktop, std::string& text) {
  static const std::regex figures("ui_tree ours_ms=([0-9.]+) floor_ms=([0-9.]+) rows=([0-9]+)");
  std::string list = x_tool(desktop, {"xprop", "-root", "_NET_CLIENT_LIST"});
  std::regex id("0x[0-9a-f]+");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), id); it != std::sregex_iterator(); ++it) {
    text = x_tool(desktop, {"xprop", "-id", it->str(), "_NET_WM_NAME"});
    std::smatch match;
    if (std::regex_search(text, match, figures)) return match;
  }
  return std::nullopt;
}

void BM_UiTree(benchmark::State& state) {
  std::unique_ptr<Desktop_Session> desktop;
  try {
    desktop = std::make_unique<Desktop_Session>(Desktop_Session::Options{.session_bus = true});
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const uint16_t port = velmora_test::free_port(false);
  auto site = desktop->start({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                              VELMORA_BENCH_UI_TREE_PAGE, std::to_string(port)});
  desktop->spare(site->pid());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.html?runs=" + (smoke() ? "1" : "7");
  // The request filter refuses requests into this machine unless the settings embed their host.
  const auto config = desktop->home() / ".config" / "Velmora" / "Default";
  std::filesystem::create_directories(config);
  std::ofstream(config / "request_policy.json") << R"({"embed_hosts": ["127.0.0.1"]})";
  double ours = 0, floor = 0, rows = 0;
  for (auto _ : state) {
    // The web server may still be binding: the page is asked for again until velmora shows it.
    auto velmora = desktop->start({VELMORA_PROGRAM, "--initial-url-override=" + url},
                                  {"VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-bench-ui-tree-" + std::to_string(getpid())});
    std::string text;
    std::optional<std::smatch> match;
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (!(match = page_figures(*desktop, text)) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    kill(velmora->pid(), SIGTERM);
    velmora->wait(std::chrono::seconds(30));
    if (!match) {
      state.SkipWithError(("no figures from the page; last title: " + text).c_str());
      break;
    }
    ours = std::stod((*match)[1]);
    floor = std::stod((*match)[2]);
    rows = std::stod((*match)[3]);
    state.SetIterationTime(ours / 1000);
  }
  kill(site->pid(), SIGTERM);
  site->wait(std::chrono::seconds(10));
  state.counters["ours_ms"] = ours;
  state.counters["floor_ms"] = floor;
  state.counters["ratio_to_floor"] = floor > 0 ? ours / floor : 0;
  state.counters["rows"] = rows;
  state.counters["main_js_kb"] = std::filesystem::file_size(VELMORA_UI_MAIN_JS) / 1024.0;
}

}  // namespace

BENCHMARK(BM_UiTree)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK_MAIN();
