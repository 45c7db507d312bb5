// The permission catalogue: the permissions the own client needs, and the catalogue stored for the server (its
// build and identity) in the settings database, shown at once; the server is asked for its own whenever the
// connection has not had it yet, as the ids the client uses itself come only from that.
#include "api/connection_lookup.h"
#include "api/permissions_domain.h"
#include "binding/vl_binding_browser.h"
#include "shell/main_context.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/permission_catalogue_text.h"

namespace com::velmora::client::ui {
namespace {

std::optional<std::string> storedValue(const char* store, const std::string& key) {
  MainContext* context = MainContext::Get();
  if (!context || key.empty()) return std::nullopt;
  try {
    return context->GetSettingsDatabase().TryGetValue(store, key);
  } catch (const std::exception& e) {
    if (auto log = apiLogger()) log->error("Reading {} of \"{}\" failed: {}", store, key, e.what());
    return std::nullopt;
  }
}

// A whole decimal number of at most 32 bits.
std::optional<uint32_t> catalogueNumber(const std::string& text) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const uint64_t value = std::stoull(text);
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

struct Catalogue {
  std::vector<PropertyMap> permissions;
  std::vector<int32_t> groupEndIds;
};

// The stored catalogue of the key, or nothing when either store has no value or a value that does not read
// as whole entries (a damaged one is not shown: the server is asked instead).
std::optional<Catalogue> readCatalogue(const std::string& key) {
  const auto text = storedValue("permissionLists", key);
  const auto ends = storedValue("groupEndIDs", key);
  if (!text || !ends) return std::nullopt;
  Catalogue out;
  if (!text->empty()) {
    const auto pieces = clientlib::splitCatalogueText(*text);
    if (!pieces || pieces->size() % 3 != 0) return std::nullopt;
    for (size_t i = 0; i < pieces->size(); i += 3) {
      const auto id = catalogueNumber((*pieces)[i]);
      if (!id) return std::nullopt;
      PropertyMap entry;
      entry.emplace("id", *id);
      entry.emplace("name", (*pieces)[i + 1]);
      entry.emplace("description", (*pieces)[i + 2]);
      out.permissions.push_back(std::move(entry));
    }
  }
  if (!ends->empty()) {
    size_t from = 0;
    while (true) {
      const size_t colon = ends->find(':', from);
      const auto id = catalogueNumber(ends->substr(from, colon == std::string::npos ? std::string::npos : colon - from));
      if (!id) return std::nullopt;
      out.groupEndIds.push_back(static_cast<int32_t>(*id));
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
  }
  return out;
}

}  // namespace

void VLBindingBrowserPermissions::retrievePermissions(uint64_t connectionId) {
  const uint64_t build = clientlib::parseVersion(connectionId);
  withConnection(m_core->GetConnectionStore(), "retrievePermissions", connectionId, [&](Connection& record) {
    PropertyMap data;
    for (const auto& [id, value] : record.getPermissionStore().neededPermissions()) {
      data.emplace(std::to_string(id), value);
    }
    PropertyMap payload;
    payload.emplace("connectionId", connectionId);
    payload.emplace("data", std::move(data));
    m_core->GetEvents().dispatchEvent("neededPermissions", payload);
  });
  loadPermissionList(build, connectionId, false);
}

void VLBindingBrowserPermissions::loadPermissionList(uint64_t, uint64_t connectionId, bool hotReload) {
  const auto catalogue = readCatalogue(clientlib::permissionCatalogueKey(connectionId));
  ConnectionTable& table = m_core->GetConnectionStore();
  bool haveServers = false;
  withConnection(table, "permissionListCache", connectionId, [&](Connection& record) {
    PermissionStore& store = record.getPermissionStore();
    haveServers = store.hasServerCatalogue();
    if (!catalogue || haveServers) return;
    // Shown until the server's own list comes; the rows the server is sending meanwhile are not touched.
    PermissionStore::Permissions permissions;
    for (const auto& entry : catalogue->permissions) {
      uint32_t id = 0;
      std::string name, description;
      if (const auto* value = std::get_if<uint32_t>(&entry.at("id").base())) id = *value;
      entry.getString("name", name);
      entry.getString("description", description);
      permissions.emplace(id, PermissionDescription{name, description});
    }
    store.showStoredCatalogue(std::move(permissions), catalogue->groupEndIds);
  });
  if (catalogue) {
    PropertyMap payload;
    payload.emplace("connectionId", connectionId);
    payload.emplace("data", catalogue->permissions);
    payload.emplace("groupEndIds", catalogue->groupEndIds);
    payload.emplace("hotReload", hotReload);
    payload.emplace("truncated", false);
    m_core->GetEvents().dispatchEvent("permissionList", payload);
  }
  // The server's answer reaches the page and the stores through the library bridge.
  if (!haveServers || !catalogue) vl3client_permissionList(connectionId, nullptr);
}

}  // namespace com::velmora::client::ui
