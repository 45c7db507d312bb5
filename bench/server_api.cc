// The server domain of the page's API on the fake engine, against the test voice server on loopback.
//
// BM_StartConnectionLiteral: startConnection to "127.0.0.1" with the server's port, from the call to the
// binding's report of status 4 (after its own status-4 work: permission caches, channel tree, the clients in
// view, the page's event). Interleaved with it, round by round, the reference: vl3client_startConnection alone on
// another handler with the same identity, timed to the library's status 4. Each round ends both connections; a
// first round is not counted (the run's first connection also fetches the server's permission catalogue).
// Printed: ours, the reference and ours over the reference (target at most 1.1).
//
// BM_StartConnectionName: the same with a name, "voice.vltest" and the server's port, which dnsmasq on loopback
// answers with a service record pointing at 127.0.0.1 and the server's port: the server domain's lookup on the
// resolver's thread, then the connect. The reference: the same lookup through a bare VLDNSClient on an I/O
// thread, then vl3client_startConnection alone. Printed besides: the connect's share of the reference (its floor).
//
// BM_GetAllClients: the answer to getAllClients of 10,000 client-database rows, from the completion of its return
// code (the server's "error" for the request) to the callback's message to the page: the rows' maps built from
// the connection's record and converted into the message. Beside it in the same run: building the maps alone
// (the floor) and building them plus their nlohmann JSON text (the reference). Target: at most the reference.
//
// BM_ClientListOverTheWire: the whole getAllClients of a list of 2,000 and of 16,000 rows the test server sends
// as one command in fragments (it keeps 64 in flight), from the call to the page's answer; per row, at both
// lengths, so a cost that grows faster than the list shows as "growth" (per row at 16,000 over per row at 2,000;
// target about 1, a cost quadratic in the length gives about 8). Beside it, per row at each length: the server's
// part as it sees it (the request's arrival to the acknowledgement of the last fragment: its sealing and
// sending, the library's receipt), the reference (the same text parsed by the library's parser, every row's
// fields read, the bridge's rows built and their JSON text made, in process without the wire) and the floor (a
// copy of the text).
#include <benchmark/benchmark.h>

#include <glib.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/tests/client_db_list.h"
#include "bench_main.h"
#include "bench_timing.h"
#include "binding/callback.h"
#include "dnsmasq_process.h"
#include "velmora_vldns/tests/vldns_fixture.h"
#include "voice_bridge/vldns.h"
#include "counting_frame.h"
#include "fake_client.h"
#include "test_tools.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/connection.h"
#include "voice_server_process.h"
#include "velmora_common_lib/src/commandrecordlist.h"
#include "velmora_common_lib/src/parameterparser.h"

namespace cef = com::velmora::cef;
namespace ui = com::velmora::client::ui;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

bool smoke() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr; }
const int kRows = smoke() ? 500 : 10000;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The client and a test server that accepts it and holds the client-database list requests.
struct Rig {
  velmora_bench::Fake_Client client;
  velmora_test::Voice_Server_Process server{velmora_bench::acceptingServer({{"hold", {"clientdblist"}}})};

  double oursConnect(uint64_t id) { return client.startConnection(id, "127.0.0.1", server.port()); }
  bool stop(uint64_t id) { return client.stop(id); }

  // The library's connect alone, polled without pause on the UI thread (which runs the binding's tasks of the
  // connection meanwhile, as it would); -1 when status 4 did not come within a minute.
  double referenceConnect(uint64_t id, const std::string& host = "127.0.0.1", uint16_t port = 0) {
    const auto start = Clock::now();
    if (vl3client_startConnection(id, client.identity.c_str(), host.c_str(), port == 0 ? server.port() : port,
                                  "bench", nullptr, 0, "", "", "hw") != 0) {
      return -1;
    }
    int32_t status = 0;
    while ((status = velmora_bench::Fake_Client::libraryStatus(id)) != 4 && since(start) < 60) {
      g_main_context_iteration(nullptr, FALSE);
    }
    return status == 4 ? since(start) : -1;
  }
};

std::unique_ptr<Rig> g_rig;
Rig& rig() {
  if (!g_rig) g_rig = std::make_unique<Rig>();
  return *g_rig;
}

