#include "api/account_domain.h"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "api/api_log.h"
#include "api/vl_binding_browser_identity.h"
#include "binding/vl_binding_browser.h"
#include "myvelmora/sync_facade.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {
namespace {

constexpr uint32_t kOk = 0;
constexpr uint32_t kRefused = 1;
constexpr uint32_t kUnknownKind = 2;
constexpr uint32_t kBadParameter = 1538;

enum class Action : int64_t { Delete = 0, Add = 1, Update = 2 };

// Any numeric alternative, a floating value truncated toward zero; none for other kinds.
std::optional<int64_t> numberOf(const PropertyMap& map, const std::string& key) {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return std::visit(
      [](const auto& value) -> std::optional<int64_t> {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, bool>) {
          return std::nullopt;
        } else if constexpr (std::is_arithmetic_v<T>) {
          return static_cast<int64_t>(value);
        } else {
          return std::nullopt;
        }
      },
      it->second.base());
}

void readBool(const PropertyMap& map, const std::string& key, bool& out) {
  const auto it = map.find(key);
  if (it != map.end() && std::holds_alternative<bool>(it->second.base())) out = std::get<bool>(it->second.base());
}

// The identity's own keys of an action's object (absent or mistyped keys leave the member as it is).
void readIdentity(const PropertyMap& object, AccountIdentity& identity) {
  object.getString("name", identity.name);
  object.getString("nickname", identity.nickname);
  object.getString("phonetic_nickname", identity.phoneticNicknames);
  readBool(object, "is_default", identity.isDefault);
}

// Makes `uuid` the one default identity; false when a write failed. The new default is written first: the store
// moves the default to it from the old one in one step. The old one cleared first would leave the store's default
// on it, which it then refused to delete.
bool moveDefault(IAccountSide& account, const std::string& uuid) {
  AccountIdentity next = account.getIdentity(uuid);
  if (next.uuid.empty()) return false;
  bool ok = true;
  if (!next.isDefault) {
    next.isDefault = true;
    ok = account.updateIdentity(next);
  }
  for (auto identity : account.getIdentities()) {
    if (identity.uuid == uuid || !identity.isDefault) continue;
    identity.isDefault = false;
    ok = account.updateIdentity(identity) && ok;
  }
  return ok;
}

std::string freshIdentityData() {
  char* text = nullptr;
  const uint32_t error = vl3client_createIdentity(&text);
  std::string data = error == 0 && text ? text : "";
  freeMemory(text);
  return data;
}

uint32_t addIdentity(IAccountSide& account, const PropertyMap& object) {
  AccountIdentity identity;
  readIdentity(object, identity);
  identity.identityData = freshIdentityData();
  if (identity.identityData.empty()) return kRefused;
  identity.storage = account.storageForNewItems();
  const auto before = account.getIdentities();
  const bool anyDefault =
      std::any_of(before.begin(), before.end(), [](const AccountIdentity& i) { return i.isDefault; });
  const bool makeDefault = identity.isDefault || !anyDefault;
  identity.isDefault = false;
  const AddedIdentities result = account.addIdentities({identity});
  if (result.added.size() != 1) return kRefused;
  return !makeDefault || moveDefault(account, result.added.front().uuid) ? kOk : kRefused;
}

uint32_t updateIdentity(IAccountSide& account, const PropertyMap& object, const std::string& uuid) {
  AccountIdentity stored = account.getIdentity(uuid);
  if (stored.uuid.empty()) return kBadParameter;
  AccountIdentity identity = stored;
  readIdentity(object, identity);
  std::string data;
  if (object.getString("unique_identity", data) && !data.empty()) identity.identityData = data;
  // The default moves only to another identity: one update cannot leave the identities without one.
  const bool becomesDefault = identity.isDefault && !stored.isDefault;
  identity.isDefault = stored.isDefault;
  if (!account.updateIdentity(identity)) return kRefused;
  return !becomesDefault || moveDefault(account, uuid) ? kOk : kRefused;
}

uint32_t applyOne(IAccountSide& account, const PropertyMap& action) {
  const auto kind = numberOf(action, "action");
  const auto type = numberOf(action, "object_type");
  PropertyMap object;
  if (!kind || !type || !action.getMap("object", object)) return kBadParameter;
  if (*type != VLBindingBrowserAccount::kIdentityItem) return kUnknownKind;
  std::string uuid;
  const bool hasUuid = object.getString("uuid", uuid) && !uuid.empty();
  switch (static_cast<Action>(*kind)) {
    case Action::Add:
      return addIdentity(account, object);
    case Action::Update:
      return hasUuid ? updateIdentity(account, object, uuid) : kRefused;
    case Action::Delete:
      return hasUuid && account.remove_item(uuid) ? kOk : kRefused;
  }
  return kRefused;
}

// Identity actions keep the account side's rules (fresh identity data, one default kept).
bool holdsIdentityAction(const std::vector<PropertyMap>& actions) {
  return std::any_of(actions.begin(), actions.end(), [](const PropertyMap& action) {
    return numberOf(action, "object_type") == VLBindingBrowserAccount::kIdentityItem;
  });
}

}  // namespace

VLBindingBrowserAccount::VLBindingBrowserAccount(VLBindingBrowser* binding) : m_binding(binding) {}

void VLBindingBrowserAccount::getIdentities(Callback<uint32_t, std::vector<PropertyMap>> done) {
  const auto account = m_binding ? m_binding->accountSide() : nullptr;
  done(kOk, account ? VLBindingBrowserIdentity::listIdentityItems(*account) : std::vector<PropertyMap>());
}

void VLBindingBrowserAccount::applySyncableItemActions(std::vector<PropertyMap> actions, Callback<uint32_t> done) {
  MyVelmora* services = m_binding ? m_binding->myVelmora() : nullptr;
  MyVelmora::Sync* sync = services ? services->sync() : nullptr;
  if (sync && !holdsIdentityAction(actions)) {
    sync->applyItems(actions, MyVelmora::Sync::Code_Callback(done));
    return;
  }
  const auto account = m_binding ? m_binding->accountSide() : nullptr;
  if (!account) {
    done(kOk);
    return;
  }
  bool changed = false;
  account->begin_batch();
  const uint32_t code = applyIdentityActions(*account, actions, changed);
  account->end_batch();
  done(code);
  if (changed) {
    m_binding->sendListEventToFrame(VLBindingBrowserIdentity::kIdentitiesChangedEvent,
                                    VLBindingBrowserIdentity::listIdentityItems(*account));
  }
}

uint32_t VLBindingBrowserAccount::applyIdentityActions(IAccountSide& account, const std::vector<PropertyMap>& actions,
                                                       bool& changed) {
  changed = false;
  for (const auto& action : actions) {
    const uint32_t code = applyOne(account, action);
    if (code != kOk) {
      if (auto log = apiLogger()) log->warn("An item action of the page was refused: {}", code);
      return code;
    }
    changed = true;
  }
  return kOk;
}

}  // namespace com::velmora::client::ui
