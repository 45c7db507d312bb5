// The sync engine: keeps the account's synchronised items in step with the account service. A run lists the
// versions this client holds (requestServerItems); when the service answers not_in_sync, the items are
// compared with the reply and the changes are uploaded (synchronizeItems). Runs start at most every 3 seconds
// (a start inside the window becomes one run at its end), on item changes, sync_now, the interval timer and
// the replies that ask for another; a start asked for during a run becomes a run after it. A run that the
// service did not answer is tried again: when the connection's block of a 429 or 502 ends (also a run the block
// refused), else after a growing wait. Replies and passes of a connection renewed since (a logout) are dropped. Host callbacks (but the collision) are posted to the owner's I/O context; the RPC replies arrive there
// too, and a collision is reported from there once the engine's lock is released (the host may solve it inside
// the callback).
#pragma once

#include <boost/asio/io_context.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmcloud_common/myvelmora_synchronization.pb.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/Item_Manager.h"
#include "velmcloud_sync_client_lib/src/lib/Sync_Decision_Helper.h"
#include "velmcloud_sync_client_lib/src/lib/icloud_sync.h"
#include "velmcloud_sync_client_lib/src/lib/isync_client_lib.h"
#include "velmcloud_sync_client_lib/src/lib/local_sealing.h"
#include "velmcloud_sync_client_lib/src/lib/relogin_timer.h"
#include "velmcloud_sync_client_lib/src/lib/sync_engine_owner.h"
#include "velmcloud_sync_client_lib/src/lib/sync_timers.h"
#include "velmora_common_lib/src/time/customtime.h"

namespace com::velmora::sync {

class Sync_Client_Lib_Impl final : public ISync_Client_Lib, public I_Local_Sealing {
public:
    using Request = sync_pb::Sync_Request_ItemClasses;
    using Reply = sync_pb::Sync_Reply_ItemClasses;

    // `io` and `owner` are not owned and outlive the engine; a null clock is the monotonic clock (it times the
    // 3-second window and the interval).
    Sync_Client_Lib_Impl(boost::asio::io_context* io, std::shared_ptr<encryption::Encryption> encryption,
                         ISync_Engine_Owner* owner, std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud,
                         std::shared_ptr<I_Timer_Clock> clock = nullptr);
    ~Sync_Client_Lib_Impl() override;

    Item_Error init(ISync_Client_Lib_Func_Ptr* callbacks, const IConst_String_List& stored_items,
                    const interfaces::IConst_String& local_password) override;
    void begin_batch() override;
    Item_Error end_batch(int32_t& count) override;
    void set_sync_enabled(bool enabled) override;
    Item_Error add_item(Sync_Location location, const interfaces::IConst_String& item) override;
    Item_Error remove_item(Sync_Location location, const IUUID& id) override;
    Item_Error update_item(Sync_Location location, const interfaces::IConst_String& item) override;
    Item_Error get_bookmarks(IString_List& local, IString_List& remote) override;
    Item_Error get_identities(IString_List& local, IString_List& remote) override;
    Item_Error get_whisper_lists(IString_List& local, IString_List& remote) override;
    Item_Error get_hotkey_profiles(IString_List& local, IString_List& remote) override;
    Item_Error get_add_ons(IString_List& local, IString_List& remote) override;
    Item_Error get_configs(IString_List& local, IString_List& remote) override;
    Item_Error get_item_folders(IString_List& local, IString_List& remote) override;
    Item_Error get_group_chats(IString_List& local, IString_List& remote) override;
    Item_Error get_contacts(IString_List& local, IString_List& remote) override;
    uint32_t get_item_count(Item_Type type) override;
    Item_Error get_all_items(IString_List& local, IString_List& remote) override;
    Item_Error get_unsent_changes(IString_List& out) override;
    Item_Error get_item(Sync_Location location, const IUUID& id, interfaces::IString& out) override;
    Item_Error change_default_item(const IUUID& id) override;
    Item_Error change_default_item(const interfaces::IConst_String& old_item,
                                   const interfaces::IConst_String& new_item) override;
    Item_Error sync_now() override;
    Item_Error start_sync_intervall(uint32_t seconds) override;
    Item_Error stop_sync_intervall() override;
    Item_Error solve_collision(const IConst_Collision& collision, Collision_Options option) override;
    Item_Error get_item_limits(interfaces::IMap<Item_Type, int>& limits) override;
    Item_Error get_items_for_storage(IString_List& out) override;
    uint64_t confirmed_changes() const override { return m_confirmed_changes.load(); }
    Password_Change_Error set_password(const interfaces::IConst_String& password) override;
    bool remove_password(const interfaces::IConst_String& password) override;
    bool has_password() override;
    bool check_password(const interfaces::IConst_String& password) override;
    bool encrypt_with_password(const interfaces::IConst_String& plain, interfaces::IString& out) override;
    bool decrypt_with_password(const interfaces::IConst_String& sealed, interfaces::IString& out) override;
    std::string encrypt_data(const std::string& plain) override;
    std::string decrypt_data(const std::string& text) override;
    std::string derive_account_secret() override;
    std::string derive_secret(const std::string& text) override;
    Chat_Credential_Set get_vlchat_credentials() override;
    void renew_vlchat_credentials() override;
    void renew_vlchat_credentials(std::function<void(bool)> done) override;
    void ensure_vlchat_credentials(std::function<void(bool)> done) override;

