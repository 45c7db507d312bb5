// The client's one gateway to the account service: it owns the signed-in user's account data and the session,
// signs in with the JSON login, and reports every result to its owner through IAccount_Manager_Func_Ptr, always
// posted to its one I/O thread (never on the caller's thread, never under its lock). Replies to requests made
// before a logout carry an older request generation and are dropped.
//
// Split by topic: account_core.cpp (construction, shutdown, logout, the stored record, accessors),
// account_login.cpp (the login roads and their replies, the status), account_sessions.cpp (the session's
// refresh and deletion and their replies), account_keys.cpp (the item master key and the ed key),
// account_password.cpp (new accounts, password and user name), account_tokens.cpp (authentication tokens),
// account_callbacks.cpp (the reply binders and the owner
// callbacks).
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "velmcloud_sync_client_lib/src/lib/Sync_Client_Lib_Impl.h"
#include "velmcloud_sync_client_lib/src/lib/account_connector.h"
#include "velmcloud_sync_client_lib/src/lib/account_data.h"
#include "velmcloud_sync_client_lib/src/lib/account_identity.h"
#include "velmcloud_sync_client_lib/src/lib/account_manager.h"
#include "velmcloud_sync_client_lib/src/lib/cloud_service_makers.h"
#include "velmcloud_sync_client_lib/src/lib/enum_names.h"
#include "velmcloud_sync_client_lib/src/lib/icloud_sync.h"
#include "velmcloud_sync_client_lib/src/lib/json_login.h"
#include "velmcloud_sync_client_lib/src/lib/local_sealing.h"
#include "velmcloud_sync_client_lib/src/lib/presence_connection.h"
#include "velmcloud_sync_client_lib/src/lib/push_connection.h"
#include "velmcloud_sync_client_lib/src/lib/relogin_timer.h"
#include "velmora_common_lib/src/time/customtime.h"

namespace com::velmora::account {

// What the running client leaves at its defaults and tests set.
struct Account_Manager_Options {
    std::string ca_file;                  // trust anchors beside the system's for the JSON login
    uint16_t login_timeout_seconds = 30;  // the JSON login's one deadline
    std::string os_release_path = "/etc/os-release";
    std::string client_version = "5.0.0";  // the texts a voice connection reports, for the User-Agent
    std::string client_platform = "Linux";
    std::shared_ptr<I_Timer_Clock> clock;  // the re-login timer's; null: the monotonic clock
    // The root that account identities and tokens must chain to; null: the process's trusted root. Outlives
    // the manager.
    const com::velmora3::vl3cert::Key_Pair_Ptr* identity_root = nullptr;
    // Make the cloud services on first use (the cloud factory fills them in); empty: no such service.
    Cloud_Service_Makers service_makers;
    // The sync client library's local encryption, which seals the exported account record under the master
    // item password and opens it in init; null: no master item password (the record goes out plain). Outlives
    // the manager.
    sync::I_Local_Sealing* local_sealing = nullptr;
    // Makes the push connection, once, at construction (the cloud factory fills it in); empty: none.
    Push_Connection_Maker push_connection;
    // Makes the global presence connection, once, at construction (the cloud factory fills it in); empty: none.
    Presence_Connection_Maker presence_connection;
};

class Account_Manager_Impl final : public IAccount_Manager, public IAccount_Interface {
public:
    using Lock = std::unique_lock<std::mutex>;
    using Login_Completion = Json_Login::Done;

    // Starts the I/O thread on `io`. `owner` outlives the manager; `cloud` may be shared with the services.
    // `relogin_interval` is the base in seconds of the re-login back-off of a pseudo-connected account (m times
    // the base, m = 1, 4, 10, 22, ... up to 100, reset by every processed reply); 0 disables it.
    Account_Manager_Impl(IAccount_Manager_Func_Ptr* owner, std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud,
                         std::unique_ptr<boost::asio::io_context>&& io, unsigned long relogin_interval,
                         WebInfo web_info, Account_Manager_Options options = {});
    // Call shutdown first: destruction then runs no callback (queued ones are discarded with the context).
    ~Account_Manager_Impl() override;
    Account_Manager_Impl(const Account_Manager_Impl&) = delete;
    Account_Manager_Impl& operator=(const Account_Manager_Impl&) = delete;

