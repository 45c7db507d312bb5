// The voice bridge's event path and tree builder on the real library with a recording transport.
//
// BM_ClientsEnteringView: at status 4 with 500 channels, 5,000 clients enter view, 50 per notification; each
// reaches the bridge's tables, the client-move handler and a sink that builds the page's "clientMoved" event as
// the binding's sink does (the client's property map read through the library), converts it to the page's JSON
// value and writes its remote-app text. Timed to the last client's text. The floor, in the same run: the same
// notifications delivered into a library with empty tables, plus a walk over those clients' property sets in the
// tree writing the same JSON (same keys, values and text) with nlohmann directly. Printed: the ratio, and the
// share of ours that reading the client maps through the library takes.
//
// BM_ChannelTree: buildChannelTree of 10,000 channels, flat and as 100 parents of 100 each, converted to JSON
// text, beside a walk of the channels' property sets in display order writing the same JSON.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "velmora_common_lib/src/chanclients/chanclients.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "voice_bridge/channel_info.h"
#include "voice_bridge/client_info.h"
#include "voice_bridge/events.h"
#include "voice_bridge/own_client_properties.h"
#include "voice_bridge/property_names.h"
#include "voice_bridge_library.h"

using namespace com::velmora;
namespace bridge = com::velmora::client::ui::clientlib;
using com::velmora::client::ui::PropertyMap;
using nlohmann::json;

namespace {

bool smoke() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr; }
const int kChannels = 500;
const int kClients = smoke() ? 500 : 5000;
const int kPerCommand = 50;
using Clock = std::chrono::steady_clock;

// The binding's sink as far as client moves go: the page's "clientMoved" event with the client's properties
// while it is visible, its page value and its remote-app text.
class Bench_Events : public velmora_bench::Silent_Events {
 public:
  uint64_t moved = 0;       // clients that came into view
  size_t textBytes = 0;     // of every remote-app text
  std::string lastText;     // the last entering client's

  void onClientMoveCommon(uint64_t connectionId, uint16_t clientId, int8_t moveKind, uint64_t oldChannelId,
                          uint64_t newChannelId, int32_t visibility, std::string_view message,
                          const std::optional<PropertyMap>& invoker, uint64_t time) override {
    PropertyMap payload;
    payload.emplace("connectionId", connectionId);
    payload.emplace("clientId", clientId);
    payload.emplace("type", static_cast<int32_t>(moveKind));
    payload.emplace("oldChannelId", std::to_string(oldChannelId));
    payload.emplace("newChannelId", std::to_string(newChannelId));
    payload.emplace("visibility", visibility);
    payload.emplace("hotReload", false);
    if (newChannelId != 0) payload.emplace("properties", bridge::buildClientInfo(connectionId, clientId));
    const json page = payload;
    std::string text = json{{"type", "clientMoved"}, {"payload", page}}.dump();
    textBytes += text.size();
    if (newChannelId != 0) {
      lastText = std::move(text);
      ++moved;
    }
  }
};

Bench_Events& sink() {
  static Bench_Events* events = new Bench_Events();  // the library may call it until the process ends
  return *events;
}

const bridge::CallbackRecord& bridgeTables() { return velmora_bench::bridgeTables(sink()); }

struct Library : velmora_bench::Connected_Library {
  using Connected_Library::Connected_Library;
  const ChanClients& tree() const { return *handler->model().chanClients(); }
};

// `channels` channels: flat, or `parents` top-level ones each holding an equal share; then the own client.
void deliverChannels(Library& library, int channels, int parents) {
  CommandBuilder list("channellist");
  const int children = parents > 0 ? channels / parents - 1 : 0;
  for (int cid = 1; cid <= channels; ++cid) {
    const bool top = parents == 0 || (cid - 1) % (children + 1) == 0;
    const int parent = top ? 0 : cid - ((cid - 1) % (children + 1));
    list.addParam("cid", static_cast<uint64_t>(cid));
    list.addParam("cpid", static_cast<uint64_t>(parent));
    list.addParam("channel_name", "Channel " + std::to_string(cid), true);
    list.addParam("channel_topic", "Topic of channel " + std::to_string(cid), true);
    list.addParam("channel_flag_permanent", true);
    list.addParam("channel_flag_default", cid == 1);
    list.nextGroup();
  }
  library.deliver(list.toString());
  library.deliver("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=1 client_nickname=bench "
                  "client_unique_identifier=bench=");
  library.deliver("channellistfinished");
}

