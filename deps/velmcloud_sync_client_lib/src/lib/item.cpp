/*
 * Reads and writes one protobuf envelope through typed accessors, and reports an unset or
 * unreadable field as an error code. Identifier fields are stored as text and share one parsing
 * helper. Typed bodies pass through a table from item type to oneof field, so one reflection path
 * copies each kind in or out as bytes. Identity and hotkey-profile holders are detached copies: a
 * change to them reaches the item only through write_back. The config helpers at the end work on a
 * config body that the caller has already copied out.
 */
#include "velmcloud_sync_client_lib/src/lib/item.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "velmora_common_lib/src/time/customtime.h"

namespace com::velmora::sync {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// The body field of each item type (bookmark .. contacts).
constexpr int kBodyField[9] = {
    Item_Data::kBookmarkFieldNumber,      Item_Data::kIdentityFieldNumber,   Item_Data::kWhisperlistFieldNumber,
    Item_Data::kHotkeyprofileFieldNumber, Item_Data::kAddOnFieldNumber,      Item_Data::kConfigFieldNumber,
    Item_Data::kItemFolderFieldNumber,    Item_Data::kGroupChatsFieldNumber, Item_Data::kContactFieldNumber,
};

// The type's number is the index into kBodyField, so the table must keep the enum's order: index
// 2, for example, gives the whisper list field.
const FieldDescriptor* body_field(Item_Type type)
{
    const int index = static_cast<int>(type);
    // Types outside 0 to 8, unknown among them, have no body field; the null tells callers so and
    // keeps the index inside the nine entries.
    if (index < 0 || index > 8)
        return nullptr;
    return Item_Data::descriptor()->FindFieldByNumber(kBodyField[index]);
}

// Writes `out` only on success, so a caller's earlier value survives both error cases.
Item_Error read_id(bool has, const std::string& text, Uuid_Bytes& out)
{
    if (!has)
        return Item_Error::not_initialized;
    UUID value;
    if (!value.parse(text))
        return Item_Error::invalid_uuid;
    out = value.bytes();
    return Item_Error::no_error;
}

// A field that is set but empty still overwrites `out` before 5 is returned; an unset field leaves
// `out` as it was.
Item_Error read_text(bool has, const std::string& value, std::string& out)
{
    if (!has)
        return Item_Error::not_initialized;
    out = value;
    return out.empty() ? Item_Error::property_not_set : Item_Error::no_error;
}

}  // namespace

std::shared_ptr<Item> Item::parse(const std::string& bytes)
{
    auto item = std::make_shared<Item>();
    if (!item->m_data.ParseFromString(bytes))
        return nullptr;
    return item;
}

Item_Error Item::get_uuid(Uuid_Bytes& out) const
{
    return read_id(m_data.has_item_uuid(), m_data.item_uuid(), out);
}

Item_Error Item::get_sync_version(Uuid_Bytes& out) const
{
    return read_id(m_data.has_sync_version_uuid(), m_data.sync_version_uuid(), out);
}

Item_Error Item::get_last_known_version(Uuid_Bytes& out) const
{
    return read_id(m_data.has_last_known_version(), m_data.last_known_version(), out);
}

// Identifiers go in as text, the form read_id parses when they are read back.
void Item::set_uuid(const Uuid_Bytes& value)
{
    m_data.set_item_uuid(uuid_text(value));
}

void Item::set_sync_version(const Uuid_Bytes& value)
{
    m_data.set_sync_version_uuid(uuid_text(value));
}

void Item::set_last_known_version(const Uuid_Bytes& value)
{
    m_data.set_last_known_version(uuid_text(value));
}

void Item::clear_sync_version()
{
    m_data.clear_sync_version_uuid();
}

// Text that is present but does not parse counts as no version, the same as an unset field.
bool Item::has_sync_version() const
{
    Uuid_Bytes ignored;
    return get_sync_version(ignored) == Item_Error::no_error;
}

Item_Error Item::get_manipulated(uint32_t& out) const
{
    if (!m_data.has_manipulated())
        return Item_Error::not_initialized;
    out = static_cast<uint32_t>(m_data.manipulated());
    return Item_Error::no_error;
}