    // IAccount_Manager
    void shutdown() override;
    Account_Error setup_account(const interfaces::IConst_String& email, const interfaces::IConst_String& password,
                                const interfaces::IConst_String& otp, Payload_Ptr payload) override;
    Account_Error init(const interfaces::IConst_String& stored_data, Payload_Ptr payload) override;
    Account_Error export_account_data(interfaces::IString& out) override;
    Account_Error logout() override;
    void refresh_session() override;
    void restart_push() override;
    Account_Error create_account(const interfaces::IConst_String& email, const interfaces::IConst_String& password,
                                 const interfaces::IConst_String& user_name, Payload_Ptr payload) override;
    void create_authentication_token(const std::string& secret,
                                     std::function<void(const std::string&)>&& done) override;
    void request_auth_token(std::function<void(const std::string&)>&& done) override;
    Account_Error setup_sync_account_using_authentication_token(const std::string& package,
                                                                const std::string& secret,
                                                                Payload_Ptr payload) override;
    void getAuthTokenList(
        std::function<void(const std::shared_ptr<myvelmora::proto::login::AuthTokenListReply>&)>&& done) override;
    void expireAuthTokenAccess(std::function<void(bool)>&& done) override;
    void request_new_activation(
        const std::string& email,
        std::function<void(std::shared_ptr<myvelmora::proto::management::user::UserManagementReturnCode>)> done)
        override;
    bool use_entered_password(const interfaces::IConst_String& password) override;
    Account_Error change_password(const interfaces::IConst_String& current, const interfaces::IConst_String& next,
                                  Payload_Ptr payload) override;
    Account_Error change_username(const interfaces::IConst_String& name, Payload_Ptr payload) override;
    Account_Error unsupported_change(const interfaces::IConst_String&, Payload_Ptr) override
    {
        return Account_Error::invalid_data;
    }
    bool check_current_password(const interfaces::IConst_String& password) override;
    Account_Error request_new_backup_key(const interfaces::IConst_String& current, Payload_Ptr payload) override;
    // ---- account_fallback.cpp ----
    Account_Error use_backup_key(const interfaces::IConst_String& backup_key, Payload_Ptr payload) override;
    void start_item_fallback(Payload_Ptr payload) override;
    void reset_account(Payload_Ptr payload) override;
    Account_Status get_status() override { return static_cast<Account_Status>(m_status.load()); }
    Account_Error get_email(interfaces::IString& out) override;
    Account_Error get_user_name(interfaces::IString& out) override;
    bool is_account_data_complete() override;
    Password_Strength check_email(const interfaces::IConst_String& text) override;
    Password_Strength check_password_strength(const interfaces::IConst_String& text) override;
    Password_Strength check_username(const interfaces::IConst_String& text) override;

    Account_Error get_myvlid_data(interfaces::IString& out) override;
    bool request_new_myvlid() override;
    std::string create_vlchat_verification_token(const std::string& first, const std::string& second) override;
    bool verify_vlchat_verification_token(const std::string& token, const std::string& first,
                                          const std::string& second) override;
    bool parse_vlchat_verification_token(const std::string& token) override;
    std::string create_vlchat_myvlid_token(const std::string& text) override;
    std::tuple<bool, std::string> verify_vlchat_myvlid_token(const std::string& token,
                                                             const std::string& text) override;
    bool parse_vlchat_myvlid_token(const std::string& token) override;
    bool check_avatar(const std::string& data, const std::string& myvlid, const std::string& chain) override;
    // The login reply's own avatar, kept when the service's signature for this account holds (or it lists no
    // image); otherwise the kept one stays.
    void take_login_avatar(const myvelmora::proto::LoginSession& reply);
    Account_Error request_contact_avatars(const std::string& request, Payload_Ptr payload) override;
    void upload_own_avatar(Avatar_Images&& images, Payload_Ptr payload) override;
    Account_Error request_avatar_delete(const std::string& request, Payload_Ptr payload) override;
    void generate_otp_setup_secret(
        const std::string& password,
        std::function<void(Return_Code, const std::string&, const std::string&, const std::string&)>&& done) override;
    void confirm_two_factor_auth_type_otp(const std::string& password, const std::string& otp,
                                          Return_Done&& done) override;
    void remove_two_factor_auth_type(const std::string& password, myvelmora::proto::user::AuthType type,
                                     Return_Done&& done) override;
    void update_two_factor_auth_type(myvelmora::proto::user::AuthType type, Return_Done&& done) override;
    void get_two_factor_auth_type(std::function<void(Return_Code, const std::vector<unsigned>&)>&& done) override;
    void get_account_data(const std::vector<myvelmora::proto::user::UserAccountDataSelector>& selectors,
                          std::function<void(Return_Code, const myvelmora::proto::user::UserAccountData&)>&& done)
        override;
    bool register_firebase_push(const std::string& token, Return_Done&& done) override;
    std::string get_session_id() override;
    std::string get_password() override;
    // ---- account_identity_ops.cpp ----
    std::string account_id_text() override;
    std::string certificate_text() override;
    std::vector<std::string> permissions() override;
    Account_Error signing_identity_text(std::string& out, Signing_Obstacle& obstacle) override;
    Account_Error own_avatar_data(std::string& out) override;
    sync::ISync_Client_Lib* sync_client_lib() override { return m_sync_engine.get(); }

