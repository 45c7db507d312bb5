#include "velmcloud_sync_client_lib/src/lib/cloud_endpoints.h"

#include <gtest/gtest.h>

#include "recording_log_sink.h"
#include "velmlog/src/lib/log.h"

using namespace com::velmora::account;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;

namespace {

Cloud_Service_Urls custom_urls()
{
    Cloud_Service_Urls urls;
    for (auto* list : {&urls.authentication, &urls.session, &urls.synchronization, &urls.user, &urls.management,
                       &urls.addon, &urls.integration, &urls.messenger, &urls.vlchat, &urls.static_integration_info})
        list->push_back("https://127.0.0.1:4433/x");
    urls.push.push_back("127.0.0.1:9000");
    return urls;
}

}  // namespace

TEST(CloudEndpoints, DefaultsAreOneHttpsEntryPerListAndThePushHostPort)
{
    const auto urls = default_cloud_urls({"api.example.test", "web.example.test", "push.example.test"});
    EXPECT_EQ(urls.authentication, std::vector<std::string>{"https://api.example.test/authentication"});
    EXPECT_EQ(urls.session, std::vector<std::string>{"https://api.example.test/session"});
    EXPECT_EQ(urls.messenger, std::vector<std::string>{"https://api.example.test/messenger"});
    EXPECT_EQ(urls.vlchat, std::vector<std::string>{"https://api.example.test/vlchat"});
    EXPECT_EQ(urls.static_integration_info,
              std::vector<std::string>{"https://web.example.test/static_integration_info"});
    EXPECT_EQ(urls.push, std::vector<std::string>{"push.example.test:8876"});
}

TEST(CloudEndpoints, ACompleteHttpsSetIsKeptEvenWithoutChatAndPush)
{
    auto urls = custom_urls();
    urls.vlchat.clear();
    urls.push.clear();
    const auto before = urls;
    EXPECT_FALSE(complete_cloud_urls(urls));
    EXPECT_EQ(urls.authentication, before.authentication);
    EXPECT_TRUE(urls.vlchat.empty());
    EXPECT_TRUE(urls.push.empty()) << "the manager then runs without push";
}

TEST(CloudEndpoints, OneEmptyOrNonHttpsListReplacesTheWholeSet)
{
    using Member = std::vector<std::string> Cloud_Service_Urls::*;
    struct Case {
        Member list;
        std::vector<std::string> value;
    };
    const Case cases[] = {
        {&Cloud_Service_Urls::session, {}},
        {&Cloud_Service_Urls::static_integration_info, {}},
        {&Cloud_Service_Urls::messenger, {}},
        {&Cloud_Service_Urls::user, {"https://127.0.0.1:1/u", "http://127.0.0.1:1/u"}},
        {&Cloud_Service_Urls::vlchat, {"ftp://127.0.0.1/c"}},
        {&Cloud_Service_Urls::management, {"https://"}},
    };
    const auto defaults = default_cloud_urls();
    for (const auto& c : cases) {
        auto urls = custom_urls();
        urls.*c.list = c.value;
        EXPECT_TRUE(complete_cloud_urls(urls));
        EXPECT_EQ(urls.authentication, defaults.authentication) << "custom entries are dropped too";
        EXPECT_EQ(urls.push, defaults.push);
        EXPECT_EQ(urls.*c.list, defaults.*c.list);
    }
}

// No endpoint given is the everyday start: the defaults, with no warning at every start; a set someone gave that
// cannot be used is warned of.
TEST(CloudEndpoints, NoEndpointsGivenTakeTheDefaultsSilentlyAndAnUnusableSetIsWarnedOf)
{
    struct Case {
        const char* name;
        Cloud_Service_Urls urls;
        bool warned;
    };
    Cloud_Service_Urls half = custom_urls();
    half.session.clear();
    const Case cases[] = {{"none given", Cloud_Service_Urls{}, false}, {"one list missing", half, true}};
    for (const auto& c : cases) {
        velmora_test::Recording_Sink log;
        auto urls = c.urls;
        EXPECT_TRUE(complete_cloud_urls(urls)) << c.name;
        EXPECT_EQ(urls.authentication, default_cloud_urls().authentication) << c.name;
        EXPECT_EQ(!log.messages(com::velmora::logging::LogLevel_WARNING, "").empty(), c.warned) << c.name;
    }
}

TEST(CloudEndpoints, HttpsSchemeInAnyCase)
{
    EXPECT_TRUE(is_https_url("HTTPS://h/p"));
    EXPECT_FALSE(is_https_url("http://h/p"));
    EXPECT_FALSE(is_https_url("https:/h"));
}
