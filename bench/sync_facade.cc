// The page's bookmark listing: the sync facade's get_bookmarks over 10,000 bookmarks in 100 folders of the real
// controller (offline), from the call to the text of the message the page gets (the code and the listing map
// as JSON), beside the reference — the same stored records parsed, built into the same 22-key maps and their
// message — and the floor — the records parsed and nlohmann's JSON text of the same values written straight
// from the parsed messages. Each round runs the three in turn; printed are the sums' ratios ("of_reference",
// target at most 1.2; "of_floor"), and the share of the facade's time that the controller's two item lists
// alone take ("listing_of_ours"). VELMORA_BENCH_SMOKE shrinks the tree to 500 bookmarks in 5 folders.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "myvelmora/item_maps.h"
#include "myvelmora/sync_facade.h"
#include "shell/settings_database.h"
#include "offline_controller.h"
#include "test_tools.h"

namespace ui = com::velmora::client::ui;
namespace vs = com::velmora::client::ui::sync;

namespace {

struct Installation {
  Installation(size_t folders, size_t per_folder) {
    db.Open(dir.path() / "settings.db");
    handle = velmora_bench::offline_controller(db);
    auto none = [](const auto&...) {};
    table = std::make_unique<ui::MyVelmora_UI_Callbacks>(none, [] {}, none, none, [] {}, [] {}, none, none, [] {},
                                                         none, [] {}, [] {});
    facade = std::make_unique<ui::MyVelmora::Sync>(handle.get(), table.get(), nullptr);
    (*handle)->begin_batch();
    for (size_t f = 0; f < folders; ++f) {
      vs::Folder folder;
      folder.uuid = (*handle)->new_uuid();
      folder.name = "folder " + std::to_string(f);
      folder.folder_type = vs::Folder::bookmark_folder;
      (*handle)->add_folder(folder);
      records.push_back((*handle)->get_item_data(folder.uuid).SerializeAsString());
      for (size_t b = 0; b < per_folder; ++b) {
        vs::Bookmark bookmark;
        bookmark.uuid = (*handle)->new_uuid();
        bookmark.parent_id = folder.uuid;
        bookmark.name = "server " + std::to_string(b);
        bookmark.address = "voice" + std::to_string(b) + ".example.test";
        bookmark.nickname = "someone";
        bookmark.default_channel_id = b;
        (*handle)->add_bookmark(bookmark);
        records.push_back((*handle)->get_item_data(bookmark.uuid).SerializeAsString());
      }
    }
    (*handle)->end_batch();
  }
  ~Installation() {
    facade.reset();
    (*handle)->shutdown();
  }

  velmora_test::Temp_Dir dir;
  ui::SettingsDatabase db;
  std::unique_ptr<vs::Sync> handle;
  std::unique_ptr<ui::MyVelmora_UI_Callbacks> table;
  std::unique_ptr<ui::MyVelmora::Sync> facade;
  std::vector<std::string> records;
};

std::string message_of(const ui::PropertyMap& map) { return nlohmann::json::array({0, map}).dump(); }

void BM_GetBookmarks(benchmark::State& state) {
  const bool smoke = std::getenv("VELMORA_BENCH_SMOKE") != nullptr;
  Installation home(smoke ? 5 : 100, smoke ? 100 : 100);
  const vs::Item_Serialisation& serialisation = home.handle->impl().serialisation();
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, reference{}, floor{}, listing_time{};
  size_t bytes = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::string sent;
    home.facade->get_bookmarks([&](uint32_t, const ui::PropertyMap& map) { sent = message_of(map); });
    ours += Clock::now() - start;
    bytes = sent.size();

    start = Clock::now();
    benchmark::DoNotOptimize(home.handle->impl().list_bookmarks());
    benchmark::DoNotOptimize(home.handle->impl().list_folders());
    listing_time += Clock::now() - start;
    // The reference and the floor free what they built inside their timed blocks, as the facade frees its maps
    // before it returns.
    start = Clock::now();
    {
      std::vector<ui::PropertyMap> bookmarks, folders;
      for (const std::string& record : home.records) {
        vs::Item_Data data;
        data.ParseFromString(record);
        if (data.has_bookmark())
          bookmarks.push_back(ui::item_maps::bookmark_map(serialisation.bookmark_from_data(data, vs::Sync_Location::local)));
        else
          folders.push_back(ui::item_maps::folder_map(serialisation.folder_from_data(data, vs::Sync_Location::local)));
      }
      ui::PropertyMap listing;
      listing["bookmarks"] = std::move(bookmarks);
      listing["folders"] = std::move(folders);
      benchmark::DoNotOptimize(message_of(listing));
    }
    reference += Clock::now() - start;

    start = Clock::now();
    {
      nlohmann::json marks = nlohmann::json::array(), dirs = nlohmann::json::array();
      for (const std::string& record : home.records) {
        vs::Item_Data data;
        data.ParseFromString(record);
        if (data.has_bookmark()) {
          const auto& b = data.bookmark();
          marks.push_back({{"uuid", data.item_uuid()}, {"name", b.name()}, {"address", b.address()},
                           {"port", b.port()}, {"nickname", b.nickname()}, {"phonetic_nickname", b.phonetic_nickname()},
                           {"identity", b.identity()}, {"server_password", b.server_password()},
                           {"default_channel", b.default_channel()},
                           {"default_channel_password", b.default_channel_password()},
                           {"default_channel_id", std::to_string(b.default_channel_id())},
                           {"autoconnect", b.autoconnect()}, {"server_uid", b.server_uid()},
                           {"sound_pack", b.sound_pack()}, {"show_serverquery_clients", b.show_server_query_clients()},
                           {"is_remote", false}, {"sort_order", data.sort_order()}, {"parent_id", data.parent()},
                           {"send_myvlid", true}, {"announce_to_chat", false}, {"resolved_server_nickname", ""},
                           {"connect_muted", false}});
        } else {
          dirs.push_back({{"uuid", data.item_uuid()}, {"name", data.item_folder().folder_name()},
                          {"parent_id", data.parent()}, {"sort_order", data.sort_order()}, {"is_remote", false}});
        }
      }
      benchmark::DoNotOptimize(nlohmann::json::array({0, {{"bookmarks", marks}, {"folders", dirs}}}).dump());
    }
    floor += Clock::now() - start;
  }
  state.counters["of_reference"] = double(ours.count()) / double(reference.count());
  state.counters["of_floor"] = double(ours.count()) / double(floor.count());
  state.counters["message_bytes"] = double(bytes);
  state.counters["listing_of_ours"] = double(listing_time.count()) / double(ours.count());
}
BENCHMARK(BM_GetBookmarks)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

VELMORA_BENCHMARK_MAIN();