    // IAccount_Interface
    void renew_session(std::function<void()>&& done) override;
    sync::UUID get_request_generation() override;
    std::string get_session() override;

    // ---- account_services.cpp ----
    // The cloud services, each made on first use and kept until the manager is destroyed; null when the options
    // name no maker for it. They take no lock of the manager.
    add_ons::IAddon_Service* get_addon_service();
    cloud::IBadges_Service* get_badges_service() override;
    integration::IIntegration_Service* get_integration_service() override;
    cloud::IVLChat_Service* get_chat_service() override;
    server_provisioning::IServer_Provisioning_Service* get_server_provisioning_service() override;
    File_Transfer* get_file_transfer() override;
    // The push notice that a contact's chat home server changed: with `relogin_necessary` the stored session is
    // dropped and the account signs in again; then the chat service (when it exists) hears of it.
    void on_contact_homebase_changed(bool relogin_necessary);
    // What the services are made with.
    const std::shared_ptr<myvelmora::sync::ICloud_Sync>& cloud() const { return m_cloud; }
    unsigned long relogin_interval() const { return m_relogin_interval; }
    // The one account data store: it lives as long as the manager (a logout empties it in place).
    Account_Data& account_data() { return *m_store; }
    myvelmora::proto::integration::IntegrationResponseList cached_integration_responses(
        const myvelmora::proto::integration::IntegrationInfo& requested,
        const std::vector<std::string>& integration_ids) override;
    void store_integration_responses(const myvelmora::proto::integration::IntegrationResponseList& list,
                                     const std::vector<std::string>& integration_ids) override;

    // Checks the stored identity again while connected (renewing it when it is invalid or about to expire);
    // the answer carries nothing.
    int check_myvlid();

    // The I/O context the owner callbacks and completions run on.
    boost::asio::io_context& io_context() { return *m_io; }
    // Whether a session refresh of the process is outstanding (at most one is).
    static bool session_refresh_in_flight();
    // What the sync engine asks for after a run that ended in step: when the loaded ed key is of an older
    // version, the item master key is wrapped for the current one and pushed (a new backup key follows). 0, or
    // the Account_Error of a stored value that is missing.
    int update_ed_key_if_deprecated();
    // What the sync engine reports when the service's items do not open with the account's key: the owner gets
    // invalid_encryption_key.
    void report_invalid_encryption_key();
    // The items' encryption, holding the item master key once it is loaded; shared with the sync engine.
    std::shared_ptr<sync::encryption::Encryption> encryption() const { return m_encryption; }

private:
    // The RPC layer's codes for a call it blocked and for a bad gateway.
    static bool blocked_call(unsigned code) { return code == 4 || code == 11; }
    // What a management request whose call failed reports.
    static Management_Error call_failure(unsigned code)
    {
        return blocked_call(code) ? Management_Error::connection_error_blocked
                                  : Management_Error::management_connection_error;
    }
    // The outcome a reply names; an unset error is unknown.
    static Error_Common error_of(myvelmora::proto::ErrorCommon error)
    {
        return error == myvelmora::proto::UNKNOWN_ERRORCOMMON ? Error_Common::unknown
                                                              : to_error_common(static_cast<uint32_t>(error));
    }