void BM_StartConnectionLiteral(benchmark::State& state) {
  Rig& r = rig();
  // One round uncounted: the run's first connection also asks the server for its permission catalogue and reads
  // the machine's hardware address, which later connections take from the settings and the domain.
  {
    const uint64_t a = velmora_bench::Fake_Client::newHandler(), b = velmora_bench::Fake_Client::newHandler();
    r.oursConnect(a);
    r.stop(a);
    r.referenceConnect(b);
    r.stop(b);
    vl3client_destroyServerConnectionHandler(a);
    vl3client_destroyServerConnectionHandler(b);
  }
  Paired_Seconds times;
  for (auto _ : state) {
    // Fresh handlers each round, as the page makes one per connection.
    const uint64_t oursId = velmora_bench::Fake_Client::newHandler(), referenceId = velmora_bench::Fake_Client::newHandler();
    const double a = r.oursConnect(oursId);
    const bool aStopped = r.stop(oursId);
    const double b = r.referenceConnect(referenceId);
    const bool bStopped = r.stop(referenceId);
    vl3client_destroyServerConnectionHandler(oursId);
    vl3client_destroyServerConnectionHandler(referenceId);
    if (a < 0 || b < 0 || !aStopped || !bStopped) {
      state.SkipWithError("a connection did not reach status 4 or did not end");
      break;
    }
    state.SetIterationTime(a);
    times.add(a, b);
  }
  times.write(state, "reference", "of_reference");  // target <= 1.1
}
BENCHMARK(BM_StartConnectionLiteral)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 2 : 40);

namespace lib = ::com::velmora::vldns;

