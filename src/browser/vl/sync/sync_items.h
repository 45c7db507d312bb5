// The synchronised items the API domains read and write through the account side: a hotkey profile with its
// hotkey records (sync/hotkey.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sync/hotkey.h"

namespace com::velmora::sync {

enum Sync_Location : int32_t { Sync_Location_Local = 0, Sync_Location_Remote = 1 };

struct HotKeyProfile {
  Sync_Location location = Sync_Location_Local;
  std::string item_uuid;
  std::string sync_version_uuid;   // the version of a remote item
  std::string name;
  std::vector<HotKey> hotkeys;     // in stored order
  bool is_default = false;         // the profile whose hotkeys are bound

  // Field by field (hotkeys as HotKey compares them); a lookup that finds nothing gives the empty profile,
  // equal to a default-made one.
  bool operator==(const HotKeyProfile& o) const {
    return location == o.location && item_uuid == o.item_uuid && sync_version_uuid == o.sync_version_uuid &&
           name == o.name && hotkeys == o.hotkeys && is_default == o.is_default;
  }
};

}  // namespace com::velmora::sync
