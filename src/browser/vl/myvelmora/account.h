// The account facade of the interface side: the page's account operations (sign-in and sign-out, new
// accounts, activation mails, password and user-name changes, backup keys, the item fallback, two-factor
// authentication, the account data, the own and the contacts' avatars) turned into requests of the sync
// controller, and the account manager's answers and account events turned back into plain numbers, texts
// and page events.
//
// Every completion that goes through a request context is held by an Answer_Once: whatever happens to the
// request (refused, answered, dropped by the account manager, parked and forgotten, or the facade destroyed),
// the caller hears exactly once, with the operation's failure value when nothing else answered.
//
// Threads: the operations run on the browser's UI thread; the event handlers on the account manager's I/O
// thread, one at a time. Completions are called on either.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "myvelmora/answer_once.h"
#include "myvelmora/myvelmora.h"
#include "myvelmora/task_runner.h"
#include "sync/sync_events.h"

namespace com::velmora::client::ui {

class Avatar_Cache;
class SettingsDatabase;

class MyVelmora::Account : public sync::SyncEventOwner {
 public:
  using Code_Done = std::function<void(uint32_t)>;
  using Login_Done = std::function<void(uint32_t, const std::string&)>;
  using Password_Done = std::function<void(uint32_t, uint32_t)>;
  using Key_Done = std::function<void(uint32_t, const std::string&)>;
  using Return_Code = ::com::velmora::account::IAccount_Manager::Return_Code;
  using Account_Data_Done =
      std::function<void(Return_Code, const ::com::velmora::myvelmora::proto::user::UserAccountData&)>;

  // The answers of a completion that nobody answered.
  static constexpr uint32_t kLoginUnanswered = 12;
  // A sign-in to another account than the one stored here refused at once, nothing sent: the stored one has
  // changes that have not reached it (unsent_changes), which that sign-in would drop. The page lists them and asks.
  static constexpr uint32_t kLoginStoredChangesUnsent = 100;
  static constexpr uint32_t kManagementUnanswered = 22;  // Management_Error::unknown

  // None is owned; all outlive the facade. `internal_callbacks` may be null.
  Account(sync::Sync* sync, MyVelmora_UI_Callbacks* ui_callbacks, MyVelmora_Internal_Callbacks* internal_callbacks,
          MyVelmora* myvl);
  ~Account() override;

  // ---- sign-in and account management (account_management.cpp) ----
  // (code, backup key or ""): the controller's immediate refusal (1 not initialised, 6 invalid data, ...,
  // kLoginStoredChangesUnsent), or later the login result (1 success, 2 offline, 3 refused, 4 e-mail pending, 6-11,
  // 12 anything else). A login into the account already connected with that e-mail answers (1, "") at once.
  void login(const std::string& email, const std::string& password, const std::string& otp_token, Login_Done&& done);
  // The management service's error code; 0 when the answer has none.
  void request_new_activation(const std::string& email, Code_Done&& done);
  // Signs out once what was changed here reached the account: 0 when signed out (at once when nothing waits, else
  // after a run that sent it), kChangesNotUploaded when it did not go up (at once while the service cannot be
  // reached, else when no run sent it within kUploadTries polls); then nothing was dropped and the account stays
  // signed in. No identity left (the account's went with it): a local default one is made.
  void logout(Code_Done&& done);
  // Signs out now (0 at once), dropping what has not reached the account, when that is no more than the changes
  // `named` names (by the "id" of unsent_changes, as the page showed them); else kChangesNotUploaded, still signed
  // in, so the page asks again: a change made while the question was shown is never dropped unnamed.
  void logout_dropping_changes(const std::vector<std::string>& named, Code_Done&& done);
  // What a sign-out now would drop: one map per item, {"type": its item type, "name": its name, "change": 0
  // added, 1 changed, 2 deleted, "id": a text naming this change of the item (the item, its change and its
  // content: another change of it is another id)}. This installation's own identities, which a sign-out keeps
  // here, are not among them.
  std::vector<PropertyMap> unsent_changes();
  static constexpr uint32_t kChangesNotUploaded = 1;
  // The sign-out's wait for the upload: polls this far apart, this many times.
  static constexpr int64_t kUploadPollMs = 250;
  static constexpr int kUploadTries = 120;
  // A Management_Error; 20 at once when the controller refuses the request.
  void create_account(const std::string& email, const std::string& username, const std::string& password,
                      Code_Done&& done);
  void validate_password(const std::string& password, Code_Done&& done);
  // 17 for a wrong password, 16 for an unacceptable name, 2 when not sent; on success the identities named
  // after the account follow the new name.
  void change_username(const std::string& password, const std::string& username, Code_Done&& done);
  // (password strength, Management_Error).
  void change_password(const std::string& current, const std::string& new_password, Password_Done&& done);

