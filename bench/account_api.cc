// The account facade's contact-avatar answer: an answer of the account service naming 150 contacts with four
// images each reaches the facade as the account manager's event (on the real controller, offline), which
// updates the contact avatar map, writes the stored copy into "settings.db" and hands the contact ids to the
// page's event function (here it builds the event's JSON text). Beside it, in the same run: the reference, the
// same work written plainly (the answer parsed, a map of the same lists built, the same stored text written with
// one SetValue, the same event text), and the floor, the stored text built from a ready map plus one SetValue.
// Printed are "of_reference" and "of_floor" (target at most 1.5). The databases lie in /dev/shm when there is one.
// VELMORA_BENCH_SMOKE shrinks the answer to 15 contacts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_dir.h"
#include "bench_timing.h"
#include "offline_controller.h"
#include "myvelmora/account.h"
#include "shell/settings_database.h"
#include "shell/utilities.h"
#include "velmcloud_common/myvelmora_user.pb.h"

namespace ui = com::velmora::client::ui;
namespace vs = com::velmora::client::ui::sync;
namespace pb = com::velmora::myvelmora::proto;

namespace {

using Clock = std::chrono::steady_clock;

size_t Contacts() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr ? 15 : 150; }

std::string contact_id(size_t i) { return "contact-id-" + std::to_string(1000000 + i) + "-bytes"; }

std::string answer_text() {
  pb::user::RequestContactsAvatarInfoResponse response;
  for (size_t i = 0; i < Contacts(); ++i) {
    auto* entry = response.add_data();
    pb::user::AvatarRequestID::MYVLKey key;
    key.set_id(contact_id(i));
    entry->mutable_id()->mutable_key()->PackFrom(key);
    for (uint32_t state = 1; state <= 4; ++state) {
      auto* image = entry->mutable_info()->mutable_info()->add_map();
      image->set_state(static_cast<pb::AvatarState>(state));
      image->set_name("https://avatars.example.test/" + std::to_string(i) + "/" + std::to_string(state) + ".png");
    }
  }
  return response.SerializeAsString();
}

struct Installation {
  Installation() : dir("account-api") {
    db.Open(dir.path / "settings.db");
    copy.Open(dir.path / "copy.db");
    handle = velmora_bench::offline_controller(db);
    auto none = [](const auto&...) {};
    table = std::make_unique<ui::MyVelmora_UI_Callbacks>(
        none, [] {}, none, none, [] {}, [] {}, none, none, [] {},
        [this](const std::vector<std::string>& ids) { event = nlohmann::json::array({"avatars", ids}).dump(); },
        [] {}, [] {});
    account = std::make_unique<ui::MyVelmora::Account>(handle.get(), table.get(), nullptr, nullptr);
    account->use_settings_database(&db);
  }
  ~Installation() {
    account.reset();
    (*handle)->shutdown();
    handle.reset();
  }

  Bench_Dir dir;
  ui::SettingsDatabase db;
  ui::SettingsDatabase copy;
  std::unique_ptr<vs::Sync> handle;
  std::unique_ptr<ui::MyVelmora_UI_Callbacks> table;
  std::unique_ptr<ui::MyVelmora::Account> account;
  std::string event;
};

using Lists = std::map<std::string, std::vector<std::pair<uint32_t, std::string>>>;

std::string stored_text(const Lists& lists) {
  nlohmann::json contacts;
  for (const auto& [key, list] : lists) {
    nlohmann::json& states = contacts[ui::Base64Encode(key)];
    states = nlohmann::json::object();
    for (const auto& [state, name] : list) {
      const std::string member = std::to_string(state);
      if (!states.contains(member)) states[member] = name;
    }
  }
  return contacts.dump();
}

// The same work written plainly.
std::string reference(const std::string& answer, ui::SettingsDatabase& db) {
  pb::user::RequestContactsAvatarInfoResponse response;
  response.ParseFromString(answer);
  Lists lists;
  std::vector<std::string> ids;
  for (const auto& entry : response.data()) {
    pb::user::AvatarRequestID::MYVLKey key;
    if (!entry.id().key().UnpackTo(&key)) continue;
    auto& list = lists[key.id()];
    list.clear();
    for (const auto& image : entry.info().info().map()) list.emplace_back(uint32_t(image.state()), image.name());
    ids.push_back(ui::Base64Encode(key.id()));
  }
  db.SetValue("avatar_cache_myvlid", "contacts", stored_text(lists));
  return nlohmann::json::array({"avatars", ids}).dump();
}

void BM_ContactAvatarAnswer(benchmark::State& state) {
  Installation installation;
  const std::string answer = answer_text();
  Lists ready;
  for (size_t i = 0; i < Contacts(); ++i)
    for (uint32_t s = 1; s <= 4; ++s) ready[contact_id(i)].emplace_back(s, "https://avatars.example.test/" + std::to_string(s));
  auto& events = (*installation.handle)->event_handler();
  double ours = 0, plain = 0, floor = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    events.raise<vs::EventType::contact_avatar_result>(com::velmora::account::Management_Error::unknown, answer,
                                                       vs::PayloadPtr());
    ours += seconds_since(start);
    start = Clock::now();
    benchmark::DoNotOptimize(reference(answer, installation.copy));
    plain += seconds_since(start);
    start = Clock::now();
    installation.copy.SetValue("avatar_cache_myvlid", "contacts", stored_text(ready));
    floor += seconds_since(start);
    ++rounds;
  }
  if (installation.event.empty()) state.SkipWithError("no page event");
  write_against_reference_and_floor(state, ours, plain, floor, rounds);
}
BENCHMARK(BM_ContactAvatarAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
