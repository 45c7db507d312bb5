// Local grading of account input, without the service: e-mail addresses, password strength, user names, and
// the rule new passwords must meet. Pure functions; nothing logs.
#pragma once

#include <string>

#include "velmcloud_sync_client_lib/src/lib/account_enums.h"

namespace com::velmora::account {

// invalid_email: empty, not the whole of "[^@]+@[^@]+\.[^@]+", or 100 bytes or longer; invalid_char: a byte of
// 0x80 or above; no_error otherwise.
Password_Strength check_email(const std::string& text);
// By code points: malformed UTF-8 invalid_char; under 8 too_short, under 12 weak, under 20 good; else strong,
// or too_long above 100 bytes.
Password_Strength check_password_strength(const std::string& text);
// too_short when empty, too_long above 100 bytes, else no_error.
Password_Strength check_username(const std::string& text);
// A new password is acceptable when it rates weak, good or strong.
bool password_acceptable(const std::string& text);

}  // namespace com::velmora::account
