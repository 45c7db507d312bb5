// The item manager's collision solving and default-item changes. None of these holds the manager's lock
// between its steps: each item operation takes it in turn.
#include "velmcloud_sync_client_lib/src/lib/Item_Manager.h"
#include "velmcloud_sync_client_lib/src/lib/item_merge.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

namespace com::velmora::sync {

namespace {

// Clears the default flag of an identity or hotkey-profile copy before it becomes a new item.
void clear_default_flag(Item& item, Item_Type type)
{
    if (type == Item_Type::identity || type == Item_Type::hotkey_profile)
        write_default_flag(item, type, false);
}

const Type_Notifier kNoNotice = [](Item_Type) {};

}  // namespace

Item_Error Item_Manager::solve_collision(const IConst_Collision& collision, Collision_Options option)
{
    const Uuid_Bytes fresh = UUID::random().bytes();
    std::string local_text;
    std::string remote_text;
    interfaces::String_Ref local_out(local_text);
    interfaces::String_Ref remote_out(remote_text);
    collision.get_local_item(local_out);
    collision.get_remote_item(remote_out);
    Item_Ptr local = Item::parse(local_text);
    if (!local)
        local = std::make_shared<Item>();
    Item_Ptr remote = remote_text.empty() ? nullptr : Item::parse(remote_text);
    if (!remote_text.empty() && !remote)
        remote = std::make_shared<Item>();

    Uuid_Bytes id{};
    const Item_Error read_id = local->get_uuid(id);
    if (read_id != Item_Error::no_error)
        return read_id;
    Item_Type type = Item_Type::unknown;
    const Item_Error read_type = local->get_type(type);
    if (read_type != Item_Error::no_error)
        return read_type;
    const int choice = static_cast<int>(option);
    if (choice < 0 || choice > 5)
        return Item_Error::invalid_type;

    // Keeps the content as a new local item (a copy under a fresh identifier) and drops the remote one.
    const auto move_to_local = [&]() -> Item_Error {
        auto kept = std::make_shared<Item>();
        kept->set_uuid(fresh);
        kept->set_manipulated(kItemNotManipulated);
        kept->set_type(type);
        std::string body;
        Item_Error step = local->get_body_bytes(body);
        if (step != Item_Error::no_error)
            return step;
        step = kept->set_body_bytes(body, type);
        if (step != Item_Error::no_error)
            return step;
        clear_default_flag(*kept, type);
        std::string text;
        if (kept->serialize(text) != Item_Error::no_error)
            return Item_Error::unable_to_serialize;
        step = add_item(Sync_Location::local, text, false);
        if (step != Item_Error::no_error)
            return step;
        m_observer.set_default(fresh, kNoNotice);
        return erase_item(Sync_Location::remote, id);
    };

    switch (option) {
    case Collision_Options::delete_item_locally: {
        const Item_Error erased = erase_item(Sync_Location::remote, id);
        if (erased != Item_Error::default_item_conflict)
            return erased;
        return move_to_local();
    }
    case Collision_Options::do_not_delete_item_locally:
    case Collision_Options::add_item: return Item_Error::no_error;
    case Collision_Options::move_to_local_item: return move_to_local();
    case Collision_Options::use_local_item: {
        if (remote) {
            Uuid_Bytes version{};
            const Item_Error read = remote->get_sync_version(version);
            if (read != Item_Error::no_error)
                return read;
            // The local content becomes the successor of the cloud's version, and the cloud's copy the one it is
            // merged against should another change meet it there before it goes up.
            local->set_last_known_version(version);
            local->data().set_agreed_copy(agreed_form(remote->data()).SerializeAsString());
            m_observer.set_default(id, kNoNotice);
            return update_stored_item(Sync_Location::remote, local);
        }
        // The cloud deleted the item: its content comes back under a new identifier.
        erase_item(Sync_Location::remote, id);
        const Uuid_Bytes second = UUID::random().bytes();
        Item_Ptr copy = copy_item(*local);
        copy->set_uuid(second);
        clear_default_flag(*copy, type);
        std::string text;
        copy->serialize(text);
        add_item(Sync_Location::remote, text, false);
        m_observer.set_default(second, kNoNotice);
        remove_item(Sync_Location::remote, id);
        return Item_Error::no_error;
    }
    case Collision_Options::use_remote_item: {
        if (!remote)
            return Item_Error::no_data;
        Uuid_Bytes remote_id{};
        if (remote->get_uuid(remote_id) != Item_Error::no_error)
            return Item_Error::invalid_uuid;
        m_observer.set_default(remote_id, kNoNotice);
        // The service's copy is in step with the service, however its sender had it marked (a sent change is
        // still "changed" in the blob): marked changed here, a later change would keep the service's version
        // and never be sent.
        return update_stored_item(Sync_Location::remote, remote, true);
    }
    }
    return Item_Error::invalid_type;
}

Item_Error Item_Manager::change_default_item(const Uuid_Bytes& id)
{
    return m_observer.set_default(id, notifier());
}

Item_Error Item_Manager::change_default_item(const std::string& old_item, const std::string& new_item)
{
    Item_Ptr from = Item::parse(old_item);
    Item_Ptr to = Item::parse(new_item);
    if (!from || !to)
        return Item_Error::invalid_item_string;
    return m_observer.move_default(from, to, notifier());
}

}  // namespace com::velmora::sync
