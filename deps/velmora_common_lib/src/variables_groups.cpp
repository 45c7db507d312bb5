// The rows of the five property groups and the start-up that builds them.
#include "velmora_common_lib/src/variables_groups.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace com::velmora {
namespace {

// Names and default texts are views onto literals, which live as long as the process.
constexpr StringRef operator""_name(const char* text, size_t size) { return StringRef(text, size); }

std::string probeBindAddresses() {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return "0.0.0.0";
    ::close(fd);
    return "0.0.0.0, ::";
}

VariablesPrototype build_serverInstancePrototype() {
    VariablesPrototype prototype;
    prototype.setVariableCount(SERVERINSTANCE_ENDMARKER)
        .registerVariableAsUInt64("serverinstance_database_version"_name, SERVERINSTANCE_DATABASE_VERSION, 0x1, 0u)
        .registerVariableAsUInt64("serverinstance_filetransfer_port"_name, SERVERINSTANCE_FILETRANSFER_PORT, 0x1, 30033u)
        .registerVariableAsString("serverinstance_server_entropy"_name, SERVERINSTANCE_SERVER_ENTROPY, 0x1, {})
        .markSecret(SERVERINSTANCE_SERVER_ENTROPY)
        .registerVariableAsUInt64("serverinstance_monthly_timestamp"_name, SERVERINSTANCE_MONTHLY_TIMESTAMP, 0x1, 0u)
        .registerVariableAsUInt64("serverinstance_max_download_total_bandwidth"_name, SERVERINSTANCE_MAX_DOWNLOAD_TOTAL_BANDWIDTH, 0x1, UINT64_MAX)
        .registerVariableAsUInt64("serverinstance_max_upload_total_bandwidth"_name, SERVERINSTANCE_MAX_UPLOAD_TOTAL_BANDWIDTH, 0x1, UINT64_MAX)
        .registerVariableAsUInt64("serverinstance_guest_serverquery_group"_name, SERVERINSTANCE_GUEST_SERVERQUERY_GROUP, 0x1, 1u)
        .registerVariableAsUInt64("serverinstance_serverquery_flood_commands"_name, SERVERINSTANCE_SERVERQUERY_FLOOD_COMMANDS, 0x1, 10u)
        .registerVariableAsUInt64("serverinstance_serverquery_flood_time"_name, SERVERINSTANCE_SERVERQUERY_FLOOD_TIME, 0x1, 3u)
        .registerVariableAsUInt64("serverinstance_serverquery_ban_time"_name, SERVERINSTANCE_SERVERQUERY_BAN_TIME, 0x1, 600u)
        .registerVariableAsUInt64("serverinstance_template_serveradmin_group"_name, SERVERINSTANCE_TEMPLATE_SERVERADMIN_GROUP, 0x1, 3u)
        .registerVariableAsUInt64("serverinstance_template_serverdefault_group"_name, SERVERINSTANCE_TEMPLATE_SERVERDEFAULT_GROUP, 0x1, 5u)
        .registerVariableAsUInt64("serverinstance_template_channeladmin_group"_name, SERVERINSTANCE_TEMPLATE_CHANNELADMIN_GROUP, 0x1, 1u)
        .registerVariableAsUInt64("serverinstance_template_channeldefault_group"_name, SERVERINSTANCE_TEMPLATE_CHANNELDEFAULT_GROUP, 0x1, 4u)
        .registerVariableAsUInt64("serverinstance_permissions_version"_name, SERVERINSTANCE_PERMISSIONS_VERSION, 0x1, 0u)
        .registerVariableAsUInt64("serverinstance_pending_connections_per_ip"_name, SERVERINSTANCE_PENDING_CONNECTIONS_PER_IP, 0x1, 0u)
        .registerVariableAsUInt64("serverinstance_serverquery_max_connections_per_ip"_name, SERVERINSTANCE_SERVERQUERY_MAX_CONNECTIONS_PER_IP, 0x1, 5u)
        .registerVariableAsInt("serverinstance_max_homebases"_name, SERVERINSTANCE_MAX_HOMEBASES, 0x1, -1);
    return prototype;
}

VariablesPrototype build_virtualServerPrototype() {
    VariablesPrototype prototype;
    prototype.setVariableCount(VIRTUALSERVER_ENDMARKER)
        .registerVariableAsString("virtualserver_unique_identifier"_name, VIRTUALSERVER_UNIQUE_IDENTIFIER, 0x1, {})
        .registerVariableAsString("virtualserver_name"_name, VIRTUALSERVER_NAME, 0x103, {})
        .registerVariableAsString("virtualserver_welcomemessage"_name, VIRTUALSERVER_WELCOMEMESSAGE, 0x109, {})
        .registerVariableAsString("virtualserver_platform"_name, VIRTUALSERVER_PLATFORM, 0x100, {})
        .registerVariableAsString("virtualserver_version"_name, VIRTUALSERVER_VERSION, 0x100, {})
        .registerVariableAsUInt("virtualserver_maxclients"_name, VIRTUALSERVER_MAXCLIENTS, 0x109, 0)
        .registerVariableAsString("virtualserver_password"_name, VIRTUALSERVER_PASSWORD, 0x1, {})
        .markSecret(VIRTUALSERVER_PASSWORD)
        .registerVariableAsUInt("virtualserver_clientsonline"_name, VIRTUALSERVER_CLIENTSONLINE, 0x8, 0)
        .registerVariableAsUInt("virtualserver_channelsonline"_name, VIRTUALSERVER_CHANNELSONLINE, 0x8, 0)
        .registerVariableAsUInt64("virtualserver_created"_name, VIRTUALSERVER_CREATED, 0x101, 0u)
        .registerVariableAsUInt64("virtualserver_uptime"_name, VIRTUALSERVER_UPTIME, 0x8, 0u)
        .registerVariableAsInt("virtualserver_codec_encryption_mode"_name, VIRTUALSERVER_CODEC_ENCRYPTION_MODE, 0x103, 0)
        .registerVariableAsString("virtualserver_encryption_ciphers"_name, VIRTUALSERVER_ENCRYPTION_CIPHERS, 0x200, "AES-256,AES-128"_name)
        .registerVariableAsString("virtualserver_address"_name, VIRTUALSERVER_ADDRESS, 0x109, {})
        .registerVariableAsString("virtualserver_version_sign"_name, VIRTUALSERVER_VERSION_SIGN, 0x100, {})
        .registerVariableAsInt("1"_name, VIRTUALSERVER_RESERVED_15, 0x0, 0)
        .registerVariableAsInt("2"_name, VIRTUALSERVER_RESERVED_16, 0x0, 0)
        .registerVariableAsInt("3"_name, VIRTUALSERVER_RESERVED_17, 0x0, 0)
        .registerVariableAsInt("4"_name, VIRTUALSERVER_RESERVED_18, 0x0, 0)
        .registerVariableAsInt("5"_name, VIRTUALSERVER_RESERVED_19, 0x0, 0)
        .registerVariableAsInt("6"_name, VIRTUALSERVER_RESERVED_20, 0x0, 0)
        .registerVariableAsString("virtualserver_keypair"_name, VIRTUALSERVER_KEYPAIR, 0x201, {})
        .markSecret(VIRTUALSERVER_KEYPAIR)
        .registerVariableAsString("virtualserver_hostmessage"_name, VIRTUALSERVER_HOSTMESSAGE, 0x109, {})
        .registerVariableAsUInt("virtualserver_hostmessage_mode"_name, VIRTUALSERVER_HOSTMESSAGE_MODE, 0x109, 0)
        .registerVariableAsString("virtualserver_filebase"_name, VIRTUALSERVER_FILEBASE, 0x1, "files"_name)
        .registerVariableAsUInt64("virtualserver_default_server_group"_name, VIRTUALSERVER_DEFAULT_SERVER_GROUP, 0x103, 0u)
        .registerVariableAsUInt64("virtualserver_default_channel_group"_name, VIRTUALSERVER_DEFAULT_CHANNEL_GROUP, 0x103, 0u)
        .registerVariableAsBool("virtualserver_flag_password"_name, VIRTUALSERVER_FLAG_PASSWORD, 0x9, false)
        .registerVariableAsUInt64("virtualserver_default_channel_admin_group"_name, VIRTUALSERVER_DEFAULT_CHANNEL_ADMIN_GROUP, 0x9, 0u)
        .registerVariableAsUInt64("virtualserver_max_download_total_bandwidth"_name, VIRTUALSERVER_MAX_DOWNLOAD_TOTAL_BANDWIDTH, 0x9, UINT64_MAX)
        .registerVariableAsUInt64("virtualserver_max_upload_total_bandwidth"_name, VIRTUALSERVER_MAX_UPLOAD_TOTAL_BANDWIDTH, 0x9, UINT64_MAX)
        .registerVariableAsString("virtualserver_hostbanner_url"_name, VIRTUALSERVER_HOSTBANNER_URL, 0x103, {})
        .registerVariableAsString("virtualserver_hostbanner_gfx_url"_name, VIRTUALSERVER_HOSTBANNER_GFX_URL, 0x103, {})
        .registerVariableAsUInt("virtualserver_hostbanner_gfx_interval"_name, VIRTUALSERVER_HOSTBANNER_GFX_INTERVAL, 0x103, 0)
        .registerVariableAsUInt("virtualserver_complain_autoban_count"_name, VIRTUALSERVER_COMPLAIN_AUTOBAN_COUNT, 0x9, 0)
        .registerVariableAsUInt("virtualserver_complain_autoban_time"_name, VIRTUALSERVER_COMPLAIN_AUTOBAN_TIME, 0x9, 1200u)
        .registerVariableAsUInt("virtualserver_complain_remove_time"_name, VIRTUALSERVER_COMPLAIN_REMOVE_TIME, 0x9, 3600u)
        .registerVariableAsUInt("virtualserver_min_clients_in_channel_before_forced_silence"_name, VIRTUALSERVER_MIN_CLIENTS_IN_CHANNEL_BEFORE_FORCED_SILENCE, 0x9, 100u)
        .registerVariableAsDouble("virtualserver_priority_speaker_dimm_modificator"_name, VIRTUALSERVER_PRIORITY_SPEAKER_DIMM_MODIFICATOR, 0x103, -18.0)
        .registerVariableAsUInt64("virtualserver_id"_name, VIRTUALSERVER_ID, 0x100, 0u)
        .registerVariableAsInt("virtualserver_antiflood_points_tick_reduce"_name, VIRTUALSERVER_ANTIFLOOD_POINTS_TICK_REDUCE, 0x9, 5)
        .registerVariableAsInt("virtualserver_antiflood_points_needed_command_block"_name, VIRTUALSERVER_ANTIFLOOD_POINTS_NEEDED_COMMAND_BLOCK, 0x9, 150)
        .registerVariableAsInt("virtualserver_antiflood_points_needed_ip_block"_name, VIRTUALSERVER_ANTIFLOOD_POINTS_NEEDED_IP_BLOCK, 0x9, 250)
        .registerVariableAsUInt64("virtualserver_client_connections"_name, VIRTUALSERVER_CLIENT_CONNECTIONS, 0x8, 0u)
        .registerVariableAsUInt64("virtualserver_query_client_connections"_name, VIRTUALSERVER_QUERY_CLIENT_CONNECTIONS, 0x8, 0u)
        .registerVariableAsString("virtualserver_hostbutton_tooltip"_name, VIRTUALSERVER_HOSTBUTTON_TOOLTIP, 0x103, {})
        .registerVariableAsString("virtualserver_hostbutton_url"_name, VIRTUALSERVER_HOSTBUTTON_URL, 0x103, {})
        .registerVariableAsString("virtualserver_hostbutton_gfx_url"_name, VIRTUALSERVER_HOSTBUTTON_GFX_URL, 0x103, {})
        .registerVariableAsUInt("virtualserver_queryclientsonline"_name, VIRTUALSERVER_QUERYCLIENTSONLINE, 0x8, 0)
        .registerVariableAsUInt("virtualserver_download_quota"_name, VIRTUALSERVER_DOWNLOAD_QUOTA, 0x9, UINT32_MAX)
        .registerVariableAsUInt("virtualserver_upload_quota"_name, VIRTUALSERVER_UPLOAD_QUOTA, 0x9, UINT32_MAX)
        .registerVariableAsUInt64("virtualserver_month_bytes_downloaded"_name, VIRTUALSERVER_MONTH_BYTES_DOWNLOADED, 0x8, 0u)
        .registerVariableAsUInt64("virtualserver_month_bytes_uploaded"_name, VIRTUALSERVER_MONTH_BYTES_UPLOADED, 0x8, 0u)
        .registerVariableAsUInt64("virtualserver_total_bytes_downloaded"_name, VIRTUALSERVER_TOTAL_BYTES_DOWNLOADED, 0x8, 0u)
        .registerVariableAsUInt64("virtualserver_total_bytes_uploaded"_name, VIRTUALSERVER_TOTAL_BYTES_UPLOADED, 0x8, 0u)
        .registerVariableAsInt("virtualserver_port"_name, VIRTUALSERVER_PORT, 0x8, -1)
        .registerVariableAsBool("virtualserver_autostart"_name, VIRTUALSERVER_AUTOSTART, 0x8, true)
        .registerVariableAsString("virtualserver_machine_id"_name, VIRTUALSERVER_MACHINE_ID, 0x8, {})
        .registerVariableAsInt("virtualserver_needed_identity_security_level"_name, VIRTUALSERVER_NEEDED_IDENTITY_SECURITY_LEVEL, 0x9, 8)
        .registerVariableAsBool("virtualserver_log_client"_name, VIRTUALSERVER_LOG_CLIENT, 0x9, false)
        .registerVariableAsBool("virtualserver_log_query"_name, VIRTUALSERVER_LOG_QUERY, 0x9, false)
        .registerVariableAsBool("virtualserver_log_channel"_name, VIRTUALSERVER_LOG_CHANNEL, 0x9, false)
        .registerVariableAsBool("virtualserver_log_permissions"_name, VIRTUALSERVER_LOG_PERMISSIONS, 0x9, true)
        .registerVariableAsBool("virtualserver_log_server"_name, VIRTUALSERVER_LOG_SERVER, 0x9, false)
        .registerVariableAsBool("virtualserver_log_filetransfer"_name, VIRTUALSERVER_LOG_FILETRANSFER, 0x9, false)
        .registerVariableAsUInt64("virtualserver_min_client_version"_name, VIRTUALSERVER_MIN_CLIENT_VERSION, 0x9, 1560850141u)
        .registerVariableAsString("virtualserver_name_phonetic"_name, VIRTUALSERVER_NAME_PHONETIC, 0x103, {})
        .registerVariableAsUInt64("virtualserver_icon_id"_name, VIRTUALSERVER_ICON_ID, 0x103, 0u)
        .registerVariableAsUInt("virtualserver_reserved_slots"_name, VIRTUALSERVER_RESERVED_SLOTS, 0x9, 0)
        .registerVariableAsDouble("virtualserver_total_packetloss_speech"_name, VIRTUALSERVER_TOTAL_PACKETLOSS_SPEECH, 0x408, 0.0)
        .registerVariableAsDouble("virtualserver_total_packetloss_keepalive"_name, VIRTUALSERVER_TOTAL_PACKETLOSS_KEEPALIVE, 0x408, 0.0)
        .registerVariableAsDouble("virtualserver_total_packetloss_control"_name, VIRTUALSERVER_TOTAL_PACKETLOSS_CONTROL, 0x408, 0.0)
        .registerVariableAsDouble("virtualserver_total_packetloss_total"_name, VIRTUALSERVER_TOTAL_PACKETLOSS_TOTAL, 0x408, 0.0)
        .registerVariableAsDouble("virtualserver_total_ping"_name, VIRTUALSERVER_TOTAL_PING, 0x8, 0.0)
        .registerVariableAsString("virtualserver_ip"_name, VIRTUALSERVER_IP, 0x100, {})
        .registerVariableAsBool("virtualserver_weblist_enabled"_name, VIRTUALSERVER_WEBLIST_ENABLED, 0x9, true)
        .registerVariableAsString("virtualserver_autogenerated_privilegekey"_name, VIRTUALSERVER_AUTOGENERATED_PRIVILEGEKEY, 0x201, {})
        .markSecret(VIRTUALSERVER_AUTOGENERATED_PRIVILEGEKEY)
        .registerVariableAsBool("virtualserver_ask_for_privilegekey"_name, VIRTUALSERVER_ASK_FOR_PRIVILEGEKEY, 0x102, false)
        .registerVariableAsInt("virtualserver_hostbanner_mode"_name, VIRTUALSERVER_HOSTBANNER_MODE, 0x103, 0)
        .registerVariableAsInt("virtualserver_channel_temp_delete_delay_default"_name, VIRTUALSERVER_CHANNEL_TEMP_DELETE_DELAY_DEFAULT, 0x103, 0)
        .registerVariableAsUInt64("virtualserver_min_android_version"_name, VIRTUALSERVER_MIN_ANDROID_VERSION, 0x9, 1559834030u)
        .registerVariableAsUInt64("virtualserver_min_ios_version"_name, VIRTUALSERVER_MIN_IOS_VERSION, 0x9, 1559144369u)
        .registerVariableAsUInt64("virtualserver_min_winphone_version"_name, VIRTUALSERVER_MIN_WINPHONE_VERSION, 0x0, 1559834030u)
        .registerVariableAsString("virtualserver_nickname"_name, VIRTUALSERVER_NICKNAME, 0x103, {})
        .registerVariableAsString("virtualserver_accounting_token"_name, VIRTUALSERVER_ACCOUNTING_TOKEN, 0x201, {})
        .markSecret(VIRTUALSERVER_ACCOUNTING_TOKEN)
        .registerVariableAsString("virtualserver_protocol_verify_keypair"_name, VIRTUALSERVER_PROTOCOL_VERIFY_KEYPAIR, 0x201, {})
        .markSecret(VIRTUALSERVER_PROTOCOL_VERIFY_KEYPAIR)
        .registerVariableAsInt("virtualserver_antiflood_points_needed_plugin_block"_name, VIRTUALSERVER_ANTIFLOOD_POINTS_NEEDED_PLUGIN_BLOCK, 0x9, 0)
        .registerVariableAsString("virtualserver_capability_extensions"_name, VIRTUALSERVER_CAPABILITY_EXTENSIONS, 0x100, "FILETIME,STREAM_P2P"_name)
        .registerVariableAsUInt("virtualserver_storage_quota"_name, VIRTUALSERVER_STORAGE_QUOTA, 0x9, UINT32_MAX)
        .registerVariableAsString("virtualserver_webrtc_certificate"_name, VIRTUALSERVER_WEBRTC_CERTIFICATE, 0x201, {})
        .registerVariableAsString("virtualserver_webrtc_private_key"_name, VIRTUALSERVER_WEBRTC_PRIVATE_KEY, 0x201, {})
        .markSecret(VIRTUALSERVER_WEBRTC_PRIVATE_KEY)
        .registerVariableAsString("virtualserver_uuid"_name, VIRTUALSERVER_UUID, 0x200, {})
        .registerVariableAsString("virtualserver_administrative_domain"_name, VIRTUALSERVER_ADMINISTRATIVE_DOMAIN, 0x100, {})
        .registerVariableAsString("virtualserver_canonical_name"_name, VIRTUALSERVER_CANONICAL_NAME, 0x9, {})
        .registerVariableAsBool("virtualserver_myvlid_connect_only"_name, VIRTUALSERVER_MYVLID_CONNECT_ONLY, 0x9, false)
        .registerVariableAsInt("virtualserver_max_homebases"_name, VIRTUALSERVER_MAX_HOMEBASES, 0x9, 64)
        .registerVariableAsUInt("virtualserver_homebase_storage_quota"_name, VIRTUALSERVER_HOMEBASE_STORAGE_QUOTA, 0x9, UINT32_MAX);
    return prototype;
}

VariablesPrototype build_channelPrototype() {
    VariablesPrototype prototype;
    prototype.setVariableCount(CHANNEL_ENDMARKER)
        .registerVariableAsString("channel_name"_name, CHANNEL_NAME, 0x3, {})
        .registerVariableAsString("channel_topic"_name, CHANNEL_TOPIC, 0x3, {})
        .registerVariableAsString("channel_description"_name, CHANNEL_DESCRIPTION, 0x5, {})
        .registerVariableAsString("channel_password"_name, CHANNEL_PASSWORD, 0x11, {})
        .markSecret(CHANNEL_PASSWORD)
        .registerVariableAsUInt("channel_codec"_name, CHANNEL_CODEC, 0x3, 4u)
        .registerVariableAsUInt("channel_codec_quality"_name, CHANNEL_CODEC_QUALITY, 0x3, 5u)
        .registerVariableAsInt("channel_maxclients"_name, CHANNEL_MAXCLIENTS, 0x3, -1)
        .registerVariableAsInt("channel_maxfamilyclients"_name, CHANNEL_MAXFAMILYCLIENTS, 0x3, -1)
        .registerVariableAsUInt64("channel_order"_name, CHANNEL_ORDER, 0x3, 0u)
        .registerVariableAsBool("channel_flag_permanent"_name, CHANNEL_FLAG_PERMANENT, 0x3, false)
        .registerVariableAsBool("channel_flag_semi_permanent"_name, CHANNEL_FLAG_SEMI_PERMANENT, 0x3, false)
        .registerVariableAsBool("channel_flag_default"_name, CHANNEL_FLAG_DEFAULT, 0x3, false)
        .registerVariableAsBool("channel_flag_password"_name, CHANNEL_FLAG_PASSWORD, 0x3, false)
        .registerVariableAsUInt("channel_codec_latency_factor"_name, CHANNEL_CODEC_LATENCY_FACTOR, 0x3, 1u)
        .registerVariableAsBool("channel_codec_is_unencrypted"_name, CHANNEL_CODEC_IS_UNENCRYPTED, 0x3, true)
        .registerVariableAsString("channel_security_salt"_name, CHANNEL_SECURITY_SALT, 0x11, {})
        .registerVariableAsInt("channel_delete_delay"_name, CHANNEL_DELETE_DELAY, 0x2, 0)
        .registerVariableAsString("channel_unique_identifier"_name, CHANNEL_UNIQUE_IDENTIFIER, 0x3, {})
        .registerVariableAsInt("3"_name, CHANNEL_RESERVED_18, 0x0, 0)
        .registerVariableAsInt("4"_name, CHANNEL_RESERVED_19, 0x0, 0)
        .registerVariableAsInt("5"_name, CHANNEL_RESERVED_20, 0x0, 0)
        .registerVariableAsInt("6"_name, CHANNEL_RESERVED_21, 0x0, 0)
        .registerVariableAsInt("7"_name, CHANNEL_RESERVED_22, 0x0, 0)
        .registerVariableAsBool("channel_flag_maxclients_unlimited"_name, CHANNEL_FLAG_MAXCLIENTS_UNLIMITED, 0x3, true)
        .registerVariableAsBool("channel_flag_maxfamilyclients_unlimited"_name, CHANNEL_FLAG_MAXFAMILYCLIENTS_UNLIMITED, 0x3, true)
        .registerVariableAsBool("channel_flag_maxfamilyclients_inherited"_name, CHANNEL_FLAG_MAXFAMILYCLIENTS_INHERITED, 0x3, false)
        .registerVariableAsBool("channel_flag_are_subscribed"_name, CHANNEL_FLAG_ARE_SUBSCRIBED, 0x200, false)
        .registerVariableAsString("channel_filepath"_name, CHANNEL_FILEPATH, 0x1, {})
        .registerVariableAsInt("channel_needed_talk_power"_name, CHANNEL_NEEDED_TALK_POWER, 0x2, 0)
        .registerVariableAsBool("channel_forced_silence"_name, CHANNEL_FORCED_SILENCE, 0x2, false)
        .registerVariableAsString("channel_name_phonetic"_name, CHANNEL_NAME_PHONETIC, 0x3, {})
        .registerVariableAsUInt64("channel_icon_id"_name, CHANNEL_ICON_ID, 0x2, 0u)
        .registerVariableAsString("channel_banner_gfx_url"_name, CHANNEL_BANNER_GFX_URL, 0x3, {})
        .registerVariableAsInt("channel_banner_mode"_name, CHANNEL_BANNER_MODE, 0x3, 0)
        .registerVariableAsInt("channel_permission_hints"_name, CHANNEL_PERMISSION_HINTS, 0x0, -1)
        .registerVariableAsUInt("channel_storage_quota"_name, CHANNEL_STORAGE_QUOTA, 0x3, UINT32_MAX);
    return prototype;
}

VariablesPrototype build_clientPrototype() {
    VariablesPrototype prototype;
    prototype.setVariableCount(CLIENT_ENDMARKER)
        .registerVariableAsString("client_unique_identifier"_name, CLIENT_UNIQUE_IDENTIFIER, 0x2, {})
        .registerVariableAsString("client_nickname"_name, CLIENT_NICKNAME, 0x102, {})
        .registerVariableAsString("client_version"_name, CLIENT_VERSION, 0x108, {})
        .registerVariableAsString("client_platform"_name, CLIENT_PLATFORM, 0x108, {})
        .registerVariableAsUInt("client_flag_talking"_name, CLIENT_FLAG_TALKING, 0x0, 0)
        .registerVariableAsUInt("client_input_muted"_name, CLIENT_INPUT_MUTED, 0x102, 0)
        .registerVariableAsUInt("client_output_muted"_name, CLIENT_OUTPUT_MUTED, 0x102, 0)
        .registerVariableAsUInt("client_outputonly_muted"_name, CLIENT_OUTPUTONLY_MUTED, 0x102, 0)
        .registerVariableAsUInt("client_input_hardware"_name, CLIENT_INPUT_HARDWARE, 0x102, 0)
        .registerVariableAsUInt("client_output_hardware"_name, CLIENT_OUTPUT_HARDWARE, 0x102, 0)
        .registerVariableAsUInt("client_input_deactivated"_name, CLIENT_INPUT_DEACTIVATED, 0x0, 0)
        .registerVariableAsUInt64("client_idle_time"_name, CLIENT_IDLE_TIME, 0x200, 0u)
        .registerVariableAsString("client_default_channel"_name, CLIENT_DEFAULT_CHANNEL, 0x100, {})
        .registerVariableAsString("client_default_channel_password"_name, CLIENT_DEFAULT_CHANNEL_PASSWORD, 0x300, {})
        .markSecret(CLIENT_DEFAULT_CHANNEL_PASSWORD)
        .registerVariableAsString("client_server_password"_name, CLIENT_SERVER_PASSWORD, 0x300, {})
        .markSecret(CLIENT_SERVER_PASSWORD)
        .registerVariableAsString("client_meta_data"_name, CLIENT_META_DATA, 0x102, {})
        .registerVariableAsInt("client_is_muted"_name, CLIENT_IS_MUTED, 0x0, 0)
        .registerVariableAsInt("client_is_recording"_name, CLIENT_IS_RECORDING, 0x2, 0)
        .registerVariableAsDouble("client_volume_modificator"_name, CLIENT_VOLUME_MODIFICATOR, 0x200, 0.0)
        .registerVariableAsString("client_version_sign"_name, CLIENT_VERSION_SIGN, 0x110, {})
        .registerVariableAsString("client_security_hash"_name, CLIENT_SECURITY_HASH, 0x110, {})
        .registerVariableAsString("client_encryption_ciphers"_name, CLIENT_ENCRYPTION_CIPHERS, 0x200, "AES-256,AES-128"_name)
        .registerVariableAsUInt("client_is_streaming"_name, CLIENT_IS_STREAMING, 0x102, 0)
        .registerVariableAsInt("5"_name, CLIENT_RESERVED_23, 0x0, 0)
        .registerVariableAsInt("6"_name, CLIENT_RESERVED_24, 0x0, 0)
        .registerVariableAsInt("7"_name, CLIENT_RESERVED_25, 0x0, 0)
        .registerVariableAsInt("8"_name, CLIENT_RESERVED_26, 0x0, 0)
        .registerVariableAsString("9"_name, CLIENT_RESERVED_27, 0x0, {})
        .registerVariableAsUInt64("client_key_offset"_name, CLIENT_KEY_OFFSET, 0x100, 0u)
        .registerVariableAsUInt64("client_last_var_request"_name, CLIENT_LAST_VAR_REQUEST, 0x200, 0u)
        .registerVariableAsString("client_login_name"_name, CLIENT_LOGIN_NAME, 0x8, {})
        .registerVariableAsString("client_login_password"_name, CLIENT_LOGIN_PASSWORD, 0x0, {})
        .markSecret(CLIENT_LOGIN_PASSWORD)
        .registerVariableAsUInt64("client_database_id"_name, CLIENT_DATABASE_ID, 0x2, 0u)
        .registerVariableAsUInt64("client_channel_group_id"_name, CLIENT_CHANNEL_GROUP_ID, 0x2, 0u)
        .registerVariableAsString("client_servergroups"_name, CLIENT_SERVERGROUPS, 0x2, {})
        .registerVariableAsUInt64("client_created"_name, CLIENT_CREATED, 0x9, 0u)
        .registerVariableAsUInt64("client_lastconnected"_name, CLIENT_LASTCONNECTED, 0x8, 0u)
        .registerVariableAsUInt("client_totalconnections"_name, CLIENT_TOTALCONNECTIONS, 0x8, 0)
        .registerVariableAsUInt("client_away"_name, CLIENT_AWAY, 0x102, 0)
        .registerVariableAsString("client_away_message"_name, CLIENT_AWAY_MESSAGE, 0x102, {})
        .registerVariableAsUInt("client_type"_name, CLIENT_TYPE, 0x2, 0)
        .registerVariableAsString("client_flag_avatar"_name, CLIENT_FLAG_AVATAR, 0x3, {})
        .registerVariableAsInt("client_talk_power"_name, CLIENT_TALK_POWER, 0x60, 0)
        .registerVariableAsUInt64("client_talk_request"_name, CLIENT_TALK_REQUEST, 0x2, 0u)
        .registerVariableAsString("client_talk_request_msg"_name, CLIENT_TALK_REQUEST_MSG, 0x2, {})
        .registerVariableAsString("client_description"_name, CLIENT_DESCRIPTION, 0x3, {})
        .registerVariableAsInt("client_is_talker"_name, CLIENT_IS_TALKER, 0x2, 0)
        .registerVariableAsUInt64("client_month_bytes_uploaded"_name, CLIENT_MONTH_BYTES_UPLOADED, 0x8, 0u)
        .registerVariableAsUInt64("client_month_bytes_downloaded"_name, CLIENT_MONTH_BYTES_DOWNLOADED, 0x8, 0u)
        .registerVariableAsUInt64("client_total_bytes_uploaded"_name, CLIENT_TOTAL_BYTES_UPLOADED, 0x8, 0u)
        .registerVariableAsUInt64("client_total_bytes_downloaded"_name, CLIENT_TOTAL_BYTES_DOWNLOADED, 0x8, 0u)
        .registerVariableAsUInt("client_is_priority_speaker"_name, CLIENT_IS_PRIORITY_SPEAKER, 0x2, 0)
        .registerVariableAsUInt("client_unread_messages"_name, CLIENT_UNREAD_MESSAGES, 0x3, 0)
        .registerVariableAsString("client_nickname_phonetic"_name, CLIENT_NICKNAME_PHONETIC, 0x102, {})
        .registerVariableAsInt("client_needed_serverquery_view_power"_name, CLIENT_NEEDED_SERVERQUERY_VIEW_POWER, 0x60, 0)
        .registerVariableAsString("client_default_token"_name, CLIENT_DEFAULT_TOKEN, 0x100, {})
        .registerVariableAsUInt64("client_icon_id"_name, CLIENT_ICON_ID, 0x2, 0u)
        .registerVariableAsUInt("client_is_channel_commander"_name, CLIENT_IS_CHANNEL_COMMANDER, 0x2, 0)
        .registerVariableAsString("client_country"_name, CLIENT_COUNTRY, 0x2, {})
        .registerVariableAsUInt64("client_channel_group_inherited_channel_id"_name, CLIENT_CHANNEL_GROUP_INHERITED_CHANNEL_ID, 0x2, 0u)
        .registerVariableAsString("client_badges"_name, CLIENT_BADGES, 0x102, {})
        .registerVariableAsString("client_myvelmora_id"_name, CLIENT_MYVELMORA_ID, 0x120, {})
        .registerVariableAsString("client_integrations"_name, CLIENT_INTEGRATIONS, 0x102, {})
        .registerVariableAsString("client_active_integrations_info"_name, CLIENT_ACTIVE_INTEGRATIONS_INFO, 0x310, {})
        .registerVariableAsString("client_myvelmora_avatar"_name, CLIENT_MYVELMORA_AVATAR, 0x120, {})
        .registerVariableAsString("client_signed_badges"_name, CLIENT_SIGNED_BADGES, 0x120, {})
        .registerVariableAsInt("client_permission_hints"_name, CLIENT_PERMISSION_HINTS, 0x0, -1)
        .registerVariableAsString("client_user_tag"_name, CLIENT_USER_TAG, 0x102, {});
    return prototype;
}

VariablesPrototype build_connectionPrototype() {
    const StringRef bindAddresses(defaultBindAddresses());
    VariablesPrototype prototype;
    prototype.setVariableCount(CONNECTION_ENDMARKER)
        .registerVariableAsDouble("connection_ping"_name, CONNECTION_PING, 0x402, 0.0)
        .registerVariableAsDouble("connection_ping_deviation"_name, CONNECTION_PING_DEVIATION, 0x402, 0.0)
        .registerVariableAsUInt64("connection_connected_time"_name, CONNECTION_CONNECTED_TIME, 0x400, 0u)
        .registerVariableAsUInt64("connection_idle_time"_name, CONNECTION_IDLE_TIME, 0x400, 0u)
        .registerVariableAsString("connection_client_ip"_name, CONNECTION_CLIENT_IP, 0x600, bindAddresses)
        .registerVariableAsUInt("connection_client_port"_name, CONNECTION_CLIENT_PORT, 0x600, 0)
        .registerVariableAsString("connection_server_ip"_name, CONNECTION_SERVER_IP, 0x600, bindAddresses)
        .registerVariableAsUInt("connection_server_port"_name, CONNECTION_SERVER_PORT, 0x600, 0)
        .registerVariableAsUInt64("connection_packets_sent_speech"_name, CONNECTION_PACKETS_SENT_SPEECH, 0x402, 0u)
        .registerVariableAsUInt64("connection_packets_sent_keepalive"_name, CONNECTION_PACKETS_SENT_KEEPALIVE, 0x402, 0u)
        .registerVariableAsUInt64("connection_packets_sent_control"_name, CONNECTION_PACKETS_SENT_CONTROL, 0x402, 0u)
        .registerVariableAsUInt64("connection_packets_sent_total"_name, CONNECTION_PACKETS_SENT_TOTAL, 0x400, 0u)
        .registerVariableAsUInt64("connection_bytes_sent_speech"_name, CONNECTION_BYTES_SENT_SPEECH, 0x402, 0u)
        .registerVariableAsUInt64("connection_bytes_sent_keepalive"_name, CONNECTION_BYTES_SENT_KEEPALIVE, 0x402, 0u)
        .registerVariableAsUInt64("connection_bytes_sent_control"_name, CONNECTION_BYTES_SENT_CONTROL, 0x402, 0u)
        .registerVariableAsUInt64("connection_bytes_sent_total"_name, CONNECTION_BYTES_SENT_TOTAL, 0x400, 0u)
        .registerVariableAsUInt64("connection_packets_received_speech"_name, CONNECTION_PACKETS_RECEIVED_SPEECH, 0x402, 0u)
        .registerVariableAsUInt64("connection_packets_received_keepalive"_name, CONNECTION_PACKETS_RECEIVED_KEEPALIVE, 0x402, 0u)
        .registerVariableAsUInt64("connection_packets_received_control"_name, CONNECTION_PACKETS_RECEIVED_CONTROL, 0x402, 0u)
        .registerVariableAsUInt64("connection_packets_received_total"_name, CONNECTION_PACKETS_RECEIVED_TOTAL, 0x400, 0u)
        .registerVariableAsUInt64("connection_bytes_received_speech"_name, CONNECTION_BYTES_RECEIVED_SPEECH, 0x402, 0u)
        .registerVariableAsUInt64("connection_bytes_received_keepalive"_name, CONNECTION_BYTES_RECEIVED_KEEPALIVE, 0x402, 0u)
        .registerVariableAsUInt64("connection_bytes_received_control"_name, CONNECTION_BYTES_RECEIVED_CONTROL, 0x402, 0u)
        .registerVariableAsUInt64("connection_bytes_received_total"_name, CONNECTION_BYTES_RECEIVED_TOTAL, 0x400, 0u)
        .registerVariableAsDouble("connection_packetloss_speech"_name, CONNECTION_PACKETLOSS_SPEECH, 0x400, 0.0)
        .registerVariableAsDouble("connection_packetloss_keepalive"_name, CONNECTION_PACKETLOSS_KEEPALIVE, 0x400, 0.0)
        .registerVariableAsDouble("connection_packetloss_control"_name, CONNECTION_PACKETLOSS_CONTROL, 0x400, 0.0)
        .registerVariableAsDouble("connection_packetloss_total"_name, CONNECTION_PACKETLOSS_TOTAL, 0x400, 0.0)
        .registerVariableAsDouble("connection_server2client_packetloss_speech"_name, CONNECTION_SERVER2CLIENT_PACKETLOSS_SPEECH, 0x482, 0.0)
        .registerVariableAsDouble("connection_server2client_packetloss_keepalive"_name, CONNECTION_SERVER2CLIENT_PACKETLOSS_KEEPALIVE, 0x482, 0.0)
        .registerVariableAsDouble("connection_server2client_packetloss_control"_name, CONNECTION_SERVER2CLIENT_PACKETLOSS_CONTROL, 0x482, 0.0)
        .registerVariableAsDouble("connection_server2client_packetloss_total"_name, CONNECTION_SERVER2CLIENT_PACKETLOSS_TOTAL, 0x482, 0.0)
        .registerVariableAsDouble("connection_client2server_packetloss_speech"_name, CONNECTION_CLIENT2SERVER_PACKETLOSS_SPEECH, 0x408, 0.0)
        .registerVariableAsDouble("connection_client2server_packetloss_keepalive"_name, CONNECTION_CLIENT2SERVER_PACKETLOSS_KEEPALIVE, 0x408, 0.0)
        .registerVariableAsDouble("connection_client2server_packetloss_control"_name, CONNECTION_CLIENT2SERVER_PACKETLOSS_CONTROL, 0x408, 0.0)
        .registerVariableAsDouble("connection_client2server_packetloss_total"_name, CONNECTION_CLIENT2SERVER_PACKETLOSS_TOTAL, 0x408, 0.0)
        .registerVariableAsUInt64("connection_bandwidth_sent_last_second_speech"_name, CONNECTION_BANDWIDTH_SENT_LAST_SECOND_SPEECH, 0x402, 0u)
        .registerVariableAsUInt64("connection_bandwidth_sent_last_second_keepalive"_name, CONNECTION_BANDWIDTH_SENT_LAST_SECOND_KEEPALIVE, 0x402, 0u)
        .registerVariableAsUInt64("connection_bandwidth_sent_last_second_control"_name, CONNECTION_BANDWIDTH_SENT_LAST_SECOND_CONTROL, 0x402, 0u)
        .registerVariableAsUInt64("connection_bandwidth_sent_last_second_total"_name, CONNECTION_BANDWIDTH_SENT_LAST_SECOND_TOTAL, 0x400, 0u)
        .registerVariableAsUInt64("connection_bandwidth_sent_last_minute_speech"_name, CONNECTION_BANDWIDTH_SENT_LAST_MINUTE_SPEECH, 0x402, 0u)
        .registerVariableAsUInt64("connection_bandwidth_sent_last_minute_keepalive"_name, CONNECTION_BANDWIDTH_SENT_LAST_MINUTE_KEEPALIVE, 0x402, 0u)
        .registerVariableAsUInt64("connection_bandwidth_sent_last_minute_control"_name, CONNECTION_BANDWIDTH_SENT_LAST_MINUTE_CONTROL, 0x402, 0u)
        .registerVariableAsUInt64("connection_bandwidth_sent_last_minute_total"_name, CONNECTION_BANDWIDTH_SENT_LAST_MINUTE_TOTAL, 0x400, 0u)
        .registerVariableAsUInt64("connection_bandwidth_received_last_second_speech"_name, CONNECTION_BANDWIDTH_RECEIVED_LAST_SECOND_SPEECH, 0x402, 0u)
        .registerVariableAsUInt64("connection_bandwidth_received_last_second_keepalive"_name, CONNECTION_BANDWIDTH_RECEIVED_LAST_SECOND_KEEPALIVE, 0x402, 0u)
        .registerVariableAsUInt64("connection_bandwidth_received_last_second_control"_name, CONNECTION_BANDWIDTH_RECEIVED_LAST_SECOND_CONTROL, 0x402, 0u)
        .registerVariableAsUInt64("connection_bandwidth_received_last_second_total"_name, CONNECTION_BANDWIDTH_RECEIVED_LAST_SECOND_TOTAL, 0x400, 0u)
        .registerVariableAsUInt64("connection_bandwidth_received_last_minute_speech"_name, CONNECTION_BANDWIDTH_RECEIVED_LAST_MINUTE_SPEECH, 0x402, 0u)
        .registerVariableAsUInt64("connection_bandwidth_received_last_minute_keepalive"_name, CONNECTION_BANDWIDTH_RECEIVED_LAST_MINUTE_KEEPALIVE, 0x402, 0u)
        .registerVariableAsUInt64("connection_bandwidth_received_last_minute_control"_name, CONNECTION_BANDWIDTH_RECEIVED_LAST_MINUTE_CONTROL, 0x402, 0u)
        .registerVariableAsUInt64("connection_bandwidth_received_last_minute_total"_name, CONNECTION_BANDWIDTH_RECEIVED_LAST_MINUTE_TOTAL, 0x400, 0u)
        .registerVariableAsInt("0"_name, CONNECTION_RESERVED_52, 0x400, 0)
        .registerVariableAsInt("1"_name, CONNECTION_RESERVED_53, 0x400, 0)
        .registerVariableAsInt("2"_name, CONNECTION_RESERVED_54, 0x400, 0)
        .registerVariableAsInt("3"_name, CONNECTION_RESERVED_55, 0x400, 0)
        .registerVariableAsInt("4"_name, CONNECTION_RESERVED_56, 0x400, 0)
        .registerVariableAsInt("5"_name, CONNECTION_RESERVED_57, 0x400, 0)
        .registerVariableAsInt("6"_name, CONNECTION_RESERVED_58, 0x400, 0)
        .registerVariableAsInt("7"_name, CONNECTION_RESERVED_59, 0x400, 0)
        .registerVariableAsInt("8"_name, CONNECTION_RESERVED_60, 0x400, 0)
        .registerVariableAsInt("9"_name, CONNECTION_RESERVED_61, 0x400, 0)
        .registerVariableAsUInt64("connection_filetransfer_bandwidth_sent"_name, CONNECTION_FILETRANSFER_BANDWIDTH_SENT, 0x400, 0u)
        .registerVariableAsUInt64("connection_filetransfer_bandwidth_received"_name, CONNECTION_FILETRANSFER_BANDWIDTH_RECEIVED, 0x400, 0u)
        .registerVariableAsUInt64("connection_filetransfer_bytes_received_total"_name, CONNECTION_FILETRANSFER_BYTES_RECEIVED_TOTAL, 0x400, 0u)
        .registerVariableAsUInt64("connection_filetransfer_bytes_sent_total"_name, CONNECTION_FILETRANSFER_BYTES_SENT_TOTAL, 0x400, 0u);
    return prototype;
}

// Builds every group before main(), in the order server instance, virtual server, channel, client,
// connection, so that their destruction at exit runs in the reverse order.
struct Build_At_Start_Up {
    Build_At_Start_Up() {
        defaultBindAddresses();
        serverInstancePrototype();
        virtualServerPrototype();
        channelPrototype();
        clientPrototype();
        connectionPrototype();
    }
};
const Build_At_Start_Up g_buildAtStartUp;

}  // namespace

const std::string& defaultBindAddresses() {
    static const std::string addresses = probeBindAddresses();
    return addresses;
}

const VariablesPrototype& serverInstancePrototype() {
    static const VariablesPrototype prototype = build_serverInstancePrototype();
    return prototype;
}

const VariablesPrototype& virtualServerPrototype() {
    static const VariablesPrototype prototype = build_virtualServerPrototype();
    return prototype;
}

const VariablesPrototype& channelPrototype() {
    static const VariablesPrototype prototype = build_channelPrototype();
    return prototype;
}

const VariablesPrototype& clientPrototype() {
    static const VariablesPrototype prototype = build_clientPrototype();
    return prototype;
}

const VariablesPrototype& connectionPrototype() {
    static const VariablesPrototype prototype = build_connectionPrototype();
    return prototype;
}

}  // namespace com::velmora
