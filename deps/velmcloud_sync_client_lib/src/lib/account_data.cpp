/*
 * Keeps the account record, one protobuf message, behind a reader-writer lock and gives typed
 * access to its fields. Getters copy values out under the lock and report absent, empty and
 * malformed fields through the result code, so no caller holds a reference into the record.
 * Storage runs through serialize_for_storage, which leaves out the open private key, and load,
 * which replaces the whole record; unlock_private_key brings the open key back from its sealed
 * form. The methods lock for themselves and the lock is not recursive, so a method that holds it
 * must not call another one that locks.
 */
#include "velmcloud_sync_client_lib/src/lib/account_data.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "velmcloud_sync_client_lib/src/lib/enum_names.h"

namespace com::velmora::account {

namespace {

using Shared = std::shared_lock<std::shared_mutex>;
using Exclusive = std::unique_lock<std::shared_mutex>;
using Record = proto::Account_Data;

// A text field: 1 absent, 5 empty, else 0.
Account_Error read_text(bool has, const std::string& value, std::string& out)
{
    if (!has)
        return Account_Error::not_initialized;
    // An empty value is still copied out along with property_not_set, while an absent field leaves
    // the caller's string untouched.
    out = value;
    return out.empty() ? Account_Error::property_not_set : Account_Error::no_error;
}

// A field read as it is: 1 absent, else 0.
Account_Error read_any(bool has, const std::string& value, std::string& out)
{
    // A field that is present but empty counts as success here, so callers that need content have
    // to test for it themselves.
    if (!has)
        return Account_Error::not_initialized;
    out = value;
    return Account_Error::no_error;
}

Account_Error read_uuid(bool has, const std::string& value, sync::UUID& out)
{
    if (!has)
        return Account_Error::not_initialized;
    // Parsed into a local first, so the caller's value changes only on success. Absent text and
    // malformed text give different codes.
    sync::UUID parsed;
    if (!parsed.parse(value))
        return Account_Error::invalid_data;
    out = parsed;
    return Account_Error::no_error;
}

// The version field of a class (bookmark .. contacts), or null.
struct Class_Field {
    // Pointers to the generated accessors of one field, which let the class version methods share
    // one body for all classes. Calling mut creates the field when it is absent.
    bool (Record::*has)() const;
    const std::string& (Record::*get)() const;
    void (Record::*clear)();
    std::string* (Record::*mut)();
};

// The table is indexed by the numeric item type, so its rows must stay in enum order: type 3 picks
// the hotkey profile row. Values outside 0 to 8, such as -1 or 9, give null, which callers have to
// test before use.
const Class_Field* class_field(sync::Item_Type type)
{
    static const Class_Field fields[9] = {
        {&Record::has_class_bookmark_version_uuid, &Record::class_bookmark_version_uuid,
         &Record::clear_class_bookmark_version_uuid, &Record::mutable_class_bookmark_version_uuid},
        {&Record::has_class_identity_version_uuid, &Record::class_identity_version_uuid,
         &Record::clear_class_identity_version_uuid, &Record::mutable_class_identity_version_uuid},
        {&Record::has_class_whisper_list_version_uuid, &Record::class_whisper_list_version_uuid,
         &Record::clear_class_whisper_list_version_uuid, &Record::mutable_class_whisper_list_version_uuid},
        {&Record::has_class_hotkey_profile_version_uuid, &Record::class_hotkey_profile_version_uuid,
         &Record::clear_class_hotkey_profile_version_uuid, &Record::mutable_class_hotkey_profile_version_uuid},
        {&Record::has_class_add_on_version_uuid, &Record::class_add_on_version_uuid,
         &Record::clear_class_add_on_version_uuid, &Record::mutable_class_add_on_version_uuid},
        {&Record::has_class_config_version_uuid, &Record::class_config_version_uuid,
         &Record::clear_class_config_version_uuid, &Record::mutable_class_config_version_uuid},
        {&Record::has_class_item_folder_version_uuid, &Record::class_item_folder_version_uuid,
         &Record::clear_class_item_folder_version_uuid, &Record::mutable_class_item_folder_version_uuid},
        {&Record::has_class_group_chats_version_uuid, &Record::class_group_chats_version_uuid,
         &Record::clear_class_group_chats_version_uuid, &Record::mutable_class_group_chats_version_uuid},
        {&Record::has_class_contact_version_uuid, &Record::class_contact_version_uuid,
         &Record::clear_class_contact_version_uuid, &Record::mutable_class_contact_version_uuid},
    };
    const int index = static_cast<int>(type);
    return index >= 0 && index <= 8 ? &fields[index] : nullptr;
}

}  // namespace

Account_Error Account_Data::email(std::string& out) const
{
    Shared lock(m_lock);
    return read_text(m_data.has_email(), m_data.email(), out);
}
Account_Error Account_Data::password(std::string& out) const
{
    Shared lock(m_lock);
    return read_text(m_data.has_password(), m_data.password(), out);
}
Account_Error Account_Data::user_name(std::string& out) const
{
    Shared lock(m_lock);
    return read_text(m_data.has_user_name(), m_data.user_name(), out);
}
Account_Error Account_Data::encryption_password(std::string& out) const
{
    Shared lock(m_lock);
    return read_text(m_data.has_encryption_password(), m_data.encryption_password(), out);
}
Account_Error Account_Data::device_id(std::string& out) const
{
    Shared lock(m_lock);
    return read_text(m_data.has_device_id(), m_data.device_id(), out);
}
Account_Error Account_Data::otp_renewal_token(std::string& out) const
{
    Shared lock(m_lock);
    return read_text(m_data.has_otp_renewal_token(), m_data.otp_renewal_token(), out);
}
Account_Error Account_Data::push_token(std::string& out) const
{
    Shared lock(m_lock);
    return read_text(m_data.has_push_token(), m_data.push_token(), out);
}
// Unlike the push token, an empty token here is reported as no_error.
Account_Error Account_Data::firebase_device_token(std::string& out) const
{
    Shared lock(m_lock);
    return read_any(m_data.has_firebase_device_token(), m_data.firebase_device_token(), out);
}
Account_Error Account_Data::key(std::string& out) const
{
    Shared lock(m_lock);
    return read_any(m_data.has_key(), m_data.key(), out);
}
Account_Error Account_Data::backup_ed_key(std::string& out) const
{
    Shared lock(m_lock);
    return read_any(m_data.has_backup_ed_key(), m_data.backup_ed_key(), out);
}
Account_Error Account_Data::uuid(std::string& out) const
{
    Shared lock(m_lock);
    return read_any(m_data.has_uuid(), m_data.uuid(), out);
}
// Reads the same field as uuid() but parses it, so text that is not a UUID gives invalid_data here
// while uuid() returns it unchanged.
Account_Error Account_Data::uuid_value(sync::UUID& out) const
{
    Shared lock(m_lock);
    return read_uuid(m_data.has_uuid(), m_data.uuid(), out);
}

// Each setter stores the value as given, so setting an empty string leaves the field present. A
// text getter then answers property_not_set, not not_initialized.
#define VELMORA_ACCOUNT_SETTER(name)                        \
    void Account_Data::set_##name(const std::string& value) \
    {                                                       \
        Exclusive lock(m_lock);                             \
        m_data.set_##name(value);                           \
    }
VELMORA_ACCOUNT_SETTER(email)
VELMORA_ACCOUNT_SETTER(password)
VELMORA_ACCOUNT_SETTER(user_name)
VELMORA_ACCOUNT_SETTER(encryption_password)
VELMORA_ACCOUNT_SETTER(device_id)
VELMORA_ACCOUNT_SETTER(otp_renewal_token)
VELMORA_ACCOUNT_SETTER(push_token)
VELMORA_ACCOUNT_SETTER(firebase_device_token)
VELMORA_ACCOUNT_SETTER(key)
VELMORA_ACCOUNT_SETTER(backup_ed_key)
#undef VELMORA_ACCOUNT_SETTER

void Account_Data::clear_backup_ed_key()
{
    // Clearing removes the field's presence, so the getter answers not_initialized afterwards;
    // storing an empty string would make it answer no_error.
    Exclusive lock(m_lock);
    m_data.clear_backup_ed_key();
}

void Account_Data::set_uuid(const sync::UUID& value)
{
    Exclusive lock(m_lock);
    m_data.set_uuid(value.to_string());
}

Account_Error Account_Data::session(std::string& out) const
{
    Shared lock(m_lock);
    // Presence is tested on two levels: no session message and a session without id both give
    // not_initialized, while an empty id gives property_not_set.
    if (!m_data.has_session())
        return Account_Error::not_initialized;
    return read_text(m_data.session().has_id(), m_data.session().id(), out);
}

void Account_Data::set_session(const std::string& id)
{
    Exclusive lock(m_lock);
    m_data.mutable_session()->set_id(id);
}

void Account_Data::clear_session()
{
    // Drops the whole session message, not just its id.
    Exclusive lock(m_lock);
    m_data.clear_session();
}

Account_Error Account_Data::auth_tokens(std::string& auth_token, std::string& renewal_token) const
{
    Shared lock(m_lock);
    // The tokens count only as a pair: if either is absent, neither output is touched.
    if (!m_data.has_auth_token_cache() || !m_data.auth_token_cache().has_auth_token() ||
        !m_data.auth_token_cache().has_renewal_token())
        return Account_Error::not_initialized;
    auth_token = m_data.auth_token_cache().auth_token();
    renewal_token = m_data.auth_token_cache().renewal_token();
    return auth_token.empty() || renewal_token.empty() ? Account_Error::property_not_set : Account_Error::no_error;
}

void Account_Data::set_auth_tokens(const std::string& auth_token, const std::string& renewal_token)
{
    Exclusive lock(m_lock);
    // An empty argument keeps the stored token. With A and R stored, setting B and an empty
    // renewal token leaves B and R; on a fresh record it leaves only B, and auth_tokens keeps
    // answering not_initialized.
    auto* cache = m_data.mutable_auth_token_cache();
    if (!auth_token.empty())
        cache->set_auth_token(auth_token);
    if (!renewal_token.empty())
        cache->set_renewal_token(renewal_token);
}

void Account_Data::clear_auth_tokens()
{
    Exclusive lock(m_lock);
    m_data.clear_auth_token_cache();
}

bool Account_Data::has_auth_tokens() const
{
    // Tests presence only. A loaded record with empty tokens gives true here, while auth_tokens
    // reports property_not_set.
    Shared lock(m_lock);
    return m_data.has_auth_token_cache() && m_data.auth_token_cache().has_auth_token() &&
           m_data.auth_token_cache().has_renewal_token();
}

Account_Error Account_Data::global_items_version(sync::UUID& out) const
{
    Shared lock(m_lock);
    return read_uuid(m_data.has_global_items_uuid(), m_data.global_items_uuid(), out);
}

void Account_Data::set_global_items_version(const sync::UUID& value)
{
    Exclusive lock(m_lock);
    m_data.set_global_items_uuid(value.to_string());
}

Account_Error Account_Data::class_version(sync::Item_Type type, sync::UUID& out) const
{
    // Looked up before locking, which is fine because the table is constant and holds no account
    // state. Types without a version field read as not_initialized.
    const Class_Field* field = class_field(type);
    if (field == nullptr)
        return Account_Error::not_initialized;
    Shared lock(m_lock);
    return read_uuid((m_data.*field->has)(), (m_data.*field->get)(), out);
}

void Account_Data::set_class_version(sync::Item_Type type, const sync::UUID& value)
{
    // A type without a version field is ignored silently.
    const Class_Field* field = class_field(type);
    if (field == nullptr)
        return;
    Exclusive lock(m_lock);
    *(m_data.*field->mut)() = value.to_string();
}

void Account_Data::clear_class_version(sync::Item_Type type)
{
    const Class_Field* field = class_field(type);
    if (field == nullptr)
        return;
    Exclusive lock(m_lock);
    (m_data.*field->clear)();
}

void Account_Data::clear_class_versions()
{
    Exclusive lock(m_lock);
    // The bounds must match the table in class_field: its result is used without a null test,
    // which holds only for 0 to 8.
    for (int type = 0; type <= 8; ++type)
        (m_data.*class_field(static_cast<sync::Item_Type>(type))->clear)();
}

Account_Error Account_Data::limits(interfaces::IMap<sync::Item_Type, int>& out) const
{
    Shared lock(m_lock);
    if (m_data.limits_size() == 0)
        return Account_Error::not_initialized;
    // Entries are added to whatever the map already holds. The iterator that insert returns is
    // handed back through destroy, once per entry.
    for (const auto& entry : m_data.limits()) {
        interfaces::IMap_Iterator_Impl<sync::Item_Type, int>* at =
            out.insert(clamp_item_type(entry.limitid()), entry.value());
        at->destroy();
    }
    return Account_Error::no_error;
}

void Account_Data::set_limits(interfaces::IMap<sync::Item_Type, int>& limits)
{
    Exclusive lock(m_lock);
    // The new limits replace the stored ones instead of being merged with them.
    m_data.clear_limits();
    interfaces::IMap_Iterator_Impl<sync::Item_Type, int>* at = limits.begin();
    interfaces::IMap_Iterator_Impl<sync::Item_Type, int>* end = limits.end();
    for (; !at->equals(*end); at->next()) {
        pb::Limits* entry = m_data.add_limits();
        const int key = static_cast<int>(at->key());
        if (key >= 0 && key <= 8) {
            entry->set_limitid(static_cast<uint32_t>(key));
            entry->set_value(at->value());
        }
    }
    // Both iterators were obtained as raw pointers and have to be given back, the end marker
    // included.
    at->destroy();
    end->destroy();
}

void Account_Data::permissions(std::vector<std::string>& out) const
{
    // Appends to the caller's list and leaves it alone when no permissions are stored, so a caller
    // that wants only the stored ones passes an empty vector.
    Shared lock(m_lock);
    if (!m_data.has_permissions())
        return;
    for (const auto& permission : m_data.permissions().permission())
        out.push_back(permission);
}

void Account_Data::set_permissions(const std::vector<std::string>& permissions)
{
    Exclusive lock(m_lock);
    // The message is created again only inside the loop, so an empty list leaves the field absent.
    m_data.clear_permissions();
    for (const auto& permission : permissions)
        m_data.mutable_permissions()->add_permission(permission);
}

pb::MyVelmoraIdData Account_Data::myvlid_data() const
{
    // Returns a copy, which is a default message when no identity is stored; the id has to be
    // looked at to tell the two apart.
    Shared lock(m_lock);
    return m_data.myvelmoraid_data();
}

void Account_Data::set_myvlid_data(const pb::MyVelmoraIdData& data)
{
    Exclusive lock(m_lock);
    *m_data.mutable_myvelmoraid_data() = data;
}

void Account_Data::my_velmora_id(std::string& out) const
{
    Exclusive lock(m_lock);
    // Absent and empty look the same to the caller, as there is no result code.
    out = m_data.has_myvelmoraid_data() ? m_data.myvelmoraid_data().my_velmora_id() : std::string();
}

Account_Error Account_Data::myvlid_data_base64(std::string& out) const
{
    Exclusive lock(m_lock);
    // The id is tested besides presence because unlock_private_key can create the identity message
    // without one.
    if (!m_data.has_myvelmoraid_data() || m_data.myvelmoraid_data().my_velmora_id().empty())
        return Account_Error::not_initialized;
    out = sync::encryption::to_base64(m_data.myvelmoraid_data().SerializeAsString());
    return out.empty() ? Account_Error::unable_to_serialize : Account_Error::no_error;
}

Account_Error Account_Data::myvlid_data_base64(interfaces::IString& out) const
{
    std::string text;
    // The other overload takes the lock itself, so none may be held here. The output is assigned
    // only on success.
    const Account_Error result = myvlid_data_base64(text);
    if (result == Account_Error::no_error)
        out.assign(text.data(), text.size());
    return result;
}

Account_Error Account_Data::myvlid_user_certificate(std::string& out) const
{
    Shared lock(m_lock);
    // Only presence of the certificate message is tested: one with an empty cert gives no_error
    // and an empty string.
    if (!m_data.has_myvelmoraid_user_certificate())
        return Account_Error::not_initialized;
    out = m_data.myvelmoraid_user_certificate().cert();
    return Account_Error::no_error;
}

void Account_Data::set_myvlid_user_certificate(const pb::MyVLUserCertificate& certificate)
{
    Exclusive lock(m_lock);
    *m_data.mutable_myvelmoraid_user_certificate() = certificate;
}

Account_Error Account_Data::avatar_data(std::string& out) const
{
    Shared lock(m_lock);
    if (!m_data.has_avatar_data())
        return Account_Error::not_initialized;
    out = m_data.avatar_data().SerializeAsString();
    // A stored avatar with no field set serialises to nothing and is reported as property_not_set.
    return out.empty() ? Account_Error::property_not_set : Account_Error::no_error;
}

void Account_Data::set_avatar_data(const pb::AvatarData& data)
{
    Exclusive lock(m_lock);
    *m_data.mutable_avatar_data() = data;
}

Account_Error Account_Data::identifier_token(pb::vlchat::MatrixIdentifierToken& out) const
{
    Shared lock(m_lock);
    if (!m_data.has_identifier_token())
        return Account_Error::not_initialized;
    out = m_data.identifier_token();
    return Account_Error::no_error;
}

void Account_Data::set_identifier_token(const pb::vlchat::MatrixIdentifierToken& token)
{
    Exclusive lock(m_lock);
    *m_data.mutable_identifier_token() = token;
}

// Finds a cached response list that answers the whole request, and tidies the cache on the way,
// which is why a read needs the exclusive lock. Entries tied to an integration id that is no
// longer bound are dropped for good; an empty list in return means there is no usable entry.
pb::integration::IntegrationResponseList Account_Data::integration_cache(
    const pb::integration::IntegrationInfo& requested, const std::vector<std::string>& bound_ids)
{
    Exclusive lock(m_lock);
    const std::set<std::string> bound(bound_ids.begin(), bound_ids.end());
    auto* entries = m_data.mutable_integration_cache();
    google::protobuf::RepeatedPtrField<Record::IntegrationCache> kept;
    for (const auto& entry : *entries) {
        // Every id of the entry has to be bound still: with a and b bound, an entry for a and c
        // goes. An entry without ids passes, as there is nothing to contradict it.
        const bool usable = std::all_of(entry.user_integration_id().begin(), entry.user_integration_id().end(),
                                        [&](const std::string& id) { return bound.count(id) != 0; });
        if (usable)
            *kept.Add() = entry;
    }
    // When the sizes are equal nothing was dropped, and the swap can be skipped.
    if (kept.size() != entries->size())
        entries->Swap(&kept);

    const int64_t now = now_seconds();
    const int wanted = requested.entry_size();
    for (auto& entry : *entries) {
        auto* responses = entry.mutable_integration_cache()->mutable_data()->mutable_list();
        // Tested before expiry, so lists of another length are passed over and their expired
        // responses stay in the cache.
        if (responses->size() != wanted)
            continue;
        // Runs backwards so that a removal does not shift responses still to be visited. A
        // response whose time stamp equals now is kept.
        for (int i = responses->size() - 1; i >= 0; --i) {
            if (static_cast<int64_t>(responses->Get(i).cache_valid_timestamp()) < now)
                responses->DeleteSubrange(i, 1);
        }
        // Two wanted, time stamps 90 and 120, now 100: the first is removed, at most one matches,
        // and the entry is not returned. It stays in the cache with one response and fails the
        // size test next time.
        int matching = 0;
        for (const auto& response : *responses) {
            const bool asked = std::any_of(requested.entry().begin(), requested.entry().end(), [&](const auto& e) {
                return e.integration_id() == response.integration_id();
            });
            if (asked)
                ++matching;
        }
        if (matching == wanted)
            return entry.integration_cache();
    }
    return {};
}

void Account_Data::set_integration_cache(const pb::integration::IntegrationResponseList& list,
                                         const std::vector<std::string>& ids)
{
    Exclusive lock(m_lock);
    auto* entries = m_data.mutable_integration_cache();
    for (int i = 0; i < entries->size(); ++i) {
        // The signature identifies an entry, so a fresh list takes the place of the older one. The
        // loop stops after the removal, since the indices behind it have moved.
        if (entries->Get(i).integration_cache().signature() == list.signature()) {
            entries->DeleteSubrange(i, 1);
            break;
        }
    }
    Record::IntegrationCache* added = entries->Add();
    *added->mutable_integration_cache() = list;
    for (const auto& id : ids)
        added->add_user_integration_id(id);
}

// Complete means email, password, key and push token are all non-empty and a limit is known for
// every class from 0 to 8. The user's uuid and the session are not looked at.
bool Account_Data::is_complete() const
{
    Shared lock(m_lock);
    if (!m_data.has_email() || m_data.email().empty() || !m_data.has_password() || m_data.password().empty())
        return false;
    if (m_data.limits_size() == 0 || !m_data.has_key() || m_data.key().empty() || !m_data.has_push_token() ||
        m_data.push_token().empty())
        return false;
    // A set, so repeated limits for a class count once: nine entries covering only eight different
    // classes are not complete.
    std::set<int> classes;
    for (const auto& entry : m_data.limits())
        classes.insert(static_cast<int>(clamp_item_type(entry.limitid())));
    for (int type = 0; type <= 8; ++type) {
        if (classes.count(type) == 0)
            return false;
    }
    return true;
}

bool Account_Data::has_login_credentials(std::string& uuid, std::string& password) const
{
    // Both values are read under one lock, so they belong to the same record even if a load runs
    // at the same time. On false the outputs are untouched.
    Shared lock(m_lock);
    if (!m_data.has_uuid() || m_data.uuid().empty() || !m_data.has_password() || m_data.password().empty())
        return false;
    uuid = m_data.uuid();
    password = m_data.password();
    return true;
}

void Account_Data::unlock_private_key(const std::shared_ptr<sync::encryption::Encryption>& encryption)
{
    Exclusive lock(m_lock);
    // This creates the identity and key messages when they are absent, even if the next test
    // returns, so their presence alone does not show that an identity is set.
    auto* key = m_data.mutable_myvelmoraid_data()->mutable_user_private_key();
    if (!encryption || m_data.myvelmoraid_data().my_velmora_id().empty() || key->encrypted_user_private_key().empty())
        return;
    sync::encryption::Key_Record record;
    // When the sealed key does not open, an open key already in the record stays as it was.
    if (encryption->decrypt_key_record(key->encrypted_user_private_key(), record))
        key->set_decrypted_user_private_key(std::string(record.key.begin(), record.key.end()));
}

void Account_Data::serialize_for_storage(std::string& out) const
{
    Record copy;
    {
        // Only the copy is made under the lock; clearing and serialising work on it, so writers
        // are not held up meanwhile.
        Shared lock(m_lock);
        copy = m_data;
    }
    // Cleared in the copy only: the live record keeps its open key. After a load,
    // unlock_private_key has to run before the open key is available again.
    copy.mutable_myvelmoraid_data()->mutable_user_private_key()->clear_decrypted_user_private_key();
    out = copy.SerializeAsString();
}

Account_Error Account_Data::load(const std::string& bytes)
{
    // Parsed outside the lock and swapped in whole, so readers see either the old record or the
    // new one, and bytes that do not parse change nothing. The old record ends up in this local
    // and is freed after the lock is released.
    proto::Account_Data parsed;
    if (!parsed.ParseFromString(bytes))
        return Account_Error::invalid_item_string;
    Exclusive lock(m_lock);
    m_data.Swap(&parsed);
    return Account_Error::no_error;
}

proto::Account_Data Account_Data::snapshot() const
{
    // The copy contains everything, the open private key included if it is set, and does not
    // follow later changes.
    Shared lock(m_lock);
    return m_data;
}

}  // namespace com::velmora::account