    // Operations of the account manager.
    // The account became usable (true) or stopped (false): hands the account's limits to the item manager,
    // then starts a run (a deactivated status first becomes idle) or reports sync_deactivated.
    void set_account_active(bool active);
    // After a logout: the remote lists, what a run staged and a waiting retry go, replies to requests sent before
    // count as another connection's, and the engine is inactive and idle (not reported).
    void clear_after_logout();
    // The account's key does not open the items: unable_to_decrypt_remote_data (runs stay off).
    void report_undecryptable();
    // Replies to requests sent before are another connection's (dropped unhandled); the run under way ends idle,
    // not reported, and what it staged goes.
    void reset_connection_id();
    // A copy of the config item and its list (an empty item in the remote list when there is none).
    std::pair<Item_Ptr, Sync_Location> get_config_item();
    // Edits the config body by `edit` and stores the config item in its list `where` (a new config item when the
    // account has none yet; a body that does not read is started empty). Nothing when the edited item does not
    // serialise (nothing is stored); otherwise what storing it gave.
    std::optional<Item_Error> update_config_item(const std::function<void(proto::Config_data&)>& edit,
                                                 Sync_Location& where);
    // Stores `item` (serialised) in `location`: an update when an item of its identifier is there, else an
    // addition; the change rule follows (a change in the remote list starts a run).
    Item_Error store_item(Sync_Location location, const std::string& item);
    // Plain store of idle, no report.
    void reset_status();
    Sync_Status status() const { return static_cast<Sync_Status>(m_status.load()); }

    // The master item password (the local password): 1 already set, 2 shorter than 6 bytes.
    Password_Change_Error set_master_item_password(const std::string& password);
    bool has_master_item_password() override;
    // The local sealed form under the master item password (fresh salt); false (output empty) without one.
    bool encrypt_local(const std::string& plain, std::string& out) override;
    bool decrypt_local(const std::string& sealed, std::string& out) override;

    Item_Manager& item_manager() { return *m_item_manager; }

private:
    using Lock = std::unique_lock<std::mutex>;
    using Sender = std::function<void(std::shared_ptr<Request>, std::shared_ptr<Reply>)>;