void Item::set_manipulated(uint32_t flag)
{
    // A number the protobuf enum does not declare is ignored and the earlier flag stays; the
    // generated setter expects a declared value.
    if (proto::Item_Data::Manipulation_Flag_IsValid(static_cast<int>(flag)))
        m_data.set_manipulated(static_cast<proto::Item_Data::Manipulation_Flag>(flag));
}

Item_Error Item::get_type(Item_Type& out) const
{
    if (!m_data.has_item_type())
        return Item_Error::not_initialized;
    // A stored 9 gives unknown together with no_error, so callers have to check the type as well
    // as the result, as start_config_item does.
    out = m_data.item_type() <= 8 ? static_cast<Item_Type>(m_data.item_type()) : Item_Type::unknown;
    return Item_Error::no_error;
}

void Item::set_type(Item_Type type)
{
    const int value = static_cast<int>(type);
    if (value >= 0 && value <= 8)
        m_data.set_item_type(static_cast<uint32_t>(value));
}

// Unset is told apart from a stored 0: the first answers 3, the second 0 with `out` set to 0.
Item_Error Item::get_timestamp(uint64_t& out) const
{
    if (!m_data.has_timestamp())
        return Item_Error::not_initialized;
    out = m_data.timestamp();
    return Item_Error::no_error;
}

void Item::set_timestamp(uint64_t seconds)
{
    m_data.set_timestamp(seconds);
}

bool Item::body_is(Item_Type type) const
{
    const FieldDescriptor* field = body_field(type);
    // The oneof's case value is the number of the field that is set, or 0 without a body, so
    // comparing it with the field number is enough.
    return field != nullptr && static_cast<int>(m_data.item_content_case()) == field->number();
}

Item_Error Item::get_body(Item_Type kind, Message& out) const
{
    // This check also guarantees that body_field is not null below. Without it, reflection would
    // hand back the empty default message for a kind that is not set.
    if (!body_is(kind))
        return Item_Error::property_not_set;
    const Message& body = m_data.GetReflection()->GetMessage(m_data, body_field(kind));
    // The copy goes through bytes because `out` is known only as a generic Message; parsing also
    // discards whatever `out` held before.
    std::string bytes;
    if (!body.SerializeToString(&bytes))
        return Item_Error::unable_to_serialize;
    if (!out.ParseFromString(bytes))
        return Item_Error::invalid_item_string;
    return Item_Error::no_error;
}

Item_Error Item::set_body(Item_Type kind, const Message& body)
{
    // Serialising comes before any change to the item, so a failure here leaves its present body
    // in place.
    std::string bytes;
    if (!body.SerializeToString(&bytes))
        return Item_Error::unable_to_serialize;
    return set_body_bytes(bytes, kind);
}

Item_Error Item::get_body_bytes(std::string& out) const
{
    if (m_data.item_content_case() == Item_Data::ITEM_CONTENT_NOT_SET)
        return Item_Error::property_not_set;
    // The case value serves directly as the field number, so this works for group chats and
    // contacts too, which have no typed accessor.
    const FieldDescriptor* field = Item_Data::descriptor()->FindFieldByNumber(m_data.item_content_case());
    if (field == nullptr)
        return Item_Error::property_not_set;
    if (!m_data.GetReflection()->GetMessage(m_data, field).SerializeToString(&out))
        return Item_Error::unable_to_serialize;
    return Item_Error::no_error;
}

// Changes only the body. The envelope's item type is a separate field that set_type writes, so a
// caller changing the kind has to keep the two in step.
Item_Error Item::set_body_bytes(const std::string& bytes, Item_Type type)
{
    const FieldDescriptor* field = body_field(type);
    if (field == nullptr)
        return Item_Error::invalid_type;
    if (!body_is(type))
        m_data.clear_item_content();
    Message* body = m_data.GetReflection()->MutableMessage(&m_data, field);
    // ParseFromString clears the message first, so when the kind stays the same, no field of the
    // old body is merged into the new one.
    if (!body->ParseFromString(bytes))
        return Item_Error::unable_to_serialize;
    return Item_Error::no_error;
}

