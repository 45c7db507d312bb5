// The sync controller of the browser application as benchmarks of the account side run it: offline (no account
// service), its items stored in `db` sealed under a fixed secret, started.
#pragma once

#include <memory>
#include <string>

#include "shell/settings_database.h"
#include "sync/persistent_item_storage.h"
#include "sync/record_seal.h"
#include "sync/sync_controller.h"

namespace velmora_bench {

// `db` must outlive the controller.
inline std::unique_ptr<com::velmora::client::ui::sync::Sync> offline_controller(
    com::velmora::client::ui::SettingsDatabase& db) {
  namespace vs = com::velmora::client::ui::sync;
  vs::Sync_Options options;
  options.storage = std::make_unique<vs::PersistentItemStorage_Desktop>(
      [&db] { return &db; }, std::make_shared<vs::Record_Seal>(std::string("bench-secret")));
  auto handle = std::make_unique<vs::Sync>(vs::Api_Endpoints{}, vs::WebInfo{}, std::move(options));
  (*handle)->init("");
  return handle;
}

}  // namespace velmora_bench
