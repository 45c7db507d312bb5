// One change of one item reported to the host (IItem_Event, implemented by Item_Event), and the read-only
// list of them that the host's item-events callback receives.
#pragma once

#include <string>

#include "velmcloud_sync_client_lib/src/lib/interfaces.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "velmcloud_sync_client_lib/src/lib/sync_enums.h"
#include "velmcloud_sync_client_lib/src/lib/uuid.h"

namespace com::velmora::sync {

class Item_Event;

class IItem_Event {
public:
    virtual void get_kind(Item_Event_Kind& out) const = 0;
    // The item's serialised Item_Data (empty for max_size_reached).
    virtual void get_item_data(interfaces::IString& out) const = 0;
    virtual void get_uuid(IUUID& out) const = 0;
    virtual void get_item_type(Item_Type& out) const = 0;
    // Kind, item data, item type and identifier all equal.
    virtual bool equals(const Item_Event& other) const = 0;
    virtual ~IItem_Event() = default;
};

class Item_Event final : public IItem_Event {
public:
    Item_Event() = default;
    Item_Event(Item_Event_Kind kind, std::string item_data, const Uuid_Bytes& uuid, Item_Type type)
        : m_item_data(std::move(item_data)), m_uuid(uuid), m_item_type(type), m_kind(kind)
    {
    }

    void get_kind(Item_Event_Kind& out) const override { out = m_kind; }
    void get_item_data(interfaces::IString& out) const override { out.assign(m_item_data.data(), m_item_data.size()); }
    // The identifier is copied into a UUID; another implementation of IUUID gets its text form.
    void get_uuid(IUUID& out) const override;
    void get_item_type(Item_Type& out) const override { out = m_item_type; }
    bool equals(const Item_Event& other) const override;

    Item_Event_Kind kind() const { return m_kind; }
    const std::string& item_data() const { return m_item_data; }
    const Uuid_Bytes& uuid() const { return m_uuid; }
    Item_Type item_type() const { return m_item_type; }

private:
    std::string m_item_data;
    Uuid_Bytes m_uuid{};
    Item_Type m_item_type = Item_Type::unknown;
    Item_Event_Kind m_kind = Item_Event_Kind::added;
};

using Item_Event_List = interfaces::Std_Wrapper_IConst_Vector<IItem_Event, Item_Event>;
using IItem_Event_List = interfaces::IConst_Vector<const IItem_Event*>;

}  // namespace com::velmora::sync
