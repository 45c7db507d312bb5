#include "velmora_client_lib/src/client_error_codes.h"

#include <unordered_map>

namespace com::velmora {

std::string error_message_of_code(uint32_t code)
{
    static const std::unordered_map<uint32_t, const char*> kTexts = {
        {ERROR_ok, "ok"},
        {ERROR_undefined, "undefined error"},
        {ERROR_not_implemented, "not implemented"},
        {ERROR_ok_no_update, "ok"},
        {ERROR_command_not_found, "command not found"},
        {ERROR_unable_to_bind_network_port, "unable to bind network port"},
        {ERROR_client_invalid_id, "invalid clientID"},
        {ERROR_client_nickname_inuse, "nickname is already in use"},
        {ERROR_client_protocol_limit_reached, "max clients protocol limit reached"},
        {ERROR_client_already_subscribed, "already subscribed"},
        {ERROR_client_hacked, "client is modified"},
        {ERROR_client_not_subscribed, "client is not subscribed to the channel"},
        {ERROR_channel_invalid_id, "invalid channelID"},
        {ERROR_channel_already_in, "already member of channel"},
        {ERROR_channel_name_inuse, "channel name is already in use"},
        {ERROR_channel_not_empty, "channel not empty"},
        {ERROR_channel_can_not_delete_default, "can not delete default channel"},
        {ERROR_channel_default_require_permanent, "default channel requires permanent"},
        {ERROR_channel_invalid_flags, "invalid channel flags"},
        {ERROR_channel_parent_not_permanent, "permanent channel can not be child of non permanent channel"},
        {ERROR_channel_maxclients_reached, "channel maxclient reached"},
        {ERROR_channel_maxfamily_reached, "channel maxfamily reached"},
        {ERROR_channel_invalid_order, "invalid channel order"},
        {ERROR_server_invalid_id, "invalid serverID"},
        {ERROR_server_is_shutting_down, "server is shutting down"},
        {ERROR_server_version_outdated, "server version is too old for command"},
        {ERROR_server_time_difference_too_large, "the time difference between server and client is too large"},
        {ERROR_parameter_invalid, "invalid parameter"},
        {ERROR_parameter_not_found, "parameter not found"},
        {ERROR_parameter_convert, "convert error"},
        {ERROR_parameter_invalid_size, "invalid parameter size"},
        {ERROR_parameter_missing, "missing required parameter"},
        {ERROR_connection_lost, "Connection lost"},
        {ERROR_not_connected, "not connected"},
        {ERROR_no_cached_connection_info, "no cached connection info"},
        {ERROR_currently_not_possible, "currently not possible"},
        {ERROR_failed_connection_initialisation, "failed connection initialization"},
        {ERROR_client_library_not_initialised, "client library not initialized"},
        {ERROR_connection_ip_protocol_missing, "trying to connect to a server with an unsupported ip protocol"},
        {ERROR_handshake_failed, "negotiation of the encryption cipher failed"},
        {ERROR_file_invalid_transfer_id, "invalid file transfer ID"},
        {ERROR_file_could_not_open_connection, "could not open file transfer connection"},
        {ERROR_file_transfer_canceled, "file transfer canceled"},
        {ERROR_sound_preprocessor_disabled, "preprocessor disabled"},
        {ERROR_sound_internal_encoder, "internal encoder"},
        {ERROR_sound_no_capture_device_available, "no capture device available"},
        {ERROR_sound_no_playback_device_available, "no playback device available"},
        {ERROR_sound_device_busy, "sound device was busy"},
        {ERROR_invalid_myvlid_data, "myVelmora ID is invalid"},
    };
    const auto it = kTexts.find(code);
    return it == kTexts.end() ? "unknown error code" : it->second;
}

}  // namespace com::velmora
