// The long relayed lists through the real library into the voice bridge's list handlers, to the remote-app texts
// the page's events become: the 500-permission catalogue to "permissionList", the 2,000-row ban list to
// "banList" (the texts of bench/relay_lists). Timed from the delivered command to the finished text.
//
// In the same run, for the same number of rounds:
// - reference: the same commands dispatched into host callbacks that do the same work by hand: copy every row,
//   and at the end of the list write the same catalogue text and the same JSON with nlohmann (checked equal to
//   ours once);
// - floor: the same commands dispatched into callbacks that only count (relay_lists' dispatch), plus nlohmann
//   writing the same rows, ready in memory, as the same JSON text.
// Printed: each per list in ms, and ours over the floor ("of_floor", the target is at most 3) and over the
// reference ("of_reference").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_fixtures.h"
#include "bench_main.h"
#include "binding/vl_binding_browser_events.h"
#include "voice_bridge/connection.h"
#include "voice_bridge/events.h"
#include "voice_bridge_library.h"

namespace bridge = com::velmora::client::ui::clientlib;
using com::velmora::client::ui::Connection;
using com::velmora::client::ui::PropertyMap;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// The binding's sink as far as these lists go: every event becomes its remote-app text; the catalogue text for
// the settings database is kept (its database write is another benchmark's).
class Bench_Events : public velmora_bench::Silent_Events {
 public:
  std::string lastText;
  size_t storedBytes = 0;

  void dispatchEvent(std::string_view eventName, const PropertyMap& payload) override {
    lastText = com::velmora::client::ui::VLBindingBrowser_Events::remoteAppText(eventName, payload);
  }
  void storeGroupPermissionLists(uint64_t, const std::string& text, const std::vector<int32_t>&) override {
    storedBytes += text.size();
  }
};

Bench_Events& sink() {
  static Bench_Events* events = new Bench_Events();  // the library may call it until the process ends
  return *events;
}

// ---- The reference: rows copied by the host, the same texts written by hand ----

struct Permission_Row {
  uint32_t id;
  std::string name;
  std::string description;
};
struct Ban_Row {
  uint64_t id;
  std::string ip, name, uid, myvlId;
  uint64_t created, duration;
  std::string creatorName, creatorUid, reason;
  int32_t enforcedCount;
  std::string lastNickname;
};

std::vector<int32_t> g_groupEnds;
std::vector<Permission_Row> g_permissions;
std::vector<Ban_Row> g_bans;
// The last list's rows, kept for the floor's serialisation (swapped out, as cheap as the clearing it stands for).
std::vector<int32_t> g_keptGroupEnds;
std::vector<Permission_Row> g_keptPermissions;
std::vector<Ban_Row> g_keptBans;
std::string g_referenceText;
size_t g_referenceStored = 0;
uint64_t g_counted = 0;

std::string permissionText(uint64_t connectionId, const std::vector<Permission_Row>& rows,
                           const std::vector<int32_t>& groupEnds) {
  json data = json::array();
  for (const auto& row : rows) data.push_back({{"id", row.id}, {"name", row.name}, {"description", row.description}});
  return json{{"type", "permissionList"},
              {"payload", {{"connectionId", connectionId}, {"data", std::move(data)}, {"groupEndIds", groupEnds}}}}
      .dump();
}

std::string banText(uint64_t connectionId, uint64_t total, const std::vector<Ban_Row>& rows) {
  json data = json::array();
  for (const auto& r : rows) {
    data.push_back({{"id", r.id}, {"ip", r.ip}, {"name", r.name}, {"uid", r.uid}, {"myvlId", r.myvlId},
                    {"created", r.created}, {"duration", r.duration}, {"creatorName", r.creatorName},
                    {"creatorUid", r.creatorUid}, {"reason", r.reason}, {"enforcedCount", r.enforcedCount},
                    {"lastNickname", r.lastNickname}});
  }
  return json{{"type", "banList"},
              {"payload", {{"connectionId", connectionId}, {"data", std::move(data)}, {"totalCount", total}}}}
      .dump();
}

ClientUIFunctionsRare referenceTables() {
  ClientUIFunctionsRare rare{};
  rare.onPermissionListGroupEndIDEvent = [](uint64_t, uint32_t end) { g_groupEnds.push_back(static_cast<int32_t>(end)); };
  rare.onPermissionListEvent = [](uint64_t, uint32_t id, const char* name, const char* description) {
    g_permissions.push_back({id, name, description});
  };
  rare.onPermissionListFinishedEvent = [](uint64_t connectionId) {
    std::string stored;
    for (const auto& row : g_permissions) {
      stored += std::to_string(row.id) + ':' + row.name + ':' + row.description + ':';
    }
    g_referenceStored += stored.size();
    g_referenceText = permissionText(connectionId, g_permissions, g_groupEnds);
    g_keptPermissions.swap(g_permissions);
    g_keptGroupEnds.swap(g_groupEnds);
    g_permissions.clear();
    g_groupEnds.clear();
  };
  rare.onBanListEvent = [](uint64_t, uint64_t id, const char* ip, const char* name, const char* uid,
                           const char* myvlId, uint64_t created, uint64_t duration, const char* creatorName,
                           uint64_t, const char* creatorUid, const char* reason, int32_t enforced,
                           const char* lastNickname) {
    // The library hands a missing text as no pointer.
    const auto text = [](const char* p) { return p ? std::string(p) : std::string(); };
    g_bans.push_back({id, text(ip), text(name), text(uid), text(myvlId), created, duration, text(creatorName),
                      text(creatorUid), text(reason), enforced, text(lastNickname)});
  };
  rare.onBanListCountEvent = [](uint64_t connectionId, uint64_t total, const char*) {
    g_referenceText = banText(connectionId, total, g_bans);
    g_keptBans.swap(g_bans);
    g_bans.clear();
  };
  return rare;
}

