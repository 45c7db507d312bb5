// The client's start-up as a person waits for it, on a desktop of the bench's own (Xvfb, openbox, a session
// bus): from the exec of the program to the moment its start page has loaded, which the page's load listener
// marks by setting the window title (setTitle), seen here as the first write of _NET_WM_NAME after the window
// was mapped. Beside it, interleaved in every iteration: a bare WebKitGTK program (bench/tools/bare_webkit)
// that shows the same page from the same folder under the same URL with the same title call (the
// reference), and the same program on an empty page (the floor: what any WebKit program pays). The profiles
// are kept between iterations; the first, cold starts are printed apart (one that fails fails the run). Five
// seconds after each start the resident memory of each program's own process is read, and the proportional
// set of its process tree.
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
#include <optional>
#include <sstream>
#include <string>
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
  std::string end;       // how it ended: "exit code 1", "signal 11"
  double ended_after = 0;  // seconds from its exec to its end
  double rss_mib = 0;    // the program's own process
  double pss_mib = 0;    // its process tree
};

struct Program_Launch {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

// What went wrong with a start that set no title, in words: "bare ended after 0.2 s (exit code 1) before it
// set its title", or "bare set no title within 60 s".
std::string failure_of(const std::string& name, const Start& start) {
  char text[200];
  if (start.ended) {
    std::snprintf(text, sizeof text, "%s ended after %.1f s (%s) before it set its title", name.c_str(),
                  start.ended_after, start.end.c_str());
  } else {
    std::snprintf(text, sizeof text, "%s set no title within 60 s", name.c_str());
  }
  return text;
}

Start run_once(Desktop_Session& desktop, const Program_Launch& program, bool measure_memory) {
  Start result;
  Title_Watch watch(desktop.display());
  if (!watch.ok()) return result;
  auto started = Clock::now();
  auto running = desktop.start(program.argv, program.env);
  // A program that ends before its title comes is seen at once, not after the whole limit.
  std::optional<int> exit_code;
  auto seen = watch.wait(std::chrono::seconds(60), [&] {
    exit_code = running->wait(std::chrono::milliseconds(0));
    return exit_code.has_value();
  });
  if (seen) result.seconds = std::chrono::duration<double>(*seen - started).count();
  if (!seen && !exit_code) exit_code = running->wait(std::chrono::milliseconds(0));
  if (!seen && exit_code) {
    result.ended = true;
    result.ended_after = std::chrono::duration<double>(Clock::now() - started).count();
    result.end = *exit_code >= 0 ? "exit code " + std::to_string(*exit_code)
                                 : "signal " + std::to_string(running->end_signal());
  }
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
  // Only a program that still runs is stopped: the pid of one that ended and was reaped is no longer its own.
  if (running->running()) kill(running->pid(), SIGTERM);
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
  // VELMORA_BENCH_BARE_WEBKIT puts another program in the references' place (the bench's own check gives one
  // that fails at once).
  const char* other_bare = std::getenv("VELMORA_BENCH_BARE_WEBKIT");
  const std::string bare_program = other_bare != nullptr && *other_bare != 0 ? other_bare : VELMORA_BARE_WEBKIT;
  const std::vector<Program_Launch> programs = {
      {"velmora", {VELMORA_PROGRAM}, env},
      {"bare", {bare_program, VELMORA_UI_DIR, url}, env},
      {"floor", {bare_program, VELMORA_UI_DIR, url, "--floor"}, env},
  };
  // The first starts, on fresh profiles: the cold start a person meets first. One that fails fails the run
  // (a reference that crashed there once printed a time of -1 s and passed).
  std::map<std::string, Start> first;
  for (auto& p : programs) {
    first[p.name] = run_once(*desktop, p, false);
    if (first[p.name].seconds < 0) {
      const std::string error = "first start: " + failure_of(p.name, first[p.name]);
      std::printf("%s\n", error.c_str());
      state.SkipWithError(error.c_str());
      if (p.name == "velmora") print_velmora_steps(desktop->home());
      return;
    }
  }
  std::printf("first starts: velmora %.3f s, bare %.3f s, floor %.3f s\n", first["velmora"].seconds,
              first["bare"].seconds, first["floor"].seconds);

  std::map<std::string, double> total;
  std::map<std::string, Start> memory;
  int runs = 0;
  std::string failures;  // what went wrong with the starts that set no title
  for (auto _ : state) {
    bool with_memory = runs == 0;   // the memory figures of one warm start each
    std::map<std::string, Start> now;
    for (auto& p : programs) {
      now[p.name] = run_once(*desktop, p, with_memory);
      // The bare references are the measure, not what is measured: one of them that hangs (seen once in the
      // sanitizer tree) is started once more, and says so. One that ended without its title crashed or
      // failed, which a second start would hide. Velmora is never given a second try.
      if (now[p.name].seconds < 0 && now[p.name].ended) {
        std::printf("%s\n", failure_of(p.name, now[p.name]).c_str());
      } else if (now[p.name].seconds < 0 && p.name != "velmora") {
        std::printf("%s set no title within 60 s: started again\n", p.name.c_str());
        now[p.name] = run_once(*desktop, p, with_memory);
      }
    }
    for (auto& [name, start] : now) {
      if (start.seconds < 0) failures += (failures.empty() ? "" : "; ") + failure_of(name, start);
      total[name] += start.seconds;
      if (with_memory) memory[name] = start;
    }
    state.SetIterationTime(now["velmora"].seconds > 0 ? now["velmora"].seconds : 60);
    ++runs;
  }
  if (!failures.empty() || runs == 0) {
    const std::string error = failures.empty() ? std::string("no start was measured") : failures;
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
