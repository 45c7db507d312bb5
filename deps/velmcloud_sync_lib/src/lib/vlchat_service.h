// The account-side client of the account service's chat requests: the user's chat identifiers and home, the
// signed token listing the identifiers the account may use, the chat contacts and the encrypted group sessions.
// Every request reads the stored session, sends one RPC through ICloud_Sync and hands one result to the
// caller's callback on the completion thread. A reply of an earlier connection (before a logout, or after the
// service is gone) is dropped. An expired session is renewed once per call and the request repeated; a second
// expiry is a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmcloud_common/myvelmora_vlchat.pb.h"
#include "velmcloud_sync_client_lib/src/lib/account_data.h"
#include "velmcloud_sync_client_lib/src/lib/icloud_sync.h"

namespace com::velmora::vlchat {

// One chat group session: its room, its id and the session itself in the clear.
struct Group_Session_Data {
    std::string room_id;
    std::string session_id;
    std::string payload;
};

}  // namespace com::velmora::vlchat

namespace com::velmora::cloud {

using Group_Sessions = std::vector<vlchat::Group_Session_Data>;

// What the chat service needs of the account manager.
class IChat_Account {
public:
    virtual ~IChat_Account() = default;
    // The account data store (session, velmora id, stored identifier token).
    virtual account::Account_Data& account_data() = 0;
    // Drops the stored session and logs in again with the stored credentials; `retry` runs on the manager's
    // I/O thread once that login succeeded and is discarded when it fails.
    virtual void renew_session(std::function<void()> retry) = 0;
    // The item payload text of `plain` under the account's encryption, and back; empty while locked or on
    // failure (decrypting also when the digest does not match).
    virtual std::string encrypt_data(const std::string& plain) = 0;
    virtual std::string decrypt_data(const std::string& text) = 0;
};

class IVLChat_Service {
public:
    virtual ~IVLChat_Service() = default;
    // The Account_Error of reading the stored session: 0 a non-empty one, 1 none, 5 empty. Sends nothing.
    virtual account::Account_Error check_session() = 0;

    // 0 success, 1 failure.
    virtual void move_home(const std::string& new_matrix_id, std::function<void(int)> done) = 0;
    // `mapping` is a VlchatIdentifierMapping as JSON; the result is the whole reply list as JSON, "" on failure.
    virtual void set_primary_identifier(const std::string& mapping, std::function<void(const std::string&)> done) = 0;
    virtual void add_identifier(const std::string& mapping, std::function<void(const std::string&)> done) = 0;
    virtual void remove_identifier(const std::string& mapping, std::function<void(const std::string&)> done) = 0;
    // A reply of an earlier connection still completes, with "".
    virtual void get_active_identifier_list(std::function<void(const std::string&)> done) = 0;
    virtual void get_allowed_identifier_list(std::function<void(const std::string&)> done) = 0;

    // Base64 of this account's signed identifier-list token: the stored one while it stays valid for another
    // 72 hours, else a new one from the service (stored once it checks). "" on failure.
    virtual void get_identifier_list_token(std::function<void(const std::string&)> done) = 0;
    // True when the token (Base64) checks for the identity (Base64) now and lists `tag` exactly.
    virtual bool verify_identifier_token(const std::string& identity, const std::string& tag,
                                         const std::string& token) = 0;

    // The contact list reply as JSON, "" on failure.
    virtual void get_contact_list(std::function<void(const std::string&)> done) = 0;
    // `contact` is a Contact as JSON (an unknown member makes it invalid: nothing is sent); 0 success, 1 failure.
    virtual void update_contact(const std::string& contact, std::function<void(int)> done) = 0;
    virtual void remove_contact(const std::string& contact, std::function<void(int)> done) = 0;

    // The stored sessions of the given rooms and ids, decrypted (undecryptable ones skipped); empty on failure.
    virtual void get_group_session_data(const Group_Sessions& wanted, std::function<void(Group_Sessions)> done) = 0;
    // Stores the sessions encrypted; only entries that encrypt are sent. `done` runs exactly once: true when
    // every entry encrypted and the service accepted them.
    virtual void upload_group_session_data(const Group_Sessions& sessions, std::function<void(bool)> done) = 0;
    // Report nothing back; failures are logged.
    virtual void clear_all_group_sessions() = 0;
    virtual void clear_group_sessions(const Group_Sessions& rooms) = 0;

    // Called (under the service's lock) when a contact's chat home server changed; an empty function clears it.
    virtual void set_homebase_changed_callback(std::function<void()> callback) = 0;
};

// The token's chain must chain to the built-in root and its last certificate be valid at `reference_time`; its
// 64-byte Ed25519 signature by that certificate's key must cover the serialised tags, the big-endian time stamp
// and `identity`.
bool check_identifier_token(const myvelmora::proto::vlchat::MatrixIdentifierToken& token, const std::string& identity,
                            uint64_t reference_time);

class VLChat_Service final : public IVLChat_Service {
public:
    // `account` (not owned) must outlive the service; replies still outstanding at destruction are dropped.
    VLChat_Service(IChat_Account* account, std::shared_ptr<myvelmora::sync::ICloud_Sync> cloud);
    ~VLChat_Service() override;
    VLChat_Service(const VLChat_Service&) = delete;
    VLChat_Service& operator=(const VLChat_Service&) = delete;

    account::Account_Error check_session() override;
    void move_home(const std::string& new_matrix_id, std::function<void(int)> done) override;
    void set_primary_identifier(const std::string& mapping, std::function<void(const std::string&)> done) override;
    void add_identifier(const std::string& mapping, std::function<void(const std::string&)> done) override;
    void remove_identifier(const std::string& mapping, std::function<void(const std::string&)> done) override;
    void get_active_identifier_list(std::function<void(const std::string&)> done) override;
    void get_allowed_identifier_list(std::function<void(const std::string&)> done) override;
    void get_identifier_list_token(std::function<void(const std::string&)> done) override;
    bool verify_identifier_token(const std::string& identity, const std::string& tag,
                                 const std::string& token) override;
    void get_contact_list(std::function<void(const std::string&)> done) override;
    void update_contact(const std::string& contact, std::function<void(int)> done) override;
    void remove_contact(const std::string& contact, std::function<void(int)> done) override;
    void get_group_session_data(const Group_Sessions& wanted, std::function<void(Group_Sessions)> done) override;
    void upload_group_session_data(const Group_Sessions& sessions, std::function<void(bool)> done) override;
    void clear_all_group_sessions() override;
    void clear_group_sessions(const Group_Sessions& rooms) override;
    void set_homebase_changed_callback(std::function<void()> callback) override;

    // Draws a new connection id: replies of requests sent before are handled as another connection's. The
    // account manager calls it at logout.
    void reset_connection_id();
    // Calls the stored homebase-changed callback, under the service's lock; nothing without one.
    void notify_homebase_changed();

    struct Core;

private:
    // Shared with every outstanding reply handler and session-renewal retry, so that they outlive the service
    // safely: they find a changed connection id once it is gone.
    std::shared_ptr<Core> m_core;
};

}  // namespace com::velmora::cloud