    // ---- account_login.cpp ----
    // The session refresh when the account data is complete and a session is stored (the status goes
    // connecting unless `relogin`); else the renewal-token login when a token pair is cached (the status
    // stays); else the JSON login (connecting unless `relogin`).
    // `action` runs when the service answers the login (before the outcome is reported); the session road
    // does not take it.
    using Action_Ptr = std::shared_ptr<Queued_Action>;
    Account_Error login(Lock& lock, Payload_Ptr payload, const std::string& otp, bool relogin,
                        Action_Ptr action = nullptr);
    Account_Error json_login(Lock& lock, Payload_Ptr payload, const std::string& otp, bool relogin,
                             Action_Ptr action);
    Account_Error renewal_token_login(Lock& lock, const std::string& auth_token, const std::string& renewal_token,
                                      Payload_Ptr payload, Action_Ptr action);
    // Every login road ends here: code 0 a processed reply, 3 dropped, any other a failed call.
    void on_login_reply(unsigned code, const std::shared_ptr<myvelmora::proto::LoginSession>& reply,
                        const sync::Uuid_Bytes& generation, const Payload_Ptr& payload, const Action_Ptr& action);
    void handle_login_ok(Lock& lock, const myvelmora::proto::LoginSession& reply);
    // Status changes go through here: the same value again does nothing; a new one is posted to the owner.
    void set_status(Lock& lock, Account_Status status);
    bool enter_pseudo_connected(Lock& lock);
    std::string user_agent() const;

    // ---- account_sessions.cpp ----
    // Asks the service whether `session` still holds; in_process while another refresh of the process is out.
    Account_Error login_session(Lock& lock, const std::string& session, Payload_Ptr payload);
    void on_session_reply(unsigned code, const std::shared_ptr<myvelmora::proto::LoginStatus>& reply,
                          const sync::Uuid_Bytes& generation, const Payload_Ptr& payload);
    // Ends the stored session at the service; true when a request went out.
    bool delete_session(Lock& lock);
    // Reported whatever the generation: the session it ended belongs to the account logged out.
    void on_session_delete_reply(unsigned code, const std::shared_ptr<myvelmora::proto::LoginStatus>& reply,
                                 const sync::Uuid_Bytes& generation, const Payload_Ptr& payload);

    // ---- account_keys.cpp ----
    struct Key_Inputs;
    // The stored ed key, login key, encryption key and uuid text; false without login key or uuid.
    bool read_key_inputs(Lock& lock, Key_Inputs& inputs) const;
    // Opens the stored ed key into the encryption object (and with it the identity's private key); true when
    // the items can be opened.
    bool load_item_key(Lock& lock);
    bool handle_encryption_init_result(Lock& lock, int code);
    // After a sign-in: loads the item master key, or makes a new account's first one and sends it.
    void init_encryption_after_login(Lock& lock);
    // `new_backup_after`: once the service holds the key, a new backup key is made for it.
    void push_ed_key(Lock& lock, const std::string& ed_key, bool create_backup, bool delete_identity,
                     bool new_backup_after);
    using Container_Ptr = std::shared_ptr<Async_Data_Container>;
    using User_Data_Handler = void (Account_Manager_Impl::*)(unsigned,
                                                             const std::shared_ptr<myvelmora::proto::user::UserData>&,
                                                             const std::shared_ptr<myvelmora::proto::user::ReturnCode>&,
                                                             const sync::Uuid_Bytes&, const Container_Ptr&);
    // Sends `update` on behalf of the stored login (its e-mail and login key, and the session when there is one).
    Account_Error send_user_data_update(Lock& lock, std::shared_ptr<myvelmora::proto::user::UserData> update,
                                        User_Data_Handler handler, Container_Ptr container);
    void on_push_ed_key_reply(unsigned code, const std::shared_ptr<myvelmora::proto::user::UserData>& sent,
                              const std::shared_ptr<myvelmora::proto::user::ReturnCode>& reply,
                              const sync::Uuid_Bytes& generation, const Container_Ptr& container);
    void request_password_from_user(Lock& lock);
    // Seals the loaded item master key under a new backup key and sends it; in_process while one is unanswered.
    Account_Error send_new_backup_key(Lock& lock, Payload_Ptr payload);
    void on_new_backup_key_reply(unsigned code, const std::shared_ptr<myvelmora::proto::user::UserData>& sent,
                                 const std::shared_ptr<myvelmora::proto::user::ReturnCode>& reply,
                                 const sync::Uuid_Bytes& generation, const Container_Ptr& container);

