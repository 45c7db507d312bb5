// An account for the fake account service's seed as a client signing in with `password` finds it: the login key
// the service knows it by and an item key wrapped for that password. Header only; the including program links the
// sync client library.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "test_tools.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"

namespace velmora_test {

inline nlohmann::json seeded_account(const std::string& uuid, const std::string& email, const std::string& password,
                                     const std::string& username) {
    namespace enc = ::com::velmora::sync::encryption;
    const std::string login_key = enc::derive_login_key(password, email);
    const std::string ed_key =
        enc::Encryption().create_wrapped_password(login_key, enc::derive_encryption_key(password, email), uuid);
    return {{"uuid", uuid}, {"email", email}, {"login_key", login_key}, {"username", username},
            {"key_hex", to_hex(ed_key)}};
}

}  // namespace velmora_test
