// The group and permission lists of one server connection, gathered from the voice library's list events
// entry by entry until their finishing event. What the record of a connection starts with: every list and
// map empty, every permission-list slot holding an empty hash map.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "shell/variant_type.h"

namespace com::velmora::client::ui {

struct GroupEntry {
  uint64_t id = 0;
  std::string name;
  std::array<uint32_t, 8> attributes{};
};

struct PermissionDescription {
  std::string name;
  std::string description;
};

class PermissionStore {
 public:
  using Groups = std::unordered_map<uint64_t, GroupEntry>;
  using Permissions = std::unordered_map<uint32_t, PermissionDescription>;
  // One permission list of a kind: by one key (the first form, which every slot starts with) or by a pair.
  using Entries = std::vector<PropertyMap>;
  using PermissionList = std::variant<std::unordered_map<uint64_t, Entries>, std::map<std::pair<uint64_t, uint64_t>, Entries>>;
  // The kinds 0 to 4 of the list events: server group, channel group, channel, client, channel client.
  static constexpr int kPermissionListKinds = 5;

  PermissionStore() {
    for (auto* map : {&serverGroups, &channelGroups, &pendingServerGroups, &pendingChannelGroups}) map->max_load_factor(1.0f);
    permissions.max_load_factor(1.0f);
    pendingPermissions.max_load_factor(1.0f);
    neededPermissions.max_load_factor(1.0f);
    for (auto& slot : permissionLists) std::get<0>(slot).max_load_factor(1.0f);
  }

  Groups serverGroups;
  Groups channelGroups;
  Groups pendingServerGroups;
  Groups pendingChannelGroups;
  Permissions permissions;
  Permissions pendingPermissions;
  std::vector<uint32_t> groupEndIds;
  std::vector<uint32_t> pendingGroupEndIds;
  std::array<PermissionList, kPermissionListKinds> permissionLists;
  std::unordered_map<uint32_t, int32_t> neededPermissions;
};

}  // namespace com::velmora::client::ui
