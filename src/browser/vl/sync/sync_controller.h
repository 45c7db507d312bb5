// The one object through which the interface side reaches the account service. `Sync_Impl` makes and owns the
// account manager (which owns the sync client library), the item storage in "settings.db", the two callback
// objects through which both libraries report back, the collision handler and the registry of sync event
// listeners (it is that registry). It resumes a kept session, keeps three user settings of synchronisation,
// groups many item changes into one save and forwards the facades' item and account requests. `Sync` is the
// handle every other component holds; it owns one `Sync_Impl` and forwards each operation unchanged.
//
// Threads: the UI thread calls the operations; the account manager's I/O thread runs every library callback
// and every listener, and listeners call the settings, batch and save operations there too. The batch depth,
// the pending save and the three setting mirrors are guarded by one controller lock (never the registry's,
// which is held while listeners run). An operation that needs the library or the account manager and finds
// none answers false, 0, an empty value or the class's empty item, without a message; none throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "myvelmora/task_runner.h"
#include "shell/service_redirects.h"
#include "shell/system_monitors.h"
#include "sync/collision_questions.h"
#include "sync/item_serialisation.h"
#include "sync/persistent_item_storage.h"
#include "sync/signing_identity.h"
#include "sync/sync_events.h"
#include "sync/sync_items.h"
#include "velmcloud_sync_client_lib/src/lib/account_manager.h"
#include "velmcloud_sync_client_lib/src/lib/isync_client_lib.h"
#include "velmcloud_sync_lib/src/lib/velm_cloud_factory.h"

namespace com::velmora::client::ui::sync {

class AccountManagerFuncPtr;
class SyncClientLibFuncPtr;
class Collision_Handler;

using Account_Error = ::com::velmora::account::Account_Error;
using Account_Status = ::com::velmora::account::Account_Status;
using WebInfo = ::com::velmora::account::IAccount_Manager::WebInfo;
using Service_Urls = ::com::velmora::Cloud_Urls;
using Cloud_Factory_Options = ::com::velmora::Cloud_Factory_Options;

// The "API" entry of "sync_redirect.json": the account service's API base, the base of the service publishing
// the static integration list, and the push service's address; each empty when absent.
struct Api_Endpoints {
  std::string url;
  std::string bucket;
  std::string push_url;
};

// The account service's public web address when "sync_redirect.json" names none (a deployment setting); the
// web API address is it followed by "api/".
inline constexpr char kDefaultWebUrl[] = "https://www.velmora.com/";
// The one configuration item of an account always has this id.
inline constexpr char kConfigItemId[] = "11111111-aaaa-aaaa-aaaa-aaaaaaaaaaaa";
// The shortest password, in bytes of its UTF-8 text, accepted for a new account or a password change.
inline constexpr size_t kMinPasswordBytes = 8;

// The API endpoints and web settings of the redirect file's "API" and "Web" groups.
Api_Endpoints api_endpoints_of(const ServiceRedirects& redirects);
WebInfo web_info_of(const ServiceRedirects& redirects);
// The eleven address lists for the cloud factory: all empty when `api.url` is (the factory's defaults then
// apply), else one address per list under `api.url` (a "/" added when it has none), "static_integration_info"
// directly after `bucket`, and `push_url` as it is, even when empty.
Service_Urls service_urls_of(const Api_Endpoints& api);
// The web settings the account manager gets: an empty web address becomes the default and drops the user name
// and password; each address given ends with "/"; an empty web API address becomes the web address + "api/".
WebInfo completed_web_info(WebInfo web);

// What the program leaves at its defaults and tests set.
struct Sync_Options {
  // Null: the desktop storage over the main context's settings database.
  std::unique_ptr<PersistentItemStorage> storage;
  Cloud_Factory_Options factory;
  // The task runner's clock; null: the steady clock.
  std::shared_ptr<Monotonic_Clock> clock;
};

class Sync_Impl final : public SyncEventHandler {
 public:
  // Builds everything but the library's initialisation: the storage (and the three mirrors read from it), the
  // collision handler, both callback objects, the task runner, the cloud factory and the account manager with
  // its I/O thread. The account manager's owned library is read once here.
  Sync_Impl(const Api_Endpoints& api, const WebInfo& web, Sync_Options options = {});
  ~Sync_Impl();
  Sync_Impl(const Sync_Impl&) = delete;
  Sync_Impl& operator=(const Sync_Impl&) = delete;

