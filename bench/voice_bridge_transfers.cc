// Channel-file downloads through a connection's transfer manager, on the real library against the test voice
// server's file side on loopback.
//
// BM_ManagerDownload: 64 MiB (1 MiB in ctest's smoke run) requested with startFileTransfer, timed to its finish
// handler; the library's status reaches the manager through the bridge's callback table and the connection store.
// The reference, interleaved with it in the same run: the same file through vl3client_ftRequestFile alone,
// timed to the library's status callback for that transfer. The floor: the same bytes written from memory to a
// file in the same folder (the local work no download can skip). Printed: ours over the reference (target at
// least 0.95 of its throughput, i.e. a time ratio of at most 1/0.95) and the floor's time.
//
// BM_Lookup: a service-record name resolved through vldns::VLDNS (its own thread, callback to the caller),
// interleaved with the same lookup through a bare VLDNSClient on an io_context thread (the floor), both asking
// the same dnsmasq and nothing else. Printed: ours over the floor (target at most 1.1).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "bench_main.h"
#include "bench_fixtures.h"
#include "cef/fake/fake_engine.h"
#include "cef/process.h"
#include "dnsmasq_process.h"
#include "test_tools.h"
#include "velmora_vldns/tests/vldns_fixture.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/callback_table.h"
#include "voice_bridge/connection.h"
#include "voice_bridge/filetransfer_manager.h"
#include "voice_bridge/mock/recording_events.h"
#include "voice_bridge/vldns.h"
#include "voice_server_process.h"

namespace fs = std::filesystem;
namespace cef = com::velmora::cef;
namespace ui = com::velmora::client::ui;
namespace bridge = com::velmora::client::ui::clientlib;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

bool smoke() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr; }
const size_t kSize = smoke() ? size_t{1} << 20 : size_t{64} << 20;
// The test server's chain root, which the client is made to trust.
const char* const kRootPrivateHex = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One awaited end: the status of the transfer it waits for.
struct Ending {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  uint32_t status = 0;

  void finish(uint32_t value) {
    std::lock_guard lock(mutex);
    status = value;
    done = true;
    changed.notify_all();
  }
  // The status, or 99999 when none came within two minutes; ready for the next transfer after.
  uint32_t wait() {
    std::unique_lock lock(mutex);
    const bool came = changed.wait_for(lock, std::chrono::minutes(2), [this] { return done; });
    done = false;
    return came ? status : 99999;
  }
};

// The reference's transfer id (0: none) and its end. The library's status events come here first and go on to
// the bridge's table, so both runs pay for the same forwarding.
std::recursive_mutex g_referenceMutex;  // a status may come on the starting thread
uint16_t g_referenceTransfer = 0;
Ending g_referenceEnd;
void (*g_bridgeStatus)(uint16_t, uint32_t, const char*, uint64_t, uint64_t) = nullptr;

void onStatus(uint16_t transferId, uint32_t status, const char* message, uint64_t size, uint64_t connectionId) {
  {
    std::lock_guard<std::recursive_mutex> lock(g_referenceMutex);
    if (g_referenceTransfer != 0 && transferId == g_referenceTransfer) {
      g_referenceTransfer = 0;
      g_referenceEnd.finish(status);
      return;
    }
  }
  g_bridgeStatus(transferId, status, message, size, connectionId);
}

// The library with the bridge's tables, one connection at status 4 to a test server that serves one file.
struct Rig {
  std::shared_ptr<cef::fake::Fake_Engine> engine = cef::fake::Fake_Engine::install();
  velmora_test::Temp_Dir serverRoot, local;
  std::unique_ptr<velmora_test::Voice_Server_Process> server;
  bridge::testing::Recording_Events& events = bridge::testing::installedRecordingEvents();
  uint64_t id = 0;
  std::string data;

  Rig() {
    if (cef::initialize(cef::Main_Args({"velmora"}), cef::Settings(), nullptr) != cef::Init_Result::Started)
      throw std::runtime_error("the browser layer did not start");
    const std::string scalar = velmora_test::from_hex(kRootPrivateHex);
    com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
    com::velmora3::vl3cert::public_from_private(anchors.root.data, reinterpret_cast<const uint8_t*>(scalar.data()));
    com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);

