// The account manager as its owner and the cloud services see it: IAccount_Manager (the owner's operations),
// IAccount_Manager_Func_Ptr (the owner's callbacks, every one on the manager's I/O thread, in posting order,
// never under the manager's lock) and IAccount_Interface (the narrower view of the cloud services).
// Account_Manager_Impl is the one implementation; its operations join these interfaces as they are built.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "velmcloud_common/myvelmora_integration_common.pb.h"
#include "velmcloud_common/myvelmora_login.pb.h"
#include "velmcloud_common/myvelmora_user.pb.h"
#include "velmcloud_common/myvelmora_user_management.pb.h"
#include "velmcloud_sync_client_lib/src/lib/account_enums.h"
#include "velmcloud_sync_client_lib/src/lib/cloud_service_makers.h"
#include "velmcloud_sync_client_lib/src/lib/interfaces.h"
#include "velmcloud_sync_client_lib/src/lib/isync_client_lib.h"
#include "velmcloud_sync_client_lib/src/lib/json_login.h"
#include "velmcloud_sync_client_lib/src/lib/payload.h"
#include "velmcloud_sync_client_lib/src/lib/uuid.h"

namespace com::velmora::account {

using Payload_Ptr = std::shared_ptr<common::Payload>;
// The user's own avatar images: (avatar state, image bytes) in the order they are uploaded.
using Avatar_Images = std::vector<std::pair<uint32_t, std::string>>;

// The owner's callbacks; each runs on the manager's I/O thread. A text argument is valid during the call only.
class IAccount_Manager_Func_Ptr {
public:
    virtual void on_error_Ptr(Error_Common error, Payload_Ptr payload) = 0;
    virtual void on_status_Ptr(Account_Status status) = 0;
    virtual void on_management_Ptr(Management_Error result, Payload_Ptr payload) = 0;
    virtual void on_backup_Ptr(Management_Error result, const interfaces::IConst_String& backup_key,
                               Payload_Ptr payload) = 0;
    virtual void on_client_update_Ptr(Client_Update_Request request) = 0;
    virtual void on_request_password_Ptr() = 0;
    virtual void on_contact_avatar_Ptr(Management_Error result, const std::string& avatars, Payload_Ptr payload) = 0;
    virtual void on_file_upload_Ptr(bool success, const std::string& file_id, Payload_Ptr payload) = 0;
    virtual void on_file_download_Ptr(bool success, std::string&& data, Payload_Ptr payload) = 0;
    virtual void on_auth_token_used_Ptr(const std::string& information) = 0;
    // false: the account's identity data did not verify and the manager stopped asking for new data for now
    // (it asks again after a back-off, each time reported again); true: identity data verified after such a
    // report. Owners that do not show the identity's state keep the empty body.
    virtual void on_identity_verified_Ptr(bool verified) { (void)verified; }
    virtual ~IAccount_Manager_Func_Ptr() = default;
};

class IAccount_Manager {
public:
    using WebInfo = Web_Info;

