/*
 * Writes the five login strings into a JSON object and that object into the text of the request
 * body.
 */
#include "velmcloud_sync_client_lib/src/lib/login_data_json.h"

namespace com::velmora::account {

void to_json(nlohmann::json& json, const LoginDataJson& data)
{
    json["email"] = data.email;
    json["password"] = data.password;
    json["otp"] = data.otp;
    json["deviceId"] = data.deviceId;
    json["otpRenewalToken"] = data.otpRenewalToken;
}

nlohmann::json make_login_body(const LoginDataJson& data)
{
    nlohmann::json json;
    to_json(json, data);
    return json;
}

std::string login_body_text(const LoginDataJson& data)
{
    // Indent -1 keeps the text on one line, and the strict handler throws instead of altering a
    // credential.
    return make_login_body(data).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace com::velmora::account
