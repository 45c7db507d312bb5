// The group and permission lists of one server connection, gathered from the voice library's list events
// row by row until their finishing event, then read out by the page-facing code. Every operation holds the
// store's own mutex: the library's callback thread writes while the UI thread reads and takes, both under
// the connection store's shared lock only.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "voice_bridge/list_cap.h"

namespace com::velmora::client::ui {

// The return code a page's request for a permission list waits under: the kind and the target's ids as
// numbers (the second id only for the channel client, kind 4). The bridge gathers a list only while a request
// waits for it.
std::string permissionListRequestCode(uint64_t connectionId, int32_t kind, uint64_t firstId, uint64_t secondId);

struct GroupEntry {
  uint64_t id = 0;
  std::string name;
  int32_t type = 0;
  int32_t iconId = 0;
  int32_t saveDb = 0;  // 0 or 1
  int32_t sortId = 0;
  int32_t nameMode = 0;
  int32_t neededModifyPower = 0;
  int32_t neededMemberAddPower = 0;
  int32_t neededMemberRemovePower = 0;
};

struct PermissionDescription {
  std::string name;
  std::string description;
};

struct PermissionEntry {
  uint32_t permissionId = 0;
  int32_t value = 0;
  bool negated = false;
  bool skip = false;
  bool operator==(const PermissionEntry&) const = default;
};

class PermissionStore {
 public:
  using Groups = std::unordered_map<uint64_t, GroupEntry>;
  using Permissions = std::unordered_map<uint32_t, PermissionDescription>;
  using Entries = std::vector<PermissionEntry>;
  // A target's key: (first id, second id); the second is 0 for every kind but the channel client (4).
  using Target = std::pair<uint64_t, uint64_t>;
  using Table = std::map<Target, Entries>;
  // Kinds 0 to 4 of the permission lists: server group, channel group, channel, client, channel client.
  static constexpr int kPermissionListKinds = 5;
  static constexpr char kNotImplemented[] = "The method or operation is not implemented.";

  PermissionStore();

  // ---- group lists (kind 0 server groups, 1 channel groups; other kinds are ignored) ----
  // Collects a row of the list being received; a row of an id collected already replaces it. A list keeps
  // what its ListCap admits.
  void setGroup(int32_t kind, const GroupEntry& group);
  // The collected rows become the current list of the kind (groups not listed again are gone); true when
  // rows were dropped.
  bool finishGroupList(int32_t kind);
  // A copy of the current list; std::logic_error(kNotImplemented) for another kind.
  Groups currentGroups(int32_t kind) const;
  // Server group members are not kept.
  void addServerGroupClient(uint64_t, uint64_t, const std::string&, const std::string&) {}
  // Channel group members are not kept: both throw std::logic_error(kNotImplemented).
  [[noreturn]] void addChannelGroupClient(uint64_t channelId, uint64_t clientDatabaseId, uint64_t channelGroupId);
  [[noreturn]] void finishChannelGroupClientList();

  // ---- permission lists; each throws std::logic_error(kNotImplemented) for a kind above 4 ----
  // Appends to the target's list, up to what its ListCap admits. The first row after the target's list was
  // finished starts a new list: a list nobody took does not gather the next request's rows.
  void addPermissionEntry(int32_t kind, uint64_t firstId, uint32_t permissionId, int32_t value, int32_t negated,
                          int32_t skip, uint64_t secondId);
  // The target's list is complete: it exists (maybe empty) from now on; a copy of it.
  Entries touchPermissionList(int32_t kind, uint64_t firstId, uint64_t secondId);
  // The target's list, removed from the store; empty when there is none.
  Entries takePermissionList(int32_t kind, uint64_t firstId, uint64_t secondId);
  // A copy of the kind's table.
  Table permissionListTable(int32_t kind) const;

  // ---- the permission catalogue ----
  // Collects a catalogue row; an id collected already keeps its first row. The catalogue, and its group end
  // ids, keep what their ListCaps admit.
  void addPermissionInfo(uint32_t permissionId, const std::string& name, const std::string& description);
  void addGroupEndId(int32_t value);
  // The collected catalogue (the connected server's own answer) and group end ids become current (the former
  // ones go); copies of both.
  std::pair<Permissions, std::vector<int32_t>> publishPermissionList();
  // A stored catalogue becomes current, until the server's own comes; nothing once that came. The rows being
  // collected are not touched.
  void showStoredCatalogue(Permissions catalogue, std::vector<int32_t> ends);
  // Whether rows of the catalogue published last were dropped.
  bool publishedCatalogueCut() const;
  // Whether the connected server's own catalogue has been published.
  bool hasServerCatalogue() const;
  // The id of the entry of that name (bytes compared) in the connected server's own catalogue, never in a
  // stored one: what the client sends with an id it looked up must mean that name on this server. {false, 0}
  // when the server's catalogue has none of that name, or has not come yet.
  std::pair<bool, uint32_t> findPermissionId(const std::string& name) const;

  // ---- needed permissions ----
  // True when the permission had no value yet or another one.
  bool setNeededPermission(uint32_t permissionId, int32_t value);
  std::unordered_map<uint32_t, int32_t> neededPermissions() const;

 private:
  struct List {
    Entries entries;
    ListCap cap;
    bool finished = false;
  };
  static Target targetOf(int32_t kind, uint64_t firstId, uint64_t secondId);

  mutable std::mutex mutex;
  Groups serverGroups;
  Groups channelGroups;
  Groups pendingServerGroups;
  Groups pendingChannelGroups;
  ListCap pendingGroupsCap[2];
  Permissions permissions;
  Permissions serverPermissions;   // the last catalogue the server itself sent
  bool haveServerPermissions = false;
  Permissions pendingPermissions;
  ListCap pendingPermissionsCap;
  bool permissionsCut = false;
  std::vector<int32_t> groupEndIds;
  std::vector<int32_t> pendingGroupEndIds;
  ListCap pendingGroupEndIdsCap;
  std::map<Target, List> permissionLists[kPermissionListKinds];
  std::unordered_map<uint32_t, int32_t> needed;

  friend class PermissionStoreTestAccess;
};

}  // namespace com::velmora::client::ui
