// The client idle, as it sits on a person's desktop most of the day, on a desktop of the bench's own (Xvfb,
// openbox, a session bus): wake-ups a second (the voluntary context switches of every thread of the program's
// process tree: its web processes and its hotkey helper count too; preemptions, which the machine's other
// load makes, are printed apart) and the tree's CPU share, once its start page has loaded and settled,
// measured over a quiet stretch.
// Beside it, interleaved in every iteration, the bare WebKitGTK program (bench/tools/bare_webkit) showing the
// same page from the same folder (the reference: what a program of this page pays by itself). The client is
// measured with no connection, and with one idle connection to the test voice server on loopback (connected
// through the page's own connect dialog, as a person does). The threads that woke most are printed by name.
// The desktop has a sound server (pulseaudio with a null sink), as a person's has, for every program.
// Targets: with no connection, at most 5 wake-ups a second more than the bare program; with one idle
// connection (voice activation on, nobody talking), at most 150 wake-ups a second and 1 % of a core.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "desktop_programs.h"
#include "desktop_session.h"
#include "desktop_steps.h"
#include "pulse_daemon.h"
#include "test_tools.h"
#include "voice_server_process.h"

namespace {

using velmora_bench::activity_of;
using velmora_bench::Process_Activity;
using velmora_bench::Title_Watch;
using velmora_test::Desktop_Session;

bool smoke() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr; }

// The test server's chain root (its private scalar in scripts/run.sh) and the public key velmora trusts.
constexpr char kRootPrivateHex[] = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";
constexpr char kRootPublicHex[] = "f94cb7d931f2f1ee7db18eee6b7de3bd882c1383cfbc01a0d563e872ab10838d";

struct Idle {
  double wakeups_per_second = -1;   // -1: the program did not come up
  double preemptions_per_second = 0;
  double cpu_percent = 0;           // of one core
  std::vector<std::pair<std::string, double>> busiest;   // thread name, wake-ups a second
};

