// What the benchmarks of a web UI page in the real velmora window share (the page side is
// bench/window_page.mjs): a desktop of its own with a session bus, the page served from a loopback web server,
// velmora started on it once per iteration, and the page's figures read from the title of its window.
#pragma once

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "test_tools.h"

namespace velmora_bench {

inline bool smoke() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr; }

inline std::string x_tool(const velmora_test::Desktop_Session& desktop, const std::vector<std::string>& argv) {
  std::vector<std::string> full = {"/usr/bin/env", "DISPLAY=" + desktop.display()};
  full.insert(full.end(), argv.begin(), argv.end());
  return velmora_test::run_process(full, {}, std::chrono::seconds(20)).out;
}

// The title of the first client window that holds `marker` ("" while none does).
inline std::string window_title_with(const velmora_test::Desktop_Session& desktop, const std::string& marker) {
  std::string list = x_tool(desktop, {"xprop", "-root", "_NET_CLIENT_LIST"});
  std::regex id("0x[0-9a-f]+");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), id); it != std::sregex_iterator(); ++it) {
    std::string text = x_tool(desktop, {"xprop", "-id", it->str(), "_NET_WM_NAME"});
    if (text.find(marker) != std::string::npos) return text;
  }
  return {};
}

// Shows `page_dir`'s index.html in velmora once per iteration (one run of the page, seven outside a smoke
// run) until its window title holds "<name> ours_ms=… floor_ms=… rows=…" (bench/window_page.mjs), and sets
// the counters ours_ms, floor_ms, ratio_to_floor (beside target_ratio: ours within 2x of the floor) and rows;
// ours is the iteration's manual time. "<name> error …" in the title ends the run. False, after SkipWithError,
// when no desktop starts or the page reports no figures.
inline bool window_page_bench(benchmark::State& state, const std::string& name, const std::string& page_dir) {
  const std::regex figures(name + " ours_ms=([0-9.]+) floor_ms=([0-9.]+) rows=([0-9]+)");
  std::unique_ptr<velmora_test::Desktop_Session> desktop;
  try {
    desktop = std::make_unique<velmora_test::Desktop_Session>(velmora_test::Desktop_Session::Options{.session_bus = true});
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return false;
  }
  const uint16_t port = velmora_test::free_port(false);
  auto site = desktop->start({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                              page_dir, std::to_string(port)});
  desktop->spare(site->pid());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.html?runs=" + (smoke() ? "1" : "7");
  // The request filter refuses requests into this machine unless the settings embed their host.
  const auto config = desktop->home() / ".config" / "Velmora" / "Default";
  std::filesystem::create_directories(config);
  std::ofstream(config / "request_policy.json") << R"({"embed_hosts": ["127.0.0.1"]})";
  double ours = 0, floor = 0, rows = 0;
  bool found = false;
  for (auto _ : state) {
    // The web server may still be binding: the page is asked for again until velmora shows it.
    auto velmora = desktop->start({VELMORA_PROGRAM, "--initial-url-override=" + url},
                                  {"VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-bench-" + name + "-" + std::to_string(getpid())});
    std::string text;
    std::smatch match;
    found = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (std::chrono::steady_clock::now() < until) {
      text = window_title_with(*desktop, name + " ");
      if ((found = std::regex_search(text, match, figures)) || text.find(name + " error") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    kill(velmora->pid(), SIGTERM);
    velmora->wait(std::chrono::seconds(30));
    if (!found) {
      state.SkipWithError(("no figures from the page; last title: " + text).c_str());
      break;
    }
    ours = std::stod(match[1]);
    floor = std::stod(match[2]);
    rows = std::stod(match[3]);
    state.SetIterationTime(ours / 1000);
  }
  kill(site->pid(), SIGTERM);
  site->wait(std::chrono::seconds(10));
  if (!found) return false;
  state.counters["ours_ms"] = ours;
  state.counters["floor_ms"] = floor;
  state.counters["ratio_to_floor"] = floor > 0 ? ours / floor : 0;
  state.counters["target_ratio"] = 2;
  state.counters["rows"] = rows;
  return true;
}

}  // namespace velmora_bench
