// The sync library's item types, results, states and decisions as the library reports them; each has a name
// function in enum_names.h.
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

// Result of every item operation of the library.
enum class Item_Error : int32_t {
    no_error = 0,
    invalid_item_string = 1,
    unable_to_serialize = 2,
    not_initialized = 3,
    invalid_uuid = 4,
    property_not_set = 5,
    invalid_type = 6,
    no_data = 7,
    min_one_item_error_occured = 8,
    no_changes = 9,
    invalid_item_master_key = 10,
    logical_item_data_error = 11,
    invalid_inner_item_data = 12,
    default_item_conflict = 13,
    over_limit = 14,
    deactivated = 15,
};

// The engine's state.
enum class Sync_Status : int32_t {
    syncing = 0,
    idle = 1,
    prepare_data = 2,
    invalid_password = 3,
    unable_to_decrypt_remote_data = 4,
    refusing_to_sync = 5,
    sync_deactivated = 6,
};

// The user's answer to a collision.
enum class Collision_Options : int32_t {
    delete_item_locally = 0,
    do_not_delete_item_locally = 1,
    add_item = 2,
    move_to_local_item = 3,
    use_local_item = 4,
    use_remote_item = 5,
};

// The kind of change a stored item carries (the `manipulated` flag of its envelope).
enum class Item_Change : int32_t {
    added = 0,
    changed = 1,
    deleted = 2,
    not_manipulated = 3,
};

// What an item event tells the host.
enum class Item_Event_Kind : int32_t {
    added = 0,
    deleted = 1,
    updated = 2,
    max_size_reached = 3,
};

// Result of setting the local (master item) password.
enum class Password_Change_Error : int32_t {
    no_error = 0,
    already_set = 1,
    invalid_password = 2,
    internal_error = 3,
};

// Which of a type's two lists an operation addresses: the local list stays on this machine, the remote list is
// kept in step with the service. Any other value is refused with invalid_type.
enum class Sync_Location : int32_t {
    local = 0,
    remote = 1,
};

}  // namespace com::velmora::sync