  // ---- life cycle (sync_controller.cpp) ----
  // Initialises the library with the stored item records and `directory` (handed on unchanged; the program
  // passes an empty one); a failure is logged and leaves is_initialised false. Each network change `monitor`
  // reports (when given) restarts the account's push connection and confirms its session. Stored records that
  // cannot be read (stored_items_unreadable) leave the library empty for this run, and nothing is stored over
  // them: every save answers false.
  void init(const std::string& directory, network_monitor::Network_Monitor* monitor = nullptr);
  // Whether init found item records stored that it could not read (see Stored_Items::unreadable).
  bool stored_items_unreadable() const { return m_items_unreadable.load(); }
  // The copy of the settings file that keeps the item records init found lost (Stored_Items::lost); empty when
  // none were.
  std::string stored_items_set_aside() { return m_storage->set_aside_copy(); }
  // Registers the login listener (replacing an earlier one) and resumes a kept account session.
  void try_login();
  // Stops the library's interval and the account manager (joining its I/O thread) and destroys the manager.
  // Refused with an error line on the manager's own I/O thread, which it would wait for. A second call finds
  // nothing left to stop.
  void shutdown();
  bool is_initialised() const { return m_init_state.load() != 0; }
  SyncEventHandler& event_handler() { return *this; }
  Service_Urls service_urls() const { return m_service_urls; }
  WebInfo web_info() const { return m_web_info; }

  // ---- item primitives (item_primitives.cpp) ----
  std::string new_uuid();
  // The stored bytes of `id`, remote storage first; `location` tells where they were found. Empty when absent.
  std::string lookup_item(const std::string& id, Sync_Location& location);
  // Removes `id` from remote storage, else from local storage; true when either removal succeeded.
  bool remove_item(const std::string& id);
  // The library's add; a refusal is logged ("Failed to add item: " + its name) and answers false.
  bool add_item(const std::string& bytes, Sync_Location storage);
  // The library's update; no_changes counts as success; another refusal is logged and answers false.
  bool update_item(const std::string& bytes, Sync_Location storage);
  void write_item_envelope(const Item& item, Item_Data& data);
  // The stored message of the item with its parent and sort order from the object; false when not stored or
  // unreadable.
  bool load_stored_item_data(const Item& item, Item_Data& data);

  // Remote items first (deleted ones left out), then local ones; hotkey profiles local first.
  std::vector<Bookmark> list_bookmarks();
  std::vector<Folder> list_folders();
  // The same items in the same order, each handed to `visit` as it is read (it may take the item's members):
  // for a caller that turns them into something else and needs no list of its own.
  void visit_bookmarks(const std::function<void(Bookmark&)>& visit);
  void visit_folders(const std::function<void(Folder&)>& visit);
  std::vector<Identity> list_identities();
  std::vector<HotKeyProfile> list_hotkey_profiles();
  std::vector<WhisperList> list_whisper_lists();
  std::vector<Addon> list_addons();
  // The class's empty item when the id is not stored.
  Bookmark get_bookmark(const std::string& id);
  Folder get_folder(const std::string& id);
  Identity get_identity(const std::string& id);
  HotKeyProfile get_hotkey_profile(const std::string& id);
  WhisperList get_whisper_list(const std::string& id);
  // In place, or, when `location` changed, stored anew in the other storage under a new `uuid` (written into
  // the object) before the old entry goes: a refused add keeps the old entry and answers false.
  bool update_bookmark(Bookmark& item);
  bool update_folder(Folder& item);
  bool update_whisper_list(WhisperList& item);
  bool update_addon(Addon& item);
  // As above, keeping exactly one default item of the type.
  bool update_identity(Identity& item);
  bool update_hotkey_profile(HotKeyProfile& item);
  bool has_remote_items();
  bool has_default_identity();