// The entering and leaving notifications of clients 2 .. kClients + 1, kPerCommand per command.
std::vector<std::string> enterCommands() {
  std::vector<std::string> commands;
  for (int first = 2; first <= kClients + 1; first += kPerCommand) {
    CommandBuilder entering("notifycliententerview");
    for (int clid = first; clid < first + kPerCommand && clid <= kClients + 1; ++clid) {
      entering.addParam("cfid", uint64_t{0});
      entering.addParam("ctid", static_cast<uint64_t>(1 + clid % kChannels));
      entering.addParam("reasonid", uint32_t{0});
      entering.addParam("clid", static_cast<uint16_t>(clid));
      entering.addParam("client_nickname", "Client " + std::to_string(clid), true);
      entering.addParam("client_unique_identifier", "uid" + std::to_string(clid) + "=", true);
      entering.addParam("client_input_hardware", true);
      entering.addParam("client_talk_power", int32_t{25});
      entering.addParam("client_description", "a client of the benchmark", true);
      entering.nextGroup();
    }
    commands.push_back(entering.toString());
  }
  return commands;
}

std::vector<std::string> leaveCommands() {
  std::vector<std::string> commands;
  for (int clid = 2; clid <= kClients + 1; ++clid) {
    commands.push_back("notifyclientleftview cfid=" + std::to_string(1 + clid % kChannels) +
                       " ctid=0 reasonid=8 reasonmsg=bye clid=" + std::to_string(clid));
  }
  return commands;
}

// The page value of a property set, key by key as the builders name and type them, read from the set directly.
json setJson(const Variables& set, bridge::PropertyKind kind, const std::function<bool(uint64_t)>& isFlag,
             uint64_t lowBitsId) {
  json out = json::object();
  for (const auto& [id, valueKind, key] : bridge::exposedProperties(kind)) {
    switch (valueKind) {
      case bridge::ValueKind::Integer:
      case bridge::ValueKind::SmallInteger:
      case bridge::ValueKind::Flag: {
        const int32_t value = set.getVariableAsInt(id);
        if (isFlag(id)) {
          out[key] = value != 0;
        } else {
          out[key] = value;
        }
        break;
      }
      case bridge::ValueKind::Wide: {
        uint64_t value = set.getVariableAsUInt64(id);
        if (id == lowBitsId) value &= 0xFFFFFFFFu;
        out[key] = value;
        break;
      }
      case bridge::ValueKind::Text:
        out[key] = set.getVariableAsString(id);
        break;
      case bridge::ValueKind::Floating:
        out[key] = set.getVariableAsDouble(id);
        break;
    }
  }
  return out;
}

json clientJson(const Client& client, uint16_t clientId, uint64_t connectionId, uint64_t channel) {
  json payload = {{"connectionId", connectionId}, {"clientId", clientId}, {"type", 1}, {"oldChannelId", "0"},
                  {"newChannelId", std::to_string(channel)}, {"visibility", 0}, {"hotReload", false}};
  payload["properties"] =
      setJson(client, bridge::PropertyKind::Client, [](uint64_t id) { return bridge::isBooleanClientProperty(id); }, 56);
  return payload;
}

