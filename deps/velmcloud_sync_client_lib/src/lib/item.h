// Item: the shared holder of one stored Item_Data envelope (identifier, versions, type, change flag, time
// stamp and one typed body), with its accessors; the typed holders of identity and hotkey-profile bodies that
// the default-item rules use; and the accessors of the config body. Every accessor answers an Item_Error (or
// nothing); none throws and none logs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmcloud_common/Sync_Serializing.pb.h"
#include "velmcloud_sync_client_lib/src/lib/sync_enums.h"
#include "velmcloud_sync_client_lib/src/lib/uuid.h"

namespace com::velmora::sync {

using Item_Data = com::velmora::sync::proto::Item_Data;

// The manipulation flags of the envelope.
inline constexpr uint32_t kItemAdded = proto::Item_Data::ITEM_ADDED;
inline constexpr uint32_t kItemChanged = proto::Item_Data::ITEM_CHANGED;
inline constexpr uint32_t kItemDeleted = proto::Item_Data::ITEM_DELETED;
inline constexpr uint32_t kItemNotManipulated = proto::Item_Data::ITEM_NOT_MANIPULATED;

class Item {
public:
    Item() = default;
    explicit Item(Item_Data data) : m_data(std::move(data)) {}

    // A new item of the parsed bytes, or null when they do not parse.
    static std::shared_ptr<Item> parse(const std::string& bytes);

    Item_Data& data() { return m_data; }
    const Item_Data& data() const { return m_data; }

    // 3 not set, 4 not an identifier, else 0 and the bytes.
    Item_Error get_uuid(Uuid_Bytes& out) const;
    Item_Error get_sync_version(Uuid_Bytes& out) const;
    Item_Error get_last_known_version(Uuid_Bytes& out) const;
    void set_uuid(const Uuid_Bytes& value);
    void set_sync_version(const Uuid_Bytes& value);
    void set_last_known_version(const Uuid_Bytes& value);
    void clear_sync_version();
    // True when the sync version is set and reads as an identifier.
    bool has_sync_version() const;

    // 3 when not set.
    Item_Error get_manipulated(uint32_t& out) const;
    void set_manipulated(uint32_t flag);
    // 3 when not set; numbers above 8 read as unknown.
    Item_Error get_type(Item_Type& out) const;
    // 0-8 are written; unknown leaves the item unchanged.
    void set_type(Item_Type type);
    Item_Error get_timestamp(uint64_t& out) const;
    void set_timestamp(uint64_t seconds);

    // The typed bodies: 5 unless the body is of that kind, else the body copied out (1 or 2 on failure).
    Item_Error get_bookmark(proto::Bookmark_Data& out) const;
    Item_Error get_identity(proto::Identity_Data& out) const;
    Item_Error get_whisper_list(proto::Whisper_list_data& out) const;
    Item_Error get_hotkey_profile(proto::HotkeyProfile_data& out) const;
    Item_Error get_add_on(proto::Add_on_data& out) const;
    Item_Error get_config_data(proto::Config_data& out) const;
    Item_Error get_item_folder(proto::Item_Folder& out) const;
    // Replace the body by a copy of the given one (another kind is cleared first); 2 when it does not copy.
    Item_Error set_bookmark(const proto::Bookmark_Data& body);
    Item_Error set_identity(const proto::Identity_Data& body);
    Item_Error set_whisper_list(const proto::Whisper_list_data& body);
    Item_Error set_hotkey_profile(const proto::HotkeyProfile_data& body);
    Item_Error set_add_on(const proto::Add_on_data& body);
    Item_Error set_config_data(const proto::Config_data& body);
    Item_Error set_item_folder(const proto::Item_Folder& body);

    // The serialised body of whatever kind it is; 5 without a body.
    Item_Error get_body_bytes(std::string& out) const;
    // Makes the body the kind of `type` and parses `bytes` into it: 6 for a type above 8, 2 when they do not
    // parse.
    Item_Error set_body_bytes(const std::string& bytes, Item_Type type);
    // True when the body is of the kind of `type`.
    bool body_is(Item_Type type) const;