  // ---- item operations (item_operations.cpp) ----
  bool add_bookmark(const Bookmark& item);
  bool add_folder(const Folder& item);
  bool add_addon(const Addon& item);
  bool add_contact(const Contact& item);
  // Gives the list a `list_uuid` first when it has none (kept even when the add fails).
  bool add_whisper_list(WhisperList& item);
  // The item id written, when the add succeeded.
  std::optional<std::string> add_identity_item(const Identity& item);
  std::optional<std::string> add_identity_with_default(const Identity& item);
  std::optional<std::string> add_hotkey_profile_item(const HotKeyProfile& item);
  bool add_hotkey_profile_with_default(const HotKeyProfile& item);
  // Only an identity or hotkey profile with `is_default` set is acted on; answers the former default, demoted,
  // or nothing.
  AnyItem change_default_item(const AnyItem& item);
  bool change_default_identity(const Identity& former, const Identity& next);
  bool change_default_hotkey_profile(const HotKeyProfile& former, const HotKeyProfile& next);
  // The stored identity or hotkey profile `id` becomes its type's default (the former one, if any, demoted).
  bool make_default_item(const std::string& id);
  Addon get_addon(const std::string& id);
  Contact get_contact(const std::string& id);
  std::vector<Contact> list_contacts();
  bool update_contact(const Contact& item);
  Item_Data get_item_data(const std::string& id);
  // The configuration item, created (with the fixed id) when there is none.
  Config get_config();
  bool update_config(const Config& config);
  std::vector<ChatServerEntry> get_chat_server_entries();
  // Answers update_config's result.
  bool set_chat_server_entries(const std::vector<ChatServerEntry>& entries);
  std::string serialize_whisper_list(const WhisperList& item);
  WhisperList whisper_list_from_string(const std::string& bytes, Sync_Location location);
  // The library's limit of the type, or -1.
  int get_item_limit(int type);
  // Every item (local and remote) to the storage; only the local ones.
  bool store_save_data();
  bool store_local_save_data();
  bool remove_stored_items();
  bool remove_stored_account_data();
  bool has_stored_account_data();
  // Waits for a collision being handled on another thread before handing the handler out.
  Collision_Handler& collision_handler();
  // The library's solution, then the entry goes (collisions_cleared when none is left) and bookmarks_changed.
  int32_t solve_collision(const ::com::velmora::sync::IConst_Collision& collision, Collision_Options option);
  // The questions the waiting collisions ask the person (collision_questions.h), folders and identities named.
  std::vector<Sync_Question> sync_questions();
  // The person's answer to the question of item `uuid` (collision_questions.h, answer_of): the library solves
  // with the copy it makes, the entry goes (collisions_cleared when none is left) and the item's kind is raised
  // as changed. An Item_Error: 7 (no_data) when no such question waits.
  int32_t answer_sync_question(const std::string& uuid, const std::vector<std::string>& keep_here, bool keep_item);

  // ---- settings, batches and saves (sync_controller_settings.cpp) ----
  bool is_sync_active();
  // Signed in while the service cannot be reached: the account's stored items are at hand, no run is.
  bool is_offline_with_stored_data();
  int32_t account_connection_state();
  bool set_item_master_password(const std::string& old_password, const std::string& new_password);
  void clear_item_master_password(const std::string& password);
  bool has_item_master_password();
  bool check_item_master_password(const std::string& password);
  static constexpr int32_t max_password_length() { return 100; }
  bool encrypt_with_item_master_password(const std::string& plain, std::string& out);
  bool decrypt_with_item_master_password(const std::string& sealed, std::string& out);
  uint32_t item_count(Item_Type type);
  bool can_decrypt_remote_data() const {
    return m_sync_status.load() != static_cast<int32_t>(Sync_Status::unable_to_decrypt_remote_data);
  }
  int32_t sync_status() const { return m_sync_status.load(); }
  bool using_synchronization();
  void set_using_synchronization(bool on);
  int32_t synchronization_user_mode();
  void set_synchronization_user_mode(int32_t mode);
  bool keep_account_session();
  void set_keep_account_session(bool keep);
  bool is_batch_open();
  // The outer begin starts the library's batch (true); a nested one answers false.
  bool begin_batch();
  // False without an open batch; the outermost end runs a pending save, then the library's batch end, and
  // answers false (logged) when that save failed.
  bool end_batch();
  // Inside a batch the save waits for its end (true at once); else every item, or only the local ones when
  // the session is not kept. False (logged) when the library or the storage refuses.
  bool save();
  bool store_account_data();
  // Runs so far whose accepted upload confirmed changes made here (0 without the library): a save written
  // before such a run still holds those changes as unsent.
  uint64_t confirmed_changes() const;
  // The account's items changed here that the service has not accepted yet, as stored (deleted ones included):
  // what a sign-out now would drop. Empty without the library.
  std::vector<Item_Data> unsent_changes();
  // Asks the library for a run at once; false when none can start (not signed in, offline, switched off).
  bool sync_now();
  PersistentItemStorage& item_storage() { return *m_storage; }
  std::string account_derived_value();
  std::string account_derived_value_for(const std::string& text);

