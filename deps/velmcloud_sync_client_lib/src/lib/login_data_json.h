// The body of the JSON login: five strings written as a compact JSON object whose keys come in sorted order
// ("deviceId", "email", "otp", "otpRenewalToken", "password"), each always present.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace com::velmora::account {

struct LoginDataJson {
    std::string email;
    std::string password;  // the login key text, never the typed password
    std::string otp;
    std::string deviceId;
    std::string otpRenewalToken;
};

void to_json(nlohmann::json& json, const LoginDataJson& data);
nlohmann::json make_login_body(const LoginDataJson& data);
// The compact text; throws nlohmann::json::type_error for text that is not UTF-8.
std::string login_body_text(const LoginDataJson& data);

}  // namespace com::velmora::account