    // Stops the work (the cloud connection, the JSON login's client, the I/O thread, joined); no callback
    // runs afterwards. Call before destruction. Never throws.
    virtual void shutdown() = 0;
    // Derives the login key and the item encryption key from `password` and `email`, stores them (a different
    // e-mail, byte for byte, logs the old account out first) and signs in. invalid_data for an empty e-mail or
    // password; in_process while another JSON login is outstanding; the outcome reaches on_error_Ptr.
    virtual Account_Error setup_account(const interfaces::IConst_String& email,
                                        const interfaces::IConst_String& password,
                                        const interfaces::IConst_String& otp, Payload_Ptr payload) = 0;
    // Takes over a stored account record (export_account_data's bytes) and signs in with it: a stored session
    // of complete account data is refreshed, else a cached token pair renews the sign-in, else the JSON login
    // runs. invalid_item_string for bytes that do not parse (nothing changes); invalid_data for a record
    // without key, login key or uuid (taken over, but no login starts); otherwise the login's answer.
    virtual Account_Error init(const interfaces::IConst_String& stored_data, Payload_Ptr payload) = 0;
    // The account record to keep for the next start, without its per-class sync markers (they are reset) and
    // without the decrypted identity key. not_initialized (`out` untouched) unless the credentials are complete
    // or a token pair is cached. The bytes hold the account's secrets: the caller seals them before they are
    // stored.
    virtual Account_Error export_account_data(interfaces::IString& out) = 0;
    // Ends the session with the service (when there is one), forgets the account (an empty store), renews the
    // request generation so that replies to earlier requests are dropped, and reports disconnected. Always
    // no_error; never throws.
    virtual Account_Error logout() = 0;
    // Confirms the stored session with the service (session_ok keeps the account connected, session_expired
    // signs in again); without a session, complete account data signs in again. Without either nothing happens.
    virtual void refresh_session() = 0;
    // Answers whether `password` is the account's. When the manager asked for it (on_request_password_Ptr,
    // the stored key material lacked the encryption key), a matching one is taken and the items' key loads;
    // a wrong one asks again.
    virtual bool use_entered_password(const interfaces::IConst_String& password) = 0;
    // Changes the password: the item master key is wrapped for the new one and the service gets both with the
    // new login key; on its acceptance (on_management_Ptr user_data_change_success) the manager signs in again
    // with the new login key. invalid_data for incomplete account data or a new password the rule refuses,
    // invalid_password for an empty or wrong current one, not_initialized while the item key is not loaded.
    virtual Account_Error change_password(const interfaces::IConst_String& current,
                                          const interfaces::IConst_String& next, Payload_Ptr payload) = 0;
    // A change of the account the service does not offer to this client (the e-mail address): always
    // invalid_data, with no effect.
    virtual Account_Error unsupported_change(const interfaces::IConst_String& value, Payload_Ptr payload) = 0;
    // not_initialized for incomplete account data, invalid_data for a name of 0 or over 100 bytes.
    virtual Account_Error change_username(const interfaces::IConst_String& name, Payload_Ptr payload) = 0;
    // Makes a new backup key: the item master key sealed under it goes to the service, and once the service
    // holds it the owner gets its text (on_backup_Ptr user_data_change_success), then the session is
    // confirmed. invalid_password for a wrong current password, in_process while a new backup key is
    // unanswered, not_initialized while the item key is not loaded.
    virtual Account_Error request_new_backup_key(const interfaces::IConst_String& current, Payload_Ptr payload) = 0;
    // Item fallback (account_fallback.cpp). Opens the items with a backup key the user kept: the item master
    // key it opens is wrapped for the account's password and sent to the service. With the account's backup
    // held locally the answer is no_error, or invalid_data for an empty text, one that is not Base64 or does
    // not open the backup (the loaded key stays); without it the backup is fetched first (request_triggered,
    // or the store's code when the stored login is incomplete and nothing is sent) and on_management_Ptr
    // gets item_fallback_success or invalid_encryption_key. A well-formed wrong key opens to a wrong item key:
    // the items that do not open with it then report invalid_encryption_key.
    virtual Account_Error use_backup_key(const interfaces::IConst_String& backup_key, Payload_Ptr payload) = 0;
    // reset_account when the stored account data is complete; otherwise nothing.
    virtual void start_item_fallback(Payload_Ptr payload) = 0;
    // Replaces the account's key material at the service: a new item master key (wrapped for the password,
    // and sealed under a new backup key) and a new identity key pair. On acceptance synchronisation restarts
    // with the new key, on_backup_Ptr gets unknown with the new backup key text and on_management_Ptr
    // item_fallback_success; on refusal on_management_Ptr gets item_fallback_failed. Incomplete account data
    // sends and reports nothing.
    virtual void reset_account(Payload_Ptr payload) = 0;
    // Whether `password` is the account's (the stored login key itself also counts).
    virtual bool check_current_password(const interfaces::IConst_String& password) = 0;
    // Confirms the session as refresh_session does, after the push connection (when there is one) is started
    // again with the stored push token.
    virtual void restart_push() = 0;
    // Registers a new account with the service (its login key, never the typed password, and its user name);
    // the answer reaches on_management_Ptr (add_user_success, or the service's reason). invalid_data, with
    // nothing sent, when the e-mail, password or user-name rule refuses the input. Nothing is stored: the new
    // account signs in with setup_account once it is activated.
    virtual Account_Error create_account(const interfaces::IConst_String& email,
                                         const interfaces::IConst_String& password,
                                         const interfaces::IConst_String& user_name, Payload_Ptr payload) = 0;
    // Asks the service for an authentication token and hands `done` (once, on the manager's I/O thread, or on
    // the caller's when nothing was sent) the package text that signs another installation in: the token and
    // the items' encryption key sealed under `secret`. Every failure, an empty secret included, gives an empty
    // text. The secret must be strong: whoever holds package and secret holds the account's items.
    virtual void create_authentication_token(const std::string& secret,
                                             std::function<void(const std::string&)>&& done) = 0;
    // Asks the service for an authentication token of the signed-in account and hands `done` (once, on the
    // manager's I/O thread, or on the caller's when nothing was sent) the token itself, unsealed: "" when signed
    // out, on a failed call or a refused login. The token is a credential: it is never logged.
    virtual void request_auth_token(std::function<void(const std::string&)>&& done) = 0;
    // Signs this installation in with a package from create_authentication_token and its secret; the outcome
    // reaches on_error_Ptr as a login's does. invalid_data, with nothing sent, for a package that does not open
    // under `secret` (or an empty secret); no_error once the login is sent.
    virtual Account_Error setup_sync_account_using_authentication_token(const std::string& package,
                                                                        const std::string& secret,
                                                                        Payload_Ptr payload) = 0;
    // The account's authentication tokens; `done` gets null when the account data is incomplete (nothing is
    // sent) or the call fails.
    virtual void getAuthTokenList(
        std::function<void(const std::shared_ptr<myvelmora::proto::login::AuthTokenListReply>&)>&& done) = 0;
    // Asks the service to end the access of the account's authentication tokens; `done` gets whether it did.
    virtual void expireAuthTokenAccess(std::function<void(bool)>&& done) = 0;
    // Asks the service to send the activation e-mail of `email` again. `done` runs once on the manager's I/O
    // thread with the service's answer (empty when the call failed).
    virtual void request_new_activation(
        const std::string& email,
        std::function<void(std::shared_ptr<myvelmora::proto::management::user::UserManagementReturnCode>)> done) = 0;
    // Read without the lock.
    virtual Account_Status get_status() = 0;
    virtual Account_Error get_email(interfaces::IString& out) = 0;
    virtual Account_Error get_user_name(interfaces::IString& out) = 0;
    virtual bool is_account_data_complete() = 0;
    virtual Password_Strength check_email(const interfaces::IConst_String& text) = 0;
    virtual Password_Strength check_password_strength(const interfaces::IConst_String& text) = 0;
    virtual Password_Strength check_username(const interfaces::IConst_String& text) = 0;