void BM_ClientsEnteringView(benchmark::State& state) {
  const auto enter = enterCommands();
  const auto leave = leaveCommands();
  Bench_Events& events = sink();
  std::vector<uint16_t> clients;
  double ours = 0;
  double reads = 0;
  {
    Library library(bridgeTables().functions, bridgeTables().rare);
    deliverChannels(library, kChannels, 0);
    for (auto _ : state) {
      const uint64_t before = events.moved;
      const auto start = Clock::now();
      for (const auto& command : enter) library.deliver(command);
      ours += std::chrono::duration<double>(Clock::now() - start).count();
      if (events.moved - before != static_cast<uint64_t>(kClients)) {
        state.SkipWithError("not every client's event arrived");
        return;
      }
      state.PauseTiming();
      // The property reads alone, for their share.
      const auto readStart = Clock::now();
      for (int clid = 2; clid <= kClients + 1; ++clid) {
        benchmark::DoNotOptimize(bridge::buildClientInfo(library.id, static_cast<uint16_t>(clid)));
      }
      reads += std::chrono::duration<double>(Clock::now() - readStart).count();
      for (const auto& command : leave) library.deliver(command);
      state.ResumeTiming();
    }
  }
  const std::string ourLastText = events.lastText;

  // Floor: the same deliveries into a library with empty tables, then the same JSON from the sets.
  const ClientUIFunctions none{};
  const ClientUIFunctionsRare noneRare{};
  Library library(none, noneRare);
  deliverChannels(library, kChannels, 0);
  double floor = 0;
  std::string floorLastText;
  for (int64_t round = 0; round < state.iterations(); ++round) {
    const auto start = Clock::now();
    for (const auto& command : enter) library.deliver(command);
    for (int clid = 2; clid <= kClients + 1; ++clid) {
      const Client* client = library.tree().peek_client(static_cast<uint16_t>(clid));
      const json payload =
          clientJson(*client, static_cast<uint16_t>(clid), library.id, client->channelObject()->getChannelID());
      floorLastText = json{{"type", "clientMoved"}, {"payload", payload}}.dump();
      benchmark::DoNotOptimize(floorLastText.data());
    }
    floor += std::chrono::duration<double>(Clock::now() - start).count();
    for (const auto& command : leave) library.deliver(command);
  }
  if (floorLastText != ourLastText) {
    state.SkipWithError(("the floor wrote other JSON: " + floorLastText + " / " + ourLastText).c_str());
    return;
  }
  state.SetItemsProcessed(state.iterations() * kClients);
  state.counters["ours_ms"] = ours * 1000 / static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor * 1000 / static_cast<double>(state.iterations());
  state.counters["of_floor"] = ours / floor;
  state.counters["reads_share"] = reads / ours;
}
BENCHMARK(BM_ClientsEnteringView)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tree as the page gets it, from the library's own tree in display order, read from the sets directly.
json treeJson(const ChanClients& tree) {
  std::vector<ChannelID> ids;
  tree.getTopChannelIDList(ids);
  json root = json::array();
  json sub = json::object();
  for (const ChannelID id : ids) {
    const Channel_Ptr channel = tree.getChannel(id);
    const ChannelID parent = channel.get()->getParentChannelID();
    json entry = {{"id", std::to_string(id)},
                  {"parentId", std::to_string(parent)},
                  {"order", std::to_string(channel.get()->getVariableAsUInt64(CHANNEL_ORDER))},
                  {"properties", setJson(*channel.get(), bridge::PropertyKind::Channel, [](uint64_t id) {
                     return bridge::valueKindOf(bridge::PropertyKind::Channel, id) == bridge::ValueKind::Flag;
                   }, 31)}};
    if (parent == 0) {
      root.push_back(std::move(entry));
    } else {
      sub[std::to_string(parent)].push_back(std::move(entry));
    }
  }
  return {{"rootChannels", root}, {"subChannels", sub}};
}

void BM_ChannelTree(benchmark::State& state) {
  const int channels = smoke() ? 1000 : 10000;
  const int parents = static_cast<int>(state.range(0)) == 0 ? 0 : (smoke() ? 10 : 100);
  bridgeTables();
  Library library(bridgeTables().functions, bridgeTables().rare);
  deliverChannels(library, channels, parents);
  std::string ourText;
  double ours = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto tree = bridge::buildChannelTree(library.id);
    ourText = json(tree.second).dump();
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    if (tree.first != 0) {
      state.SkipWithError("no tree");
      return;
    }
  }
  std::string floorText;
  const auto start = Clock::now();
  for (int64_t round = 0; round < state.iterations(); ++round) {
    floorText = treeJson(library.tree()).dump();
    benchmark::DoNotOptimize(floorText.data());
  }
  const double floor = std::chrono::duration<double>(Clock::now() - start).count();
  if (floorText != ourText) {
    state.SkipWithError("the floor wrote other JSON");
    return;
  }
  state.SetItemsProcessed(state.iterations() * channels);
  state.counters["ours_ms"] = ours * 1000 / static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor * 1000 / static_cast<double>(state.iterations());
  state.counters["of_floor"] = ours / floor;
}
BENCHMARK(BM_ChannelTree)->Arg(0)->Arg(1)->ArgName("nested")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
VELMORA_BENCHMARK_MAIN();
