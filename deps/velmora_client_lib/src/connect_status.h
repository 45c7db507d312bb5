// The status of a server connection as the host sees it, and the visibility change that a client move
// command stands for.
#pragma once

#include <cstdint>

namespace com::velmora {

// Status values of a server connection, reported with each change.
enum ConnectStatus : int32_t {
    STATUS_DISCONNECTED = 0,
    STATUS_CONNECTING = 1,
    STATUS_CONNECTED = 2,
    STATUS_CONNECTION_ESTABLISHING = 3,
    STATUS_CONNECTION_ESTABLISHED = 4,
};

// How a client's visibility changes with a move command.
enum Client_Visibility : int32_t {
    ENTER_VISIBILITY = 0,   // notifycliententerview
    RETAIN_VISIBILITY = 1,  // notifyclientmoved
    LEAVE_VISIBILITY = 2,   // notifyclientleftview
};

}  // namespace com::velmora
