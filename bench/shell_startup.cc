// The client's start-up as a person waits for it, on a desktop of the bench's own (Xvfb, openbox, a session
// bus): from the exec of the program to the moment its start page has loaded, which the page's load listener
// marks by setting the window title (setTitle), seen here as the first write of _NET_WM_NAME after the window
// was mapped. Beside it, interleaved in every iteration: a bare WebKitGTK program (bench/tools/bare_webkit)
// that shows the same page from the same folder under the same URL with the same title call (the
// reference), and the same program on an empty page (the floor: what any WebKit program pays). The profiles
// are kept between iterations; the first, cold starts are printed apart. Five seconds after each start the
// resident memory of each program's own process is read, and the proportional set of its process tree.
// Targets: start-up at most 1.3 times the bare program's; idle RSS at most the bare program's plus 40 MiB.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "bench_main.h"
#include "desktop_programs.h"
#include "desktop_session.h"
#include "test_tools.h"

namespace {

using Clock = std::chrono::steady_clock;
using velmora_bench::kilobytes;
using velmora_bench::Title_Watch;
using velmora_test::Desktop_Session;

bool smoke() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr; }

struct Start {
  double seconds = -1;   // exec to the title; -1 when it did not come
  bool ended = false;    // it had ended (crashed or exited) when the title had not come: no hang
  double rss_mib = 0;    // the program's own process
  double pss_mib = 0;    // its process tree
};

