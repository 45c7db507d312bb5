// The account domain of the page's API as far as the program's account side reaches: its identities listed,
// the page's item actions on identities (add, update, delete) applied to them, the other synchronised items
// (bookmarks with their folders, whisper lists, contacts) listed and changed through the sync facade, the
// sync switch, the first-run set-up, and sign-in, sign-out and account management through the account
// facade (each answered with its default values at once while there are no account services).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "api/account_side.h"
#include "binding/vl_api_binding_base.h"
#include "shell/variant_type.h"

namespace com::velmora::client::ui {

class VLBindingBrowser;

class VLBindingBrowserAccount : public VLBindingBaseAccount<VLBindingBrowserAccount> {
 public:
  // Item kinds of the item actions' "object_type".
  static constexpr int64_t kIdentityItem = 1;

  // `binding` holds the account side and sends the events; not owned.
  explicit VLBindingBrowserAccount(VLBindingBrowser* binding);

  // 0 and the identities as the pages list them, at once (an empty list without an account side).
  void getIdentities(Callback<uint32_t, std::vector<PropertyMap>> done) override;
  // A list holding an identity action goes to the account side (applyIdentityActions, where any other kind
  // is refused with 2): after any identity changed, the pages get "identitiesChangedEvent" with the new list.
  // Any other list goes to the sync facade as one change batch, which answers the first failing action's code
  // (0 when all were stored and saved) and sends the pages one change event per kind changed
  // ("bookmarksChangedEvent" with the new tree for bookmarks and folders). 0 at once without either.
  void applySyncableItemActions(std::vector<PropertyMap> actions, Callback<uint32_t> done) override;

  // ---- the synchronised items and the first-run set-up (account_sync_items.cpp) ----
  // 1 when an identity exists, else whether account data is stored; 0 without the account services.
  void getAccountState(Callback<uint32_t> done) override;
  // A fresh default identity "Default" with the nickname (the account's user name when empty) and a default
  // hotkey profile when none is marked: 0, or 1796 when that failed; 0 without the account services.
  void setupOfflineAccount(std::string nickname, Callback<uint32_t> done) override;
  // The questions the waiting sync collisions ask (MyVelmora::Sync::get_sync_questions); empty without the
  // account services. The list comes again as "syncQuestionsEvent" whenever it changes.
  void getSyncQuestions(Callback<std::vector<PropertyMap>> done) override;
  // The person's answer to the question of item `uuid`: `keepHere` the fields whose value on this computer stays,
  // `keepItem` for a deletion whether the changed item stays. 0, or the library's item error (7: none waits).
  void answerSyncQuestion(std::string uuid, std::vector<std::string> keepHere, bool keepItem,
                          Callback<uint32_t> done) override;
  // 0 and {"bookmarks": [...], "folders": [...]}; 0 and {} without the account services.
  void getBookmarks(Callback<uint32_t, PropertyMap> done) override;
  void getWhisperlists(Callback<uint32_t, std::vector<PropertyMap>> done) override;
  void getContacts(Callback<uint32_t, std::vector<PropertyMap>> done) override;
  // false without the account services; switching does nothing then, and never answers.
  void getSyncEnabledState(Callback<bool> done) override;
  void setSyncEnabledState(bool enabled) override;

  // ---- the account facade (account_methods.cpp) ----
  void loginAccount(std::string email, std::string password, std::string otp,
                    Callback<uint32_t, const std::string&> done) override;
  void createAccount(std::string email, std::string username, std::string password, Callback<uint32_t> done) override;
  void resendActivation(std::string email, Callback<uint32_t> done) override;
  void changePassword(std::string current, std::string next, Callback<uint32_t, uint32_t> done) override;
  void changeUsername(std::string password, std::string username, Callback<uint32_t> done) override;
  void validatePassword(std::string password, Callback<uint32_t> done) override;
  // Avatars: maps {"url", "state"}; an upload or deletion answers a Management_Error (22 done, 13 for a
  // picture that cannot be used, 20 for an image that cannot be read).
  void requestOwnMyvlAvatar(Callback<std::vector<PropertyMap>> done) override;
  void prerequestContactAvatars(std::vector<std::string> ids, Callback<bool> done) override;
  void requestContactAvatar(std::string id, Callback<std::vector<PropertyMap>> done) override;
  void requestAvatarWithVlServerClientProperty(std::string property, Callback<std::vector<PropertyMap>> done) override;
  // An upload counts among the transfers a close of the window would cut (avatarUploadsRunning) until the
  // service answered it.
  void uploadAvatar(std::string image, std::vector<uint32_t> states, Callback<uint32_t> done) override;
  // How many uploads of the own avatar wait for the service's answer (any thread).
  int avatarUploadsRunning() const { return m_avatarUploads->load(); }
  void deleteAvatar(std::vector<uint32_t> states, Callback<uint32_t> done) override;
  void getAccountUsername(Callback<std::string> done) override;
  void getAccountEmail(Callback<std::string> done) override;
  void getAccountMyvelmoraId(Callback<std::string> done) override;
  void getAccountPermissions(Callback<std::vector<std::string>> done) override;
  void getAccountHashedPassword(Callback<std::string> done) override;
  // Signs out once what was changed here reached the account; MyVelmora::Account::kChangesNotUploaded when it
  // could not go up (then still signed in: the page asks, and signs out with logoutAccountDroppingChanges).
  void logoutAccount(Callback<uint32_t> done) override;
  // What a sign-out now would drop (MyVelmora::Account::unsent_changes); empty without account services.
  void getUnsentItemChanges(Callback<std::vector<PropertyMap>> done) override;
  // Signs out dropping the changes the page named (the ids of getUnsentItemChanges it showed); refused, still
  // signed in, with kChangesNotUploaded when more is unsent now.
  void logoutAccountDroppingChanges(std::vector<std::string> named, Callback<uint32_t> done) override;
  void getMyvlAccountState(Callback<uint32_t> done) override;
  void requestNewBackupKey(std::string password, Callback<uint32_t, std::string> done) override;
  void useBackupKey(std::string key, Callback<uint32_t> done) override;
  void startItemFallback(Callback<uint32_t, std::string> done) override;
  void generateOtpSetupSecret(std::string password, Callback<uint32_t, std::string, std::string, std::string> done) override;
  void confirmTwoFactorAuthTypeOtp(std::string password, std::string otp, Callback<uint32_t> done) override;
  void removeTwoFactorAuthType(std::string password, uint32_t type, Callback<uint32_t> done) override;
  void updateTwoFactorAuthType(uint32_t type, Callback<uint32_t> done) override;
  void getTwoFactorAuthType(Callback<uint32_t, std::vector<uint32_t>> done) override;
  // (0, the account-data map: twelve keys always there, the others when the account has them); an error
  // code of the service answers (code, {}).
  void getAccountData(std::vector<uint32_t> selectors, Callback<uint32_t, PropertyMap> done) override;