// Each typed accessor pairs one message class with its item type; that pairing is what keeps the
// generic copy in get_body correct.
Item_Error Item::get_bookmark(proto::Bookmark_Data& out) const { return get_body(Item_Type::bookmark, out); }
Item_Error Item::get_identity(proto::Identity_Data& out) const { return get_body(Item_Type::identity, out); }
Item_Error Item::get_whisper_list(proto::Whisper_list_data& out) const
{
    return get_body(Item_Type::whisper_list, out);
}
Item_Error Item::get_hotkey_profile(proto::HotkeyProfile_data& out) const
{
    return get_body(Item_Type::hotkey_profile, out);
}
Item_Error Item::get_add_on(proto::Add_on_data& out) const { return get_body(Item_Type::add_on, out); }
Item_Error Item::get_config_data(proto::Config_data& out) const { return get_body(Item_Type::config, out); }
Item_Error Item::get_item_folder(proto::Item_Folder& out) const { return get_body(Item_Type::item_folder, out); }
Item_Error Item::set_bookmark(const proto::Bookmark_Data& body) { return set_body(Item_Type::bookmark, body); }
Item_Error Item::set_identity(const proto::Identity_Data& body) { return set_body(Item_Type::identity, body); }
Item_Error Item::set_whisper_list(const proto::Whisper_list_data& body)
{
    return set_body(Item_Type::whisper_list, body);
}
Item_Error Item::set_hotkey_profile(const proto::HotkeyProfile_data& body)
{
    return set_body(Item_Type::hotkey_profile, body);
}
Item_Error Item::set_add_on(const proto::Add_on_data& body) { return set_body(Item_Type::add_on, body); }
Item_Error Item::set_config_data(const proto::Config_data& body) { return set_body(Item_Type::config, body); }
Item_Error Item::set_item_folder(const proto::Item_Folder& body) { return set_body(Item_Type::item_folder, body); }

Item_Error Item::serialize(std::string& out) const
{
    out.clear();
    return m_data.SerializeToString(&out) ? Item_Error::no_error : Item_Error::unable_to_serialize;
}

// Drops the error code; a caller that must notice a failure uses serialize instead.
std::string Item::serialized() const
{
    std::string out;
    serialize(out);
    return out;
}

// Compares whole envelopes, not just bodies: two items with the same body but time stamps 100 and
// 101 are different. An item that cannot be serialised equals nothing, itself included.
bool items_identical(const Item& a, const Item& b)
{
    std::string first;
    std::string second;
    if (a.serialize(first) != Item_Error::no_error || b.serialize(second) != Item_Error::no_error)
        return false;
    return first == second;
}

Item_Ptr copy_item(const Item& item)
{
    // Item's constructor takes the envelope by value, so changes to the new item do not show
    // through other pointers to the old one.
    return std::make_shared<Item>(item.data());
}

Item_Error Identity::get_unique_identity(std::string& out) const
{
    return read_text(m_data.has_unique_identity(), m_data.unique_identity(), out);
}
Item_Error Identity::get_id_name(std::string& out) const
{
    return read_text(m_data.has_id_name(), m_data.id_name(), out);
}
Item_Error Identity::get_nickname(std::string& out) const
{
    return read_text(m_data.has_nickname(), m_data.nickname(), out);
}
Item_Error Identity::get_phonetic_nickname(std::string& out) const
{
    return read_text(m_data.has_phonetic_nickname(), m_data.phonetic_nickname(), out);
}
Item_Error Identity::get_is_default(bool& out) const
{
    if (!m_data.has_is_default())
        return Item_Error::not_initialized;
    out = m_data.is_default();
    return Item_Error::no_error;
}

Item_Error Hotkey_Profile::get_profile_uuid(Uuid_Bytes& out) const
{
    return read_id(m_data.has_uuid(), m_data.uuid(), out);
}
// Unlike the identity texts, an empty name that is set counts as success here.
Item_Error Hotkey_Profile::get_profile_name(std::string& out) const
{
    if (!m_data.has_name())
        return Item_Error::not_initialized;
    out = m_data.name();
    return Item_Error::no_error;
}
Item_Error Hotkey_Profile::get_profile_is_default(bool& out) const
{
    if (!m_data.has_is_default())
        return Item_Error::not_initialized;
    out = m_data.is_default();
    return Item_Error::no_error;
}

