#include "velmcloud_sync_client_lib/src/lib/enum_names.h"

#include <iterator>

namespace com::velmora {

namespace {

const char* const kInvalid = "***invalid***";

template <size_t N>
const char* name_of(const char* const (&names)[N], uint32_t value)
{
    return value < N ? names[value] : kInvalid;
}

}  // namespace

const char* sync_item_error_name(uint32_t value)
{
    static const char* const names[] = {"no_error",
                                        "invalid_item_string",
                                        "unable_to_serialize",
                                        "not_initialized",
                                        "invalid_uuid",
                                        "property_not_set",
                                        "invalid_type",
                                        "no_data",
                                        "min_one_item_error_occured",
                                        "no_changes",
                                        "invalid_item_master_key",
                                        "logical_item_data_error",
                                        "invalid_inner_item_data",
                                        "default_item_conflict",
                                        "over_limit",
                                        "deactivated"};
    return name_of(names, value);
}

const char* item_change_name(uint32_t value)
{
    static const char* const names[] = {"added", "changed", "deleted", "not_manipulated"};
    return name_of(names, value);
}

const char* sync_error_type_name(uint32_t value)
{
    static const char* const names[] = {"unknown_method", "unknown_data", "session_expired", "critical",
                                        "in_sync",        "not_in_sync",  "not_in_db",       "collision",
                                        "overlimit",      "solved_overlimit", "request_blocked",
                                        "connection_refused_now_blocked", "unknown"};
    return name_of(names, value);
}

const char* sync_status_name(uint32_t value)
{
    static const char* const names[] = {"syncing",           "idle",
                                        "prepare_data",      "invalid_password",
                                        "unable_to_decrypt_remote_data", "refusing_to_sync",
                                        "sync_deactivated"};
    return name_of(names, value);
}

const char* collision_decision_name(uint32_t value)
{
    static const char* const names[] = {"delete_item_locally", "do_not_delete_item_locally", "add_item",
                                        "move_to_local_item",  "use_local_item",             "use_remote_item"};
    return name_of(names, value);
}

const char* item_type_name(uint32_t value)
{
    static const char* const names[] = {"bookmark", "identity",    "whisper_list", "hotkey_profile", "add_on",
                                        "config",   "item_folder", "group_chats",  "contacts",       "unknown"};
    return name_of(names, value);
}

const char* item_event_name(uint32_t value)
{
    static const char* const names[] = {"added", "deleted", "updated", "max_size_reached"};
    return name_of(names, value);
}

const char* password_change_error_name(uint32_t value)
{
    static const char* const names[] = {"no_error", "already_set", "invalid_password", "internal_error"};
    return name_of(names, value);
}

const char* account_error_name(uint32_t value)
{
    static const char* const names[] = {"no_error",         "not_initialized",  "offline",
                                        "invalid_item_string", "unable_to_serialize", "property_not_set",
                                        "invalid_data",     "invalid_password", "in_process",
                                        "request_triggered"};
    return name_of(names, value);
}

const char* signing_obstacle_name(uint32_t value)
{
    static const char* const names[] = {"none", "key_closed", "not_valid_now", "damaged"};
    return name_of(names, value);
}

const char* error_common_name(uint32_t value)
{
    static const char* const names[] = {"unknown_method",
                                        "unknown_data",
                                        "session_ok",
                                        "session_expired",
                                        "session_server_offline",
                                        "login_ok",
                                        "login_offline",
                                        "login_failed",
                                        "email_pending",
                                        "session_delete_ok",
                                        "login_connection_error_blocked",
                                        "session_connection_error_blocked",
                                        "login_2fa_required",
                                        "login_2fa_invalid",
                                        "login_2fa_device_id_missing",
                                        "login_2fa_secret_missing",
                                        "login_otp_renewal_invalid",
                                        "unknown"};
    return name_of(names, value);
}

const char* account_status_name(uint32_t value)
{
    static const char* const names[] = {"disconnected", "connecting", "connected", "update_key", "pseudo_connected"};
    return name_of(names, value);
}

const char* management_error_name(uint32_t value)
{
    static const char* const names[] = {"ok",
                                        "management_connection_error",
                                        "management_critical",
                                        "add_user_success",
                                        "email_already_taken",
                                        "user_data_change_success",
                                        "user_data_change_failed",
                                        "login_failed",
                                        "collision",
                                        "invalid_encryption_key",
                                        "item_fallback_success",
                                        "item_fallback_failed",
                                        "email_invalid",
                                        "not_allowed",
                                        "connection_error_blocked",
                                        "username_already_taken",
                                        "invalid_username",
                                        "current_password_not_equal",
                                        "invalid_state",
                                        "failed_to_upload",
                                        "invalid_input_data",
                                        "code_invalid",
                                        "unknown"};
    return name_of(names, value);
}

const char* password_strength_name(uint32_t value)
{
    static const char* const names[] = {"no_error", "too_short", "weak",          "good",
                                        "strong",   "too_long",  "invalid_email", "invalid_char"};
    return name_of(names, value);
}

const char* service_error_name(uint32_t value)
{
    static const char* const names[] = {"no_error", "not_initialized", "invalid_data", "connection_error",
                                        "connection_blocked"};
    return name_of(names, value);
}

const char* badges_request_error_name(uint32_t value)
{
    static const char* const names[] = {"ok", "connection", "critical", "try_later", "invalid_code",
                                        "badge_already_present"};
    return name_of(names, value);
}

account::Error_Common to_error_common(uint32_t code)
{
    using account::Error_Common;
    switch (code) {
    case 100: return Error_Common::unknown_method;
    case 101: return Error_Common::unknown_data;
    case 102: return Error_Common::session_ok;
    case 103: return Error_Common::session_expired;
    case 104: return Error_Common::session_server_offline;
    case 200: return Error_Common::login_ok;
    case 201: return Error_Common::login_offline;
    case 202: return Error_Common::login_failed;
    case 203: return Error_Common::email_pending;
    case 204: return Error_Common::session_delete_ok;
    case 206: return Error_Common::login_otp_renewal_invalid;
    case 208: return Error_Common::login_2fa_required;
    case 209: return Error_Common::login_2fa_invalid;
    case 210: return Error_Common::login_2fa_secret_missing;
    case 211: return Error_Common::login_2fa_device_id_missing;
    default: return Error_Common::unknown;
    }
}

account::Management_Error to_management_error(uint32_t code)
{
    using account::Management_Error;
    switch (code) {
    case 0: return Management_Error::ok;
    case 100:
    case 103:
    case 105:
    case 112: return Management_Error::management_critical;
    case 101: return Management_Error::email_already_taken;
    case 102: return Management_Error::collision;
    case 104: return Management_Error::login_failed;
    case 106: return Management_Error::email_invalid;
    case 107: return Management_Error::not_allowed;
    case 108: return Management_Error::username_already_taken;
    case 110: return Management_Error::code_invalid;
    case 111: return Management_Error::invalid_username;
    default: return Management_Error::unknown;
    }
}

sync::Item_Type clamp_item_type(uint32_t item_class)
{
    return item_class <= 8 ? static_cast<sync::Item_Type>(item_class) : sync::Item_Type::unknown;
}

std::optional<sync::Item_Type> to_optional_item_type(uint32_t item_class)
{
    if (item_class <= 8)
        return static_cast<sync::Item_Type>(item_class);
    return std::nullopt;
}

}  // namespace com::velmora