void BM_StartConnectionName(benchmark::State& state) {
  Rig& r = rig();
  velmora_test::Dnsmasq_Options zone;
  zone.records = {"--srv-host=_vl3._udp.voice.vltest,target.vltest," + std::to_string(r.server.port()) + ",1,1",
                  "--host-record=target.vltest,127.0.0.1"};
  velmora_test::Dnsmasq_Process dns(zone);
  lib::VLDNSClient_Settings settings;
  settings.resolver = velmora_test::loopback_settings(dns.port(), std::chrono::seconds(2), 1);
  settings.lookup_port = 1;  // nothing listens there: no lookup server answers
  r.client.binding()->setResolverSettings(settings, "");
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  ::VLDNSClient bare(io, lib::Named_Server_Lookup_Info{}, lib::Named_Server_Lookup_Info{},
                     com::velmora::client::ui::vldns::httpClientFactory(), [] { return lib::Ip_Families{true, true}; },
                     settings);
  std::thread thread([&io] { io.run(); });
  const std::string typed = "voice.vltest:" + std::to_string(r.server.port());

  // The bare lookup's first address, or "" when it found none.
  const auto lookup = [&]() -> lib::VLDNSHostTuple {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    lib::VLDNSHostTuple first;
    bare.start_resolve_address(typed, [&](const ::VLDNSClient::Host_List& hosts, const std::string&, bool, bool,
                                          unsigned error) {
      std::lock_guard lock(mutex);
      if (error == 0 && !hosts.empty()) first = hosts.front();
      done = true;
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
    return first;
  };

  Paired_Seconds times;
  double connectShare = 0;
  bool first = true;
  for (auto _ : state) {
    const uint64_t oursId = velmora_bench::Fake_Client::newHandler(), referenceId = velmora_bench::Fake_Client::newHandler();
    const double a = r.client.startConnection(oursId, "voice.vltest", r.server.port());
    const bool aStopped = r.stop(oursId);
    const auto start = Clock::now();
    const lib::VLDNSHostTuple host = lookup();
    const double looked = since(start);
    const double connected = host.host.empty() ? -1 : r.referenceConnect(referenceId, host.host, host.port);
    const bool bStopped = r.stop(referenceId);
    vl3client_destroyServerConnectionHandler(oursId);
    vl3client_destroyServerConnectionHandler(referenceId);
    if (a < 0 || connected < 0 || !aStopped || !bStopped || host.port != r.server.port()) {
      state.SkipWithError("a connection by name did not reach status 4 or did not end");
      break;
    }
    state.SetIterationTime(a);
    // The resolver is made at the first lookup: that round is not counted.
    if (std::exchange(first, false)) continue;
    times.add(a, looked + connected);
    connectShare += connected;
  }
  bare.stop();
  guard.reset();
  thread.join();
  times.write(state, "reference", "of_reference");  // target <= 1.1
  if (times.rounds > 0) state.counters["floor_connect_ms"] = 1e3 * connectShare / times.rounds;
}
BENCHMARK(BM_StartConnectionName)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 2 : 41);

// The "clientdblist" requests the server has received so far.
size_t heldRequests(velmora_test::Voice_Server_Process& server) {
  size_t seen = 0;
  for (const auto& e : server.events("command")) seen += e["word"] == "clientdblist" ? 1 : 0;
  return seen;
}

// The return code of the n-th (from 1) held "clientdblist" the server received. The server lives for the whole
// run, repetitions included, so callers count from what it had seen before their request.
std::string heldReturnCode(velmora_test::Voice_Server_Process& server, size_t n) {
  std::string text;
  velmora_bench::Fake_Client::run_until([&] {
    size_t seen = 0;
    for (const auto& e : server.events("command")) {
      if (e["word"] == "clientdblist" && ++seen == n) text = e["text"].get<std::string>();
    }
    return !text.empty();
  }, std::chrono::seconds(20));
  const auto at = text.rfind("return_code=");
  if (at == std::string::npos) return {};
  const auto from = at + 12;
  return text.substr(from, text.find(' ', from) - from);
}

void BM_GetAllClients(benchmark::State& state) {
  Rig& r = rig();
  auto binding = r.client.binding();
  const uint64_t id = velmora_bench::Fake_Client::newHandler();
  if (r.oursConnect(id) < 0) {
    state.SkipWithError("the connection did not reach status 4");
    return;
  }
  auto frame = cef::make_ref<Counting_Frame>();
  auto& store = binding->GetConnectionStore();
  double ours = 0, floor = 0, reference = 0;
  size_t rounds = 0, referenceBytes = 0;
  for (auto _ : state) {
    const size_t before = heldRequests(r.server);
    binding->getAllClients(id, "0", static_cast<uint16_t>(kRows), ui::Callback<uint32_t, ui::PropertyMap>(frame, cef::Process_Id::Renderer, 1));
    const std::string code = heldReturnCode(r.server, before + 1);
    // The rows as the bridge gathers them from the server's list, before its "error" completes the request.
    const bool filled = store.with(id, [](ui::Connection& record) {
      for (int i = 0; i < kRows; ++i) {
        record.addDatabaseClient(static_cast<uint64_t>(i + 1), "Kc8Lq" + std::to_string(i) + "abcdefghijklmnopq=",
                                 "Client number " + std::to_string(i), 1700000000u + static_cast<uint64_t>(i),
                                 1710000000u + static_cast<uint64_t>(i), static_cast<uint64_t>(i % 97),
                                 "a regular of the lobby", "198.51.100." + std::to_string(i % 256));
      }
      record.setDatabaseClientsTotal(static_cast<uint64_t>(kRows));
    });
    if (code.empty() || !filled) {
      state.SkipWithError("the request did not reach the server, or the connection has no record");
      break;
    }
    const int64_t sent = frame->sent.load();
    auto start = Clock::now();
    binding->getReturnCodeManager().complete(code, 0u, std::string(), ui::PropertyMap());
    if (!velmora_bench::Fake_Client::run_until([&] { return frame->sent.load() > sent; })) {
      state.SkipWithError("the page got no answer");
      break;
    }
    const double a = since(start);
    // A second completion of the same code must find nothing waiting: one call, one answer.
    binding->getReturnCodeManager().complete(code, 0u, std::string(), ui::PropertyMap());
    if (frame->sent.load() != sent + 1) {
      state.SkipWithError("the page was answered more than once");
      break;
    }

    start = Clock::now();
    store.with(id, [](ui::Connection& record) { benchmark::DoNotOptimize(record.buildDatabaseClientList()); });
    const double b = since(start);

    start = Clock::now();
    store.with(id, [&](ui::Connection& record) {
      auto [total, clients] = record.buildDatabaseClientList();
      const json text = {{"totalClients", total}, {"clients", clients}};
      referenceBytes = text.dump().size();
    });
    const double c = since(start);
    state.SetIterationTime(a);
    ours += a;
    floor += b;
    reference += c;
    ++rounds;
  }
  r.stop(id);
  vl3client_destroyServerConnectionHandler(id);
  if (rounds == 0) return;
  state.counters["ours_ms"] = 1e3 * ours / static_cast<double>(rounds);
  state.counters["floor_ms"] = 1e3 * floor / static_cast<double>(rounds);
  state.counters["reference_ms"] = 1e3 * reference / static_cast<double>(rounds);
  state.counters["json_bytes"] = static_cast<double>(referenceBytes);
  state.counters["of_reference"] = ours / reference;  // target <= 1
  state.counters["of_floor"] = ours / floor;
}
BENCHMARK(BM_GetAllClients)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(smoke() ? 1 : 20);

// Per row, in microseconds, of one list length: ours, the server's part, the reference and the floor.
struct List_Costs {
  double ours = 0, server = 0, reference = 0, floor = 0;
};

// The same work without the wire: the library's parse of the text, every row's fields read, the bridge's rows
// and their JSON text.
size_t parseAndBuild(const std::string& text, ui::Connection& record) {
  com::velmora::ParameterParser parser;
  parser.parse(text);
  com::velmora::CommandRecordList rows(parser);
  record.clearDatabaseClients();
  while (com::velmora::ParameterParser* row = rows.next()) {
    uint64_t hint = 0;
    const uint64_t id = row->getUInt64("cldbid", hint);
    const std::string uid = row->getString("client_unique_identifier", hint);
    const std::string nickname = row->getString("client_nickname", hint);
    const uint64_t created = row->getUInt64("client_created", hint);
    const uint64_t last = row->getUInt64("client_lastconnected", hint);
    const uint64_t total = row->getUInt64("client_totalconnections", hint);
    const std::string description = row->getString("client_description", hint);
    record.addDatabaseClient(id, uid, nickname, created, last, total, description, row->getString("client_lastip", hint));
  }
  auto [total, clients] = record.buildDatabaseClientList();
  const json answer = {{"totalClients", total}, {"clients", clients}};
  return answer.dump().size();
}

// One length: a server answering "clientdblist" with the list, `rounds` calls on one connection.
bool measureList(velmora_bench::Fake_Client& client, int rows, int rounds, List_Costs& costs) {
  const std::string list = velmora_test::clientDatabaseList(rows);
  velmora_test::Voice_Server_Process server{velmora_bench::acceptingServer(
      {{"replies",
        {{"clientdblist", json::array({list})},
         {"clientdisconnect", {"notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye clid=2"}}}}})};
  const uint64_t id = velmora_bench::Fake_Client::newHandler();
  if (client.startConnection(id, "127.0.0.1", server.port()) < 0) return false;
  auto binding = client.binding();
  auto frame = cef::make_ref<Counting_Frame>();
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    const size_t before = heldRequests(server);
    const int64_t sent = frame->sent.load();
    auto start = Clock::now();
    binding->getAllClients(id, "0", static_cast<uint16_t>(rows),
                           ui::Callback<uint32_t, ui::PropertyMap>(frame, cef::Process_Id::Renderer, 1));
    ok = velmora_bench::Fake_Client::run_until([&] { return frame->sent.load() > sent; }, std::chrono::minutes(2));
    costs.ours += since(start);
    // The server's clock, in milliseconds: this round's request, and the last acknowledgement before the answer.
    int64_t asked = -1, acked = -1;
    size_t seen = 0;
    for (const auto& e : server.events("command")) {
      if (e["word"] == "clientdblist" && ++seen == before + 1) asked = e["t"].get<int64_t>();
    }
    for (const auto& e : server.events("ack")) acked = std::max(acked, e["t"].get<int64_t>());
    ok = ok && asked >= 0 && acked >= asked;
    costs.server += static_cast<double>(acked - asked) / 1e3;

    start = Clock::now();
    const bool built = binding->GetConnectionStore().with(
        id, [&](ui::Connection& record) { benchmark::DoNotOptimize(parseAndBuild(list, record)); });
    costs.reference += since(start);
    ok = ok && built;

    std::vector<char> copy(list.size());
    start = Clock::now();
    std::memcpy(copy.data(), list.data(), list.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    costs.floor += since(start);
  }
  client.stop(id);
  vl3client_destroyServerConnectionHandler(id);
  const double perRow = 1e6 / (static_cast<double>(rounds) * rows);
  costs.ours *= perRow;
  costs.server *= perRow;
  costs.reference *= perRow;
  costs.floor *= perRow;
  return ok;
}

void BM_ClientListOverTheWire(benchmark::State& state) {
  Rig& r = rig();
  const int shorter = smoke() ? 200 : 2000, longer = smoke() ? 800 : 16000, rounds = smoke() ? 1 : 2;
  List_Costs a, b;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!measureList(r.client, shorter, rounds, a) || !measureList(r.client, longer, rounds, b)) {
      state.SkipWithError("a list was not answered");
      return;
    }
    state.SetIterationTime(since(start));
  }
  for (const auto& [name, costs] : {std::pair{"short", a}, std::pair{"long", b}}) {
    const std::string n = name;
    state.counters["ours_us_per_row_" + n] = costs.ours;
    state.counters["server_us_per_row_" + n] = costs.server;
    state.counters["reference_us_per_row_" + n] = costs.reference;
    state.counters["floor_us_per_row_" + n] = costs.floor;
  }
  state.counters["growth"] = b.ours / a.ours;  // target about 1
  state.counters["of_reference_long"] = b.ours / b.reference;
}
BENCHMARK(BM_ClientListOverTheWire)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return velmora_bench::run_benchmarks(argc, argv, [] { g_rig.reset(); });
}
