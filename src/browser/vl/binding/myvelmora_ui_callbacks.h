// The table through which the account side (the account facade and its account, sync, badge and
// integration parts) tells the page about changes: each of the sixteen functions sends one event (two for
// the account status) to the web UI of every open browser, from the reporting thread.
//
// The account side may report after the binding object is gone, so the functions do not reach it freely:
// they pass a gate that the binding's destructor closes first. Closing waits for the reports in progress;
// later reports do nothing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "shell/variant_type.h"
#include "sync/sync_ui_state.h"
#include "velmcloud_sync_client_lib/src/lib/account_enums.h"
#include "velmcloud_sync_client_lib/src/lib/sync_enums.h"

namespace com::velmora::client::ui {

struct MyVelmora_UI_Callbacks {
  using Status = std::function<void(const account::Account_Status&)>;
  using Notice = std::function<void()>;
  using Maps = std::function<void(const std::vector<PropertyMap>&)>;
  using Map = std::function<void(const PropertyMap&)>;
  using SyncStatus = std::function<void(const Sync_Ui_State&, const ::com::velmora::sync::Sync_Error_Type&)>;
  using UpdateRequest = std::function<void(const account::Client_Update_Request&)>;
  using Ids = std::function<void(const std::vector<std::string>&)>;
  using Text = std::function<void(const std::string&)>;

  MyVelmora_UI_Callbacks(Status accountStatus, Notice newBadgeInfo, Maps identitiesChanged, Map bookmarksChanged,
                         Notice hotkeyProfilesChanged, Notice newIntegrationInfo, SyncStatus syncUiStatus,
                         UpdateRequest clientUpdateRequest, Notice syncDeactivated, Ids avatarsPrerequestedPartially,
                         Notice whisperlistsChanged, Notice contactsChanged, Text identityKept = {},
                         Map defaultIdentityChanged = {}, Maps syncQuestions = {}, Map syncEditReplaced = {})
      : on_account_status(std::move(accountStatus)), on_new_badge_info(std::move(newBadgeInfo)),
        on_identities_changed(std::move(identitiesChanged)), on_bookmarks_changed(std::move(bookmarksChanged)),
        on_hotkey_profiles_changed(std::move(hotkeyProfilesChanged)),
        on_new_integration_info(std::move(newIntegrationInfo)), on_sync_ui_status(std::move(syncUiStatus)),
        on_client_update_request(std::move(clientUpdateRequest)), on_sync_deactivated(std::move(syncDeactivated)),
        on_avatars_prerequested_partially(std::move(avatarsPrerequestedPartially)),
        on_whisperlists_changed(std::move(whisperlistsChanged)), on_contacts_changed(std::move(contactsChanged)),
        on_identity_kept(std::move(identityKept)), on_default_identity_changed(std::move(defaultIdentityChanged)),
        on_sync_questions(std::move(syncQuestions)), on_sync_edit_replaced(std::move(syncEditReplaced)) {}

  Status on_account_status;
  Notice on_new_badge_info;
  Maps on_identities_changed;
  Map on_bookmarks_changed;
  Notice on_hotkey_profiles_changed;
  Notice on_new_integration_info;
  SyncStatus on_sync_ui_status;
  UpdateRequest on_client_update_request;
  Notice on_sync_deactivated;
  Ids on_avatars_prerequested_partially;
  Notice on_whisperlists_changed;
  Notice on_contacts_changed;
  // The name of the identity a sign-out made that joined the account at the sign-in after it, as the person
  // had used it meanwhile (renamed, raised or connected with) rather than being dropped as a stand-in.
  Text on_identity_kept;
  // A sign-in made the account's default identity this installation's, in place of the one it connected with:
  // {"before": its name, "beforeId": the start of its unique id, "after": ..., "afterId": ...} (the ids tell two
  // of one name apart, as the settings list shows them).
  Map on_default_identity_changed;
  // The questions the waiting collisions ask (MyVelmora::Sync::get_sync_questions), whenever they change.
  Maps on_sync_questions;
  // A person's answer on another installation replaced what was saved here (MyVelmora::Sync::tell_edit_replaced).
  Map on_sync_edit_replaced;
};

// Shared by the table's functions and the binding object: open until the binding closes it.
class UiCallbackGate {
 public:
  // Runs `report` unless the gate is closed; the binding cannot pass close() meanwhile.
  template <class F>
  void pass(F&& report) const {
    std::shared_lock lock(m_lock);
    if (m_open) report();
  }
  // Waits for the reports in progress, then lets none through. The binding's destructor calls it first.
  void close() {
    std::unique_lock lock(m_lock);
    m_open = false;
  }

