/*
 * Hands an event's identifier to the caller's IUUID object and compares two events field by field.
 */
#include "velmcloud_sync_client_lib/src/lib/item_event.h"

namespace com::velmora::sync {

void Item_Event::get_uuid(IUUID& out) const
{
    if (auto* value = dynamic_cast<UUID*>(&out)) {
        value->set_bytes(m_uuid);
        return;
    }
    const std::string text = uuid_text(m_uuid);
    out.from_string(interfaces::Const_String_Ref(text));
}

bool Item_Event::equals(const Item_Event& other) const
{
    // The kind is compared first, so differing kinds skip the string comparison.
    return m_kind == other.m_kind && m_item_data == other.m_item_data && m_item_type == other.m_item_type &&
           m_uuid == other.m_uuid;
}

}  // namespace com::velmora::sync
