// The sync client library as the user-interface side uses it: ISync_Client_Lib (its operations, called on the
// host's threads) and ISync_Client_Lib_Func_Ptr (the host's callbacks). Sync_Client_Lib_Impl is the one
// implementation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "velmcloud_sync_client_lib/src/lib/collision.h"
#include "velmcloud_sync_client_lib/src/lib/interfaces.h"
#include "velmcloud_sync_client_lib/src/lib/item_event.h"
#include "velmcloud_sync_client_lib/src/lib/sync_enums.h"
#include "velmcloud_sync_client_lib/src/lib/uuid.h"

namespace com::velmora::sync {

using IString_List = interfaces::IVector<interfaces::IString*>;
using IConst_String_List = interfaces::IConst_Vector<const interfaces::IConst_String*>;

// The account's chat login, in this order.
struct Chat_Credential_Set {
    std::string domain;
    std::string user_name;
    std::string password;
};

// The host's callbacks. Status, error and item events arrive on the account manager's I/O thread, in order, one
// at a time; a collision is called at once on the thread comparing the items (with the engine's lock held) and
// is valid only during the call: the host answers later through solve_collision.
class ISync_Client_Lib_Func_Ptr {
public:
    virtual void on_sync_error_Ptr(Sync_Error_Type error) = 0;
    virtual void on_sync_status_Ptr(Sync_Status status) = 0;
    virtual void on_item_events_Ptr(const IItem_Event_List& events) = 0;
    virtual void on_collision_event_Ptr(const IConst_Collision& collision) = 0;
    virtual ~ISync_Client_Lib_Func_Ptr() = default;
};

class ISync_Client_Lib {
public:
    // Binds the callbacks (the host object must outlive the library) and loads the stored blobs; a non-zero
    // result of the load is returned and the library stays uninitialised.
    virtual Item_Error init(ISync_Client_Lib_Func_Ptr* callbacks, const IConst_String_List& stored_items,
                            const interfaces::IConst_String& local_password) = 0;
    virtual void begin_batch() = 0;
    // Closes the batch; `count` receives its successful changes; 9 when there were none, else one run starts.
    virtual Item_Error end_batch(int32_t& count) = 0;
    virtual void set_sync_enabled(bool enabled) = 0;
    // 15 for the remote list while synchronisation is switched off.
    virtual Item_Error add_item(Sync_Location location, const interfaces::IConst_String& item) = 0;
    virtual Item_Error remove_item(Sync_Location location, const IUUID& id) = 0;
    virtual Item_Error update_item(Sync_Location location, const interfaces::IConst_String& item) = 0;
    virtual Item_Error get_bookmarks(IString_List& local, IString_List& remote) = 0;
    virtual Item_Error get_identities(IString_List& local, IString_List& remote) = 0;
    virtual Item_Error get_whisper_lists(IString_List& local, IString_List& remote) = 0;
    virtual Item_Error get_hotkey_profiles(IString_List& local, IString_List& remote) = 0;
    virtual Item_Error get_add_ons(IString_List& local, IString_List& remote) = 0;
    virtual Item_Error get_configs(IString_List& local, IString_List& remote) = 0;
    virtual Item_Error get_item_folders(IString_List& local, IString_List& remote) = 0;
    virtual Item_Error get_group_chats(IString_List& local, IString_List& remote) = 0;
    virtual Item_Error get_contacts(IString_List& local, IString_List& remote) = 0;
    virtual uint32_t get_item_count(Item_Type type) = 0;
    virtual Item_Error get_all_items(IString_List& local, IString_List& remote) = 0;
    // The account's items changed here that the service has not accepted yet (added, changed or deleted, the
    // deleted ones included), serialised, in place of what `out` held: what a sign-out now would drop.
    virtual Item_Error get_unsent_changes(IString_List& out) = 0;
    virtual Item_Error get_item(Sync_Location location, const IUUID& id, interfaces::IString& out) = 0;
    virtual Item_Error change_default_item(const IUUID& id) = 0;
    virtual Item_Error change_default_item(const interfaces::IConst_String& old_item,
                                           const interfaces::IConst_String& new_item) = 0;
    // 3 unless initialised, active and the account data complete; 15 while switched off.
    virtual Item_Error sync_now() = 0;
    // 3 unless initialised and active; 6 for a period of 0 (nothing starts).
    virtual Item_Error start_sync_intervall(uint32_t seconds) = 0;
    virtual Item_Error stop_sync_intervall() = 0;
    virtual Item_Error solve_collision(const IConst_Collision& collision, Collision_Options option) = 0;
    virtual Item_Error get_item_limits(interfaces::IMap<Item_Type, int>& limits) = 0;
    // Every item for the host's storage (sealed under the local password when one is set), in place of what
    // `out` held; 2 when sealing fails, and the host keeps what it stored before.
    virtual Item_Error get_items_for_storage(IString_List& out) = 0;
    // How many runs so far had an upload accepted that confirmed changes made here (their items no longer
    // flagged as changed): storage written before such a run holds the flags as they were, so a host saves the
    // items again when this grows. A start from those flags would send the changes once more (an item deleted
    // elsewhere meanwhile would come back).
    virtual uint64_t confirmed_changes() const = 0;
    virtual Password_Change_Error set_password(const interfaces::IConst_String& password) = 0;
    virtual bool remove_password(const interfaces::IConst_String& password) = 0;
    virtual bool has_password() = 0;
    virtual bool check_password(const interfaces::IConst_String& password) = 0;
    virtual bool encrypt_with_password(const interfaces::IConst_String& plain, interfaces::IString& out) = 0;
    virtual bool decrypt_with_password(const interfaces::IConst_String& sealed, interfaces::IString& out) = 0;
    // Item payload text (Base64) under the account's key; empty while the key is not unlocked.
    virtual std::string encrypt_data(const std::string& plain) = 0;
    virtual std::string decrypt_data(const std::string& text) = 0;
    // Secrets derived from the account id (and a text); empty before sign-in.
    virtual std::string derive_account_secret() = 0;
    virtual std::string derive_secret(const std::string& text) = 0;
    virtual Chat_Credential_Set get_vlchat_credentials() = 0;
    virtual void renew_vlchat_credentials() = 0;
    virtual void renew_vlchat_credentials(std::function<void(bool)> done) = 0;
    virtual void ensure_vlchat_credentials(std::function<void(bool)> done) = 0;
    virtual ~ISync_Client_Lib() = default;
};

}  // namespace com::velmora::sync