  // ---- moving local items (local_to_remote.cpp) ----
  // Every local bookmark, folder, identity, hotkey profile, whisper list and add-on into remote storage, the
  // references between them rewritten; raises local_items_moved once it ran. False when synchronisation is
  // off or its user mode is not 0 (nothing happens), or when any move or fix failed. With `join` later (a
  // sign-in: the account's items are not known yet) the identities and the default hotkey profile stay for
  // join_local_identities and move_local_hotkey_profiles: either would otherwise go in as a second default,
  // and win over the account's in every installation as often as not.
  enum class Join { now, later };
  bool move_local_items_to_remote(Join join = Join::now);
  // The first run after a sign-in that brought the account's items: the local hotkey profiles with hotkeys go
  // into the account. A default here is the account's default (it is the default here only while the account has
  // none: an arriving one takes the flag); one that gave way to the account's default goes in beside it as a plain
  // profile, so that keys recorded before the sign-in are kept. An empty one waits here for a key: two
  // installations that sign in at once would each send theirs, and the account would hold two; once the account's
  // arrives, the library drops it. Later runs move none (a profile a collision kept here stays here). True when
  // any moved.
  bool move_local_hotkey_profiles();
  // Whether storing `next` over `stored` records a key into this installation's own default hotkey profile while
  // signed in with the account's items in: that makes it the account's, so that it reaches the other
  // installations (see MyVelmora::Sync::store_hotkey_profile).
  bool recording_joins_account(const HotKeyProfile& stored, const HotKeyProfile& next);
  // What a join did: the ids in the account of the local identities (moved there, or the account's copy of
  // one it held already), and the name of the identity a sign-out made that joined because the person used it.
  struct Joined_Identities {
    bool looked = false;  // a run brought the account's items, and the join looked at the local identities
    bool ran = false;     // local identities were there to join
    std::vector<std::string> in_account;
    std::optional<std::string> kept_from_sign_out;
  };
  // Once a run brought the account's items: the local identities join them. One the account holds already
  // (the same key, as a copy a sign-out kept, whatever its security level; the higher level stays) is not added
  // twice; `made_at_sign_out`, the one a sign-out made, is dropped when the account has identities and it is
  // untouched (never renamed, raised, connected with or named by a bookmark); the others move in, as plain identities when the
  // account has a default (so that every installation keeps the account's), else the default with them.
  // Bookmarks that named them name what they became (a dropped one: the default). Nothing unless active.
  // It waits for a run of this connection that brought the account's items (one the service answered "in
  // sync"): an idle status comes with a start refused inside a batch or the window between runs too.
  Joined_Identities join_local_identities(const Sign_Out_Identity& made_at_sign_out);
  // This installation's identities as stored (see Own_Identities), and a change of them made under one lock,
  // so that a sign-in, a connection and a join that change them at once lose none of the changes. False when
  // the change could not be stored.
  Own_Identities own_identities();
  bool change_own_identities(const std::function<void(Own_Identities&)>& change);
  // A connection starts with the stored identity `uuid`: the identity a sign-out made, when it is that one, is
  // the person's from now on (a voice server has seen it).
  void note_connecting_with(const std::string& uuid);
  // A sign-in was asked for: its first run joins the local identities (see join_local_identities).
  void note_sign_in();
  // The library's outcome of a run and the account's status (the library callbacks).
  void note_sync_result(Sync_Error_Type result) {
    if (result == Sync_Error_Type::in_sync) m_account_items_in.store(true);
  }
  void note_account_status(Account_Status status);
  // The default identity as the sign-in began and the one used now, once a run brought the account's items and
  // another key took its place (the account's default: at the join, or once two defaults met); answered once. The
  // person's own choice of another default ends the watch (end_default_watch), as a sign-out does.
  std::optional<std::pair<Identity, Identity>> default_changed_since_sign_in();
  void end_default_watch();