  // ---- backup keys and the item fallback (account_backup.cpp) ----
  // (code, new key): 2 while not connected and 17 for a wrong password, at once; later the service's result.
  void request_new_backup_key(const std::string& password, Key_Done&& done);
  // 2 while not connected, 10 or 11 when the key could be checked here, else the service's result.
  void use_backup_key(const std::string& backup_key, Code_Done&& done);
  // (code, the new backup key or "").
  void start_item_fallback(Key_Done&& done);

  // ---- two-factor authentication and the account data (account_two_factor.cpp) ----
  using Otp_Secret_Done = std::function<void(uint32_t, const std::string&, const std::string&, const std::string&)>;
  using Auth_Types_Done = std::function<void(uint32_t, const std::vector<uint32_t>&)>;
  // The service's codes as Management_Error values; a QR image arrives as standard Base64.
  void generate_otp_setup_secret(const std::string& password, Otp_Secret_Done&& done);
  void confirm_two_factor_auth_type_otp(const std::string& password, const std::string& otp, Code_Done&& done);
  void remove_two_factor_auth_type(const std::string& password, uint32_t type, Code_Done&& done);
  // The service's own error codes.
  void update_two_factor_auth_type(uint32_t type, Code_Done&& done);
  void get_two_factor_auth_type(Auth_Types_Done&& done);
  void get_account_data(const std::vector<uint32_t>& selectors, Account_Data_Done&& done);

  // ---- avatars (account_avatars.cpp) ----
  // Avatars as the page takes them: one map per image, {"url": local address, "state": page state}.
  using Avatars_Done = std::function<void(const std::vector<PropertyMap>&)>;
  using Avatar_List = std::vector<std::pair<uint32_t, std::string>>;
  // A contact's account id (raw bytes) to its avatar list (service states, file names) as the service sent it.
  using Contact_Avatars = std::map<std::string, Avatar_List>;
  // What an upload or a deletion answers when its request is lost: 22 is the account manager's "done" there.
  static constexpr uint32_t kAvatarUnanswered = 2;  // Management_Error::management_critical