    bridge::CallbackRecord record = bridge::testing::installedCallbackRecord();
    g_bridgeStatus = record.functions.onFileTransferStatusEvent;
    record.functions.onFileTransferStatusEvent = onStatus;
    if (vl3client_initClientLib(&record.functions, &record.rare, 0, nullptr, nullptr) != 0)
      throw std::runtime_error("the library did not start");

    data.resize(kSize);
    std::mt19937 generator(46);
    for (auto& c : data) c = static_cast<char>(generator());
    fs::create_directories(serverRoot.path() / "channel_1");
    std::ofstream(serverRoot.path() / "channel_1" / "big", std::ios::binary) << data;

    velmora_test::Voice_Server_Process::Options options;
    options.max_seconds = 600;
    options.config = {
        {"init", {{"level", 50}}},
        {"handshake",
         {{"mode", 3},
          {"root_private_hex", kRootPrivateHex},
          {"host", "127.0.0.1"},
          {"after_initserver",
           {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1",
            "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=bench"
            " client_unique_identifier=me=",
            "channellistfinished"}}}},
        {"filetransfer", {{"root", serverRoot.path().string()}}}};
    server = std::make_unique<velmora_test::Voice_Server_Process>(options);

    vl3client_createServerConnectionHandler(0, &id);
    events.connections.insert(id, std::make_unique<ui::Connection>(id));
    char* identity = nullptr;
    vl3client_createIdentity(&identity);
    vl3client_startConnection(id, identity, "127.0.0.1", server->port(), "bench", nullptr, 0, "", "", "hw");
    freeMemory(identity);
    const auto until = Clock::now() + std::chrono::seconds(30);
    int32_t status = 0;
    while (vl3client_getConnectionStatus(id, &status) == 0 && status != 4 && Clock::now() < until)
      usleep(5000);
    if (status != 4) throw std::runtime_error("the connection did not reach status 4");
  }

  cef::Ref_Ptr<ui::FiletransferManager> manager() {
    cef::Ref_Ptr<ui::FiletransferManager> out;
    events.connections.with(id, [&](ui::Connection& c) { out = &c.getFiletransferManager(); });
    return out;
  }
  bool takeDownload() { return velmora_bench::takeWholeFile(local.path() / "big", kSize); }
};

std::unique_ptr<Rig> g_rig;
Rig& rig() {
  if (!g_rig) g_rig = std::make_unique<Rig>();
  return *g_rig;
}

// The connection's record, the library, the server and the browser layer end in that order, before the process
// does (the tables stay installed: nothing calls them after the library ended).
void endRig() {
  if (!g_rig) return;
  g_rig->events.connections.erase(g_rig->id);
  bridge::shutDownLibrary("");
  g_rig->server.reset();
  cef::shutdown();
  cef::set_engine(nullptr);
  g_rig.reset();
}

double managerDownload(Rig& r) {
  auto manager = r.manager();
  Ending end;
  const auto start = Clock::now();
  manager->startFileTransfer(1, "", "big", "/", r.local.path(), true, false,
                             [&end](uint32_t status, ui::TransferTime, uint64_t) { end.finish(status); }, {});
  const uint32_t status = end.wait();
  const double seconds = since(start);
  return status == 0 && r.takeDownload() ? seconds : -1;
}

double referenceDownload(Rig& r) {
  const auto start = Clock::now();
  uint16_t transfer = 0;
  {
    // Held across the start so that a status arriving before the id is known waits for it.
    std::lock_guard<std::recursive_mutex> lock(g_referenceMutex);
    if (vl3client_ftRequestFile(r.id, 1, "", "/big", 1, 0, r.local.path().c_str(), &transfer, nullptr) != 0) return -1;
    g_referenceTransfer = transfer;
  }
  const uint32_t status = g_referenceEnd.wait();
  const double seconds = since(start);
  return status == 2065 && r.takeDownload() ? seconds : -1;
}

