// The account manager's results and reports and the cloud services' results, passed as their numbers; each
// has a name function in enum_names.h (Client_Update_Request has none).
#pragma once

#include <cstdint>

namespace com::velmora::account {

// The account manager's state of its connection to the account service.
enum class Account_Status : uint32_t {
    disconnected = 0,
    connecting = 1,
    connected = 2,
    update_key = 3,
    pseudo_connected = 4,   // the service is unreachable, but complete stored data lets the account work
};

// What the sync service asks of the client's version.
enum class Client_Update_Request : uint32_t {
    update_requested = 0,   // stored key data newer than the current version, but readable
    update_required = 1,    // stored key data newer than this client can read
};

// Result of the account data accessors and of the account manager's immediate answers.
enum class Account_Error : uint32_t {
    no_error = 0,
    not_initialized = 1,
    offline = 2,
    invalid_item_string = 3,
    unable_to_serialize = 4,
    property_not_set = 5,
    invalid_data = 6,
    invalid_password = 7,
    in_process = 8,
    request_triggered = 9,
};

// Why the account identity cannot sign a voice server's proof now (signing_identity_text).
enum class Signing_Obstacle : uint32_t {
    none = 0,           // it signs, or there is none to sign with
    key_closed = 1,     // its private key does not open (the account's item key is not open)
    not_valid_now = 2,  // its key chain is not valid at this time: expired, or the clock is far off
    damaged = 3,        // it does not read, or its signature does not check
};

// Login and session outcomes, reported through the owner's error callback.
enum class Error_Common : uint32_t {
    unknown_method = 0,
    unknown_data = 1,
    session_ok = 2,
    session_expired = 3,
    session_server_offline = 4,
    login_ok = 5,
    login_offline = 6,
    login_failed = 7,
    email_pending = 8,
    session_delete_ok = 9,
    login_connection_error_blocked = 10,
    session_connection_error_blocked = 11,
    login_2fa_required = 12,
    login_2fa_invalid = 13,
    login_2fa_device_id_missing = 14,
    login_2fa_secret_missing = 15,
    login_otp_renewal_invalid = 16,
    unknown = 17,
};

// Results of account management requests (management, backup and contact-avatar callbacks).
enum class Management_Error : uint32_t {
    ok = 0,
    management_connection_error = 1,
    management_critical = 2,
    add_user_success = 3,
    email_already_taken = 4,
    user_data_change_success = 5,
    user_data_change_failed = 6,
    login_failed = 7,
    collision = 8,
    invalid_encryption_key = 9,
    item_fallback_success = 10,
    item_fallback_failed = 11,
    email_invalid = 12,
    not_allowed = 13,
    connection_error_blocked = 14,
    username_already_taken = 15,
    invalid_username = 16,
    current_password_not_equal = 17,
    invalid_state = 18,
    failed_to_upload = 19,
    invalid_input_data = 20,
    code_invalid = 21,
    unknown = 22,
};

// Result of the e-mail and password checks.
enum class Password_Strength : uint32_t {
    no_error = 0,
    too_short = 1,
    weak = 2,
    good = 3,
    strong = 4,
    too_long = 5,
    invalid_email = 6,
    invalid_char = 7,
};

// Result of the cloud services.
enum class Service_Error : uint32_t {
    no_error = 0,
    not_initialized = 1,
    invalid_data = 2,
    connection_error = 3,
    connection_blocked = 4,
};

}  // namespace com::velmora::account

namespace com::velmora::cloud {

// Result of badge requests.
enum class Badges_Request_Error : uint32_t {
    ok = 0,
    connection = 1,
    critical = 2,
    try_later = 3,
    invalid_code = 4,
    badge_already_present = 5,
};

}  // namespace com::velmora::cloud
