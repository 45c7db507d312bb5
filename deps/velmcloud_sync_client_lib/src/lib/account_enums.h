// The account manager's reports: its connection to the account service, and the service's requests that
// the client update itself. Reported as their numbers.
#pragma once

#include <cstdint>

namespace com::velmora::account {

// The account manager's state of its connection to the account service.
enum class Account_Status : uint32_t {
    disconnected = 0,
    connecting = 1,
    connected = 2,
    update_key = 3,
    pseudo_connected = 4,   // set up or renewed through an authentication token, without encryption
};

// What the sync service asks of the client's version.
enum class Client_Update_Request : uint32_t {
    update_requested = 0,   // "Sync request to update the client"
    update_required = 1,    // "Sync requires to update the client"
};

}  // namespace com::velmora::account