// Wake-ups and CPU of `pid` over `seconds`.
Idle measure(int pid, double seconds) {
  const Process_Activity before = activity_of(pid);
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const Process_Activity after = activity_of(pid);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const Process_Activity::Delta delta = after.since(before);
  Idle idle;
  idle.wakeups_per_second = static_cast<double>(delta.switches) / elapsed;
  idle.preemptions_per_second = static_cast<double>(delta.preemptions) / elapsed;
  idle.cpu_percent = 100.0 * delta.cpu_seconds / elapsed;
  for (const auto& [name, count] : delta.switches_by_thread) {
    if (count > 0) idle.busiest.emplace_back(name, static_cast<double>(count) / elapsed);
  }
  std::sort(idle.busiest.begin(), idle.busiest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (idle.busiest.size() > 8) idle.busiest.resize(8);
  return idle;
}

// Starts the program, waits for its page's title and `settle` seconds, runs `then` (given the process), then
// measures it idle.
template <typename Then>
Idle run_once(Desktop_Session& desktop, const std::vector<std::string>& argv, const std::vector<std::string>& env,
              Then then) {
  Idle idle;
  Title_Watch watch(desktop.display());
  if (!watch.ok()) return idle;
  const auto began = std::chrono::steady_clock::now();
  auto stage = [&](const char* what) {
    std::fprintf(stderr, "%s: %s after %.1f s\n", argv[0].c_str(), what,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  };
  auto running = desktop.start(argv, env);
  // A program that ends before its title comes is seen at once, not after the whole limit.
  const bool shown = watch.wait(std::chrono::seconds(60), [&] { return !running->running(); }).has_value();
  stage(shown ? "window titled" : running->running() ? "no window title" : "ended before its window was titled");
  if (shown && then(*running)) {
    stage("ready");
    std::this_thread::sleep_for(std::chrono::seconds(smoke() ? 1 : 4));
    idle = measure(running->pid(), smoke() ? 2.0 : 10.0);
  }
  // Only a program that still runs is stopped: the pid of one that ended and was reaped is no longer its own.
  if (running->running()) kill(running->pid(), SIGTERM);
  running->wait(std::chrono::seconds(30));
  stage("ended");
  desktop.stop_strays();
  return idle;
}

void print(const char* what, const Idle& idle) {
  std::printf("%-22s %7.1f wake-ups/s (%5.1f preempted/s)  %5.2f %% CPU ", what, idle.wakeups_per_second,
              idle.preemptions_per_second, idle.cpu_percent);
  for (const auto& [name, rate] : idle.busiest) std::printf(" %s %.1f", name.c_str(), rate);
  std::printf("\n");
}

void BM_IdleWakeups(benchmark::State& state) {
  std::unique_ptr<Desktop_Session> desktop;
  try {
    desktop = std::make_unique<Desktop_Session>(Desktop_Session::Options{.session_bus = true});
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  // A desktop without a usable keyring, as in the window tests: the bus would otherwise start a keyring daemon
  // whose prompt for a new keyring takes the focus from the program.
  auto keyring = desktop->start_refusing_keyring();
  velmora_test::Voice_Server_Process::Options options;
  options.max_seconds = 3600;
  // The connect puzzle at the window tests' easy level: at the server's default a first connection spends
  // minutes on it, which is not the idle connection being measured.
  options.config = {{"init", {{"level", 50}}}, {"handshake", {{"mode", 3}, {"root_private_hex", kRootPrivateHex}}}};
  velmora_test::Voice_Server_Process server(options);
  std::unique_ptr<velmora_test::Pulse_Daemon> pulse;
  try {
    pulse = std::make_unique<velmora_test::Pulse_Daemon>();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  // The page's picture (what the window tests read) tells when the connect dialog is up.
  const std::filesystem::path page_state = desktop->home() / "ui-state.json";
  std::vector<std::string> env = {"VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-idle-" + std::to_string(getpid()),
                                  "LIBGL_ALWAYS_SOFTWARE=1", "VELMORA_UI_STATE_FILE=" + page_state.string()};
  for (const std::string& variable : pulse->client_env()) env.push_back(variable);
  // Both stay for every run: the desktop's clean-up after a run stops the processes this one started.
  desktop->spare(server.pid());
  desktop->spare(pulse->pid());
  const std::string url = "vlui://default/index.html#/loading";
  const std::vector<std::string> velmora = {VELMORA_PROGRAM, std::string("--trust-root-key=") + kRootPublicHex};
  std::vector<std::string> connecting = velmora;
  connecting.push_back("--connect=vl3server://127.0.0.1:" + std::to_string(server.port()) + "?nickname=bench");
  const std::vector<std::string> bare = {VELMORA_BARE_WEBKIT, VELMORA_UI_DIR, url};
  const auto as_is = [](velmora_test::Desktop_Session::Program&) { return true; };
  // The client link fills the connect dialog, which opens on its Cancel button (a link from elsewhere is not
  // followed on one key): once the page shows the dialog with the link's address, a click on Connect connects,
  // as for a person. The click goes to the window the window manager manages (the program's other windows of the
  // same class take no input), activated first, as in the window tests. It is made once: the dialog closes with
  // it, and a later click would land on the server's tab instead.
  const auto page = [&] {
    std::ifstream in(page_state, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
  };
  const auto control = [](const nlohmann::json& shown, const std::string& id) {
    if (shown.is_object() && shown.contains("controls") && shown["controls"].is_array()) {
      for (const auto& c : shown["controls"]) {
        if (c.is_object() && c.value("id", "") == id) return c;
      }
    }
    return nlohmann::json();
  };
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  const auto connect = [&](velmora_test::Desktop_Session::Program& program) {
    unsigned long window = 0;
    nlohmann::json submit;
    const bool dialog = velmora_e2e::eventually(
        [&] {
          const nlohmann::json shown = page();
          if (shown.is_discarded() || !shown.value("dialog", false) || !shown["focus"].is_object()) return false;
          submit = control(shown, "connect-submit");
          return control(shown, "connect-address").value("value", "") == address && submit.is_object() &&
                 submit["box"].is_array() && submit["box"].size() == 4 &&
                 (window = velmora_e2e::velmora_window(*desktop)) != 0;
        },
        std::chrono::seconds(60));
    if (!dialog) {
      std::fprintf(stderr, "the connect dialog never showed the link's address: %s\n", page().dump().substr(0, 2000).c_str());
      return false;
    }
    const nlohmann::json& box = submit["box"];
    const size_t before = server.events("clientinit").size();
    velmora_e2e::x_tool(*desktop, {"xdotool", "windowactivate", "--sync", std::to_string(window)});
    velmora_e2e::x_tool(*desktop, {"xdotool", "mousemove", "--window", std::to_string(window),
                                   std::to_string(box[0].get<int>() + box[2].get<int>() / 2),
                                   std::to_string(box[1].get<int>() + box[3].get<int>() / 2), "click", "1"});
    const bool connected = velmora_e2e::eventually(
        [&] { return server.events("clientinit").size() > before || !program.running(); }, std::chrono::seconds(120));
    if (!connected || server.events("clientinit").size() == before) {
      std::fprintf(stderr, "no connection: %s\n", page().dump().substr(0, 2000).c_str());
      return false;
    }
    return true;
  };

  double sums[3] = {0, 0, 0};
  double cpu[3] = {0, 0, 0};
  const char* names[3] = {"velmora", "bare", "velmora_connected"};
  Idle last[3];
  int runs = 0;
  bool failed = false;
  for (auto _ : state) {
    last[0] = run_once(*desktop, velmora, env, as_is);
    last[1] = run_once(*desktop, bare, env, as_is);
    last[2] = run_once(*desktop, connecting, env, connect);
    for (int i = 0; i < 3; ++i) {
      print(names[i], last[i]);  // each run as it comes, also when a later one fails
      if (last[i].wakeups_per_second < 0) failed = true;
      sums[i] += last[i].wakeups_per_second;
      cpu[i] += last[i].cpu_percent;
    }
    state.SetIterationTime(1);
    ++runs;
  }
  if (failed || runs == 0) {
    state.SkipWithError("a program did not come up (or did not connect) in time");
    return;
  }
  for (int i = 0; i < 3; ++i) {
    state.counters[std::string(names[i]) + "_wakeups_s"] = sums[i] / runs;
    state.counters[std::string(names[i]) + "_cpu_pct"] = cpu[i] / runs;
  }
  state.counters["over_bare_wakeups_s"] = (sums[0] - sums[1]) / runs;
  std::printf("idle: velmora %.1f wake-ups/s beside the bare program's %.1f (+%.1f, target <= +5); with a connection "
              "%.1f (target <= 150) and %.2f %% of a core (target <= 1)\n",
              sums[0] / runs, sums[1] / runs, (sums[0] - sums[1]) / runs, sums[2] / runs, cpu[2] / runs);
}

BENCHMARK(BM_IdleWakeups)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(smoke() ? 1 : 3);

}  // namespace

VELMORA_BENCHMARK_MAIN();
