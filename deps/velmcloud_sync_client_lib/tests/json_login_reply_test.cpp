#include "velmcloud_sync_client_lib/src/lib/json_login.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "recording_log_sink.h"
#include "velmlog/src/lib/log.h"

using namespace com::velmora::account;
namespace mpb = com::velmora::myvelmora::proto;

TEST(JsonLoginReply, ReadsStatusAndBodyIntoCodeTextAndError)
{
    struct Case {
        int status;
        std::string body;
        unsigned code;
        std::string text;
        mpb::ErrorCommon error;  // when code is 0
    };
    const Case cases[] = {
        {200, "{}", 0, "", mpb::ERROR_LOGIN_OK},
        {200, R"({"error":"ERROR_AUTH_REQUIRES_OTP"})", 0, "", mpb::ERROR_AUTH_REQUIRES_OTP},
        {200, R"({"error":209})", 0, "", mpb::ERROR_2FA_OTP_INVALID},
        {200, "", 1, "empty response", {}},
        {200, "<html>", 1, "http status code: 200", {}},
        {200, R"({"session":5})", 1, "invalid response", {}},
        {401, R"({"error":"ERROR_LOGIN_FAILED","message":"refused"})", 0, "refused", mpb::ERROR_LOGIN_FAILED},
        {401, R"({"error":"error_login_failed","message":"refused"})", 1, "refused", {}},
        {401, R"({"error":202})", 1, "http status code: 401", {}},
        {401, R"({"message":7})", 1, "http status code: 401", {}},
        {403, R"({"message":"no"})", 1, "no", {}},
        {500, "<html><body>down</body></html>", 1, "http status code: 500", {}},
        {500, "", 1, "http status code: 500", {}},
        {502, "[1]", 1, "", {}},
    };
    for (const auto& c : cases) {
        mpb::LoginSession session;
        const auto [code, text] = read_json_login_reply(c.status, c.body, session);
        EXPECT_EQ(code, c.code) << c.status << " " << c.body;
        EXPECT_EQ(text, c.text) << c.status << " " << c.body;
        if (c.code == 0) {
            EXPECT_EQ(session.error(), c.error) << c.body;
        }
    }
}

TEST(JsonLoginReply, FillsTheSessionAndLogsItMasked)
{
    velmora_test::Recording_Sink sink;
    mpb::LoginSession session;
    const std::string body =
        R"({"session":"SESSION-SECRET","uuid":"u-1","key":"AkVEa2V5","pushToken":"PUSH-SECRET","username":"joe",)"
        R"("limits":[{"limitID":3,"value":7}],"alternativeLoginInfo":{"renewalToken":"RENEW-SECRET",)"
        R"("otpRenewalToken":"OTP-SECRET","deviceId":"dev-1"},"unknownMember":1})";
    const auto [code, text] = read_json_login_reply(200, body, session);
    ASSERT_EQ(code, 0u) << text;
    EXPECT_EQ(session.error(), mpb::ERROR_LOGIN_OK);
    EXPECT_EQ(session.session(), "SESSION-SECRET");
    EXPECT_EQ(session.key(), std::string("\x02" "EDkey"));
    EXPECT_EQ(session.alternative_login_info().renewal_token(), "RENEW-SECRET");
    EXPECT_EQ(session.limits(0).value(), 7);

    const auto lines = sink.messages(com::velmora::logging::LogLevel_DEVEL, "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("data json: ", 0), 0u);
    EXPECT_NE(lines[0].find(" proto json: "), std::string::npos);
    EXPECT_NE(lines[0].find("dev-1"), std::string::npos);
    for (const char* secret : {"SESSION-SECRET", "PUSH-SECRET", "RENEW-SECRET", "OTP-SECRET", "AkVEa2V5"})
        EXPECT_EQ(lines[0].find(secret), std::string::npos) << secret;
}

TEST(JsonLoginUserAgent, DeviceDescriptionFromOsRelease)
{
    char path[] = "/tmp/velmora-os-release-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    struct Case {
        std::string content;
        std::string description;
    };
    const Case cases[] = {
        {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nPRETTY_NAME=\"second\"\n",
         "Debian GNU/12 (bookworm)"},
        {"PRETTY_NAME=\"Arch Linux\"\n", "Arch Linux"},
        {"PRETTY_NAME=Linux x\n", "x"},
        {"PRETTY_NAME=Linux\n", "Linux"},
        {"NAME=x\n", ""},
    };
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::trunc) << c.content;
        EXPECT_EQ(read_device_description(path), c.description) << c.content;
    }
    std::remove(path);
    EXPECT_EQ(read_device_description(path), "");

    EXPECT_EQ(login_user_agent("5.0.0/beta", "Linux", "Debian GNU/12 (bookworm)"),
              "VLClient/5.0.0 beta/Desktop/Linux Debian GNU/12 (bookworm)");
    EXPECT_EQ(login_user_agent("5.0.0", "Linux", ""), "VLClient/5.0.0/Desktop/Linux");
}

TEST(JsonLoginReply, ADeeplyNestedBodyIsAFailedCallNotACrash)
{
    // Far deeper than any login reply: nothing may walk it recursively on the I/O thread's stack.
    const size_t depth = 200000;
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    for (const std::string& body : {"{\"session\":\"s\",\"deep\":" + nested + "}", nested}) {
        mpb::LoginSession session;
        const auto [code, text] = read_json_login_reply(200, body, session);
        EXPECT_EQ(code, 1u);
        EXPECT_EQ(text, "invalid response");
        EXPECT_EQ(session.ByteSizeLong(), 0u);
    }
}
