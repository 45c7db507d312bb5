/*
 * Turns library error numbers into two kinds of string, both taken from one constant table: the
 * readable message and the symbolic identifier. The first message lookup spreads the table's texts
 * over a grid addressed by the code's two low bytes, and the first identifier lookup builds a hash
 * map keyed by the whole code. Both structures are built once and only read afterwards, so callers
 * need no setup call or lock. The two lookups differ on a miss: the message side answers with a
 * fallback text, the identifier side with an empty string.
 */
#include "velmora_client_lib/src/client_error_codes.h"

#include <array>
#include <unordered_map>

namespace com::velmora {
namespace {

// One error code with its two independent strings, either of which may be null. A row with a null
// text, such as 0x0104, still yields its identifier, and a row with a null identifier, such as
// 0x0202, still yields its text. Both pointers refer to string literals, so they stay valid for
// the whole run and nobody frees them.
struct Code_Row {
    // Bits 8-15 select the area and bits 0-7 the entry within it, so 0x020B is entry 0x0B of area
    // 0x02. The bits above must be zero, because the grid's constructor uses the code shifted
    // right by 8 as an array index without masking it.
    uint32_t code;
    const char* identifier;  // null: the code has no identifier
    const char* text;        // null: the code's text is the fallback
};

// Every code that has an identifier or a text.
constexpr Code_Row kCodes[] = {
    {0x0000, "ERROR_ok", "ok"},
    {0x0001, "ERROR_undefined", "undefined error"},
    {0x0002, "ERROR_not_implemented", "not implemented"},
    {0x0003, "ERROR_ok_no_update", "ok"},
    {0x0004, "ERROR_dont_notify", "ok"},
    {0x0006, "ERROR_out_of_memory", "out of memory"},
    {0x0007, "ERROR_canceled", "canceled"},
    {0x0100, "ERROR_command_not_found", "command not found"},
    {0x0101, "ERROR_unable_to_bind_network_port", "unable to bind network port"},
    {0x0102, "ERROR_no_network_port_available", "no network port available"},
    {0x0103, "ERROR_port_already_in_use", "port already in use"},
    {0x0104, "ERROR_command_line_parse_failed", nullptr},
    {0x0105, "ERROR_command_line_exit_version", nullptr},
    {0x0106, "ERROR_command_line_exit_help", nullptr},
    {0x0200, "ERROR_client_invalid_id", "invalid clientID"},
    {0x0201, "ERROR_client_nickname_inuse", "nickname is already in use"},
    {0x0202, nullptr, "invalid error code"},
    {0x0203, "ERROR_client_protocol_limit_reached", "max clients protocol limit reached"},
    {0x0204, "ERROR_client_invalid_type", "invalid client type"},
    {0x0205, "ERROR_client_already_subscribed", "already subscribed"},
    {0x0206, "ERROR_client_not_logged_in", "not logged in"},
    {0x0207, "ERROR_client_could_not_validate_identity", "could not validate client identity"},
    {0x0208, "ERROR_client_invalid_password", "invalid loginname or password"},
    {0x0209, "ERROR_client_too_many_clones_connected", "too many clones already connected"},
    {0x020A, "ERROR_client_version_outdated", "client version outdated, please update"},
    {0x020B, "ERROR_client_is_online", "client is online"},
    {0x020C, "ERROR_client_is_flooding", "client is flooding"},
    {0x020D, "ERROR_client_hacked", "client is modified"},
    {0x020E, "ERROR_client_cannot_verify_now", "can not verify client at this moment"},
    {0x020F, "ERROR_client_login_not_permitted", "client is not permitted to log in"},
    {0x0210, "ERROR_client_not_subscribed", "client is not subscribed to the channel"},
    {0x0300, "ERROR_channel_invalid_id", "invalid channelID"},
    {0x0301, "ERROR_channel_protocol_limit_reached", "max channels protocol limit reached"},
    {0x0302, "ERROR_channel_already_in", "already member of channel"},
    {0x0303, "ERROR_channel_name_inuse", "channel name is already in use"},
    {0x0304, "ERROR_channel_not_empty", "channel not empty"},
    {0x0305, "ERROR_channel_can_not_delete_default", "can not delete default channel"},
    {0x0306, "ERROR_channel_default_require_permanent", "default channel requires permanent"},
    {0x0307, "ERROR_channel_invalid_flags", "invalid channel flags"},
    {0x0308, "ERROR_channel_parent_not_permanent", "permanent channel can not be child of non permanent channel"},
    {0x0309, "ERROR_channel_maxclients_reached", "channel maxclient reached"},
    {0x030A, "ERROR_channel_maxfamily_reached", "channel maxfamily reached"},
    {0x030B, "ERROR_channel_invalid_order", "invalid channel order"},
    {0x030C, "ERROR_channel_no_filetransfer_supported", "channel does not support filetransfers"},
    {0x030D, "ERROR_channel_invalid_password", "invalid channel password"},
    {0x030E, "ERROR_channel_is_private_channel", "channel is private channel"},
    {0x030F, "ERROR_channel_invalid_security_hash", "invalid security hash supplied by client"},
    {0x0400, "ERROR_server_invalid_id", "invalid serverID"},
    {0x0401, "ERROR_server_running", "server is running"},
    {0x0402, "ERROR_server_is_shutting_down", "server is shutting down"},
    {0x0403, "ERROR_server_maxclients_reached", "server maxclient reached"},
    {0x0404, "ERROR_server_invalid_password", "invalid server password"},
    {0x0405, "ERROR_server_deployment_active", "deployment active"},
    {0x0406, "ERROR_server_unable_to_stop_own_server", "unable to stop own server in your connection class"},
    {0x0407, "ERROR_server_is_virtual", "server is virtual"},
    {0x0408, "ERROR_server_wrong_machineid", "server wrong machineID"},
    {0x0409, "ERROR_server_is_not_running", "server is not running"},
    {0x040A, "ERROR_server_is_booting", "server is booting up"},
    {0x040B, "ERROR_server_status_invalid", "server got an invalid status for this operation"},
    {0x040C, "ERROR_server_modal_quit", "server modal quit"},
    {0x040D, "ERROR_server_version_outdated", "server version is too old for command"},
    {0x040E, "ERROR_server_duplicate_running", "server is already running under a different serverID"},
    {0x040F, "ERROR_server_time_difference_too_large", "the time difference between server and client is too large"},
    {0x0411, "ERROR_server_shutdown", "server shutdown"},
    {0x0500, "ERROR_database", "database error"},
    {0x0501, "ERROR_database_empty_result", "database empty result set"},
    {0x0502, "ERROR_database_duplicate_entry", "database duplicate entry"},
    {0x0503, "ERROR_database_no_modifications", "database no modifications"},
    {0x0504, "ERROR_database_constraint", "database invalid constraint"},
    {0x0505, "ERROR_database_reinvoke", "database reinvoke command"},
    {0x0600, "ERROR_parameter_quote", "invalid quote"},
    {0x0601, "ERROR_parameter_invalid_count", "invalid parameter count"},
    {0x0602, "ERROR_parameter_invalid", "invalid parameter"},
    {0x0603, "ERROR_parameter_not_found", "parameter not found"},
    {0x0604, "ERROR_parameter_convert", "convert error"},
    {0x0605, "ERROR_parameter_invalid_size", "invalid parameter size"},
    {0x0606, "ERROR_parameter_missing", "missing required parameter"},
    {0x0607, "ERROR_parameter_checksum", "invalid checksum"},
    {0x0700, "ERROR_vs_critical", "virtual server got a critical error"},
    {0x0701, "ERROR_connection_lost", "Connection lost"},
    {0x0702, "ERROR_not_connected", "not connected"},
    {0x0703, "ERROR_no_cached_connection_info", "no cached connection info"},
    {0x0704, "ERROR_currently_not_possible", "currently not possible"},
    {0x0705, "ERROR_failed_connection_initialisation", "failed connection initialization"},
    {0x0706, "ERROR_could_not_resolve_hostname", "could not resolve hostname"},
    {0x0707, "ERROR_invalid_server_connection_handler_id", "invalid server connection handler ID"},
    {0x0708, "ERROR_could_not_initialise_input_manager", "could not initialize Input Manager"},
    {0x0709, "ERROR_clientlibrary_not_initialised", "client library not initialized"},
    {0x070A, "ERROR_serverlibrary_not_initialised", "server library not initialized"},
    {0x070B, "ERROR_whisper_too_many_targets", "too many whisper targets"},
    {0x070C, "ERROR_whisper_no_targets", "no whisper targets found"},
    {0x070D, "ERROR_connection_ip_protocol_missing", "trying to connect to a server with an unsupported ip protocol"},
    {0x070E, "ERROR_handshake_failed", "negotiation of the encryption cipher failed"},
    {0x0800, "ERROR_file_invalid_name", "invalid file name"},
    {0x0801, "ERROR_file_invalid_permissions", "invalid file permissions"},
    {0x0802, "ERROR_file_already_exists", "file already exists"},
    {0x0803, "ERROR_file_not_found", "file not found"},
    {0x0804, "ERROR_file_io_error", "file input/output error"},
    {0x0805, "ERROR_file_invalid_transfer_id", "invalid file transfer ID"},
    {0x0806, "ERROR_file_invalid_path", "invalid file path"},
    {0x0807, "ERROR_file_no_files_available", "no files available"},
    {0x0808, "ERROR_file_overwrite_excludes_resume", "overwrite excludes resume"},
    {0x0809, "ERROR_file_invalid_size", "invalid file size"},
    {0x080A, "ERROR_file_already_in_use", "file already in use"},
    {0x080B, "ERROR_file_could_not_open_connection", "could not open file transfer connection"},
    {0x080C, "ERROR_file_no_space_left_on_device", "no space left on device (disk full?)"},
    {0x080D, "ERROR_file_exceeds_file_system_maximum_size", "file exceeds file system's maximum file size"},
    {0x080E, "ERROR_file_transfer_connection_timeout", "file transfer connection timeout"},
    {0x080F, "ERROR_file_connection_lost", "lost file transfer connection"},
    {0x0810, "ERROR_file_exceeds_supplied_size", "file exceeds supplied file size"},
    {0x0811, "ERROR_file_transfer_complete", "file transfer complete"},
    {0x0812, "ERROR_file_transfer_canceled", "file transfer canceled"},
    {0x0813, "ERROR_file_transfer_interrupted", "file transfer interrupted"},
    {0x0814, "ERROR_file_transfer_server_quota_exceeded", "file transfer server quota exceeded"},
    {0x0815, "ERROR_file_transfer_client_quota_exceeded", "file transfer client quota exceeded"},
    {0x0816, "ERROR_file_transfer_reset", "file transfer reset"},
    {0x0817, "ERROR_file_transfer_limit_reached", "file transfer limit reached"},
    {0x0818, "ERROR_file_invalid_storage_class", "file transfer storage class invalid"},
    {0x0819, "ERROR_file_invalid_dimension", "image dimensions not accepted"},
    {0x081A, "ERROR_file_transfer_channel_quota_exceeded", "file transfer channel quota exceeded"},
    {0x0900, "ERROR_sound_preprocessor_disabled", "preprocessor disabled"},
    {0x0901, "ERROR_sound_internal_preprocessor", "internal preprocessor"},
    {0x0902, "ERROR_sound_internal_encoder", "internal encoder"},
    {0x0903, "ERROR_sound_internal_playback", "internal playback"},
    {0x0904, "ERROR_sound_no_capture_device_available", "no capture device available"},
    {0x0905, "ERROR_sound_no_playback_device_available", "no playback device available"},
    {0x0906, "ERROR_sound_could_not_open_capture_device", "could not open capture device"},
    {0x0907, "ERROR_sound_could_not_open_playback_device", "could not open playback device"},
    {0x0908, "ERROR_sound_handler_has_device", "ServerConnectionHandler has a device registered"},
    {0x0909, "ERROR_sound_invalid_capture_device", "invalid capture device"},
    {0x090A, "ERROR_sound_invalid_playback_device", "invalid playback device"},
    {0x090B, "ERROR_sound_invalid_wave", "invalid wave file"},
    {0x090C, "ERROR_sound_unsupported_wave", "wave file type not supported"},
    {0x090D, "ERROR_sound_open_wave", "could not open wave file"},
    {0x090E, "ERROR_sound_internal_capture", "internal capture"},
    {0x090F, "ERROR_sound_device_in_use", "device still in use"},
    {0x0910, "ERROR_sound_device_already_registerred", "device already registered"},
    {0x0911, "ERROR_sound_unknown_device", "device not registered/known"},
    {0x0912, "ERROR_sound_unsupported_frequency", "unsupported frequency"},
    {0x0913, "ERROR_sound_invalid_channel_count", "invalid channel count"},
    {0x0914, "ERROR_sound_read_wave", "read error in wave"},
    {0x0915, "ERROR_sound_need_more_data", "sound need more data"},
    {0x0916, "ERROR_sound_device_busy", "sound device was busy"},
    {0x0917, "ERROR_sound_no_data", "there is no sound data for this period"},
    {0x0918, "ERROR_sound_channel_mask_mismatch", "Channelmask set bits count (speakers) is not the same as channel (count)"},
    {0x0A00, "ERROR_permission_invalid_group_id", "invalid group ID"},
    {0x0A01, "ERROR_permission_duplicate_entry", "duplicate entry"},
    {0x0A02, "ERROR_permission_invalid_perm_id", "invalid permission ID"},
    {0x0A03, "ERROR_permission_empty_result", "empty result set"},
    {0x0A04, "ERROR_permission_default_group_forbidden", "access to default group is forbidden"},
    {0x0A05, "ERROR_permission_invalid_size", "invalid size"},
    {0x0A06, "ERROR_permission_invalid_value", "invalid value"},
    {0x0A07, "ERROR_permissions_group_not_empty", "group is not empty"},
    {0x0A08, "ERROR_permissions_client_insufficient", "insufficient client permissions"},
    {0x0A09, "ERROR_permissions_insufficient_group_power", "insufficient group modify power"},
    {0x0A0A, "ERROR_permissions_insufficient_permission_power", "insufficient permission modify power"},
    {0x0A0B, "ERROR_permission_template_group_is_used", "template group is currently used"},
    {0x0A0C, "ERROR_permissions", "permission error"},
    {0x0A0D, "ERROR_permission_used_by_integration", "permission used by integration"},
    {0x0C00, "ERROR_message_invalid_id", "invalid message id"},
    {0x0D00, "ERROR_ban_invalid_id", "invalid ban id"},
    {0x0D01, "ERROR_connect_failed_banned", "connection failed, you are banned"},
    {0x0D02, "ERROR_rename_failed_banned", "rename failed, new name is banned"},
    {0x0D03, "ERROR_ban_flooding", "flood ban"},
    {0x0E00, "ERROR_tts_unable_to_initialize", "unable to initialize tts"},
    {0x0F00, "ERROR_privilege_key_invalid", "invalid privilege key"},
    {0x1000, nullptr, "unknown error code"},
    {0x1100, nullptr, "invalid password"},
    {0x1101, nullptr, "invalid request"},
    {0x1102, nullptr, "no (more) slots available"},
    {0x1103, nullptr, "pool missing"},
    {0x1104, nullptr, "pool unknown"},
    {0x1105, nullptr, "unknown ip location (perhaps LAN ip?)"},
    {0x1106, nullptr, "internal error (tried exceeded)"},
    {0x1107, nullptr, "too many slots requested"},
    {0x1108, nullptr, "too many reserved"},
    {0x1109, nullptr, "could not connect to provisioning server"},
    {0x110A, nullptr, "authentication server not connected"},
    {0x110B, nullptr, "authentication data too large"},
    {0x110C, nullptr, "already initialized"},
    {0x110D, nullptr, "not initialized"},
    {0x110E, nullptr, "already connecting"},
    {0x110F, nullptr, "already connected"},
    {0x1110, nullptr, "not connected"},
    {0x1111, nullptr, "io_error"},
    {0x1112, nullptr, "invalid timeout"},
    {0x1113, nullptr, "server not found"},
    {0x1114, nullptr, "no permission"},
    {0x1200, "ERROR_invalid_myvlid_data", "myVelmora ID is invalid"},
    {0x1201, "ERROR_invalid_integration", "integration is invalid"},
    {0x1202, "ERROR_myvlid_needed", "myvlid needed"},
    {0x1300, "ERROR_ed25519_rng_fail", "rng fail"},
    {0x1301, "ERROR_ed25519_signature_invalid", "signature invalid"},
    {0x1302, "ERROR_ed25519_invalid_key", "invalid key"},
    {0x1303, "ERROR_ed25519_unable_to_create_valid_key", "unable to create valid key"},
    {0x1304, "ERROR_ed25519_out_of_memory", "out of memory"},
    {0x1305, "ERROR_ed25519_exists", "certificate already exists"},
    {0x1306, "ERROR_ed25519_read_beyond_eof", "certificate read beyond eof"},
    {0x1307, "ERROR_ed25519_write_beyond_eof", "certificate write beyond eof"},
    {0x1308, "ERROR_ed25519_version", "certificate invalid version"},
    {0x1309, "ERROR_ed25519_invalid", "certificate invalid"},
    {0x130A, "ERROR_ed25519_invalid_date", "certificate invalid date"},
    {0x130B, "ERROR_ed25519_unauthorized", "certificate unauthorized"},
    {0x130C, "ERROR_ed25519_invalid_type", "certificate invalid type"},
    {0x130D, "ERROR_ed25519_address_nomatch", "certificate address does not match"},
    {0x130E, "ERROR_ed25519_not_valid_yet", "certificate not valid yet"},
    {0x130F, "ERROR_ed25519_expired", "certificate expired"},
    {0x1310, "ERROR_ed25519_index_out_of_range", "certificate index out of range"},
    {0x1311, "ERROR_ed25519_invalid_size", "certificate invalid size"},
    {0x1400, "ERROR_apikey_outofscope", "out of scope"},
    {0x1401, "ERROR_apikey_crypto_error", "crypto error"},
    {0x1402, "ERROR_apikey_invalid", "invalid apikey"},
    {0x1403, "ERROR_apikey_invalid_id", "invalid apikey id"},
    {0x1404, "ERROR_apikey_missing", "missing apikey"},
    {0x1500, nullptr, "No space left for new homebase clients"},
    {0x1600, "ERROR_already_registered", "Screen Share session already registered"},
    {0x1601, "ERROR_stream_session_limit_reached", "Too many screen share sessions"},
    {0x1602, "ERROR_stream_session_not_found", "Stream session not found"},
    {0x1603, "ERROR_stream_unknown", "Stream does not exist"},
    {0x1604, "ERROR_stream_not_participating", "You are not participating in this stream"},
    {0x1605, "ERROR_not_streamer", "Action is only allowed for the streamer"},
    {0x1606, "ERROR_already_joined", "You already joined this stream"},
    {0x1607, "ERROR_join_request_not_found", "The join request was redacted"},
};

// Fallback for a code with no row and for a row whose text is null. The row for 0x1000 carries the
// same words as its regular text, so a caller can't tell from the string alone whether a code was
// found.
constexpr const char* kUnknownCode = "unknown error code";
// Highest area that has rows; it sizes both arrays of the grid and bounds the lookup. A row in a
// higher area, say 0x1700, needs this raised first: the constructor indexes with std::array's
// unchecked operator[], and would otherwise write past the end.
constexpr uint32_t kLastArea = 0x16;

// Per area (bits 8-15) the texts indexed by the low byte, and how many entries the area has.
struct Text_Areas {
    // The empty braces matter: they null every slot, and the constructor then writes only the
    // slots that have a row. A gap such as 0x0005 therefore reads as null and leads to the
    // fallback. The grid takes 23 x 256 pointers, which buys a lookup by plain indexing.
    std::array<std::array<const char*, 256>, kLastArea + 1> texts{};
    // Highest used entry plus one, not the number of rows: area 0x04 has no row for 0x0410 but has
    // one for 0x0411, so its count is 0x12, or 18. An area without rows, such as 0x0B, stays at 0
    // and so rejects every index.
    std::array<uint32_t, kLastArea + 1> counts{};