    // ---- account_password.cpp ----
    // A password change or a new user name the service accepted: taken over, then a new sign-in.
    void on_data_change_reply(unsigned code, const std::shared_ptr<myvelmora::proto::user::UserData>& sent,
                              const std::shared_ptr<myvelmora::proto::user::ReturnCode>& reply,
                              const sync::Uuid_Bytes& generation, const Container_Ptr& container);
    void apply_user_data_change(Lock& lock, const myvelmora::proto::user::UserData& sent);
    // Reported whatever the generation: the new account is not the signed-in one.
    void on_create_user_reply(unsigned code, const std::shared_ptr<myvelmora::proto::user::UserData>& sent,
                              const std::shared_ptr<myvelmora::proto::user::ReturnCode>& reply,
                              const sync::Uuid_Bytes& generation, const Container_Ptr& container);
    // no_error when `candidate` is the account's password, or the stored login key itself.
    Account_Error verify_current_password(Lock& lock, const std::string& candidate);

    // ---- account_identity_ops.cpp ----
    // After a sign-in: checks the reply's identity data, or asks for new data when it carries none.
    void check_login_identity(Lock& lock, const myvelmora::proto::LoginSession& reply);
    // Checks identity data of natural creation time: kept when valid and not about to expire, else new data is
    // asked for (unless the private key does not open, or not `may_request`).
    Identity_Verdict check_myvlid_data(Lock& lock, const myvelmora::proto::MyVelmoraIdData& record,
                                       bool may_request = true);
    // Checks the stored identity (while the stored account data is complete).
    void check_stored_identity(Lock& lock);
    // The identity is asked for again after the next step of its back-off (none without a re-login interval).
    void arm_identity_back_off();
    bool do_request_new_myvlid(Lock& lock);
    void on_new_myvlid(Account_Connector_Result result, myvlid::MyVLID_Data&& data, const sync::Uuid_Bytes& generation);
    const com::velmora3::vl3cert::Key_Pair_Ptr& identity_root() const;
    // The stored identity record as kept (storage form), copied under the lock.
    myvelmora::proto::MyVelmoraIdData stored_identity();

    // ---- account_avatar_ops.cpp ----
    using Contact_Avatar_Queue = std::deque<std::shared_ptr<myvelmora::proto::user::RequestContactsAvatarInfoRequest>>;
    // Sends the front batch; its answer reports and sends the next.
    void request_contact_avatar_list(Contact_Avatar_Queue queue, Payload_Ptr payload);
    void post_contact_avatar(Management_Error result, std::string response, Payload_Ptr payload);

    // ---- account_own_avatar.cpp ----
    struct Avatar_Upload;
    using Avatar_Upload_Ptr = std::shared_ptr<Avatar_Upload>;
    // The steps of the own avatar's upload: signed URLs, the direct upload, the notification.
    void request_avatar_signed_urls(Avatar_Upload_Ptr upload);
    void on_avatar_signed_urls(unsigned status, const std::string& text, const Avatar_Upload_Ptr& upload);
    void upload_avatar(const Avatar_Upload_Ptr& upload);
    void notify_myvl_about_new_avatar(const Avatar_Upload_Ptr& upload);
    // Drops the stored session and signs in again, unless the account was logged out since `generation`.
    void relogin(const sync::Uuid_Bytes& generation);
    // The sign-in after an accepted upload or deletion (`generation`: when it was asked); its success is
    // reported with that sign-in's answer (at once when none starts). With this manager's JSON login in flight
    // (sent before the new avatar was stored), the sign-in goes when that one is answered.
    void report_after_relogin(Payload_Ptr payload, const sync::Uuid_Bytes& generation);
    // Reports the uploads and deletions waiting for a sign-in's answer (it came, failed, was never sent, or the
    // account was logged out). After an accepted sign-in (`signed_in`) those that wait for the next one get it.
    void report_avatar_uploads(Lock& lock, bool signed_in = false);
    std::vector<Payload_Ptr> m_avatar_reports;
    std::vector<Payload_Ptr> m_avatar_reports_after_sign_in;  // waiting for a sign-in sent after the one in flight
    std::atomic<int> m_json_logins_out{0};                    // this manager's JSON logins not yet answered

