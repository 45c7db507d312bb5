// The sync library's item types and sync results as the library reports them.
#pragma once

#include <cstdint>

namespace com::velmora::sync {

// Class of a synchronised item; 0-8 equal the service schema's item classes, 9 has no counterpart there.
enum class Item_Type : int32_t {
    bookmark = 0,
    identity = 1,
    whisper_list = 2,
    hotkey_profile = 3,
    add_on = 4,
    config = 5,
    item_folder = 6,
    group_chats = 7,
    contacts = 8,
    unknown = 9,
};

// Result of a sync exchange.
enum class Sync_Error_Type : int32_t {
    unknown_method = 0,
    unknown_data = 1,
    session_expired = 2,
    critical = 3,
    in_sync = 4,
    not_in_sync = 5,
    not_in_db = 6,
    collision = 7,
    overlimit = 8,
    solved_overlimit = 9,
    request_blocked = 10,
    connection_refused_now_blocked = 11,
    unknown = 12,
};

}  // namespace com::velmora::sync
