// A hotkey record's road inside the client: one 170-byte frame written into the socket pair, read on the pipe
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
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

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
  manager.AddKeyListener([&](const com::velmora::sync::HotKey&, bool) { ours.Raise(); });
  for (const char* mode : {"Down", "Up"}) {
    com::velmora::sync::HotKey hotkey;
    hotkey.os = 2;
    hotkey.event_mode = mode;
    hotkey.keys = {"Keyboard:38"};
    manager.AddHotkey(hotkey);
  }

  // Floor: a bare pair and a reader thread.
  int bare[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, bare);
  Signal floor;
  std::thread reader([&] {
    char frame[170];
    for (;;) {
      size_t got = 0;
      while (got < sizeof frame) {
        ssize_t n = read(bare[1], frame + got, sizeof frame - got);
        if (n <= 0) return;
        got += static_cast<size_t>(n);
      }
      floor.Raise();
    }
  });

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

}  // namespace

BENCHMARK_MAIN();