    void set_status(Lock& lock, Sync_Status status);
    void start_sync(Lock& lock);
    void send_sync_request(Lock& lock, const Sender& sender, std::shared_ptr<Request> request);
    void fill_request_classes(std::shared_ptr<Request>& request);
    bool fill_session(std::shared_ptr<Request>& request);
    void on_sync_reply(unsigned code, const std::string& message, std::shared_ptr<Request> request,
                       std::shared_ptr<Reply> reply, const Uuid_Bytes& connection_id);
    // What a reply does; may return with the lock released.
    void handle_sync_reply(Lock& lock, unsigned code, const std::string& message, std::shared_ptr<Request> request,
                           std::shared_ptr<Reply> reply, const Uuid_Bytes& connection_id);
    void apply_reply_versions(const Reply& reply);
    // The items of the pass under way were applied (flushed): its classes are taken. A class still unapplied
    // then (a pass before it was replaced) has the next run ask for it whole.
    void classes_applied(Lock& lock);
    // Before a listing: the versions of classes whose items were never applied are forgotten, with the global
    // version that covered them, so the service answers with those classes whole.
    void forget_unapplied_versions(account::Account_Data& data);
    // One pass over a reply; `take_versions`: the reply's class versions are stored once its items are read
    // (a pass that cannot read them leaves the versions as they were, so the next run lists the items again).
    // Ends with the lock released when it reports collisions.
    void compare_sync_remote(Lock& lock, const std::shared_ptr<Reply>& reply, bool take_versions);
    void report_collisions(Lock& lock, std::vector<std::unique_ptr<Collision>>& collisions);
    // A run the service did not answer (call code `code`) is tried again later.
    void retry_later(unsigned code);
    void check_for_vlchat_credentials(bool force, std::function<void(bool)> done);
    void post_error(Sync_Error_Type error);
    Item_Error change_rule(Item_Error result, Sync_Location location);
    Item_Error batch_rule(Item_Error result);
    account::Account_Data* account_data() const;

    std::shared_ptr<encryption::Encryption> m_encryption;
    std::unique_ptr<Sync_Decision_Helper> m_decision_helper;
    boost::asio::io_context* m_io_context;
    ISync_Engine_Owner* m_owner;
    std::shared_ptr<Item_Manager> m_item_manager;
    std::shared_ptr<myvelmora::sync::ICloud_Sync> m_cloud_sync;
    std::shared_ptr<I_Timer_Clock> m_clock;
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_initialised{false};
    std::unique_ptr<Window_Timer> m_delay_timer;
    int32_t m_delay_seconds = 3;
    std::unique_ptr<Interval_Timer> m_interval_timer;
    std::unique_ptr<account::Relogin_Timer> m_retry_timer;  // its multiplier is the retry's back-off
    uint64_t m_block_ends_ms = 0;  // on m_clock: when the connection's last 429/502 block ends (under m_mutex)
    std::function<void(Sync_Error_Type)> m_error_callback;
    std::function<void(Sync_Status)> m_status_callback;
    std::function<void(const IConst_Collision&)> m_collision_callback;
    std::function<void(const IItem_Event_List&)> m_item_events_callback;
    std::atomic<int32_t> m_status{static_cast<int32_t>(Sync_Status::idle)};
    mutable std::mutex m_mutex;
    std::atomic<bool> m_batch_active{false};
    std::atomic<int32_t> m_batch_changes{0};
    std::atomic<bool> m_sync_enabled{true};
    Uuid_Bytes m_connection_id{};
    bool m_start_after_run = false;  // a start was asked for during a run (under m_mutex)
    // Classes whose versions a listing's reply gave while its items are not applied yet (under m_mutex): the items
    // wait in the item manager until the service says in sync. A run that ends before that, or a later pass
    // that replaces them, leaves versions that claim items this client never took; the next listing then asks
    // for these classes whole. `m_pass_classes` are those of the pass under way.
    std::set<Item_Type> m_unapplied_classes;
    std::set<Item_Type> m_pass_classes;
    std::atomic<uint64_t> m_open_collisions{0};
    std::atomic<uint64_t> m_confirmed_changes{0};  // runs whose accepted upload confirmed a change made here
    Sender m_sync_start;
    Sender m_sync_items;
};

}  // namespace com::velmora::sync