  // ---- the account's chat identifiers (account_chat_identifiers.cpp): the chat service's reply list as JSON
  // text, "" on failure, while signed out and before the account services exist ----
  void vlchat_setPrimaryIdentifier(std::string mapping, Callback<std::string> done) override;
  void vlchat_addIdentifier(std::string mapping, Callback<std::string> done) override;
  void vlchat_removeIdentifier(std::string mapping, Callback<std::string> done) override;
  void vlchat_getActiveIdentifierList(Callback<std::string> done) override;
  void vlchat_getAllowedIdentifierList(Callback<std::string> done) override;

  // ---- the account's small files (account_methods.cpp) ----
  // (success, file id, error text, size); without the account services (false, "", "internal structures not
  // initialized", 0).
  void myVlFileTransferUpload(std::string path, std::string userId, std::string roomId,
                              Callback<bool, std::string, std::string, uint64_t> done) override;
  // For the chat domain's attachments. (success, URL, error text); the same default as the upload.
  void myVlFileTransferDownload(const std::string& userId, const std::string& roomId, const std::string& fileId,
                                std::function<void(bool, const std::string&, const std::string&)> done);
  // (cached, URL, local path); (false, "", "") without the account services.
  void myVlFileTransferIsCached(const std::string& userId, const std::string& roomId, const std::string& messageId,
                                const std::string& fileId, Callback<bool, std::string, std::string> done);

  // ---- the account's hosted voice servers (account_voice_servers.cpp) ----
  // 1796 and {} before the account services exist, 1 and {} when nothing was sent (not signed in); else the
  // service's error and, on success, {"servers": [{"server_uid", "server_address" "host:port"}...]} or the
  // server's map.
  void list_voice_servers(Callback<uint32_t, PropertyMap> done) override;
  void spawn_voice_server(std::string name, uint16_t max_clients, std::string location,
                          Callback<uint32_t, PropertyMap> done) override;
  void delete_voice_server(std::string uuid, Callback<uint32_t> done) override;
  void start_voice_server(std::string uuid, Callback<uint32_t, PropertyMap> done) override;
  void stop_voice_server(std::string uuid, Callback<uint32_t, PropertyMap> done) override;
  void get_voice_server_status(std::string uuid, Callback<uint32_t, PropertyMap> done) override;

  // ---- badges and integrations (account_badges.cpp): the account-service object's facades, or, without
  // one, empty lists, 1 for a choice and 2 for a redemption ----
  void getIntegrationInfo(Callback<std::vector<PropertyMap>> done) override;
  // The Badges_Request_Error number, later and from another thread.
  void redeemBadgeCode(std::string code, Callback<uint32_t> done) override;
  void getBadgeInfo(Callback<std::vector<PropertyMap>> done) override;
  void getUserBadges(Callback<std::vector<PropertyMap>, std::vector<std::string>> done) override;
  // A client id above 65535 names no client: an empty list.
  void getBadgesOfUser(uint64_t connectionId, uint32_t clientId, Callback<std::vector<std::string>> done) override;
  void getActiveBadges(Callback<std::vector<std::string>> done) override;
  void setActiveBadges(std::vector<std::string> ids, Callback<uint32_t> done) override;

  // The actions on `account`: 0; 1 for an unknown action, a missing uuid or a refused write; 2 for an item
  // kind this side does not keep; 1538 for a missing or mistyped key and for an update of a uuid that
  // nothing has. Stops at the first failure (what came before stays). `changed` tells whether any identity
  // changed. An identity added gets fresh identity data from the voice library; "is_default" moves the
  // default to the identity, and the first identity is the default; the default cannot be unset.
  static uint32_t applyIdentityActions(IAccountSide& account, const std::vector<PropertyMap>& actions, bool& changed);

 private:
  // Runs `call(facade)` when the account services exist; else `done` gets `defaults` at once.
  template <class Done, class Call, class... D>
  void withAccount(Done& done, Call&& call, const D&... defaults);

  VLBindingBrowser* const m_binding;
  // Shared with the uploads' completions, which may outlive the domain.
  const std::shared_ptr<std::atomic<int>> m_avatarUploads = std::make_shared<std::atomic<int>>(0);
};

}  // namespace com::velmora::client::ui