    // The account identity (account_identity_ops.cpp). The Base64 text of the stored identity record:
    // not_initialized without one, invalid_data when it no longer checks.
    virtual Account_Error get_myvlid_data(interfaces::IString& out) = 0;
    // Asks the service for new identity data; false while a request of the process is out or without a session.
    virtual bool request_new_myvlid() = 0;
    // Tokens for the chat side, made with the stored identity (empty without one) and checked against the
    // trusted root: a verification token over two texts, an identity token over one (whose check also gives
    // the maker's identity in Base64). parse_* tell whether a token was made with this account's identity.
    virtual std::string create_vlchat_verification_token(const std::string& first, const std::string& second) = 0;
    virtual bool verify_vlchat_verification_token(const std::string& token, const std::string& first,
                                                  const std::string& second) = 0;
    virtual bool parse_vlchat_verification_token(const std::string& token) = 0;
    virtual std::string create_vlchat_myvlid_token(const std::string& text) = 0;
    virtual std::tuple<bool, std::string> verify_vlchat_myvlid_token(const std::string& token,
                                                                     const std::string& text) = 0;
    virtual bool parse_vlchat_myvlid_token(const std::string& token) = 0;
    // Whether serialised avatar data is signed for the identity `myvlid` by the last key of `chain`, an
    // identity-signing chain from the trusted root valid now (account_avatar_ops.cpp).
    virtual bool check_avatar(const std::string& data, const std::string& myvlid, const std::string& chain) = 0;
    // Asks for the avatars of the contacts a serialised RequestContactsAvatarInfoRequest names, 15 at a time:
    // on_contact_avatar_Ptr gets each batch's answer (unknown, the serialised response holding only entries
    // without avatar data or with verified data; the payload with the last batch only), or a connection error
    // that ends the run. invalid_item_string for bytes that do not parse, invalid_data without a session.
    virtual Account_Error request_contact_avatars(const std::string& request, Payload_Ptr payload) = 0;
    // The hosted voice servers' service, made on first use and kept while the manager lives; takes no lock.
    virtual server_provisioning::IServer_Provisioning_Service* get_server_provisioning_service() = 0;
    // The account's small files moved to and from the service's file store, made on first use and kept while the
    // manager lives; null when the manager was made without a maker for it. Its type lives in the cloud
    // services library, which its callers see.
    virtual File_Transfer* get_file_transfer() = 0;

    // The user's own avatar (account_own_avatar.cpp). Uploads the images to the signed URLs the service hands out
    // and names them to the service: on_management_Ptr gets unknown (22) once it holds them, invalid_state
    // without a session, failed_to_upload when the direct upload fails, a connection error or critical (the
    // session the service refused is dropped and a sign-in started).
    virtual void upload_own_avatar(Avatar_Images&& images, Payload_Ptr payload) = 0;
    // Deletes the images of the states a serialised RequestDeleteAvatarInfoRequest names: invalid_data for bytes
    // that do not parse or without a session (nothing sent); then on_management_Ptr gets unknown when the
    // service deleted them, critical when it refused, a connection error when the call failed; a sign-in
    // follows every answer.
    virtual Account_Error request_avatar_delete(const std::string& request, Payload_Ptr payload) = 0;

