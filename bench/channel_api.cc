// The channel domain's voice-server files on the fake engine, against the test voice server on loopback (its
// file side serving a temporary root).
//
// BM_DownloadUpload: 64 MiB (1 MiB in ctest's smoke run) downloaded with downloadFile and uploaded with uploadFile,
// each with the page's progress, timed to the page's answer. Interleaved with them, transfer by transfer, the
// reference: the same download and upload through the connection's FiletransferManager alone (a progress handler
// that does nothing), timed to its finish handler. Printed: both throughputs and the share of the reference's
// throughput ours reaches (target at least 0.95).
//
// BM_FileList: requestFileList of a folder of 5,000 entries, from the library's end of the list (its
// onFileListFinishedEvent, the entries gathered by the connection's manager as the bridge gathers them) to the
// callback's message to the page. The floor in the same run: takeFileList of the same entries and their conversion
// into the same answer message, likewise timed to the message's send. Printed: ours over the floor (target at
// most 1.2).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bench_main.h"
#include "bench_fixtures.h"
#include "bench_timing.h"
#include "binding/callback.h"
#include "counting_frame.h"
#include "fake_client.h"
#include "test_tools.h"
#include "velmora_client_lib/src/clientlib_private.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/connection.h"
#include "voice_bridge/filetransfer_manager.h"
#include "voice_server_process.h"

namespace fs = std::filesystem;
namespace cef = com::velmora::cef;
namespace ui = com::velmora::client::ui;
using Clock = std::chrono::steady_clock;

namespace {

bool smoke() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr; }
const size_t kSize = smoke() ? size_t{1} << 20 : size_t{64} << 20;
const int kEntries = smoke() ? 500 : 5000;


// When the page's answer came, and its first value (the transfer's code).
struct Answer {
  std::atomic<bool> came{false};
  std::atomic<int32_t> code{-1};
  Clock::time_point at;
};

// The client connected to a test server whose channel 1 holds "big" and whose file-list requests wait.
struct Rig {
  velmora_bench::Fake_Client client;
  velmora_test::Temp_Dir serverRoot, local;
  std::unique_ptr<velmora_test::Voice_Server_Process> server;
  uint64_t id = 0;
  cef::Ref_Ptr<Counting_Frame> frame = cef::make_ref<Counting_Frame>();
  Answer answer;
  int32_t nextCallback = 1;

  Rig() {
    std::string data(kSize, '\0');
    std::mt19937 generator(49);
    for (auto& c : data) c = static_cast<char>(generator());
    fs::create_directories(serverRoot.path() / "channel_1");
    std::ofstream(serverRoot.path() / "channel_1" / "big", std::ios::binary) << data;
    fs::create_directories(local.path() / "up");
    std::ofstream(local.path() / "up" / "big_up", std::ios::binary) << data;
    server = std::make_unique<velmora_test::Voice_Server_Process>(velmora_bench::acceptingServer(
        {{"hold", {"ftgetfilelist"}}}, {{"filetransfer", {{"root", serverRoot.path().string()}}}}));
    id = velmora_bench::Fake_Client::newHandler();
    if (client.startConnection(id, "127.0.0.1", server->port()) < 0)
      throw std::runtime_error("the connection did not reach status 4");
    // The page's answers are its "vlclient_callback" messages; progress and releases go by.
    frame->onSent = [this](const cef::Process_Message& m) {
      if (m.name() != "vlclient_callback") return;
      answer.at = Clock::now();
      answer.code = m.argument_list()->get_int(2);
      answer.came = true;
    };
  }
  ~Rig() {
    client.stop(id);
    vl3client_destroyServerConnectionHandler(id);
    server.reset();
  }

  cef::Ref_Ptr<ui::FiletransferManager> manager() {
    cef::Ref_Ptr<ui::FiletransferManager> out;
    client.binding()->GetConnectionStore().with(id, [&](ui::Connection& c) { out = &c.getFiletransferManager(); });
    return out;
  }
  // The page's answer, awaited for two minutes; its code, or -1.
  int32_t awaitAnswer() {
    velmora_bench::Fake_Client::run_until([&] { return answer.came.load(); }, std::chrono::minutes(2));
    const int32_t code = answer.came ? answer.code.load() : -1;
    answer.came = false;
    return code;
  }
  bool takeDownload() { return velmora_bench::takeWholeFile(local.path() / "big", kSize); }
  bool uploaded() {
    std::error_code error;
    return fs::file_size(serverRoot.path() / "channel_1" / "big_up", error) == kSize && !error;
  }

  // Our transfer through the binding, started by `begin` with its two continuations and timed to its answer;
  // -1 when it failed or `whole` does not hold afterwards.
  template <class Begin>
  double ours(Begin begin, bool (Rig::*whole)()) {
    const auto start = Clock::now();
    begin(ui::ChannelTransferDone(frame, cef::Process_Id::Renderer, nextCallback),
          ui::ChannelTransferProgress(frame, cef::Process_Id::Renderer, nextCallback + 1));
    nextCallback += 2;
    if (awaitAnswer() != 0) return -1;
    const double seconds = std::chrono::duration<double>(answer.at - start).count();
    return (this->*whole)() ? seconds : -1;
  }
  double oursDownload() {
    return ours([&](auto done, auto progress) {
      client.binding()->downloadFile(id, "1", "", "/big", local.path().string(), true, false, std::move(done),
                                     std::move(progress));
    }, &Rig::takeDownload);
  }
  double oursUpload() {
    return ours([&](auto done, auto progress) {
      client.binding()->uploadFile(id, "1", "", (local.path() / "up" / "big_up").string(), "/big_up", true, false,
                                   std::move(done), std::move(progress));
    }, &Rig::uploaded);
  }