    // Fills the grid in one pass over the table. The order of the rows has no influence on the
    // counts, since each count only ever grows to the largest entry seen.
    Text_Areas() {
        for (const Code_Row& row : kCodes) {
            // For 0x0C00 this gives 0x0C. It must not exceed kLastArea, which nothing checks here.
            const uint32_t area = row.code >> 8;
            // At most 0xFF, so it always fits the 256 slots of an area and a count can't exceed
            // 256.
            const uint32_t entry = row.code & 0xFF;
            // Null texts are stored as well, which leaves the slot as it was. If two rows had the
            // same code, the later text would win here, whereas the identifier map would keep the
            // earlier identifier, so codes should stay unique in the table.
            texts[area][entry] = row.text;
            // A row with a null text raises the count too: 0x0106 brings area 0x01 to 7 although
            // entries 4 to 6 have no text. Being below the count is therefore no proof of a text,
            // and the lookup has to test the pointer as well.
            if (entry + 1 > counts[area]) counts[area] = entry + 1;
        }
    }
};

// Gives access to the single grid, which is built when first asked for rather than at program
// start. Code that runs during static initialisation elsewhere can thus already look up a message.
const Text_Areas& textAreas() {
    // C++ guarantees that a function-local static is initialised once even when several threads
    // arrive together; the others wait until the constructor is done. After that the object is
    // const, so reading it needs no lock.
    static const Text_Areas areas;
    return areas;
}

// Map from the full code to its identifier, built on first use like the grid. A code missing from
// the map either has no row or has a row without an identifier, for example 0x1100.
const std::unordered_map<uint32_t, const char*>& identifiers() {
    // The lambda is called on the spot, so the finished map is what initialises the static, and
    // other threads can't see it half filled.
    static const auto map = [] {
        std::unordered_map<uint32_t, const char*> out;
        for (const Code_Row& row : kCodes) {
            // Skipping null identifiers keeps every mapped pointer non-null. The identifier lookup
            // relies on this, as it builds a std::string straight from the pointer, which is
            // undefined for null.
            if (row.identifier) out.emplace(row.code, row.identifier);
        }
        return out;
    }();
    return map;
}

}  // namespace

// Never returns null. The result is a string literal, either from the table or the fallback, so
// the caller may keep the pointer and must not free it. As an example, 0x0702 gives area 7 and
// index 2, which is below that area's count of 15, and the answer is "not connected".
const char* error_text_of_code(uint32_t code)
{
    // The mask drops bits 16-31 so that the area is at most 0xFF; those bits are not lost, as the
    // index below keeps them.
    const uint32_t area = (code >> 8) & 0xFF;
    // For 0x00010200 the area is 2 but the index is 0x10000, far above that area's count of 17, so
    // the result is the fallback and not the text of 0x0200.
    const uint32_t index = code & ~uint32_t{0xFF00};  // bits 16-31 stay: such codes never match an entry
    // Has to come before the grid is touched, because the area indexes both arrays: 0x1700 gives
    // 0x17, one past the last area.
    if (area > kLastArea) return kUnknownCode;
    const Text_Areas& areas = textAreas();
    // The order of the two tests is essential. The index can be as large as 0xFFFF00FF, and only
    // the comparison with the count, itself at most 256, makes it valid to read the slot. The null
    // test then catches gaps and rows without a text inside the counted range.
    if (index >= areas.counts[area] || areas.texts[area][index] == nullptr) return kUnknownCode;
    return areas.texts[area][index];
}

// Copies the text into a string the caller owns. The result is never empty for an unknown code; it
// holds the fallback words.
std::string error_message_of_code(uint32_t code) { return error_text_of_code(code); }

// Returns the identifier, not the readable message: 0x0200 gives "ERROR_client_invalid_id", while
// the message functions give "invalid clientID" for it. The result is empty when the code has no
// identifier, so 0x0202 gives an empty string here although it has a message.
std::string getErrorMessage(int code)
{
    // Negative numbers end here with an empty string, before the cast to unsigned would turn them
    // into values above 0x7FFFFFFF, where the table has no codes.
    if (code < 0) return {};
    const auto& map = identifiers();
    // The whole number is the key, so a code with any of bits 16-30 set finds nothing, in line
    // with the message lookup.
    const auto it = map.find(static_cast<uint32_t>(code));
    return it == map.end() ? std::string() : std::string(it->second);
}

}  // namespace com::velmora