// Null covers a failed copy as well as a body of another kind.
std::shared_ptr<Identity> make_identity(const Item& item)
{
    auto holder = std::make_shared<Identity>();
    if (item.get_identity(holder->data()) != Item_Error::no_error)
        return nullptr;
    return holder;
}

std::shared_ptr<Hotkey_Profile> make_hotkey_profile(const Item& item)
{
    auto holder = std::make_shared<Hotkey_Profile>();
    if (item.get_hotkey_profile(holder->data()) != Item_Error::no_error)
        return nullptr;
    return holder;
}

void start_config_item(Item& item)
{
    Item_Type type = Item_Type::unknown;
    // A stored type above 8 reads as unknown and is started afresh like an unset one; a bookmark,
    // for example, returns here untouched.
    if (item.get_type(type) == Item_Error::no_error && type != Item_Type::unknown)
        return;
    item.set_type(Item_Type::config);
    // Only envelope fields are filled in; the config body itself is left to set_config_data. The
    // two versions are drawn separately, so they do not match each other.
    item.set_uuid(UUID::random().bytes());
    item.set_sync_version(UUID::random().bytes());
    item.set_manipulated(kItemAdded);
    item.set_last_known_version(UUID::random().bytes());
    item.set_timestamp(static_cast<uint64_t>(now_seconds()));
}

// An empty token that is set is returned with 0; only an unset one gives 3.
Item_Error get_global_presence_token(const proto::Config_data& config, std::string& out)
{
    if (!config.has_global_presence_token())
        return Item_Error::not_initialized;
    out = config.global_presence_token();
    return Item_Error::no_error;
}

void set_global_presence_token(proto::Config_data& config, const std::string& token)
{
    config.set_global_presence_token(token);
}

bool has_chat_credentials(const proto::Config_data& config)
{
    // Reading an unset submessage yields its empty default, so missing credentials give false
    // without a check of their own. Fields set to empty text count as set.
    const proto::Chat_Credentials& credentials = config.vlchat_credentials();
    return credentials.has_domain() && credentials.has_username() && credentials.has_password();
}

Item_Error get_chat_credentials(const proto::Config_data& config, std::string& domain, std::string& user_name,
                                std::string& password)
{
    // Checked before the first assignment, so the three outputs are written together or not at
    // all.
    if (!has_chat_credentials(config))
        return Item_Error::not_initialized;
    domain = config.vlchat_credentials().domain();
    user_name = config.vlchat_credentials().username();
    password = config.vlchat_credentials().password();
    return Item_Error::no_error;
}

void set_chat_credentials(proto::Config_data& config, const std::string& domain, const std::string& user_name,
                          const std::string& password)
{
    // Creates the submessage when there is none. All three fields are set, even to empty text, so
    // has_chat_credentials is true afterwards.
    proto::Chat_Credentials* credentials = config.mutable_vlchat_credentials();
    credentials->set_domain(domain);
    credentials->set_username(user_name);
    credentials->set_password(password);
}

Item_Error get_default_subscribe_mode(const proto::Config_data& config, int32_t& out)
{
    if (!config.has_default_subscribe_mode())
        return Item_Error::not_initialized;
    out = config.default_subscribe_mode();
    return Item_Error::no_error;
}

void set_default_subscribe_mode(proto::Config_data& config, int32_t mode)
{
    config.set_default_subscribe_mode(mode);
}

// Returns copies; edited entries go back through set_chat_de_data.
std::vector<proto::VLCHAT_DE_Data> get_chat_de_data(const proto::Config_data& config)
{
    return {config.vlchat_de_data().begin(), config.vlchat_de_data().end()};
}

// Appends without looking for an equal entry, so adding the same one twice stores it twice.
void add_chat_de_data(proto::Config_data& config, const proto::VLCHAT_DE_Data& entry)
{
    *config.add_vlchat_de_data() = entry;
}

void set_chat_de_data(proto::Config_data& config, const std::vector<proto::VLCHAT_DE_Data>& entries)
{
    // Clearing first makes this a replacement: an empty list removes all entries, otherwise the
    // given order is kept.
    config.clear_vlchat_de_data();
    for (const auto& entry : entries)
        *config.add_vlchat_de_data() = entry;
}

}  // namespace com::velmora::sync