  // The manager's transfer, timed to its finish handler.
  template <class Start>
  double managed(Start&& begin) {
    std::atomic<bool> done{false};
    std::atomic<uint32_t> status{99999};
    Clock::time_point at;
    const auto start = Clock::now();
    begin([&](uint32_t code, ui::TransferTime, uint64_t) {
      at = Clock::now();
      status = code;
      done = true;
    });
    velmora_bench::Fake_Client::run_until([&] { return done.load(); }, std::chrono::minutes(2));
    return done && status == 0 ? std::chrono::duration<double>(at - start).count() : -1;
  }
  double referenceDownload() {
    auto m = manager();
    const double seconds = managed([&](ui::TransferFinishHandler finish) {
      m->startFileTransfer(1, "", "big", "/", local.path(), true, false, std::move(finish),
                           [](uint64_t, uint64_t, ui::TransferTime, ui::TransferTime) {});
    });
    return seconds >= 0 && takeDownload() ? seconds : -1;
  }
  double referenceUpload() {
    auto m = manager();
    const double seconds = managed([&](ui::TransferFinishHandler finish) {
      m->startFileUpload(1, "", "/big_up", local.path() / "up" / "big_up", true, false, std::move(finish),
                         [](uint64_t, uint64_t, ui::TransferTime, ui::TransferTime) {});
    });
    return seconds >= 0 && uploaded() ? seconds : -1;
  }
};

std::unique_ptr<Rig> g_rig;
Rig& rig() {
  if (!g_rig) g_rig = std::make_unique<Rig>();
  return *g_rig;
}

void BM_DownloadUpload(benchmark::State& state) {
  Rig& r = rig();
  double ours = 0, reference = 0;
  int rounds = 0;
  for (auto _ : state) {
    const double a = r.oursDownload(), b = r.referenceDownload();
    const double c = r.oursUpload(), d = r.referenceUpload();
    if (a < 0 || b < 0 || c < 0 || d < 0) {
      state.SkipWithError("a transfer failed or was not whole");
      break;
    }
    state.SetIterationTime(a + c);
    ours += a + c;
    reference += b + d;
    ++rounds;
  }
  if (rounds == 0) return;
  const double bytes = 2.0 * static_cast<double>(kSize) * rounds;
  state.counters["ours_MiBps"] = bytes / ours / (1 << 20);
  state.counters["reference_MiBps"] = bytes / reference / (1 << 20);
  state.counters["throughput_share"] = reference / ours;  // target >= 0.95
}
BENCHMARK(BM_DownloadUpload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 5);

// The folder's entries as the bridge hands them to the manager while the server's list comes in.
void gatherEntries(ui::FiletransferManager& manager) {
  for (int i = 0; i < kEntries; ++i) {
    manager.addFileListEntry(1, "/many", "recording_" + std::to_string(i) + ".ogg",
                             static_cast<uint64_t>(100000 + i * 37), 1700000000000u + static_cast<uint64_t>(i) * 1000,
                             i % 50 == 0 ? 0 : 1, 0);
  }
}

// The answer the page gets, built from a listing as the domain builds it.
void sendListing(Counting_Frame& frame, ui::PropertyMap files) {
  ui::PropertyMap status;
  status.emplace("error", 0u);
  status.emplace("message", std::string());
  status.emplace("extra_message", std::string());
  ui::Callback<ui::PropertyMap, ui::PropertyMap>(cef::Ref_Ptr<cef::Frame>(&frame), cef::Process_Id::Renderer, 1)(
      status, files);
}

void BM_FileList(benchmark::State& state) {
  Rig& r = rig();
  auto binding = r.client.binding();
  auto manager = r.manager();
  const auto end = com::velmora::clientlib::library_instance()->functions().onFileListFinishedEvent;
  Paired_Seconds times;
  for (auto _ : state) {
    binding->requestFileList(r.id, "1", "", "/many",
                             ui::Callback<ui::PropertyMap, ui::PropertyMap>(r.frame, cef::Process_Id::Renderer,
                                                                            r.nextCallback++));
    gatherEntries(*manager);
    auto start = Clock::now();
    end(r.id, 1, "/many");
    const int32_t answered = r.awaitAnswer();
    const double a = std::chrono::duration<double>(r.answer.at - start).count();

    gatherEntries(*manager);
    auto counting = cef::make_ref<Counting_Frame>();
    // Timed to the message's send, as ours is: the listing and the message are freed after it on both sides.
    Clock::time_point sentAt;
    counting->onSent = [&sentAt](const cef::Process_Message&) { sentAt = Clock::now(); };
    start = Clock::now();
    auto listing = manager->takeFileList(1, "/many");
    sendListing(*counting, std::move(listing.files));
    const double b = std::chrono::duration<double>(sentAt - start).count();
    if (answered < 0 || counting->sent != 1 || listing.key != "1:/many") {
      state.SkipWithError("the listing was not answered");
      break;
    }
    state.SetIterationTime(a);
    times.add(a, b);
  }
  times.write(state, "floor", "of_floor");  // target <= 1.2
}
BENCHMARK(BM_FileList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 20);

}  // namespace

int main(int argc, char** argv) {
  return velmora_bench::run_benchmarks(argc, argv, [] { g_rig.reset(); });
}
