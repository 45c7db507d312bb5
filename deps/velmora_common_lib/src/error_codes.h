// The voice library's numeric error codes that the common foundation reports, and those of its channel, client
// and file model (channel tree, clients, file system operations, file transfers).
#pragma once

#include <cstdint>

namespace com::velmora {

enum Error_Code : int32_t {
    ERROR_ok = 0,
    ERROR_undefined = 1,
    ERROR_parameter_invalid = 0x0602,      // "invalid parameter"
    ERROR_parameter_not_found = 0x0603,    // a required key is absent from a command
    ERROR_parameter_convert = 0x0604,      // a command value cannot be read as the requested type
    ERROR_currently_not_possible = 0x0704, // "currently not possible"
    // Key-chain failures, translated from the key-chain library's status numbers.
    ERROR_ed25519_rng_fail = 0x1300,
    ERROR_ed25519_signature_invalid = 0x1301,
    ERROR_ed25519_invalid_key = 0x1302,
    ERROR_ed25519_unable_to_create_valid_key = 0x1303,
    ERROR_ed25519_out_of_memory = 0x1304,
    ERROR_ed25519_exists = 0x1305,
    ERROR_ed25519_read_beyond_eof = 0x1306,
    ERROR_ed25519_write_beyond_eof = 0x1307,
    ERROR_ed25519_version = 0x1308,
    ERROR_ed25519_invalid = 0x1309,
    ERROR_ed25519_invalid_date = 0x130A,
    ERROR_ed25519_unauthorized = 0x130B,
    ERROR_ed25519_invalid_type = 0x130C,
    ERROR_ed25519_address_nomatch = 0x130D,
    ERROR_ed25519_not_valid_yet = 0x130E,
    ERROR_ed25519_expired = 0x130F,
    ERROR_ed25519_index_out_of_range = 0x1310,
    ERROR_ed25519_invalid_size = 0x1311,
};

// Codes of the channel, client and file model.
enum Model_Error_Code : uint32_t {
    // Clients.
    ERROR_client_invalid_id = 0x0200,              // "invalid clientID"
    ERROR_client_nickname_inuse = 0x0201,          // "nickname is already in use"
    ERROR_client_protocol_limit_reached = 0x0203,  // "max clients protocol limit reached"
    ERROR_client_already_subscribed = 0x0205,      // "already subscribed"
    // Channels.
    ERROR_channel_invalid_id = 0x0300,                 // "invalid channelID"
    ERROR_channel_already_in = 0x0302,                 // "already member of channel"
    ERROR_channel_name_inuse = 0x0303,                 // "channel name is already in use"
    ERROR_channel_not_empty = 0x0304,                  // "channel not empty"
    ERROR_channel_can_not_delete_default = 0x0305,     // "can not delete default channel"
    ERROR_channel_default_require_permanent = 0x0306,  // "default channel requires permanent"
    ERROR_channel_invalid_flags = 0x0307,              // "invalid channel flags"
    ERROR_channel_parent_not_permanent = 0x0308,       // "permanent channel can not be child of non permanent channel"
    ERROR_channel_maxclients_reached = 0x0309,         // "channel maxclient reached"
    ERROR_channel_maxfamily_reached = 0x030A,          // "channel maxfamily reached"
    ERROR_channel_invalid_order = 0x030B,              // "invalid channel order"
    // Parameters (beside those of Error_Code).
    ERROR_parameter_invalid_size = 0x0605,  // "invalid parameter size"
    ERROR_parameter_missing = 0x0606,       // "missing required parameter"
    // Files.
    ERROR_file_invalid_name = 0x0800,                      // 2048
    ERROR_file_invalid_permissions = 0x0801,               // 2049
    ERROR_file_already_exists = 0x0802,                    // 2050
    ERROR_file_not_found = 0x0803,                         // 2051
    ERROR_file_io_error = 0x0804,                          // 2052
    ERROR_file_invalid_transfer_id = 0x0805,               // 2053
    ERROR_file_invalid_path = 0x0806,                      // 2054
    ERROR_file_no_files_available = 0x0807,                // 2055
    ERROR_file_overwrite_excludes_resume = 0x0808,         // 2056
    ERROR_file_invalid_size = 0x0809,                      // 2057
    ERROR_file_already_in_use = 0x080A,                    // 2058
    ERROR_file_could_not_open_connection = 0x080B,         // 2059
    ERROR_file_no_space_left_on_device = 0x080C,           // 2060
    ERROR_file_exceeds_file_system_maximum_size = 0x080D,  // 2061
    ERROR_file_transfer_connection_timeout = 0x080E,       // 2062
    ERROR_file_connection_lost = 0x080F,                   // 2063
    ERROR_file_exceeds_supplied_size = 0x0810,             // 2064
    ERROR_file_transfer_complete = 0x0811,                 // 2065: the success of a transfer
    ERROR_file_transfer_canceled = 0x0812,                 // 2066
    ERROR_file_transfer_interrupted = 0x0813,              // 2067
};

}  // namespace com::velmora
