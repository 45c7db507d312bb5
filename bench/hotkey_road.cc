// (a) A key pressed on the X display (XTest, on a private Xvfb) to the input manager's listener through
// tapsentry and the pipe, beside a bare XInput 2 raw-key reader that writes the same 170-byte frame into a
// socket pair read by a thread (floor); both see the same presses, 200 of them. Targets: mean within floor
// + 6 ms, max within floor + 12 ms (the helper samples every 10 ms by design). tapsentry's CPU time and
// wake-ups per idle second are printed.
// (b) A hotkey record's road inside the client: one 170-byte frame written into the socket pair, read on the pipe
// library's I/O thread, handed to the input manager, matched on its key-processing thread and reported to a
// key listener, which wakes the waiting thread. Floor: the same frame written into a bare socket pair, read
// by a thread blocked in read() that wakes the waiting thread through one condition variable (the hops that
// any reader on another thread pays). Interleaved per record; target: ours within 2x the floor.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_main.h"
#include "desktop_session.h"

#include "input/input_manager.h"
#include "input/ipc/io_thread.h"
#include "input/ipc/key_record.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace ipc = com::velmora::ipc;
namespace ui = com::velmora::client::ui;

// Counts wake-ups of the waiting thread.
struct Signal {
  std::mutex lock;
  std::condition_variable changed;
  uint64_t count = 0;
  void Raise() {
    std::lock_guard<std::mutex> guard(lock);
    ++count;
    changed.notify_one();
  }
  void WaitPast(uint64_t seen) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return count > seen; });
  }
  uint64_t Now() {
    std::lock_guard<std::mutex> guard(lock);
    return count;
  }
};

// A hotkey on key 38 that fires on its press and one that fires on its release.
void BindPressAndRelease(ui::InputManager& manager) {
  for (const char* mode : {"Down", "Up"}) {
    com::velmora::client::ui::sync::HotKey hotkey;
    hotkey.os = 2;
    hotkey.event_mode = mode;
    hotkey.keys = {"Keyboard:38"};
    manager.AddHotkey(hotkey);
  }
}

// A thread reading whole 170-byte frames from `fd` until it closes, calling `on_frame` for each.
std::thread FrameReader(int fd, std::function<void()> on_frame) {
  return std::thread([fd, on_frame] {
    char frame[170];
    for (;;) {
      size_t got = 0;
      while (got < sizeof frame) {
        ssize_t n = read(fd, frame + got, sizeof frame - got);
        if (n <= 0) return;
        got += static_cast<size_t>(n);
      }
      on_frame();
    }
  });
}

void BM_RecordToListener(benchmark::State& state) {
  ipc::StartIOThread();
  // Ours: the helper's side of the pipe and the input manager with a hotkey firing on press and on release.
  ipc::SocketPair pair = ipc::CreateSocketPair();
  auto helper = ipc::PipeController::Create(std::move(pair.second));
  auto pipe = ipc::MessagePipe::Create(helper, ipc::kHotkeyPipeName, nullptr);
  ui::InputManager::Options options;
  options.key_activity = [] {};
  ui::InputManager manager(ipc::PipeController::Create(std::move(pair.first)), options);
  Signal ours;
  manager.AddKeyListener([&](const com::velmora::client::ui::sync::HotKey&, bool) { ours.Raise(); });
  BindPressAndRelease(manager);

  // Floor: a bare pair and a reader thread.
  int bare[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, bare);
  Signal floor;
  std::thread reader = FrameReader(bare[1], [&] { floor.Raise(); });

  ipc::Key_Record record{};
  std::strcpy(record.kind, "KEYBOARD");
  std::strcpy(record.name, "Keyboard");
  record.key = 38;
  char frame[170] = {};
  Clock::duration ours_total{}, floor_total{};
  uint64_t n = 0;
  for (auto _ : state) {
    record.released = static_cast<uint8_t>(n % 2);
    uint64_t seen = ours.Now();
    auto t0 = Clock::now();
    pipe->Send(&record, sizeof record);
    ours.WaitPast(seen);
    auto t1 = Clock::now();
    seen = floor.Now();
    ssize_t written = write(bare[0], frame, sizeof frame);
    benchmark::DoNotOptimize(written);
    floor.WaitPast(seen);
    auto t2 = Clock::now();
    ours_total += t1 - t0;
    floor_total += t2 - t1;
    ++n;
  }
  close(bare[0]);
  reader.join();
  close(bare[1]);
  double ours_us = std::chrono::duration<double, std::micro>(ours_total).count() / static_cast<double>(n);
  double floor_us = std::chrono::duration<double, std::micro>(floor_total).count() / static_cast<double>(n);
  state.counters["ours_us"] = ours_us;
  state.counters["floor_us"] = floor_us;
  state.counters["ratio_to_floor"] = ours_us / floor_us;   // target <= 2
}
BENCHMARK(BM_RecordToListener)->Iterations(std::getenv("VELMORA_BENCH_SMOKE") ? 200 : 20000)->UseRealTime();

// Xlib's macros come last: they would clash with the names above.
}  // namespace
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
namespace {

// Clock ticks of user and system time of a process.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

// Voluntary context switches (a thread that slept and was woken) of all threads of a process.
uint64_t VoluntarySwitches(pid_t pid) {
  uint64_t sum = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sum += std::stoull(line.substr(line.find(':') + 1));
    }
  }
  return sum;
}

