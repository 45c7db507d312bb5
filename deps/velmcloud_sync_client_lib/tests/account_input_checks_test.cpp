#include "velmcloud_sync_client_lib/src/lib/account_input_checks.h"

#include <gtest/gtest.h>

#include <string>

using namespace com::velmora::account;

namespace {

std::string repeated(const std::string& unit, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += unit;
    return out;
}

// An address of the accepted form that is exactly `bytes` long.
std::string address_of_length(size_t bytes)
{
    const std::string tail = "@b.cd";
    return std::string(bytes - tail.size(), 'a') + tail;
}

}  // namespace

TEST(CheckEmail, AcceptsTheFormAndRefusesEverythingElse)
{
    struct Case {
        std::string text;
        Password_Strength expected;
    };
    const Case cases[] = {
        {"a@b.c", Password_Strength::no_error},
        {address_of_length(99), Password_Strength::no_error},
        {address_of_length(100), Password_Strength::invalid_email},
        // Refused by its length before the pattern looks at it (the pattern's matcher would overflow the stack).
        {address_of_length(1000012), Password_Strength::invalid_email},
        {"", Password_Strength::invalid_email},
        {"a@bc", Password_Strength::invalid_email},
        {"@b.c", Password_Strength::invalid_email},
        {"a@.c", Password_Strength::invalid_email},
        {"a@b@c.d", Password_Strength::invalid_email},
        {"a@b.", Password_Strength::invalid_email},
        {" a@b.c is mine", Password_Strength::no_error},  // the pattern's classes take any byte but "@"
        {"\xc3\xa9t\xc3\xa9@b.c", Password_Strength::invalid_char},
        {"a@b.c\xff", Password_Strength::invalid_char},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_email(c.text), c.expected) << c.text;
}

TEST(CheckPasswordStrength, GradesByCodePointsAndCapsByBytes)
{
    const std::string four_byte = "\xf0\x9f\x98\x80";  // U+1F600
    const std::string three_byte = "\xe2\x82\xac";     // U+20AC
    struct Case {
        std::string text;
        Password_Strength expected;
    };
    const Case cases[] = {
        {"", Password_Strength::too_short},
        {std::string(7, 'a'), Password_Strength::too_short},
        {std::string(8, 'a'), Password_Strength::weak},
        {std::string(11, 'a'), Password_Strength::weak},
        {std::string(12, 'a'), Password_Strength::good},
        {std::string(19, 'a'), Password_Strength::good},
        {std::string(20, 'a'), Password_Strength::strong},
        {std::string(100, 'a'), Password_Strength::strong},
        {std::string(101, 'a'), Password_Strength::too_long},
        {repeated(four_byte, 7), Password_Strength::too_short},  // 28 bytes, but 7 characters
        {repeated(four_byte, 19), Password_Strength::good},      // 76 bytes: under 20 characters never too long
        {repeated(four_byte, 25), Password_Strength::strong},    // exactly 100 bytes
        {repeated(four_byte, 26), Password_Strength::too_long},  // 104 bytes
        {repeated(three_byte, 33), Password_Strength::strong},   // 99 bytes
        {repeated(three_byte, 34), Password_Strength::too_long}, // 102 bytes
        {"abcdefgh\x80", Password_Strength::invalid_char},
        {"abcdefgh\xc3", Password_Strength::invalid_char},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_password_strength(c.text), c.expected) << c.text.size() << " bytes";
}

TEST(NewAccountInput, PasswordAndUserNameRules)
{
    EXPECT_FALSE(password_acceptable(std::string(7, 'a')));
    EXPECT_TRUE(password_acceptable(std::string(8, 'a')));
    EXPECT_TRUE(password_acceptable(repeated("\xf0\x9f\x98\x80", 25)));
    EXPECT_FALSE(password_acceptable(repeated("\xf0\x9f\x98\x80", 26)));
    EXPECT_FALSE(password_acceptable("abcdefgh\x80"));

    EXPECT_EQ(check_username(""), Password_Strength::too_short);
    EXPECT_EQ(check_username("x"), Password_Strength::no_error);
    EXPECT_EQ(check_username(std::string(100, 'x')), Password_Strength::no_error);
    EXPECT_EQ(check_username(std::string(101, 'x')), Password_Strength::too_long);
}