  // ---- account operations (account_operations.cpp) ----
  Account_Error create_account(const std::string& email, const std::string& password, const std::string& user_name,
                               PayloadPtr payload);
  Account_Error log_in(const std::string& email, const std::string& password, const std::string& extra,
                       PayloadPtr payload);
  Account_Error setup_sync_account_using_auth_token(const std::string& package, const std::string& secret,
                                                    PayloadPtr payload);
  // Signs the account out (its items dropped, its record removed); unless `any_state`, only a connected one.
  enum class Log_Out { connected, any_state };
  void log_out(Log_Out which = Log_Out::connected);
  bool change_password(const std::string& current, const std::string& next, PayloadPtr payload);
  bool change_username(const std::string& name, PayloadPtr payload);
  // The Base64 text of the account's identity record in the form kept for storage, the page and the chat
  // (creation time in storage form, no private key; empty without one). It proves nothing to a voice server:
  // that is signing_identity().
  std::string get_myvl_id();
  // The account id's own bytes from that record (empty without one): they stay when the record is renewed.
  std::string get_myvl_id_bytes();
  std::string get_account_email();
  std::string get_account_user_name();
  bool is_account_connecting();
  bool is_account_online();
  bool has_complete_account_data();
  bool verify_password(const std::string& password);

  // ---- recovery keys and the account manager's other requests (account_requests.cpp) ----
  using Management_Error = ::com::velmora::account::Management_Error;
  using Password_Strength = ::com::velmora::account::Password_Strength;
  // Only while connected (false, `accepted` untouched, otherwise): a new backup key; `accepted` tells whether
  // the password was taken (false only for a wrong one).
  bool request_new_recovery_key(const std::string& password, bool& accepted, PayloadPtr payload);
  // management_critical unless connected; an accepted request answers unknown, a wrong password
  // current_password_not_equal, anything else management_critical.
  Management_Error request_new_backup_key(const std::string& password, PayloadPtr payload);
  // `done` gets management_critical unless connected, item_fallback_success or item_fallback_failed for the
  // manager's immediate answer; nothing when the manager fetches the backup first (the answer comes as an
  // event).
  void use_backup_key(const std::string& backup_key, PayloadPtr payload, std::function<void(Management_Error)> done);
  // Passed to the account manager unchanged; without one they do nothing and answer false, empty or
  // invalid_email.
  void request_new_activation(
      const std::string& email,
      std::function<void(std::shared_ptr<::com::velmora::myvelmora::proto::management::user::UserManagementReturnCode>)>
          done);
  void login_session();
  void start_item_fallback(PayloadPtr payload);
  Password_Strength check_email(const std::string& text);
  Password_Strength check_password(const std::string& text);
  Password_Strength check_user_name(const std::string& text);
  std::string get_account_session();
  std::string get_account_password();
  std::string create_vlchat_verification_token(const std::string& first, const std::string& second);
  bool verify_vlchat_verification_token(const std::string& token, const std::string& first, const std::string& second);
  bool parse_vlchat_verification_token(const std::string& token);
  std::string create_vlchat_myvlid_token(const std::string& text);
  std::tuple<bool, std::string> verify_vlchat_myvlid_token(const std::string& token, const std::string& text);
  bool parse_vlchat_myvlid_token(const std::string& token);
  // Without an account manager `done` gets an empty list at once.
  void get_auth_token_list(
      std::function<void(const std::shared_ptr<::com::velmora::myvelmora::proto::login::AuthTokenListReply>&)> done);
  using Return_Code = ::com::velmora::account::IAccount_Manager::Return_Code;
  using Return_Done = ::com::velmora::account::IAccount_Manager::Return_Done;
  void generate_otp_setup_secret(
      const std::string& password,
      std::function<void(Return_Code, const std::string&, const std::string&, const std::string&)> done);
  void confirm_two_factor_auth_type_otp(const std::string& password, const std::string& otp, Return_Done done);
  void remove_two_factor_auth_type(const std::string& password, ::com::velmora::myvelmora::proto::user::AuthType type,
                                   Return_Done done);
  void update_two_factor_auth_type(::com::velmora::myvelmora::proto::user::AuthType type, Return_Done done);
  void get_two_factor_auth_type(std::function<void(Return_Code, const std::vector<unsigned>&)> done);
  void get_account_data(const std::vector<::com::velmora::myvelmora::proto::user::UserAccountDataSelector>& selectors,
                        std::function<void(Return_Code, const ::com::velmora::myvelmora::proto::user::UserAccountData&)>
                            done);
  bool do_request_new_myvlid();
  void create_authentication_token(const std::string& secret, std::function<void(const std::string&)> done);
  // The account's raw authentication token; `done` is dropped without an account manager.
  void request_auth_token(std::function<void(const std::string&)> done);
  ::com::velmora::server_provisioning::IServer_Provisioning_Service* server_provisioning_service();

