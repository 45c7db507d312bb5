/*
 * Pins the JSON text that login_body_text makes of a LoginDataJson: no spaces, keys in
 * alphabetical order, and empty fields written as "" instead of being left out. Text that is not
 * UTF-8 throws, so no body is made from it.
 */
#include "velmcloud_sync_client_lib/src/lib/login_data_json.h"

#include <gtest/gtest.h>

using namespace com::velmora::account;

TEST(LoginBody, CompactSortedAndEveryKeyPresent)
{
    struct Case {
        LoginDataJson data;
        std::string expected;
    };
    // The initialisers follow the struct, not the output: e-mail, password, otp, deviceId,
    // otpRenewalToken. So "key=" comes second here but last in the text.
    const Case cases[] = {
        {{}, R"({"deviceId":"","email":"","otp":"","otpRenewalToken":"","password":""})"},
        {{"a@b.c", "key=", "123456", "dev", ""},
         R"({"deviceId":"dev","email":"a@b.c","otp":"123456","otpRenewalToken":"","password":"key="})"},
        {{"q\"b\\s\nn/\x01", "", "", "", "r"},
         R"({"deviceId":"","email":"q\"b\\s\nn/\u0001","otp":"","otpRenewalToken":"r","password":""})"},
        {{"\xc3\xa9@b.c", "", "", "", ""},
         "{\"deviceId\":\"\",\"email\":\"\xc3\xa9@b.c\",\"otp\":\"\",\"otpRenewalToken\":\"\",\"password\":\"\"}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(login_body_text(c.data), c.expected);
}

TEST(LoginBody, TextThatIsNotUtf8IsRefused)
{
    LoginDataJson data;
    // The byte 0xff does not occur in valid UTF-8, whereas the two-byte é in the table above
    // passes through unescaped.
    data.email = "a\xff@b.c";
    EXPECT_THROW(login_body_text(data), nlohmann::json::exception);
}
