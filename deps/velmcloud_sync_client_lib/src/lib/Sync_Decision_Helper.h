// The part of the sync engine that compares this client's copies of the synchronised items with the service's
// reply, decides for each item whether to upload it, adopt the service's copy, delete it or ask the user, and
// builds the next synchronisation request. Driven once per pass by the engine: read_reply (without the engine
// lock), then pair_items, build_request and reset under it.
//
// Change flags of this client's items are not touched while a request is built: the changes are recorded and
// applied only once the service has accepted the upload (commit_flag_changes), so a request that is dropped,
// refused or lost leaves every item as it was and the next run uploads it again.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmcloud_common/myvelmora_synchronization.pb.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/Item_Manager.h"
#include "velmcloud_sync_client_lib/src/lib/account_data.h"
#include "velmcloud_sync_client_lib/src/lib/collision.h"

namespace com::velmora::sync {

namespace sync_pb = com::velmora::myvelmora::proto::synchronization;

// Sizes in bytes of serialised items and requests.
inline constexpr size_t kLargestItem = 20000;
inline constexpr size_t kRequestStopSize = 25000;
inline constexpr size_t kRequestDropSize = 46000;

class Sync_Decision_Helper {
public:
    using Status_Callback = std::function<void(Sync_Status)>;
    using Collision_Callback = std::function<void(const IConst_Collision&)>;
    using Max_Size_Callback = std::function<void(const Uuid_Bytes&, Item_Type)>;

    struct Item_Pair {
        Item_Ptr local;
        Item_Ptr remote;
    };

    explicit Sync_Decision_Helper(std::shared_ptr<encryption::Encryption> encryption);

    // Decrypts and parses the reply's items (add-on items travel unencrypted) into `remote_items`; collects the
    // classes the service marks not in its database. An add-on item that does not parse is skipped, and the
    // pass leaves this client's item of its identifier alone. False, with the remote items emptied, when an item
    // of an encrypted class does not open or parse (reported as unable_to_decrypt_remote_data through `status`).
    bool read_reply(const std::shared_ptr<sync_pb::Sync_Reply_ItemClasses>& reply, Item_List& remote_items,
                    const Status_Callback& status, account::Account_Data* account_data,
                    std::vector<Item_Type>& not_in_db);
    // Matches local and remote items by identifier; both lists are consumed (their pointers move into the
    // pairs: a pass over every stored item touches each item's count once less).
    void pair_items(std::vector<Item_Pair>& pairs, Item_List& local, Item_List& remote,
                    const std::vector<Item_Type>& not_in_db);
    // Decides every pair and fills `request` (made when empty). Leaves `request` empty when it grew too large
    // to send; sets the pending flag when it reached the stop size (more pairs wait for the next pass).
    void build_request(const std::vector<Item_Pair>& pairs, std::shared_ptr<sync_pb::Sync_Request_ItemClasses>& request,
                       Item_Manager& items, const Collision_Callback& collision, const Max_Size_Callback& max_size,
                       account::Account_Data* account_data, const std::vector<Item_Type>& not_in_db);
    // Forgets the class entries and reply classes of the pass (recorded flag changes stay).
    void reset();
    // Gives the items uploaded as new fresh identifiers after the service refused theirs; true when any moved.
    bool reassign_new_item_ids(Item_Manager& items);

    // Applies the flag changes recorded by the last build_request (the service accepted the upload); answers
    // how many items took a flag they did not hold.
    size_t commit_flag_changes();
    // Drops them (the upload did not go through).
    void discard_flag_changes();

    bool pending() const { return m_pending.load(); }

private:
    sync_pb::Sync_ItemClasses_Data_Detail* add_class_detail(Item_Type type, sync_pb::Sync_Request_ItemClasses& request);
    Item_Error fill_detail(sync_pb::Sync_ItemClasses_Data_Detail& detail, const Item& item);
    bool upload(Item_Type type, const Item& item, sync_pb::Sync_Request_ItemClasses& request, bool delete_on_server);
    static bool settled_without_asking(Item_Type type);
    bool raise_collision(Item_Type type, const std::string& local_text, const std::string& remote_text,
                         Collision_Options first, Collision_Options second, const Collision_Callback& collision);
    void decide_remote_only(const Item_Ptr& remote, Item_Manager& items);
    void decide_local_only(const Item_Ptr& local, Item_Manager& items, sync_pb::Sync_Request_ItemClasses& request,
                           const Collision_Callback& collision, const std::vector<Item_Type>& not_in_db);
    void decide_local_ahead(const Item_Pair& pair, Item_Manager& items, sync_pb::Sync_Request_ItemClasses& request);
    void decide_conflict(const Item_Pair& pair, Item_Manager& items, sync_pb::Sync_Request_ItemClasses& request,
                         const Collision_Callback& collision);
    // A pair changed on both sides whose changes merge against the copy both last agreed on: the merged copy goes
    // up (unless it is the service's) and becomes this side's. False, nothing done, where they clash or that copy
    // is not known.
    bool merge_changes(Item_Type type, const Item_Pair& pair, Item_Manager& items,
                       sync_pb::Sync_Request_ItemClasses& request);
    // Where `theirs` carries a person's answer made against `our_version` that replaced a value of `ours`,
    // `carrier` (the copy this side takes) takes `ours` along as the replaced copy, for the item event that brings
    // it.
    static void mark_replaced(const Item& ours, const Uuid_Bytes& our_version, const Item& theirs, Item& carrier);
    // A pair in step (`version` on both sides) whose local copy is still flagged as changed or added.
    void decide_stored_unconfirmed(const Item_Pair& pair, const Uuid_Bytes& version,
                                   sync_pb::Sync_Request_ItemClasses& request);
    // Records that a local item takes `flag` once the upload is accepted.
    void record_flag(const Item_Ptr& item, uint32_t flag);

    account::Account_Data* m_account_data = nullptr;
    std::shared_ptr<encryption::Encryption> m_encryption;
    std::vector<Item_Type> m_reply_classes;
    std::set<Uuid_Bytes> m_unreadable_ids;  // the reply's add-on items that did not parse
    std::atomic<bool> m_pending{false};
    std::shared_ptr<sync_pb::Sync_Reply_ItemClasses> m_last_reply;
    sync_pb::Sync_ItemClasses_Data* m_class_entries[9] = {};
    struct Flag_Change {
        Item_Ptr item;
        uint32_t flag;
        Item_Ptr as_sent;  // the item's copy when the request was built
    };
    std::vector<Flag_Change> m_flag_changes;
    bool m_request_grew = false;  // a detail was added since build_request last measured the request
};

// Items equal for the collision rule: the same content in every field the person saves, the folder and the
// place among its siblings included. The envelope's sync state does not count, nor what a connection learnt of a
// bookmark's server (its address as resolved, its icon and unique id). False when either text does not parse or
// the two hold bodies of different types.
bool items_equal_for_collision(Item_Type type, const std::string& local_text, const std::string& remote_text);
bool items_equal_for_collision(Item_Type type, const Item_Data& local, const Item_Data& remote);
// Logs an oversized item's large fields (info level).
void print_oversized_item(const Item& item, Item_Type type);

}  // namespace com::velmora::sync