  // ---- forwards to the cloud services, the chat credentials and the account data (service_forwards.cpp) ----
  // The account manager's services, made on its first request and kept; null without an account manager.
  ::com::velmora::cloud::IBadges_Service* badges_service();
  ::com::velmora::cloud::IVLChat_Service* vlchat_service();
  ::com::velmora::integration::IIntegration_Service* integration_service();
  // The library's item payload text of `plain` under the account's key, and the bytes such a text opens to;
  // empty without the library or while the account's key is not loaded.
  std::string hash_plain_data(const std::string& plain);
  std::string check_hashed_data(const std::string& text);
  // The chat credentials of the synchronised configuration (all empty without the library).
  ::com::velmora::sync::Chat_Credential_Set get_vlchat_credentials();
  // Renews the account's chat credentials, forced; with `done`, told whether that worked.
  void check_vlchat_credentials();
  void check_vlchat_credentials(std::function<void(bool)> done);
  // `done` at once with true when the account already has chat credentials, else after asking for new ones.
  // Without the library every `done` is told false at once.
  void check_vlchat_credentials_once(std::function<void(bool)> done);
  // The account's serialised avatar data, empty when the manager has none.
  std::string own_avatar_data();
  // The account's id text, its certificate text and its permissions; empty when unavailable.
  std::string account_id_text();
  std::string account_certificate_text();
  std::vector<std::string> account_permissions();
  // The account identity a voice server connection proves, its private key open (for one proof: it wipes
  // itself). `none` without identity data, `unreadable` (logged) when the identity does not read or check.
  Signing_Identity signing_identity();
  // The contacts' avatars a serialised request names; true when the request was sent (the answers come as
  // contact_avatar_result events).
  bool request_contact_avatar_list(const std::string& request, PayloadPtr payload);
  // Whether serialised avatar data is signed for the identity `myvlid` by the last key of `chain`.
  bool read_avatar_data(const std::string& data, const std::string& myvlid, const std::string& chain);
  // Uploads the account's own avatar images (state, bytes); the outcome comes as a management_result event.
  void request_avatar_signed_urls(::com::velmora::account::Avatar_Images images, PayloadPtr payload);
  // Deletes the images of `states`; when the manager refuses to send the request, a warning and
  // management_result invalid_input_data with the same payload.
  void request_avatar_delete(const std::vector<uint32_t>& states, PayloadPtr payload);
  // The account's small files through the account manager's file transfer: the outcome comes as a
  // file_upload_result (success, file id) or file_download_result (success, bytes) event with `payload`, whose
  // "error_msg" holds the transfer's error text. False (nothing sent, no event) without the transfer.
  bool file_transfer_upload_bytes(std::string&& bytes, const std::string& user_id, const std::string& room_id,
                                  PayloadPtr payload);
  bool file_transfer_download_bytes(const std::string& user_id, const std::string& room_id, const std::string& file_id,
                                    PayloadPtr payload);
  // Group chats live in remote storage only: every remote entry that parses, in library order (an unreadable
  // one is logged and skipped); a new one under fresh ids; an update that counts only when the library
  // changed the item.
  std::vector<Item_Data> get_group_chats();
  bool add_group_chat(const ::com::velmora::sync::proto::Group_Chats& chats);
  bool update_group_chat(const Item_Data& item);

  // For the callback objects: the controller's serialisation and its factory's UUID objects.
  const Item_Serialisation& serialisation() const { return m_serialisation; }
  ::com::velmora::IVelm_Cloud_Factory& cloud_factory() { return *m_cloud_factory; }
  // Called by the callback objects: the thread the account manager calls back on (its I/O thread).
  void note_manager_thread() { m_manager_thread.store(std::this_thread::get_id()); }