struct Program_Launch {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

Start run_once(Desktop_Session& desktop, const Program_Launch& program, bool measure_memory) {
  Start result;
  Title_Watch watch(desktop.display());
  if (!watch.ok()) return result;
  auto started = Clock::now();
  auto running = desktop.start(program.argv, program.env);
  auto seen = watch.wait(std::chrono::seconds(60));
  if (seen) result.seconds = std::chrono::duration<double>(*seen - started).count();
  if (!seen) result.ended = !running->running();
  if (seen && measure_memory) {
    std::this_thread::sleep_for(std::chrono::seconds(smoke() ? 1 : 5));
    std::string own = "/proc/" + std::to_string(running->pid());
    result.rss_mib = kilobytes(own + "/status", "VmRSS:") / 1024.0;
    long pss = kilobytes(own + "/smaps_rollup", "Pss:");
    for (auto& [pid, name] : running->descendants()) {
      pss += kilobytes("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
    }
    result.pss_mib = pss / 1024.0;
  }
  kill(running->pid(), SIGTERM);
  running->wait(std::chrono::seconds(30));
  desktop.stop_strays();
  return result;
}

// The start-up steps of velmora's last start, from its application log.
void print_velmora_steps(const std::filesystem::path& home) {
  auto lines = velmora_test::client_log_lines(home / ".cache" / "Velmora" / "Default" / "logs");
  size_t from = lines.size();
  for (size_t i = lines.size(); i-- > 0;) {
    if (lines[i].find("Embedded browser started") != std::string::npos) {
      from = i;
      break;
    }
  }
  std::printf("velmora's last start-up steps:\n");
  for (size_t i = from; i < lines.size(); ++i) std::printf("  %s\n", lines[i].c_str());
}

void BM_ShellStartup(benchmark::State& state) {
  std::unique_ptr<Desktop_Session> desktop;
  try {
    desktop = std::make_unique<Desktop_Session>(Desktop_Session::Options{.session_bus = true});
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  // A keyring that answers at once (here one that refuses, as a desktop without a usable keyring does). Without
  // one on this bus, the bus would start the installed keyring daemon, which in a session without a login keyring
  // never answers: velmora then waits its full 10 s for the secret that seals its stored records before its key
  // file stands in, which measures that limit and not the start-up.
  const auto keyring = desktop->start_refusing_keyring();
  if (!keyring) {
    state.SkipWithError("the stand-in secret service did not start");
    return;
  }
  const std::vector<std::string> env = {"VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-bench-" + std::to_string(getpid()),
                                        "LIBGL_ALWAYS_SOFTWARE=1"};
  const std::string url = "vlui://default/index.html#/loading";
  const std::vector<Program_Launch> programs = {
      {"velmora", {VELMORA_PROGRAM}, env},
      {"bare", {VELMORA_BARE_WEBKIT, VELMORA_UI_DIR, url}, env},
      {"floor", {VELMORA_BARE_WEBKIT, VELMORA_UI_DIR, url, "--floor"}, env},
  };
  // The first starts, on fresh profiles.
  std::map<std::string, Start> first;
  for (auto& p : programs) first[p.name] = run_once(*desktop, p, false);
  std::printf("first starts: velmora %.3f s, bare %.3f s, floor %.3f s\n", first["velmora"].seconds,
              first["bare"].seconds, first["floor"].seconds);

  std::map<std::string, double> total;
  std::map<std::string, Start> memory;
  int runs = 0;
  bool failed = false;
  std::string untitled;  // the programs that did not set their title
  for (auto _ : state) {
    bool with_memory = runs == 0;   // the memory figures of one warm start each
    std::map<std::string, Start> now;
    for (auto& p : programs) {
      now[p.name] = run_once(*desktop, p, with_memory);
      // The bare references are the measure, not what is measured: one of them that hangs (seen once in the
      // sanitizer tree) is started once more, and says so. One that ended without its title crashed or
      // failed, which a second start would hide. Velmora is never given a second try.
      if (now[p.name].seconds < 0 && now[p.name].ended) {
        std::printf("%s ended before it set its title\n", p.name.c_str());
      } else if (now[p.name].seconds < 0 && p.name != "velmora") {
        std::printf("%s set no title within 60 s: started again\n", p.name.c_str());
        now[p.name] = run_once(*desktop, p, with_memory);
      }
    }
    for (auto& [name, start] : now) {
      if (start.seconds < 0) {
        failed = true;
        untitled += (untitled.empty() ? "" : ", ") + name;
      }
      total[name] += start.seconds;
      if (with_memory) memory[name] = start;
    }
    state.SetIterationTime(now["velmora"].seconds > 0 ? now["velmora"].seconds : 60);
    ++runs;
  }
  if (failed || runs == 0) {
    const std::string error = (untitled.empty() ? std::string("a program") : untitled) + " did not set its title within 60 s";
    state.SkipWithError(error.c_str());
    print_velmora_steps(desktop->home());
    return;
  }
  double velmora = total["velmora"] / runs, bare = total["bare"] / runs, floor = total["floor"] / runs;
  state.counters["velmora_ms"] = velmora * 1000;
  state.counters["bare_ms"] = bare * 1000;
  state.counters["floor_ms"] = floor * 1000;
  state.counters["ratio_to_bare"] = velmora / bare;
  state.counters["velmora_rss_mib"] = memory["velmora"].rss_mib;
  state.counters["bare_rss_mib"] = memory["bare"].rss_mib;
  state.counters["rss_over_bare_mib"] = memory["velmora"].rss_mib - memory["bare"].rss_mib;
  state.counters["velmora_tree_pss_mib"] = memory["velmora"].pss_mib;
  state.counters["bare_tree_pss_mib"] = memory["bare"].pss_mib;
  std::printf("start-up: velmora %.1f ms, bare %.1f ms (ratio %.2f, target <= 1.3), floor %.1f ms\n", velmora * 1000,
              bare * 1000, velmora / bare, floor * 1000);
  std::printf("idle RSS: velmora %.1f MiB, bare %.1f MiB (+%.1f MiB, target <= +40); tree PSS %.1f / %.1f MiB\n",
              memory["velmora"].rss_mib, memory["bare"].rss_mib, memory["velmora"].rss_mib - memory["bare"].rss_mib,
              memory["velmora"].pss_mib, memory["bare"].pss_mib);
  if (velmora / bare > 1.3 || memory["velmora"].rss_mib - memory["bare"].rss_mib > 40) {
    print_velmora_steps(desktop->home());
  }
}

BENCHMARK(BM_ShellStartup)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(smoke() ? 1 : 8);

}  // namespace

VELMORA_BENCHMARK_MAIN();