    // 2 when serialisation fails.
    Item_Error serialize(std::string& out) const;
    std::string serialized() const;

private:
    Item_Error get_body(Item_Type kind, google::protobuf::Message& out) const;
    Item_Error set_body(Item_Type kind, const google::protobuf::Message& body);

    Item_Data m_data;
};

using Item_Ptr = std::shared_ptr<Item>;
using Item_List = std::vector<Item_Ptr>;

// True when both serialise to the same bytes.
bool items_identical(const Item& a, const Item& b);
// A new holder with a copy of the whole envelope.
Item_Ptr copy_item(const Item& item);

// An identity body, copied out of an item; write it back with write_back.
class Identity {
public:
    proto::Identity_Data& data() { return m_data; }
    const proto::Identity_Data& data() const { return m_data; }

    // 3 not set, 5 set but empty, else 0.
    Item_Error get_unique_identity(std::string& out) const;
    Item_Error get_id_name(std::string& out) const;
    Item_Error get_nickname(std::string& out) const;
    Item_Error get_phonetic_nickname(std::string& out) const;
    Item_Error get_is_default(bool& out) const;
    void set_unique_identity(const std::string& value) { m_data.set_unique_identity(value); }
    void set_id_name(const std::string& value) { m_data.set_id_name(value); }
    void set_nickname(const std::string& value) { m_data.set_nickname(value); }
    void set_phonetic_nickname(const std::string& value) { m_data.set_phonetic_nickname(value); }
    void set_is_default(bool value) { m_data.set_is_default(value); }
    Item_Error write_back(Item& item) const { return item.set_identity(m_data); }

private:
    proto::Identity_Data m_data;
};

// A hotkey-profile body, copied out of an item.
class Hotkey_Profile {
public:
    proto::HotkeyProfile_data& data() { return m_data; }
    const proto::HotkeyProfile_data& data() const { return m_data; }

    // 3 not set, 4 not an identifier.
    Item_Error get_profile_uuid(Uuid_Bytes& out) const;
    Item_Error get_profile_name(std::string& out) const;
    Item_Error get_profile_is_default(bool& out) const;
    void set_profile_uuid(const Uuid_Bytes& value) { m_data.set_uuid(uuid_text(value)); }
    void set_profile_name(const std::string& value) { m_data.set_name(value); }
    void set_profile_is_default(bool value) { m_data.set_is_default(value); }
    Item_Error write_back(Item& item) const { return item.set_hotkey_profile(m_data); }

private:
    proto::HotkeyProfile_data m_data;
};

// Null when the item's body is not of that kind.
std::shared_ptr<Identity> make_identity(const Item& item);
std::shared_ptr<Hotkey_Profile> make_hotkey_profile(const Item& item);

// Makes `item` a new config item when it has no type yet (the stand-in get_config gives while the account has
// no config item): fresh identifier and versions, marked added, stamped now. An item with a type is left alone.
void start_config_item(Item& item);

// The config body's fields (0 success, 3 a field, or one of the fields, not set).
Item_Error get_global_presence_token(const proto::Config_data& config, std::string& out);
void set_global_presence_token(proto::Config_data& config, const std::string& token);
// True only when domain, user name and password are all set.
bool has_chat_credentials(const proto::Config_data& config);
Item_Error get_chat_credentials(const proto::Config_data& config, std::string& domain, std::string& user_name,
                                std::string& password);
void set_chat_credentials(proto::Config_data& config, const std::string& domain, const std::string& user_name,
                          const std::string& password);
Item_Error get_default_subscribe_mode(const proto::Config_data& config, int32_t& out);
void set_default_subscribe_mode(proto::Config_data& config, int32_t mode);
std::vector<proto::VLCHAT_DE_Data> get_chat_de_data(const proto::Config_data& config);
void add_chat_de_data(proto::Config_data& config, const proto::VLCHAT_DE_Data& entry);
void set_chat_de_data(proto::Config_data& config, const std::vector<proto::VLCHAT_DE_Data>& entries);

}  // namespace com::velmora::sync
