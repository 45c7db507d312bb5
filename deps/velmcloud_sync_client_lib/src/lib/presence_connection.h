// The account's global presence as the account manager drives it. The presence manager lives in the cloud
// services library, which sits above this one, so the account manager gets it through a maker that library fills
// in; the maker receives what the presence login reads (the cloud connection, the account data, the sync engine).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace com::velmora::myvelmora::sync {
class ICloud_Sync;
}
namespace com::velmora::sync {
class Sync_Client_Lib_Impl;
}

namespace com::velmora::account {

class Account_Data;

// Not owned by the connection; they outlive it, or `detach` ran before they go.
struct Presence_Dependencies {
    myvelmora::sync::ICloud_Sync* cloud = nullptr;
    Account_Data* data = nullptr;
    sync::Sync_Client_Lib_Impl* sync_lib = nullptr;
};

class Presence_Connection {
public:
    virtual ~Presence_Connection() = default;
    // Replaces the three dependencies (an accepted login).
    virtual void set_dependencies(const Presence_Dependencies& dependencies) = 0;
    // The account is logged in; the presence login waits for the next refresh.
    virtual void mark_account_ready() = 0;
    // The account's verified identity id (the identity record's my_velmora_id bytes).
    virtual void set_my_id(const std::string& id) = 0;
    // Logs in unless a presence login already started (the account works from its stored data).
    virtual void login_if_idle() = 0;
    // Logs in again once the account is ready (after a synchronisation reply that found the account in sync, and
    // when the item key is loaded again).
    virtual void relogin_if_ready() = 0;
    // Ends the presence login and returns to idle (the account logged out).
    virtual void logout() = 0;
    // Forgets the service and the dependencies (the account manager shuts down).
    virtual void detach() = 0;
};

// Runs once, in the account manager's constructor; an empty maker: the manager has no presence connection.
using Presence_Connection_Maker = std::function<std::unique_ptr<Presence_Connection>(const Presence_Dependencies&)>;

}  // namespace com::velmora::account