 private:
  using Lock = std::unique_lock<std::recursive_mutex>;

  void login_status(Sync_Status status);
  void copy_config_to_remote();
  Config create_default_config();
  bool save_locked(Lock& lock);
  // Stores `item` under a new id through `add` (invoked with this controller and the item), then removes the
  // old entry.
  template <class T, class Add>
  bool relocate(T& item, Add add);
  bool update_in_place(const Item& item, const std::function<std::string(Item_Data&)>& write);
  template <class T>
  bool update_defaultable(T& item);
  // Adds an identity or hotkey profile; a default one becomes the default through the library's change.
  template <class T>
  std::optional<std::string> add_defaultable(const T& item);
  // The stored item of `id` read by `read` with the location it was found in; the class's empty item (a
  // default-made one) when it is not stored.
  template <class T>
  T found_item(const std::string& id, T (Item_Serialisation::*read)(const std::string&, Sync_Location) const);
  // A fresh message of the item's type, its envelope and body, added to the storage of its location; the item
  // id written when the add succeeded.
  template <class T>
  std::optional<std::string> add_of(const T& item, std::string (Item_Serialisation::*write)(Item_Data&, const T&) const);
  template <class T>
  bool change_default_of(const T& former, const T& next,
                         std::string (Item_Serialisation::*write)(Item_Data&, const T&) const, const char* word);
  std::unique_ptr<::com::velmora::sync::UUID> uuid_of(const std::string& id);
  // Signed in, and a run of this connection brought the account's items.
  bool account_items_in();
  // A bookmark connects with the identity of that id.
  bool named_by_a_bookmark(const std::string& identity_uuid);

  Item_Serialisation m_serialisation;
  std::unique_ptr<PersistentItemStorage> m_storage;
  std::atomic<int32_t> m_init_state{0};
  std::atomic<bool> m_items_unreadable{false};  // set by init: nothing is written over the stored records
  std::mutex m_sign_in_default_lock;
  Identity m_sign_in_default;  // under m_sign_in_default_lock: the default identity as a sign-in began
  std::atomic<bool> m_account_items_in{false};  // a run of this connection brought the account's items
  std::mutex m_own_identities_lock;  // held across a read and write of the stored Own_Identities
  // The controller lock: the three mirrors, the batch depth and the pending save.
  std::recursive_mutex m_state_lock;
  bool m_keep_account_session = true;
  bool m_using_synchronization = true;
  int32_t m_synchronization_user_mode = 0;
  int32_t m_batch_depth = 0;
  bool m_save_pending = false;
  std::unique_ptr<::com::velmora::IVelm_Cloud_Factory> m_cloud_factory;
  std::shared_ptr<Collision_Handler> m_collision_handler;
  std::unique_ptr<SyncClientLibFuncPtr> m_library_callbacks;
  std::unique_ptr<AccountManagerFuncPtr> m_account_callbacks;
  std::unique_ptr<::com::velmora::account::IAccount_Manager> m_account_manager;
  std::unique_ptr<Event> m_login_status_event;
  std::atomic<bool> m_config_copied{false};
  ::com::velmora::sync::ISync_Client_Lib* m_sync_client_lib = nullptr;
  Service_Urls m_service_urls;
  WebInfo m_web_info;
  std::unique_ptr<TaskRunner> m_task_runner;
  std::mutex m_config_lock;
  std::atomic<int32_t> m_sync_status{static_cast<int32_t>(Sync_Status::sync_deactivated)};
  boost::signals2::connection m_network_connection;
  std::atomic<std::thread::id> m_manager_thread{};
};

// The handle every interface component holds: owns one controller and forwards to it. Movable, not copyable.
class Sync {
 public:
  Sync(const Api_Endpoints& api, const WebInfo& web, Sync_Options options = {})
      : m_impl(std::make_unique<Sync_Impl>(api, web, std::move(options))) {}
  Sync(Sync&&) noexcept = default;
  Sync& operator=(Sync&&) noexcept = default;

  // Every operation of the controller, unchanged.
  Sync_Impl* operator->() { return m_impl.get(); }
  Sync_Impl& impl() { return *m_impl; }

 private:
  std::unique_ptr<Sync_Impl> m_impl;
};

}  // namespace com::velmora::client::ui::sync