// relay_lists' host: every callback only counts.
ClientUIFunctionsRare countingTables() {
  ClientUIFunctionsRare rare{};
  rare.onPermissionListGroupEndIDEvent = [](uint64_t, uint32_t) { ++g_counted; };
  rare.onPermissionListEvent = [](uint64_t, uint32_t, const char*, const char*) { ++g_counted; };
  rare.onPermissionListFinishedEvent = [](uint64_t) { ++g_counted; };
  rare.onBanListEvent = [](uint64_t, uint64_t, const char*, const char*, const char*, const char*, uint64_t,
                           uint64_t, const char*, uint64_t, const char*, const char*, int32_t,
                           const char*) { ++g_counted; };
  rare.onBanListCountEvent = [](uint64_t, uint64_t, const char*) { ++g_counted; };
  return rare;
}

// The page value of a list's text with its rows in id order (the bridge's catalogue is kept by id, unordered).
json byId(const std::string& text) {
  json value = json::parse(text);
  auto& rows = value["payload"]["data"];
  std::sort(rows.begin(), rows.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
  return value;
}

void measure(benchmark::State& state, const std::string& command, bool bans) {
  const int64_t rounds = state.max_iterations;
  double ours = 0;
  std::string ourText;
  {
    const auto& tables = velmora_bench::bridgeTables(sink());
    velmora_bench::Connected_Library library(tables.functions, tables.rare);
    bridge::ConnectionStore& store = velmora_bench::bridgeConnections();
    store.insert(library.id, std::make_unique<Connection>(library.id));
    for (auto _ : state) {
      sink().lastText.clear();
      const auto start = Clock::now();
      library.deliver(command);
      ours += std::chrono::duration<double>(Clock::now() - start).count();
      if (sink().lastText.empty()) {
        state.SkipWithError("the bridge sent no text");
        return;
      }
      // The page asks again after taking a ban list: the buffer starts empty for the next answer.
      if (bans) store.with(library.id, [](Connection& c) { c.clearBans(); });
    }
    ourText = sink().lastText;
    store.erase(library.id);
  }

  double reference = 0;
  std::string referenceText;
  std::vector<Ban_Row> banRows;
  std::vector<Permission_Row> permissionRows;
  std::vector<int32_t> groupEnds;
  uint64_t connectionId = 0;
  {
    const ClientUIFunctions none{};
    const ClientUIFunctionsRare rare = referenceTables();
    velmora_bench::Connected_Library library(none, rare);
    connectionId = library.id;
    for (int64_t round = 0; round < rounds; ++round) {
      const auto start = Clock::now();
      library.deliver(command);
      reference += std::chrono::duration<double>(Clock::now() - start).count();
    }
    referenceText = g_referenceText;
    banRows = std::move(g_keptBans);
    permissionRows = std::move(g_keptPermissions);
    groupEnds = std::move(g_keptGroupEnds);
  }
  if (byId(ourText)["payload"]["data"] != byId(referenceText)["payload"]["data"]) {
    state.SkipWithError("the reference wrote other rows");
    return;
  }

  double floor = 0;
  {
    const ClientUIFunctions none{};
    const ClientUIFunctionsRare rare = countingTables();
    velmora_bench::Connected_Library library(none, rare);
    for (int64_t round = 0; round < rounds; ++round) {
      const auto start = Clock::now();
      library.deliver(command);
      const std::string text = bans ? banText(connectionId, banRows.size(), banRows)
                                    : permissionText(connectionId, permissionRows, groupEnds);
      benchmark::DoNotOptimize(text.data());
      floor += std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.counters["text_bytes"] = static_cast<double>(ourText.size());
  state.counters["ours_ms"] = ours * 1000 / n;
  state.counters["reference_ms"] = reference * 1000 / static_cast<double>(rounds);
  state.counters["floor_ms"] = floor * 1000 / static_cast<double>(rounds);
  state.counters["of_floor"] = (ours / n) / (floor / static_cast<double>(rounds));
  state.counters["of_reference"] = (ours / n) / (reference / static_cast<double>(rounds));
}

void BM_PermissionCatalogueToPage(benchmark::State& state) {
  static const std::string command = velmora_bench::relayPermissionList();
  measure(state, command, false);
}

void BM_BanListToPage(benchmark::State& state) {
  static const std::string command = velmora_bench::relayBanList();
  measure(state, command, true);
}

}  // namespace

// A fixed number of rounds: the reference and the floor run as many as ours after it.
BENCHMARK(BM_PermissionCatalogueToPage)->Iterations(std::getenv("VELMORA_BENCH_SMOKE") ? 3 : 300)->UseRealTime();
BENCHMARK(BM_BanListToPage)->Iterations(std::getenv("VELMORA_BENCH_SMOKE") ? 3 : 100)->UseRealTime();
VELMORA_BENCHMARK_MAIN();
