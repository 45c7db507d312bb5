#include "velmcloud_sync_client_lib/src/lib/account_input_checks.h"

#include <regex>
#include <system_error>

#include "velmora_common_lib/src/strings/utf8.h"

namespace com::velmora::account {

namespace {

// Compiled once for the process.
const std::regex& email_pattern()
{
    static const std::regex pattern("[^@]+@[^@]+\\.[^@]+", std::regex::ECMAScript);
    return pattern;
}

}  // namespace

Password_Strength check_email(const std::string& text)
{
    // The length first: the pattern's matcher recurses per character and would run a long text off the stack.
    if (text.empty() || text.size() >= 100 || !std::regex_match(text, email_pattern()))
        return Password_Strength::invalid_email;
    for (unsigned char c : text) {
        if (c >= 0x80)
            return Password_Strength::invalid_char;
    }
    return Password_Strength::no_error;
}

Password_Strength check_password_strength(const std::string& text)
{
    std::error_code error;
    const size_t points = text.empty() ? 0 : strings::utf8_length(text, error);
    if (error)
        return Password_Strength::invalid_char;
    if (points < 8)
        return Password_Strength::too_short;
    if (points < 12)
        return Password_Strength::weak;
    if (points < 20)
        return Password_Strength::good;
    return text.size() > 100 ? Password_Strength::too_long : Password_Strength::strong;
}

Password_Strength check_username(const std::string& text)
{
    if (text.empty())
        return Password_Strength::too_short;
    return text.size() > 100 ? Password_Strength::too_long : Password_Strength::no_error;
}

bool password_acceptable(const std::string& text)
{
    const Password_Strength strength = check_password_strength(text);
    return strength == Password_Strength::weak || strength == Password_Strength::good ||
           strength == Password_Strength::strong;
}

}  // namespace com::velmora::account
