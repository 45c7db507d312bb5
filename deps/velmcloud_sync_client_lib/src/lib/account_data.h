// The account data store: everything kept about the signed-in account (credentials, session, device ids, the
// item sync's version ids, item limits, keys, identity data, cached integration answers, permissions, tokens)
// as one stored proto::Account_Data behind a reader-writer lock. Every value leaves as a copy. Accessors answer
// Account_Error: 1 the field is absent, 5 present but empty, 6 its text is not an identifier, 4 a serialised
// form came out empty, 3 stored bytes do not parse; an out-parameter is untouched on 1.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "velmcloud_common/Account_Serializing.pb.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/account_enums.h"
#include "velmcloud_sync_client_lib/src/lib/interfaces.h"
#include "velmcloud_sync_client_lib/src/lib/sync_enums.h"
#include "velmcloud_sync_client_lib/src/lib/uuid.h"

namespace com::velmora::account {

namespace pb = com::velmora::myvelmora::proto;

class Account_Data {
public:
    Account_Data() = default;
    Account_Data(const Account_Data&) = delete;
    Account_Data& operator=(const Account_Data&) = delete;

    Account_Error email(std::string& out) const;
    Account_Error password(std::string& out) const;
    Account_Error user_name(std::string& out) const;
    Account_Error encryption_password(std::string& out) const;
    Account_Error device_id(std::string& out) const;
    Account_Error otp_renewal_token(std::string& out) const;
    Account_Error push_token(std::string& out) const;
    // 1 absent, else 0 (empty allowed).
    Account_Error firebase_device_token(std::string& out) const;
    Account_Error key(std::string& out) const;
    Account_Error backup_ed_key(std::string& out) const;
    Account_Error uuid(std::string& out) const;
    Account_Error uuid_value(sync::UUID& out) const;

    void set_email(const std::string& value);
    void set_password(const std::string& value);
    void set_user_name(const std::string& value);
    void set_encryption_password(const std::string& value);
    void set_device_id(const std::string& value);
    void set_otp_renewal_token(const std::string& value);
    void set_push_token(const std::string& value);
    void set_firebase_device_token(const std::string& value);
    void set_key(const std::string& value);
    void set_backup_ed_key(const std::string& value);
    void clear_backup_ed_key();
    void set_uuid(const sync::UUID& value);

    // 1 without a session id, 5 empty, else 0.
    Account_Error session(std::string& out) const;
    void set_session(const std::string& id);
    void clear_session();

    // 1 unless both tokens are present, 5 when either is empty.
    Account_Error auth_tokens(std::string& auth_token, std::string& renewal_token) const;
    // Sets each token only when it is not empty, keeping the other as it was.
    void set_auth_tokens(const std::string& auth_token, const std::string& renewal_token);
    bool has_auth_tokens() const;
    void clear_auth_tokens();

    Account_Error global_items_version(sync::UUID& out) const;
    void set_global_items_version(const sync::UUID& value);
    // Types 0-8; another type answers 1 (and is not stored).
    Account_Error class_version(sync::Item_Type type, sync::UUID& out) const;
    void set_class_version(sync::Item_Type type, const sync::UUID& value);
    void clear_class_version(sync::Item_Type type);
    // The nine class fields; never the room-category field nor the global version.
    void clear_class_versions();

    // 1 without entries; else each entry (class numbers above 8 read as unknown; a key already in the map keeps
    // its value) and 0.
    Account_Error limits(interfaces::IMap<sync::Item_Type, int>& out) const;
    // One entry per pair, in map order; a key other than 0-8 appends an entry without fields.
    void set_limits(interfaces::IMap<sync::Item_Type, int>& limits);

    void permissions(std::vector<std::string>& out) const;
    void set_permissions(const std::vector<std::string>& permissions);

    pb::MyVelmoraIdData myvlid_data() const;
    void set_myvlid_data(const pb::MyVelmoraIdData& data);
    void my_velmora_id(std::string& out) const;
    // Base64 of the stored identity data; 1 without one or without its id, 4 when the text is empty.
    Account_Error myvlid_data_base64(std::string& out) const;
    Account_Error myvlid_data_base64(interfaces::IString& out) const;
    Account_Error myvlid_user_certificate(std::string& out) const;
    void set_myvlid_user_certificate(const pb::MyVLUserCertificate& certificate);
    Account_Error avatar_data(std::string& out) const;
    void set_avatar_data(const pb::AvatarData& data);
    Account_Error identifier_token(pb::vlchat::MatrixIdentifierToken& out) const;
    void set_identifier_token(const pb::vlchat::MatrixIdentifierToken& token);

    // The stored response list that answers `requested` for the bound integration ids (expired responses, and
    // entries for ids no longer bound, are dropped from the store); an empty list when none matches.
    pb::integration::IntegrationResponseList integration_cache(const pb::integration::IntegrationInfo& requested,
                                                               const std::vector<std::string>& bound_ids);
    // Replaces the entry with the same signature, or adds one.
    void set_integration_cache(const pb::integration::IntegrationResponseList& list,
                               const std::vector<std::string>& ids);

    // E-mail, login key, key and push token present and non-empty, and a limit for each of the nine classes.
    bool is_complete() const;
    // The uuid (present, non-empty) and the login key (present, non-empty), copied out.
    bool has_login_credentials(std::string& uuid, std::string& password) const;
    // Decrypts the identity's sealed private key into decrypted_user_private_key when it opens.
    void unlock_private_key(const std::shared_ptr<sync::encryption::Encryption>& encryption);

    // The stored form: a copy without the decrypted private key (the live record keeps it).
    void serialize_for_storage(std::string& out) const;
    // Replaces the record by the parsed bytes; 3 when they do not parse, and the record stays as it was.
    Account_Error load(const std::string& bytes);

    // A copy of the whole record (for tests and the storage export).
    proto::Account_Data snapshot() const;

private:
    mutable std::shared_mutex m_lock;
    proto::Account_Data m_data;
};

}  // namespace com::velmora::account