 private:
  mutable std::shared_mutex m_lock;
  bool m_open = true;
};

// The table over `binding` (the binding object, or anything with its noBrowsers, broadcastEvent,
// broadcastEventWithValues and broadcastEventWithMaps). Every function does nothing once no browser is left.
template <class Binding>
std::unique_ptr<MyVelmora_UI_Callbacks> init_myvl_ui_callbacks(Binding& binding, std::shared_ptr<UiCallbackGate> gate) {
  static const std::string kAccountStatusChanged = "onAccountStatusChanged";
  static const std::string kAccountStatusChangedEvent = "accountStatusChangedEvent";
  static const std::string kNewBadgeInfo = "onNewBadgeInfoAvailable";
  static const std::string kBookmarksChanged = "bookmarksChangedEvent";
  static const std::string kIdentitiesChanged = "identitiesChangedEvent";
  static const std::string kHotkeyProfilesChanged = "hotkeyProfilesChangedEvent";
  static const std::string kNewIntegrationInfo = "onNewIntegrationInfoAvailable";
  static const std::string kSyncUiStatus = "onSyncUiStatus";
  static const std::string kUpdate = "myvlUpdateEvent";
  static const std::string kSyncDeactivated = "syncDeactivatedEvent";
  static const std::string kAvatarsPrerequested = "avatarsPrerequestedPartially";
  static const std::string kWhisperlistsChanged = "whisperlistsChangedEvent";
  static const std::string kContactsChanged = "contactsChangedEvent";
  static const std::string kIdentityKept = "identityKeptEvent";
  static const std::string kDefaultIdentityChanged = "defaultIdentityChangedEvent";
  static const std::string kSyncQuestions = "syncQuestionsEvent";
  static const std::string kSyncEditReplaced = "syncEditReplacedEvent";

  // Each function: through the gate, then nothing without browsers, then the send.
  auto guarded = [&binding, gate](auto send) {
    return [&binding, gate, send](const auto&... values) {
      gate->pass([&] {
        if (!binding.noBrowsers()) send(binding, values...);
      });
    };
  };
  auto notice = [&guarded](const std::string& name) {
    return guarded([&name](Binding& b) { b.broadcastEvent(name); });
  };
  return std::make_unique<MyVelmora_UI_Callbacks>(
      guarded([](Binding& b, const account::Account_Status& status) {
        b.broadcastEventWithValues(kAccountStatusChanged, status);
        if (!b.noBrowsers()) b.broadcastEvent(kAccountStatusChangedEvent);
      }),
      notice(kNewBadgeInfo),
      guarded([](Binding& b, const std::vector<PropertyMap>& identities) { b.broadcastEventWithMaps(kIdentitiesChanged, identities); }),
      guarded([](Binding& b, const PropertyMap& bookmarks) { b.broadcastEventWithValues(kBookmarksChanged, bookmarks); }),
      notice(kHotkeyProfilesChanged), notice(kNewIntegrationInfo),
      guarded([](Binding& b, const Sync_Ui_State& state, const ::com::velmora::sync::Sync_Error_Type& error) {
        b.broadcastEventWithValues(kSyncUiStatus, state, error);
      }),
      guarded([](Binding& b, const account::Client_Update_Request& request) { b.broadcastEventWithValues(kUpdate, request); }),
      notice(kSyncDeactivated),
      guarded([](Binding& b, const std::vector<std::string>& ids) { b.broadcastEventWithValues(kAvatarsPrerequested, ids); }),
      notice(kWhisperlistsChanged), notice(kContactsChanged),
      guarded([](Binding& b, const std::string& name) { b.broadcastEventWithValues(kIdentityKept, name); }),
      guarded([](Binding& b, const PropertyMap& change) { b.broadcastEventWithValues(kDefaultIdentityChanged, change); }),
      guarded([](Binding& b, const std::vector<PropertyMap>& questions) { b.broadcastEventWithMaps(kSyncQuestions, questions); }),
      guarded([](Binding& b, const PropertyMap& replaced) { b.broadcastEventWithValues(kSyncEditReplaced, replaced); }));
}

}  // namespace com::velmora::client::ui
