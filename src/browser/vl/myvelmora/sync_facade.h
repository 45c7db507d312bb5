// The account side's one entry into the synchronised items. It turns nine sync events into the page events
// of the UI callback table (solving waiting collisions and making a default identity when the sync goes idle),
// lists bookmarks with folders, identities, whisper lists and contacts as property maps, applies the page's
// item actions in one change batch with the sibling order kept, imports identities skipping those the account
// holds, and passes the remaining item and account operations through to the controller unchanged.
//
// Threads: event handlers run on the account manager's I/O thread; everything else on its caller's thread.
// The facade keeps no copy of any item. An empty member of the callback table, or an empty result callback,
// is never called.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "myvelmora/myvelmora.h"
#include "sync/sync_events.h"

namespace com::velmora::client::ui {

// The choice made for a waiting collision when the sync goes idle, or nothing when it waits for the person's
// answer on the page: (add_item, move_to_local_item) adds it. A change on both sides (use_local_item,
// use_remote_item) and a deletion against a change (delete_item_locally, use_local_item) are asked: the library
// merged what could be merged, and the later copy of the whole item would drop a field the person saved.
std::optional<sync::Collision_Options> automatic_collision_choice(sync::Collision_Options first,
                                                                  sync::Collision_Options second);

class MyVelmora::Sync : public sync::SyncEventOwner {
 public:
  using Code_Callback = std::function<void(uint32_t)>;
  using Map_Callback = std::function<void(uint32_t, const PropertyMap&)>;
  using Maps_Callback = std::function<void(uint32_t, const std::vector<PropertyMap>&)>;

  // The action codes of applyItems.
  static constexpr uint32_t kRefused = 1;
  static constexpr uint32_t kUnknownType = 2;

  Sync(sync::Sync* controller, MyVelmora_UI_Callbacks* ui_callbacks, MyVelmora* owner);
  ~Sync() override;

  // ---- listings: code 0 and the maps ----
  // {"bookmarks": [...], "folders": [...]} (folders of the bookmark tree only).
  void get_bookmarks(const Map_Callback& done);
  void get_identities(const Maps_Callback& done);
  void get_whisperlists(const Maps_Callback& done);
  void get_contacts(const Maps_Callback& done);

  // ---- item actions: {"action": 0 delete | 1 add | 2 update, "object_type", "object"} ----
  // Applied in order in one batch until one fails; `done` gets the first failing action's code, else 0 when
  // the batch closed and saved (1 when not). Then one notification per kind changed.
  void applyItems(const std::vector<PropertyMap>& actions, const Code_Callback& done);

  // ---- identity import ----
  // The added identities (as stored) and the skipped ones (held already, or refused).
  std::pair<std::vector<sync::Identity>, std::vector<sync::Identity>> add_identities(
      const std::vector<sync::Identity>& identities);
  std::optional<sync::Identity> add_identity_if_new(const sync::Identity& identity);
  // By equal data, else by the same unique id; the empty identity when none.
  sync::Identity find_identity(const std::string& identity_data);
  sync::Identity find_identity_by_unique_id(const std::string& unique_id);

  // ---- pass-through to the controller ----
  bool begin_batch() { return impl().begin_batch(); }
  bool end_batch() { return impl().end_batch(); }
  bool store_account_data() { return impl().store_account_data(); }
  void get_using_synchronization(const std::function<void(bool)>& done);
  void set_using_synchronization(bool on) { impl().set_using_synchronization(on); }
  std::vector<sync::HotKeyProfile> list_hotkey_profiles() { return impl().list_hotkey_profiles(); }
  sync::HotKeyProfile get_hotkey_profile(const std::string& uuid) { return impl().get_hotkey_profile(uuid); }
  bool update_hotkey_profile(sync::HotKeyProfile profile) { return impl().update_hotkey_profile(profile); }
  // Stores a changed profile of that uuid (false when none is stored, or the store refuses). A key recorded into
  // this installation's own default profile while signed in makes it the account's, under a new id, so that it
  // reaches the other installations; the page hears that the profiles changed.
  bool store_hotkey_profile(sync::HotKeyProfile profile);
  bool add_hotkey_profile_with_default(const sync::HotKeyProfile& profile) {
    return impl().add_hotkey_profile_with_default(profile);
  }
  std::vector<sync::Identity> list_identities() { return impl().list_identities(); }
  sync::Identity get_identity(const std::string& uuid) { return impl().get_identity(uuid); }
  bool update_identity(sync::Identity identity) { return impl().update_identity(identity); }
  bool remove_item(const std::string& uuid) { return impl().remove_item(uuid); }
  sync::Bookmark get_bookmark(const std::string& uuid) { return impl().get_bookmark(uuid); }
  void update_bookmark(sync::Bookmark bookmark) { impl().update_bookmark(bookmark); }
  std::string new_uuid() { return impl().new_uuid(); }
  std::vector<sync::ChatServerEntry> get_chat_server_entries() { return impl().get_chat_server_entries(); }
  // Saved at once, as the page's item changes are: kept in memory until the exit, the homebase chosen was lost
  // to a run that ended otherwise.
  void set_chat_server_entries(const std::vector<sync::ChatServerEntry>& entries) {
    if (impl().set_chat_server_entries(entries)) impl().save();
  }

  // ---- the questions of waiting collisions (sync/collision_questions.h) ----
  // Code 0 and one map per question: {"uuid", "type", "name", "kind": 0 both changed, 1 deleted here, 2 deleted
  // there, "fields": [{"field", "here", "there", "secret"}]}. The page hears the list again whenever it changes
  // (on_sync_questions).
  void get_sync_questions(const Maps_Callback& done);
  // The person's answer (Sync_Impl::answer_sync_question), saved; 0, or the library's Item_Error.
  uint32_t answer_sync_question(const std::string& uuid, const std::vector<std::string>& keep_here, bool keep_item);

  bool collisions_pending() const { return m_collisions_pending.load(); }
  sync::Sync_Error_Type last_sync_error() const { return m_last_sync_error.load(); }

 private:
  sync::Sync_Impl& impl() { return m_sync->impl(); }
  void on_sync_status(sync::Sync_Status status);
  void solve_waiting_collisions();
  void publish_questions();
  // A person's answer elsewhere replaced `replaced_text` here with `now_text`: the page is told what replaced what
  // ({"uuid", "type", "name", "fields": [{"field", "yours", "now", "secret"}]}).
  void tell_edit_replaced(const std::string& replaced_text, const std::string& now_text);
  void create_sync_default_identity();
  void join_local_items();
  void move_local_hotkey_profiles();
  // A sign-in's join made `after` the default identity in place of `before`: logged, and the page told.
  void tell_default_changed(const sync::Identity& before, const sync::Identity& after);
  void notify_identities();
  void notify_bookmarks();
  // One action; `extra` gets a further kind it changed.
  uint32_t apply_action(const PropertyMap& action, sync::Sync_Location location, std::vector<sync::Item_Type>& touched);

  MyVelmora* m_owner;
  sync::Sync* m_sync;
  MyVelmora_UI_Callbacks* m_ui_callbacks;
  // Written by the event handlers on the account manager's thread, read by the status handler.
  std::atomic<bool> m_collisions_pending{false};
  // Items changed since the last idle report: that report saves them.
  std::atomic<bool> m_items_changed{false};
  // The library's count of confirmed changes at the last idle report: a report that finds it grown saves too.
  std::atomic<uint64_t> m_confirmed_changes{0};
  std::atomic<sync::Sync_Error_Type> m_last_sync_error{sync::Sync_Error_Type::unknown};
};

}  // namespace com::velmora::client::ui