void BM_KeyPressToListener(benchmark::State& state) {
  velmora_test::Desktop_Session::Options options;
  options.window_manager = false;
  velmora_test::Desktop_Session desktop(options);
  ipc::StartIOThread();
  ipc::SocketPair pair = ipc::CreateSocketPair();
  std::string handle = "--vl-ipc-handle=" + std::to_string(pair.second.get());
  std::string display_env = "DISPLAY=" + desktop.display();
  char* argv[] = {const_cast<char*>(TAPSENTRY), handle.data(), nullptr};
  char* envp[] = {display_env.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair.second.get(), pair.second.get());
  pid_t helper = -1;
  posix_spawn(&helper, TAPSENTRY, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  pair.second.reset();

  Signal ours;
  Clock::time_point ours_at;
  ui::InputManager::Options manager_options;
  manager_options.key_activity = [] {};
  ui::InputManager manager(ipc::PipeController::Create(std::move(pair.first)), manager_options);
  manager.AddKeyListener([&](const com::velmora::client::ui::sync::HotKey&, bool) {
    std::lock_guard<std::mutex> guard(ours.lock);
    ours_at = Clock::now();
    ++ours.count;
    ours.changed.notify_one();
  });
  BindPressAndRelease(manager);

  // The floor: raw key events of the master keyboard, each written as a frame into a pair read by a thread.
  Display* raw = XOpenDisplay(desktop.display().c_str());
  int opcode = 0, event = 0, error = 0;
  XQueryExtension(raw, "XInputExtension", &opcode, &event, &error);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(raw, DefaultRootWindow(raw), &mask, 1);
  XSync(raw, False);
  int bare[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, bare);
  int stop[2];
  pipe2(stop, O_CLOEXEC);
  std::thread x_reader([&] {
    char frame[170] = {};
    int xfd = ConnectionNumber(raw);
    for (;;) {
      while (XPending(raw)) {
        XEvent ev;
        XNextEvent(raw, &ev);
        if (ev.xcookie.type == GenericEvent && ev.xcookie.extension == opcode && XGetEventData(raw, &ev.xcookie)) {
          ssize_t w = write(bare[0], frame, sizeof frame);
          benchmark::DoNotOptimize(w);
          XFreeEventData(raw, &ev.xcookie);
        }
      }
      fd_set set;
      FD_ZERO(&set);
      FD_SET(xfd, &set);
      FD_SET(stop[0], &set);
      select(std::max(xfd, stop[0]) + 1, &set, nullptr, nullptr, nullptr);
      if (FD_ISSET(stop[0], &set)) return;
    }
  });
  Signal floor;
  Clock::time_point floor_at;
  std::thread frame_reader = FrameReader(bare[1], [&] {
    std::lock_guard<std::mutex> guard(floor.lock);
    floor_at = Clock::now();
    ++floor.count;
    floor.changed.notify_one();
  });

  Display* driver = XOpenDisplay(desktop.display().c_str());
  const int presses = std::getenv("VELMORA_BENCH_SMOKE") ? 10 : 200;
  std::vector<double> ours_ms, floor_ms;
  std::mt19937 random(52);
  std::uniform_int_distribution<int> jitter(0, 10000);
  for (auto _ : state) {
    for (int i = 0; i < 2 * presses; ++i) {
      // A random pause first: the next change would otherwise come just after the helper's last sample and
      // always wait out a whole period.
      std::this_thread::sleep_for(std::chrono::microseconds(jitter(random)));
      uint64_t ours_seen = ours.Now(), floor_seen = floor.Now();
      auto t0 = Clock::now();
      XTestFakeKeyEvent(driver, 38, i % 2 == 0, CurrentTime);
      XFlush(driver);
      ours.WaitPast(ours_seen);
      floor.WaitPast(floor_seen);
      std::lock_guard<std::mutex> a(ours.lock);
      std::lock_guard<std::mutex> b(floor.lock);
      ours_ms.push_back(std::chrono::duration<double, std::milli>(ours_at - t0).count());
      floor_ms.push_back(std::chrono::duration<double, std::milli>(floor_at - t0).count());
    }
  }
  // The helper idle for a second.
  long before = CpuTicks(helper);
  const uint64_t woken = VoluntarySwitches(helper);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long idle_ticks = CpuTicks(helper) - before;
  const uint64_t idle_wakeups = VoluntarySwitches(helper) - woken;

  kill(helper, SIGTERM);
  waitpid(helper, nullptr, 0);
  ssize_t w = write(stop[1], "x", 1);
  benchmark::DoNotOptimize(w);
  x_reader.join();
  close(bare[0]);
  frame_reader.join();
  close(bare[1]);
  close(stop[0]);
  close(stop[1]);
  XCloseDisplay(driver);
  XCloseDisplay(raw);
  auto mean = [](const std::vector<double>& v) { double s = 0; for (double x : v) s += x; return v.empty() ? 0 : s / static_cast<double>(v.size()); };
  auto max = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
  state.counters["ours_mean_ms"] = mean(ours_ms);
  state.counters["ours_max_ms"] = max(ours_ms);
  state.counters["floor_mean_ms"] = mean(floor_ms);
  state.counters["floor_max_ms"] = max(floor_ms);
  state.counters["mean_over_floor_ms"] = mean(ours_ms) - mean(floor_ms);   // target <= 6
  state.counters["max_over_floor_ms"] = max(ours_ms) - max(floor_ms);      // target <= 12
  state.counters["helper_idle_cpu_ms_per_s"] = 1000.0 * static_cast<double>(idle_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  // Its wake-ups: a sample every 10 ms is a pause and two display round trips (the keymap, then the sync that
  // the keyboard's synchronous display adds), about 300 a second.
  state.counters["helper_idle_wakeups_per_s"] = static_cast<double>(idle_wakeups);
}
BENCHMARK(BM_KeyPressToListener)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

VELMORA_BENCHMARK_MAIN();