    // ---- account_user_requests.cpp ----
    // The session, and the stored e-mail with the login key of the typed `password` when it is the account's;
    // else the code to answer (nothing is sent then).
    Return_Code password_proof(const std::string& password, std::string& session,
                               myvelmora::proto::user::UserLogin& login);

    // ---- account_fallback.cpp ----
    // Opens `backup` (the account's backup of the item master key) with `key_text` and sends the key wrapped
    // for the password; invalid_data (nothing changed) when it does not open.
    Account_Error apply_backup_key(Lock& lock, const std::string& key_text, const std::string& backup);
    // Fetches the account's backup; the store's code when the stored login is incomplete (nothing sent).
    Account_Error request_backup_ed_key(Lock& lock, Payload_Ptr payload);
    void on_backup_ed_key_reply(unsigned code, const std::shared_ptr<myvelmora::proto::user::BackupKeyData>& reply,
                                const sync::Uuid_Bytes& generation, const Payload_Ptr& payload);
    void on_reset_account_reply(unsigned code, const std::shared_ptr<myvelmora::proto::user::ReturnCode>& reply,
                                const sync::Uuid_Bytes& generation, const Payload_Ptr& payload,
                                const std::string& new_key, const std::string& backup_text);
    std::string m_pending_backup_key;  // a backup key waiting for the fetched backup

    // ---- account_core.cpp ----
    void logout(Lock& lock);
    // Whether the stored record is sealed: a master item password is set.
    bool sealing_on() const;

    // ---- account_services.cpp ----
    // At logout: every service made so far draws a new connection id.
    void reset_cloud_services(Lock& lock);
    // At a change to disconnected or connected: the integration service forgets the user's integrations.
    void clear_integration_user_information(Lock& lock);

    // ---- account_tokens.cpp ----
    // The stored e-mail and login key the token requests carry (and the encryption key when asked for); false
    // without a cloud connection, with incomplete account data or a value missing.
    bool token_credentials(std::string& email, std::string& password, std::string* encryption_key = nullptr);
    // Sends "requestAuthToken" with the account's e-mail and password; `on_token` gets the service's token, or ""
    // on a failed call or a refused login.
    void send_auth_token_request(const std::string& email, const std::string& password,
                                 std::function<void(const std::string&)>&& on_token);

    // ---- account_callbacks.cpp ----
    // The held lock for a reply to handle; none for code 3 or a reply to a request made before a logout.
    std::optional<Lock> lock_for_reply(unsigned code, const sync::Uuid_Bytes& generation);
    // The completion of a JSON login: it calls on_login_reply with the request generation current now.
    Login_Completion login_binder(Lock& lock, Payload_Ptr payload, Action_Ptr action);
    // The completion of a cloud call answered by `reply`: it calls `handler` with the code, the reply, the
    // request generation current now and the payload; `keep` lives as long as the completion.
    template <typename Reply>
    using Reply_Handler = void (Account_Manager_Impl::*)(unsigned, const std::shared_ptr<Reply>&,
                                                         const sync::Uuid_Bytes&, const Payload_Ptr&);
    template <typename Reply>
    myvelmora::sync::Cloud_Callback cloud_binder(Lock&, std::shared_ptr<Reply> reply, Payload_Ptr payload,
                                                 Reply_Handler<Reply> handler, std::shared_ptr<void> keep = nullptr)
    {
        return [this, handler, generation = m_request_generation.bytes(), reply = std::move(reply),
                payload = std::move(payload), keep = std::move(keep)](unsigned code, const std::string&) {
            (this->*handler)(code, reply, generation, payload);
        };
    }
    void post_error(Error_Common error, Payload_Ptr payload);
    void post_status(Account_Status status);
    void post_backup(Management_Error result, const std::string& backup_key, Payload_Ptr payload = nullptr);
    void post_client_update(Client_Update_Request request);
    void post_request_password();
    // Tells the owner the identity did not verify and is asked for again only later; remembered, so that the
    // next identity that verifies is reported too.
    void report_identity_unverified(Lock& lock);
    // After such a report: the identity verified again.
    void report_identity_verified(Lock& lock);
    void post_management(Management_Error result, Payload_Ptr payload);
    // A change request whose call failed: the failure (with `payload`), then user_data_change_failed.
    void post_change_call_failed(unsigned code, Payload_Ptr payload);