double floorWrite(Rig& r) {
  const auto start = Clock::now();
  {
    std::ofstream out(r.local.path() / "big", std::ios::binary);
    out.write(r.data.data(), static_cast<std::streamsize>(r.data.size()));
  }
  const double seconds = since(start);
  return r.takeDownload() ? seconds : -1;
}

void BM_ManagerDownload(benchmark::State& state) {
  Rig& r = rig();
  double ours = 0, reference = 0, floor = 0;
  for (auto _ : state) {
    const double a = managerDownload(r);
    const double b = referenceDownload(r);
    const double c = floorWrite(r);
    if (a < 0 || b < 0 || c < 0) {
      state.SkipWithError("a download failed or was not whole");
      return;
    }
    state.SetIterationTime(a);
    ours += a;
    reference += b;
    floor += c;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1e3 * ours / rounds;
  state.counters["reference_ms"] = 1e3 * reference / rounds;
  state.counters["floor_ms"] = 1e3 * floor / rounds;
  state.counters["ours_MiBps"] = static_cast<double>(kSize) * rounds / ours / (1 << 20);
  state.counters["reference_MiBps"] = static_cast<double>(kSize) * rounds / reference / (1 << 20);
  state.counters["throughput_share"] = reference / ours;  // target >= 0.95
}
BENCHMARK(BM_ManagerDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 5);

namespace lib = ::com::velmora::vldns;

void BM_Lookup(benchmark::State& state) {
  velmora_test::Dnsmasq_Options zone;
  zone.records = {"--srv-host=_vl3._udp.voice.vltest,target.vltest,9987,1,1", "--host-record=target.vltest,127.0.0.1"};
  velmora_test::Dnsmasq_Process dns(zone);
  lib::VLDNSClient_Settings settings;
  settings.resolver = velmora_test::loopback_settings(dns.port(), std::chrono::seconds(2), 1);
  settings.lookup_port = 1;  // nothing listens there: no lookup server answers
  const auto probe = [] { return lib::Ip_Families{true, true}; };
  const auto factory = ui::vldns::httpClientFactory();
  ui::vldns::VLDNS ours(lib::Named_Server_Lookup_Info{}, lib::Named_Server_Lookup_Info{}, factory, settings, probe);
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  ::VLDNSClient bare(io, lib::Named_Server_Lookup_Info{}, lib::Named_Server_Lookup_Info{}, factory, probe, settings);
  std::thread thread([&io] { io.run(); });

  const int perRound = smoke() ? 3 : 200;
  double oursSeconds = 0, floorSeconds = 0;
  bool wrong = false;
  for (auto _ : state) {
    for (int i = 0; i < perRound && !wrong; ++i) {
      Ending end;
      auto start = Clock::now();
      ours.lookup("voice.vltest", [&end](std::vector<lib::VLDNSHostTuple> hosts, std::string, uint32_t error, bool) {
        end.finish(error == 0 && !hosts.empty() && hosts[0].port == 9987 ? 0 : 1);
      });
      wrong = end.wait() != 0;
      oursSeconds += since(start);
      start = Clock::now();
      bare.start_resolve_address("voice.vltest", [&end](const ::VLDNSClient::Host_List& hosts, const std::string&,
                                                        bool, bool, unsigned error) {
        end.finish(error == 0 && !hosts.empty() && hosts[0].port == 9987 ? 0 : 1);
      });
      wrong = end.wait() != 0 || wrong;
      floorSeconds += since(start);
    }
    state.SetIterationTime(oursSeconds);
  }
  bare.stop();
  guard.reset();
  thread.join();
  if (wrong) {
    state.SkipWithError("a lookup did not find the service record");
    return;
  }
  const double lookups = static_cast<double>(state.iterations() * perRound);
  state.counters["ours_us"] = 1e6 * oursSeconds / lookups;
  state.counters["floor_us"] = 1e6 * floorSeconds / lookups;
  state.counters["of_floor"] = oursSeconds / floorSeconds;  // target <= 1.1
}
BENCHMARK(BM_Lookup)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return velmora_bench::run_benchmarks(argc, argv, endRig);
}