  // Page states 0 online, 1 away, 2 do not disturb, 3 offline; the service numbers them 2, 3, 1, 4 (0 for
  // anything else, either way).
  static uint32_t service_avatar_state(uint32_t page_state);
  static uint32_t page_avatar_state(uint32_t service_state);
  // `image` is a data URL or a file path. 13 at once for a picture that cannot be used (animated, or neither
  // within 2,000,000 bytes and 320 x 320 pixels nor scalable to them); else the upload's Management_Error,
  // 22 when the service holds it (the identity is then published to the connected servers first). An image
  // that cannot be read throws the reader's std::invalid_argument; nothing is sent and `done` is not called.
  void upload_own_myvl_avatar(const std::string& image, const std::vector<uint32_t>& page_states, Code_Done&& done);
  // 22 when the images of the states are deleted (the identity is withdrawn from the connected servers first).
  void request_avatar_delete_for_states(const std::vector<uint32_t>& page_states, Code_Done&& done);
  // The account's own avatars; an empty list without avatar data.
  void request_own_myvl_avatar(Avatars_Done&& done);
  // Asks the service for the avatars of the contacts (Base64 ids); true once an answer came, false when
  // nothing was sent or the answer was empty. The answer itself fills the contact avatars.
  void prerequest_contacts_avatars(const std::vector<std::string>& ids, std::function<void(bool)>&& done);
  // The stored avatars of a contact (Base64 id); an empty list for one not known.
  void request_contact_myvl_avatar(const std::string& id, Avatars_Done&& done);
  // A voice-server client's avatar property: ";"-separated entries of a decimal service state, "," and an
  // address. Any malformed entry answers an empty list.
  void request_avatar_with_vl_server_client_property(const std::string& property, Avatars_Done&& done);
  // The stored copy's text: {"<Base64 id>": {"<service state>": "<file name>"}} (the first name of a state),
  // "null" for no contacts.
  static std::string contact_avatars_text(const Contact_Avatars& avatars);
  // Where the stored copy of the contact avatars goes; null (the default) is the main context's database.
  void use_settings_database(SettingsDatabase* database) { m_settings_database = database; }

  // ---- account files (account_files.cpp) ----
  // (success, file id, error text, size): the size of the bytes read on success, else 0.
  using Upload_Done = std::function<void(bool, const std::string&, const std::string&, uint64_t)>;
  // (success, "vlic://myvlft/..." of the cached file, error text).
  using Download_Done = std::function<void(bool, const std::string&, const std::string&)>;
  // (cached, URL, local path of the downloaded chat file or "").
  using Cached_Done = std::function<void(bool, const std::string&, const std::string&)>;
  static constexpr size_t kMaxTransferBytes = 5000000;
  // Reads `path` (a regular file or a data URL) and uploads its bytes; an unreadable file, one over 5,000,000
  // bytes or one that is not a regular file answers (false, "", the reader's message, 0) at once and sends
  // nothing. A file uploaded is cached under its new id.
  void file_transfer_upload_bytes(const std::string& path, const std::string& user_id, const std::string& room_id,
                                  Upload_Done&& done);
  // Answered from the cache, at once, when the file is there; else downloaded and cached. A file that cannot be
  // cached answers (false, "", "failed to store file"). A user id or file id that is not a plain file name
  // answers (false, "", "") at once.
  void file_transfer_download_bytes(const std::string& user_id, const std::string& room_id, const std::string& file_id,
                                    Download_Done&& done);
  // Always answered before it returns.
  void file_transfer_is_cached(const std::string& user_id, const std::string& room_id, const std::string& message_id,
                               const std::string& file_id, Cached_Done&& done);
  // "myvlft" in the client's cache directory; empty without one.
  static std::filesystem::path file_cache_root();
  // The room id's bytes in URL-safe Base64 without padding: distinct room ids get distinct folders.
  static std::string room_folder_name(const std::string& room_id);
  // False when nothing (or not all) was written: an id that is not a plain file name, a folder that cannot be
  // made, or a file that cannot be written or is not a regular file.
  static bool store_cached_file(const std::string& user_id, const std::string& room_id, const std::string& file_id,
                                const std::string& bytes);
  static bool has_cached_file(const std::string& user_id, const std::string& room_id, const std::string& file_id);
  static std::string cached_file_url(const std::string& user_id, const std::string& room_id,
                                     const std::string& file_id);

