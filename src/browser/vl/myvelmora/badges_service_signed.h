// The badge state of the signed-in account on the interface side: the badge catalogue (name, description and
// image address of every badge the account service offers), the account's own signed badge records and the
// choice of which of them are shown. The shown records go, unchanged and as the account service signed them,
// to every voice server connection; another client's shown badges are read from its "client_signed_badges".
// No signature is checked here: the voice server checks them.
//
// Threads: the cloud badge service's callbacks arrive on the account manager's I/O thread, event reactions on
// the sync event thread, delayed work on the service's own task runner, the operations on the UI thread. One
// mutex guards the signed entries, the active-id cache and the catalogue; the callbacks are called without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "myvelmora/identity_commands.h"
#include "myvelmora/service_relay.h"
#include "myvelmora/task_runner.h"
#include "sync/sync_controller.h"
#include "sync/sync_events.h"
#include "velmcloud_sync_lib/src/lib/badges_service.h"

namespace com::velmora::client::ui::badges {

using Badges_Request_Error = ::com::velmora::cloud::Badges_Request_Error;

// One catalogue entry; a default-made one (empty uuid) stands for no information.
struct BadgeInfo {
  std::string uuid;
  std::string name;
  std::string url;
  std::string description;
  int64_t created = 0;
  int32_t version = 0;
  bool operator==(const BadgeInfo&) const = default;
};

// One owned badge: its uuid, when it was received, the whole serialised SignedUserBadge, and its place in the
// service's list (which orders badges received at the same time).
struct SignedBadgeEntry {
  std::string uuid;
  int64_t received = 0;
  std::string signed_record;
  size_t arrival = 0;
};

class BadgesServiceSigned final : public ::com::velmora::cloud::IBadges_Func_Ptr, private sync::SyncEventOwner {
 public:
  struct BadgeCallbacks {
    std::function<void(Badges_Request_Error, const BadgeInfo&, std::shared_ptr<::com::velmora::common::Payload>)>
        redeem_result;
    std::function<void()> badges_changed;
    std::function<void(const std::string& list, uint64_t valid_until)> global_badge_list;
  };
  // Writes the configuration item that holds the badge choice; false when it is not stored.
  using Config_Store = std::function<bool(const sync::Config&)>;

  // Registers with the controller's cloud badge service (handing it the cached list) when there is one, and
  // listens to the login result, the account status and configuration changes. `list_url` overrides the
  // badge list's address (empty: the default). `commands`: the voice library (null: the program's).
  // `store`: where a badge choice is written (null: the controller's configuration item).
  BadgesServiceSigned(sync::Sync& sync, BadgeCallbacks callbacks, const std::string& list_url,
                      std::shared_ptr<myvelmora::Identity_Commands> commands = nullptr, Config_Store store = nullptr);
  // Pending delayed work is cancelled (running work waited for), then the listeners leave.
  ~BadgesServiceSigned() override;
  BadgesServiceSigned(const BadgesServiceSigned&) = delete;
  BadgesServiceSigned& operator=(const BadgesServiceSigned&) = delete;

  // ---- the cloud badge service's reports ----
  void on_global_badge_list(unsigned code, const std::string& list, uint64_t valid_until) override;
  void on_user_badges(unsigned code, const std::string& list) override;
  void on_redeem_badge_code(unsigned code, const std::string& badge_uuid,
                            std::shared_ptr<::com::velmora::common::Payload> payload) override;

  // ---- operations ----
  // Asks for the account's signed badges again; false without a cloud badge service.
  bool refresh_user_badges();
  // False (nothing sent, no result) without a cloud badge service or when it refuses.
  bool redeem_badge_code(const std::string& code, std::shared_ptr<::com::velmora::common::Payload> payload);
  // The shown badges of a client; connection 0 and client 0 mean the own client. Another client's come from
  // its "client_signed_badges" (at most three known ones).
  std::vector<BadgeInfo> get_badges_of_client(uint64_t connection, uint16_t client);
  // The owned badges that have catalogue entries, oldest received first.
  std::vector<BadgeInfo> get_owned_badges();
  std::vector<std::string> get_active_badge_ids();
  // Stores the choice in the configuration item (an empty choice hides every badge) and sends it to every
  // connection; false when there is no configuration item or storing it fails, and then the choice before
  // stays and nothing is sent.
  bool set_active_badge_ids(const std::vector<std::string>& ids);
  void update_connection(uint64_t connection);
  void update_all_connections();
  // The serialised UserBadgesSignedList of the shown badges.
  std::string get_signed_badges_blob();
  std::unordered_map<std::string, BadgeInfo> get_badge_infos();

 private:
  // Under m_mutex.
  const std::vector<std::string>& active_ids_locked();
  std::vector<std::string> owned_ids_locked();
  std::string signed_blob_locked();
  void clear_user_badges();

  std::mutex m_mutex;
  sync::Sync& m_sync;
  std::shared_ptr<myvelmora::Identity_Commands> m_commands;
  Config_Store m_store;
  std::unordered_map<std::string, SignedBadgeEntry> m_signed;
  std::vector<std::string> m_active;
  std::atomic<bool> m_active_dirty{true};
  std::unordered_map<std::string, BadgeInfo> m_catalogue;
  BadgeCallbacks m_callbacks;
  // What the cloud badge service calls; it forwards here until the destructor detaches it.
  myvelmora::Service_Relay_Base<::com::velmora::cloud::IBadges_Func_Ptr>* m_relay = nullptr;
  TaskRunner m_delayed;
};

}  // namespace com::velmora::client::ui::badges
