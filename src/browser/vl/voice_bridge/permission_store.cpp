/*
 * Gathers what a server sends piece by piece about groups and permissions, and lets readers see it
 * as whole lists. Group and catalogue entries collect in pending containers, limited by caps,
 * until finishGroupList or publishPermissionList swaps them in. Permission lists are instead
 * filled in place per kind and target, and carry a finished mark. The methods that read or change
 * this data hold the one mutex and hand out copies, so callers never work on the live containers.
 */
#include "voice_bridge/permission_store.h"

#include <stdexcept>
#include <string>

namespace com::velmora::client::ui {
namespace {

// The kind is used as an index into permissionLists, so this has to run before any such access.
void checkKind(int32_t kind) {
  if (kind < 0 || kind >= PermissionStore::kPermissionListKinds) throw std::logic_error(PermissionStore::kNotImplemented);
}

}  // namespace

// The second id counts for kind 4 alone, the same rule as in targetOf, so requests for one list
// share one code. With connection 1 and ids 7 and 9, kind 2 gives "requestPermissions:1:2:7:0" and
// kind 4 gives "requestPermissions:1:4:7:9".
std::string permissionListRequestCode(uint64_t connectionId, int32_t kind, uint64_t firstId, uint64_t secondId) {
  return "requestPermissions:" + std::to_string(connectionId) + ":" + std::to_string(kind) + ":" +
         std::to_string(firstId) + ":" + std::to_string(kind == 4 ? secondId : 0);
}

PermissionStore::PermissionStore() {
  for (auto* map : {&serverGroups, &channelGroups, &pendingServerGroups, &pendingChannelGroups}) map->max_load_factor(1.0f);
  permissions.max_load_factor(1.0f);
  pendingPermissions.max_load_factor(1.0f);
  needed.max_load_factor(1.0f);
}

PermissionStore::Target PermissionStore::targetOf(int32_t kind, uint64_t firstId, uint64_t secondId) {
  checkKind(kind);
  return {firstId, kind == 4 ? secondId : 0};
}

void PermissionStore::setGroup(int32_t kind, const GroupEntry& group) {
  if (kind != 0 && kind != 1) return;
  std::lock_guard lock(mutex);
  Groups& pending = kind == 0 ? pendingServerGroups : pendingChannelGroups;
  const auto it = pending.find(group.id);
  // A repeated id replaces the pending entry without asking the cap again, so the last one sent
  // wins. Only new ids have to be admitted.
  if (it != pending.end()) {
    it->second = group;
  } else if (pendingGroupsCap[kind].admit({group.name})) {
    pending.emplace(group.id, group);
  }
}

bool PermissionStore::finishGroupList(int32_t kind) {
  if (kind != 0 && kind != 1) return false;
  // The swap happens under one lock, so a reader gets either the old list or the new one, never a
  // mixture. With nothing pending, the published list becomes empty.
  std::lock_guard lock(mutex);
  (kind == 0 ? serverGroups : channelGroups) = std::exchange(kind == 0 ? pendingServerGroups : pendingChannelGroups, {});
  // Read before the reset, which readies the cap for the next list.
  const bool cut = pendingGroupsCap[kind].cut();
  pendingGroupsCap[kind].reset();
  return cut;
}

PermissionStore::Groups PermissionStore::currentGroups(int32_t kind) const {
  std::lock_guard lock(mutex);
  if (kind == 0) return serverGroups;
  if (kind == 1) return channelGroups;
  throw std::logic_error(kNotImplemented);
}

void PermissionStore::addChannelGroupClient(uint64_t, uint64_t, uint64_t) { throw std::logic_error(kNotImplemented); }
void PermissionStore::finishChannelGroupClientList() { throw std::logic_error(kNotImplemented); }

void PermissionStore::addPermissionEntry(int32_t kind, uint64_t firstId, uint32_t permissionId, int32_t value,
                                         int32_t negated, int32_t skip, uint64_t secondId) {
  const Target target = targetOf(kind, firstId, secondId);
  std::lock_guard lock(mutex);
  List& list = permissionLists[kind][target];
  // A finished list stays readable until the first entry of the next answer arrives. That entry
  // starts a fresh list, with a fresh cap and the mark cleared, so old and new entries do not mix.
  if (list.finished) list = {};
  if (list.cap.admit({})) list.entries.push_back({permissionId, value, negated != 0, skip != 0});
}

PermissionStore::Entries PermissionStore::touchPermissionList(int32_t kind, uint64_t firstId, uint64_t secondId) {
  const Target target = targetOf(kind, firstId, secondId);
  std::lock_guard lock(mutex);
  // Creates the list when no entry came, so a target without permissions still gets an empty,
  // finished list in the table.
  List& list = permissionLists[kind][target];
  list.finished = true;
  return list.entries;
}

PermissionStore::Entries PermissionStore::takePermissionList(int32_t kind, uint64_t firstId, uint64_t secondId) {
  const Target target = targetOf(kind, firstId, secondId);
  std::lock_guard lock(mutex);
  auto it = permissionLists[kind].find(target);
  if (it == permissionLists[kind].end()) return {};
  // Moved out and erased, whether finished or not: a second take for the same target returns an
  // empty list.
  Entries out = std::move(it->second.entries);
  permissionLists[kind].erase(it);
  return out;
}

PermissionStore::Table PermissionStore::permissionListTable(int32_t kind) const {
  checkKind(kind);
  std::lock_guard lock(mutex);
  Table out;
  for (const auto& [target, list] : permissionLists[kind]) out.emplace(target, list.entries);
  return out;
}

void PermissionStore::addPermissionInfo(uint32_t permissionId, const std::string& name, const std::string& description) {
  std::lock_guard lock(mutex);
  // The first description of an id wins, the reverse of setGroup. Duplicates are dropped before
  // the cap is asked, so they use up none of it.
  if (pendingPermissions.count(permissionId) != 0 || !pendingPermissionsCap.admit({name, description})) return;
  pendingPermissions.emplace(permissionId, PermissionDescription{name, description});
}

void PermissionStore::addGroupEndId(int32_t value) {
  std::lock_guard lock(mutex);
  if (pendingGroupEndIdsCap.admit({})) pendingGroupEndIds.push_back(value);
}

std::pair<PermissionStore::Permissions, std::vector<int32_t>> PermissionStore::publishPermissionList() {
  std::lock_guard lock(mutex);
  permissions = std::exchange(pendingPermissions, {});
  groupEndIds = std::exchange(pendingGroupEndIds, {});
  // A copy apart from the shown catalogue: findPermissionId searches only this one, so it does not
  // answer from a stored catalogue.
  serverPermissions = permissions;
  haveServerPermissions = true;
  permissionsCut = pendingPermissionsCap.cut() || pendingGroupEndIdsCap.cut();
  pendingPermissionsCap.reset();
  pendingGroupEndIdsCap.reset();
  return {permissions, groupEndIds};
}

bool PermissionStore::publishedCatalogueCut() const {
  std::lock_guard lock(mutex);
  return permissionsCut;
}

void PermissionStore::showStoredCatalogue(Permissions catalogue, std::vector<int32_t> ends) {
  std::lock_guard lock(mutex);
  // Once the server's own catalogue has been published, a stored one that arrives late must not
  // replace it.
  if (haveServerPermissions) return;
  permissions = std::move(catalogue);
  groupEndIds = std::move(ends);
}

bool PermissionStore::hasServerCatalogue() const {
  std::lock_guard lock(mutex);
  return haveServerPermissions;
}

std::pair<bool, uint32_t> PermissionStore::findPermissionId(const std::string& name) const {
  std::lock_guard lock(mutex);
  for (const auto& [id, entry] : serverPermissions) {
    if (entry.name == name) return {true, id};
  }
  // The flag tells a missing name apart from a permission whose id is 0.
  return {false, 0};
}

bool PermissionStore::setNeededPermission(uint32_t permissionId, int32_t value) {
  std::lock_guard lock(mutex);
  // An existing value is left alone here, so the next line can compare it with the new one. For
  // one id, 75 answers true, 75 again false, then 50 true.
  auto [it, inserted] = needed.try_emplace(permissionId, value);
  const bool changed = inserted || it->second != value;
  it->second = value;
  return changed;
}

std::unordered_map<uint32_t, int32_t> PermissionStore::neededPermissions() const {
  std::lock_guard lock(mutex);
  return needed;
}

}  // namespace com::velmora::client::ui
