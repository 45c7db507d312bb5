// The voice library's error codes that the client side (server connection, library interface) reports beyond
// those of the common foundation, and the message text of every library error code.
#pragma once

#include <cstdint>
#include <string>

#include "velmora_common_lib/src/error_codes.h"

namespace com::velmora {

enum Client_Error_Code : uint32_t {
    ERROR_not_implemented = 0x0002,                       // "not implemented"
    ERROR_ok_no_update = 0x0003,                          // "ok": nothing to do
    ERROR_command_not_found = 0x0100,                     // "command not found"
    ERROR_unable_to_bind_network_port = 0x0101,           // "unable to bind network port"
    ERROR_client_hacked = 0x020D,                         // "client is modified"
    ERROR_client_not_subscribed = 0x0210,                 // "client is not subscribed to the channel"
    ERROR_server_invalid_id = 0x0400,                     // "invalid serverID"
    ERROR_server_is_shutting_down = 0x0402,               // "server is shutting down"
    ERROR_server_version_outdated = 0x040D,               // "server version is too old for command"
    ERROR_server_time_difference_too_large = 0x040F,      // "the time difference between server and client ..."
    ERROR_connection_lost = 0x0701,                       // "Connection lost"
    ERROR_not_connected = 0x0702,                         // "not connected"
    ERROR_no_cached_connection_info = 0x0703,             // "no cached connection info"
    ERROR_failed_connection_initialisation = 0x0705,      // "failed connection initialization"
    ERROR_client_library_not_initialised = 0x0709,        // "client library not initialized"
    ERROR_connection_ip_protocol_missing = 0x070D,        // "trying to connect to a server with an unsupported ip protocol"
    ERROR_handshake_failed = 0x070E,                      // "negotiation of the encryption cipher failed"
    ERROR_file_could_not_open_connection = 0x080B,        // "could not open file transfer connection"
    ERROR_file_transfer_canceled = 0x0812,                // "file transfer canceled"
    ERROR_sound_preprocessor_disabled = 0x0900,           // "preprocessor disabled"
    ERROR_sound_internal_encoder = 0x0902,                // "internal encoder"
    ERROR_sound_no_capture_device_available = 0x0904,     // "no capture device available"
    ERROR_sound_no_playback_device_available = 0x0905,    // "no playback device available"
    ERROR_sound_device_busy = 0x0916,                     // "sound device was busy"
    ERROR_invalid_myvlid_data = 0x1200,                   // "myVelmora ID is invalid"
};

// The message text of a library error code (high byte: group, low byte: entry); "unknown error code" for a
// code outside the table.
std::string error_message_of_code(uint32_t code);

}  // namespace com::velmora