    // Requests of the user service (account_user_requests.cpp). Each `done` runs exactly once: at once, on the
    // caller's thread, for ERROR_SESSION_EXPIRED (no session), ERROR_INTERNAL (no stored e-mail or login key)
    // and ERROR_LOGIN_FAILED (the typed password is not the account's; nothing is sent); else on the thread
    // the cloud connection completes on, with ERROR_INTERNAL when the call failed or the answer's code. The
    // typed password leaves only as the login key derived from it.
    using Return_Code = myvelmora::proto::user::ErrorReturnCode;
    using Return_Done = std::function<void(Return_Code)>;
    // done(code, the setup secret as received, "", "").
    virtual void generate_otp_setup_secret(
        const std::string& password,
        std::function<void(Return_Code, const std::string&, const std::string&, const std::string&)>&& done) = 0;
    virtual void confirm_two_factor_auth_type_otp(const std::string& password, const std::string& otp,
                                                  Return_Done&& done) = 0;
    virtual void remove_two_factor_auth_type(const std::string& password, myvelmora::proto::user::AuthType type,
                                             Return_Done&& done) = 0;
    // Needs the session only.
    virtual void update_two_factor_auth_type(myvelmora::proto::user::AuthType type, Return_Done&& done) = 0;
    // done(code, the active second factors in the service's order).
    virtual void get_two_factor_auth_type(std::function<void(Return_Code, const std::vector<unsigned>&)>&& done) = 0;
    // The account data the selectors ask for (sent in their order); done(code, the whole answer).
    virtual void get_account_data(
        const std::vector<myvelmora::proto::user::UserAccountDataSelector>& selectors,
        std::function<void(Return_Code, const myvelmora::proto::user::UserAccountData&)>&& done) = 0;
    // Keeps the push device token in the account data, then sends it: false (and no done) without a session.
    virtual bool register_firebase_push(const std::string& token, Return_Done&& done) = 0;
    // The stored session id and the stored login key; empty unless the account data is complete.
    virtual std::string get_session_id() = 0;
    virtual std::string get_password() = 0;

    // What the interface side reads of the stored account data: the account's identity id (empty without
    // identity data), the certificate text of its user certificate and its permission texts, each empty when the
    // store holds none; the serialised avatar data of the account (not_initialized without one).
    virtual std::string account_id_text() = 0;
    virtual std::string certificate_text() = 0;
    virtual std::vector<std::string> permissions() = 0;
    // The account identity a voice server connection proves: the Base64 of the identity record with its
    // natural creation time and its private key open. For one send only: the caller wipes it once sent.
    // not_initialized without identity data, invalid_data when it cannot sign now, with `obstacle` saying why
    // (none otherwise).
    virtual Account_Error signing_identity_text(std::string& out, Signing_Obstacle& obstacle) = 0;
    virtual Account_Error own_avatar_data(std::string& out) = 0;
    // The cloud services the interface side drives itself, each made on first use and kept while the manager
    // lives; null when the manager was made without a maker for it.
    virtual cloud::IBadges_Service* get_badges_service() = 0;
    virtual integration::IIntegration_Service* get_integration_service() = 0;
    virtual cloud::IVLChat_Service* get_chat_service() = 0;

    // The sync client library this manager made and owns: it lives as long as the manager, synchronises while
    // the account is connected and forgets the remote items at logout. Null from a manager without one.
    virtual sync::ISync_Client_Lib* sync_client_lib() { return nullptr; }
    virtual ~IAccount_Manager() = default;
};

// What the cloud services see of the manager; each copy is taken under the manager's lock.
class IAccount_Interface {
public:
    virtual ~IAccount_Interface() = default;
    // Drops the stored session and signs in again; `done` runs on the manager's I/O thread once the service
    // answered that login (not when the service could not be reached, nor after a logout).
    virtual void renew_session(std::function<void()>&& done) = 0;
    virtual sync::UUID get_request_generation() = 0;
    // Empty when there is none.
    virtual std::string get_session() = 0;
    virtual Account_Status get_status() = 0;
    // The integration responses cached for `requested` while the user's bound integrations are
    // `integration_ids`; its signature is empty when nothing usable is cached. A view without a cache answers
    // nothing cached.
    virtual myvelmora::proto::integration::IntegrationResponseList cached_integration_responses(
        const myvelmora::proto::integration::IntegrationInfo& /*requested*/,
        const std::vector<std::string>& /*integration_ids*/)
    {
        return {};
    }
    // Keeps `list` for those ids (an entry of the same signature is replaced).
    virtual void store_integration_responses(const myvelmora::proto::integration::IntegrationResponseList& /*list*/,
                                             const std::vector<std::string>& /*integration_ids*/)
    {
    }
};

}  // namespace com::velmora::account