    std::mutex m_mutex;
    std::thread m_io_thread;
    std::unique_ptr<boost::asio::io_context> m_io;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work_guard;
    std::unique_ptr<http_v2::Http_Client> m_http_client;
    std::unique_ptr<Json_Login> m_json_login;
    std::shared_ptr<myvelmora::sync::ICloud_Sync> m_cloud;
    WebInfo m_web_info;
    Account_Manager_Options m_options;
    std::atomic<uint32_t> m_status{static_cast<uint32_t>(Account_Status::disconnected)};
    std::unique_ptr<Account_Data> m_store;  // always present; replaced whole at logout
    std::shared_ptr<sync::encryption::Encryption> m_encryption = std::make_shared<sync::encryption::Encryption>();
    bool m_key_update_pending = false;  // the loaded ed key is of an older version
    bool m_password_pending = false;    // the user was asked for the password; its answer loads the key
    std::string m_new_backup_key_text;  // of a backup sent and not yet confirmed
    IAccount_Manager_Func_Ptr* m_owner;
    sync::UUID m_request_generation;
    unsigned long m_relogin_interval;
    std::unique_ptr<Relogin_Timer> m_relogin_timer;
    // Asks for new identity data again, on the re-login back-off, after the service said it still holds valid
    // data and the sign-in that followed brought data that is not valid.
    std::unique_ptr<Relogin_Timer> m_identity_timer;
    std::unique_ptr<Account_Connector> m_connector;  // made on the first identity request
    // The service answered that it still holds the identity: the sign-in this started should bring it.
    bool m_myvlid_login_pending = false;
    // The service's last renewal signed data that already expires within the renewal lead.
    bool m_myvlid_renewed_expiring = false;
    // The owner was told the identity did not verify, and not yet that one did.
    bool m_identity_unverified = false;
    // Near the end: the services go before everything they use (the sync engine alone goes earlier), after
    // shutdown has ended every call.
    std::unique_ptr<Owned_Cloud_Services> m_services = std::make_unique<Owned_Cloud_Services>();

    // ---- account_push.cpp ----
    // The reactions to the push notices: each is posted to the I/O thread, so the push receiver's thread never
    // waits for the manager's lock (under which the receiver is restarted and stopped, joining that thread).
    Push_Handlers push_handlers();
    void start_push(Lock& lock);
    void stop_push(Lock& lock);
    // Null without a maker; used under the manager's lock.
    std::unique_ptr<Push_Connection> m_push;

    // ---- account_presence.cpp ----
    // What the presence login reads: the cloud connection, the one store and the sync engine.
    Presence_Dependencies presence_dependencies();
    // An accepted login that brought the account's key and identity: the presence login may follow.
    void presence_account_ready(Lock& lock);
    // A verified identity was stored.
    void presence_identity(Lock& lock, const std::string& my_velmora_id);
    // The account works from its stored data: its stored identity, then a presence login unless one started.
    void presence_offline(Lock& lock);
    // The presence login again when the account is ready (an in-sync reply, the item key loaded again).
    void presence_refresh(Lock& lock);
    // The item key loaded again after a processed login refusal or a confirmed session, the presence refreshed.
    bool reload_item_key(Lock& lock);
    // Null without a maker; used under the manager's lock.
    std::unique_ptr<Presence_Connection> m_presence;

public:
    // A push notice that reached the client by another channel, as Base64 text; nothing without a connection.
    void handle_push_message(const std::string& text);

private:
    // ---- account_sync_engine.cpp ----
    // What the sync engine asks of its owner, answered by this manager.
    class Engine_Owner final : public sync::ISync_Engine_Owner {
    public:
        explicit Engine_Owner(Account_Manager_Impl& manager) : m_manager(manager) {}
        Account_Data* account_data() override;
        bool chat_enabled() const override { return true; }
        void relogin_with_stored_credentials() override;
        void report_invalid_encryption_key() override;
        void check_key_version_after_sync() override;

    private:
        Account_Manager_Impl& m_manager;
    };
    void make_sync_engine();
    // The engine runs while the account is connected (called by set_status, the lock held).
    void engine_follow_status(Account_Status status);
    Engine_Owner m_engine_owner{*this};
    // Made last, destroyed first (after shutdown stopped the I/O thread its timers run on).
    std::unique_ptr<sync::Sync_Client_Lib_Impl> m_sync_engine;
};

}  // namespace com::velmora::account