  // ---- plain queries ----
  std::string get_username();
  std::string get_email();
  // The account id's bytes in Base64 with padding; empty without an identity.
  std::string get_myvl_id();
  std::vector<std::string> get_permissions();
  // The stored login value of the account (derived from its password, never the password); empty without one.
  std::string get_hashed_password();
  // The user name, for the chat side.
  std::string current_username() { return get_username(); }
  // Connected or pseudo-connected.
  bool is_connected();
  // An authentication token of the account service over `secret`; "" when none can be made (also without an
  // account manager, at once).
  void create_authentication_token(const std::string& secret, std::function<void(const std::string&)>&& done);
  // An authentication token of the account for the service `service_id`, as the account service issued it;
  // `done` gets it once, on any thread, or "" on failure, when signed out or without an account manager (at
  // once). The service issues one kind of token for every service, so `service_id` is not sent.
  void request_auth_token(const std::string& service_id, std::function<void(const std::string&)>&& done);
  // Tokens of the chat side signed with the account's identity key (Base64; "" without an identity), and
  // their checks.
  std::string create_vlchat_myvlid_token(const std::string& text);
  std::tuple<bool, std::string> verify_vlchat_myvlid_token(const std::string& token, const std::string& text);
  std::string create_vlchat_verification_token(const std::string& first, const std::string& second);
  bool verify_vlchat_verification_token(const std::string& token, const std::string& first, const std::string& second);
  uint32_t get_myvl_account_state() const { return static_cast<uint32_t>(m_account_status.load()); }

 private:
  // ---- account events (account_events.cpp) ----
  void on_login_result(::com::velmora::account::Error_Common result, sync::PayloadPtr payload);
  void on_account_status(sync::Account_Status status);
  void on_management_result(::com::velmora::account::Management_Error result, sync::PayloadPtr payload);
  void on_backup_key(::com::velmora::account::Management_Error result, const std::string& key,
                     sync::PayloadPtr payload);
  void on_contact_avatars(const std::string& answer, sync::PayloadPtr payload);
  void store_contact_avatars();
  // `may_fetch`: the addresses that may be fetched (all without one); the others come from the cache only.
  void answer_avatars(Avatar_List list, Avatars_Done&& done, const std::function<bool(const std::string&)>& may_fetch = {});
  void report_status(sync::Account_Status status);
  void rename_identities(const std::string& old_name);
  void keep_own_identities();
  // The sign-out itself, and one poll of the wait for the upload before it.
  void sign_out_now();
  void sign_out_once_uploaded(std::shared_ptr<Answer_Once<uint32_t>> answer, int tries_left);
  sync::Sync_Impl& impl() { return m_sync->impl(); }

  sync::Sync* m_sync;
  MyVelmora_UI_Callbacks* m_ui_callbacks;
  MyVelmora_Internal_Callbacks* m_internal_callbacks;
  MyVelmora* m_myvl;
  // Completions deferred until a login has completed; only the event handlers touch them.
  std::vector<std::function<void()>> m_pending_calls;
  std::atomic<sync::Account_Status> m_account_status{sync::Account_Status::disconnected};
  std::atomic<bool> m_signing_out{false};  // a sign-out asked for, until its disconnected status
  std::mutex m_kept_identities_mutex;
  // Under m_kept_identities_mutex: this installation's identities in the account when a sign-out was asked
  // for, kept here once the account's items are gone.
  std::vector<sync::Identity> m_kept_identities;
  sync::Account_Status m_previous_account_status = sync::Account_Status::disconnected;
  std::shared_mutex m_backup_key_mutex;
  // A backup key that came without a request; handed to the next completed login.
  std::string m_pending_backup_key;
  // A login whose success came while the account key was being updated.
  sync::PayloadPtr m_pending_login_payload;
  std::shared_mutex m_avatar_mutex;
  Contact_Avatars m_contact_avatars;
  SettingsDatabase* m_settings_database = nullptr;
  // Answers what it still holds as it goes, so it goes before the members above.
  std::shared_ptr<Avatar_Cache> m_avatar_cache;
  // A sign-out waiting for the upload of what changed here; goes first, its task cancelled (and answered).
  TaskRunner m_sign_out_wait;
};

}  // namespace com::velmora::client::ui
