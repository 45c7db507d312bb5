// The client side of global presence: the account's second login at a presence service with its user id,
// password and the presence token that every device of the account reads from the synchronised config item.
// A missing token is made by the service and stored in that item; an account the service does not know yet is
// created through the messenger connector, then logged in again. Without a service (this program passes none)
// nothing is sent anywhere, while the login state still follows the account. Every outcome is one INFO line.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "velmcloud_sync_client_lib/src/lib/account_data.h"
#include "velmcloud_sync_client_lib/src/lib/icloud_sync.h"
#include "velmcloud_sync_client_lib/src/lib/presence_connection.h"
#include "velmcloud_sync_lib/src/lib/global_presence_service.h"

namespace com::velmora::sync {
class Sync_Client_Lib_Impl;
}

namespace com::velmora::global_presence {

using myvelmora::global_presence::Account_Reset_Error;
using myvelmora::global_presence::Global_Presence_Callbacks;
using myvelmora::global_presence::Global_Presence_Error;
using myvelmora::global_presence::Global_Presence_Service;

class Global_Presence_Manager {
public:
    enum State : int32_t {
        idle = 0,            // no account login yet, or logged out
        account_ready = 1,   // the account is logged in; no presence login tried yet
        logging_in = 2,      // a presence login has been started
        creating_token = 3,  // a new token is being asked for
        login_sent = 4,      // the login is with the service (or already was, with the same credentials)
    };

    Global_Presence_Manager() = default;
    Global_Presence_Manager(const Global_Presence_Manager&) = delete;
    Global_Presence_Manager& operator=(const Global_Presence_Manager&) = delete;
    // Detaches: a service that outlives the manager finds empty handlers.
    ~Global_Presence_Manager();

    // Takes the (not owned) service and dependencies, any of them may be null; makes a new handler object and
    // hands it to the service.
    void init(Global_Presence_Service* service, myvelmora::sync::ICloud_Sync* cloud, account::Account_Data* data,
              sync::Sync_Client_Lib_Impl* sync_lib);
    // Replaces the three dependencies, the service stays.
    void set_dependencies(myvelmora::sync::ICloud_Sync* cloud, account::Account_Data* data,
                          sync::Sync_Client_Lib_Impl* sync_lib);
    // Empties the handlers (each under its lock) and forgets service and dependencies; state and the last
    // credentials stay.
    void detach();

    // idle -> account_ready.
    void mark_account_ready();
    // idle -> logging_in, then a login.
    void login_if_idle();
    // account_ready, creating_token or login_sent -> logging_in, then a login; nothing in idle or logging_in.
    void relogin_if_ready();
    // -> idle.
    void reset_state();
    // Ends the service's login; the next login reaches it again.
    void logout();
    // Hands the account's identity id to the service.
    void set_my_id(const std::string* id);

    State state() const { return static_cast<State>(m_state.load()); }

private:
    // Logs in with the config item's token, or, without one, has a token made (and stored) first.
    void login();
    // Has the service make a token and stores it in the config item: a locally kept item is logged in with it
    // at once; a synchronised one on the next relogin_if_ready.
    void create_token();
    // Logs in with `token`, unless the same user id and token are already with the service.
    void login_with_token(const std::string& token);
    void on_login_result(Global_Presence_Error error);
    void on_reset_result(Account_Reset_Error error, std::string&& token);
    // Asks the messenger connector for the account's presence account, then logs in again. The completion holds
    // the manager: the connection ends its calls before the manager goes (the account manager's order).
    void create_account();
    // Writes `token` into the config item and stores it; false (logged) when the item does not serialise.
    bool store_token(const std::string& token, sync::Sync_Location& location);
    void forget_credentials();
    void set_state(State state) { m_state.exchange(state); }

    std::atomic<int32_t> m_state{idle};
    // SHA-256 of the user id and token of the last login handed to the service; empty when the next login must
    // reach it. Written from the service's and the connection's threads, so it has a lock of its own (never held
    // while the service is called).
    std::mutex m_digest_mutex;
    std::string m_credentials_digest;
    // Not owned. Read from the handlers' threads while the account manager replaces them: atomic.
    std::atomic<Global_Presence_Service*> m_service{nullptr};
    std::atomic<myvelmora::sync::ICloud_Sync*> m_cloud_sync{nullptr};
    std::atomic<account::Account_Data*> m_account_data{nullptr};
    std::atomic<sync::Sync_Client_Lib_Impl*> m_sync_lib{nullptr};
    std::shared_ptr<Global_Presence_Callbacks> m_callbacks;
};

// What the cloud factory hands the account manager: a presence manager set up with `service` (not owned, may be
// null: nothing is sent anywhere, the state still follows the account) and the manager's dependencies.
account::Presence_Connection_Maker presence_connection_maker(Global_Presence_Service* service);

}  // namespace com::velmora::global_presence
