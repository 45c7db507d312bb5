// The seam to a presence service: a second login of the account (user id, password, presence token) at a
// service that tells who is online. This system has no such service; the program passes none, and tests put a
// recording one in its place. Its three handlers live in a shared object the service calls back through.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

namespace com::velmora::myvelmora::global_presence {

enum class Global_Presence_Error : int32_t {
    success = 0,
    account_missing = 1,  // the account has no presence account yet
    invalid_credentials = 2,
    critical = 3,
    permission_denied = 4,
};

enum class Account_Reset_Error : int32_t {
    no_error = 0,
};

// "no_error"; throws std::out_of_range ("invalid Account_Reset_Error") for any other value.
const char* account_reset_error_name(Account_Reset_Error error);

// The handlers a service calls. Each slot's lock guards its function: whoever clears one holds that lock
// exclusively, and a service calls through the invoking members below, which hold it shared for the call, so a
// cleared handler is never entered half-way.
struct Global_Presence_Callbacks {
    std::shared_mutex login_result_mutex;
    std::function<void(Global_Presence_Error)> on_login_result;
    std::shared_mutex event_mutex;
    std::function<void()> on_event;
    std::shared_mutex reset_result_mutex;
    std::function<void(Account_Reset_Error, std::string&&)> on_reset_result;

    // Each calls its handler when it is set; false when it is not.
    bool login_result(Global_Presence_Error error);
    bool event();
    bool reset_result(Account_Reset_Error error, std::string&& token);
};

class Global_Presence_Service {
public:
    virtual ~Global_Presence_Service() = default;
    // The handlers the service reports through; kept until the next call.
    virtual void set_callbacks(std::shared_ptr<Global_Presence_Callbacks> callbacks) = 0;
    // Starts a login; its result goes to on_login_result.
    virtual void login(std::string user_id, std::string password, std::string token) = 0;
    virtual void logout() = 0;
    // A new presence token (bytes); empty when none could be made.
    virtual std::string create_token() = 0;
    // The account's identity id (the identity record's my_velmora_id bytes).
    virtual void set_my_id(std::string id) = 0;
    // Starts the account's reset; its end, with a new token, goes to on_reset_result.
    virtual void reset_account() = 0;
};

}  // namespace com::velmora::myvelmora::global_presence
