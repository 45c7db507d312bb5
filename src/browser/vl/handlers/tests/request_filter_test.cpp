// Which navigations and requests the pages may make.
#include <gtest/gtest.h>

#include <fstream>

#include "handler_test_support.h"
#include "handlers/request_filter.h"
#include "test_tools.h"

namespace ui = com::velmora::client::ui;
namespace cef = com::velmora::cef;
using Decision = ui::RequestFilter::Decision;

namespace {

class RequestFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { handler_test::declare_client_schemes(); }
  ui::RequestFilter filter{handler_test::table_settings(), [this] {
                             ++endpoint_calls;
                             return std::vector<std::string>{"https://layout.example/x", "", "not a url",
                                                             "https://search.example:8443/"};
                           }};
  int endpoint_calls = 0;
};

TEST_F(RequestFilterTest, EmbedHostsAreEqualOrDotSuffix) {
  struct Case { const char* host; bool embed; } cases[] = {
      {"video.example", true}, {"www.video.example", true}, {"a.b.vid.example", true},
      {"xvideo.example", false}, {"video.example.evil", false}, {"", false}, {"example", false}};
  for (const auto& c : cases) EXPECT_EQ(filter.IsEmbedHost(c.host), c.embed) << c.host;
}

TEST_F(RequestFilterTest, UrlHostOfTheLayersParser) {
  EXPECT_EQ(ui::UrlHost("https://WWW.Example.com:8080/a"), "www.example.com");
  EXPECT_EQ(ui::UrlHost("http://[::1]:9/"), "[::1]");
  EXPECT_EQ(ui::UrlHost(""), "");
  EXPECT_EQ(ui::UrlHost("no url"), "");
  EXPECT_EQ(ui::UrlHost("data:text/plain,x"), "");
}

TEST_F(RequestFilterTest, NavigationTable) {
  struct Case { const char* url; uint32_t transition; bool cancel; } cases[] = {
      {"vlui://default/other.html", cef::Transition_Link, false},
      {"https://sub.default/", cef::Transition_Link, false},
      // Only the web UI's own host or its subdomains: a host that merely ends with the text does not belong.
      {"https://xdefault/", cef::Transition_Link, true},
      {"https://video.example/watch", cef::Transition_Link, true},
      {"https://video.example/watch", cef::Transition_Auto_Subframe, false},
      {"https://www.video.example/embed", cef::Transition_Manual_Subframe, false},
      {"https://xvideo.example/", cef::Transition_Auto_Subframe, true},
      {"https://outside.example/", cef::Transition_Explicit, true},
      {"vlui://default/index.html", cef::Transition_Link | cef::Transition_Forward_Back_Flag, false},
      {"https://video.example/", cef::Transition_Link | cef::Transition_Server_Redirect_Flag, false},
      {"about:blank", cef::Transition_Explicit, true},
      {"data:text/html,x", cef::Transition_Auto_Subframe, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter.CancelNavigation(c.url, c.transition, handler_test::kMainUrl), c.cancel) << c.url;
  }
  // Without a main host, a navigation without host is let through.
  EXPECT_FALSE(filter.CancelNavigation("about:blank", cef::Transition_Explicit, "about:blank"));
  // An override of the start address takes the place of the web UI's host.
  EXPECT_FALSE(filter.CancelNavigation("https://ui.test/a", cef::Transition_Link, "https://ui.test/start"));
  EXPECT_TRUE(filter.CancelNavigation("vlui://default/a", cef::Transition_Link, "https://ui.test/start"));
}

TEST_F(RequestFilterTest, LocalNetworkHosts) {
  struct Case { const char* host; bool local; } cases[] = {
      {"192.168.1.10", true}, {"10.0.0.1", true}, {"172.16.0.1", true}, {"172.31.255.1", true},
      {"127.0.0.1", true}, {"localhost", true}, {"::1", true}, {"[::1]", true},
      {"0.0.0.0", true}, {"169.254.1.1", true}, {"[fe80::1]", true}, {"[FE80::1]", true}, {"[fec0::2]", true},
      {"[ff02::1]", true}, {"[fc00::1]", true}, {"[fd12:3456::1]", true}, {"[::]", true},
      {"[::ffff:7f00:1]", true}, {"[::ffff:127.0.0.1]", true}, {"[::ffff:c0a8:10a]", true}, {"[::7f00:1]", true},
      {"10.example.com", true}, {"127.evil.example", true},
      {"172.32.0.1", false}, {"172.15.0.1", false}, {"11.0.0.1", false}, {"8.8.8.8", false},
      {"[2001:db8::1]", false}, {"[::ffff:808:808]", false}, {"example.com", false}, {"fe.example", false},
      // The resolver's forms of the loopback: a trailing dot, any case, and the whole "localhost" domain.
      {"localhost.", true}, {"LOCALHOST.", true}, {"LocalHost", true}, {"app.localhost", true},
      {"a.b.LOCALHOST..", true}, {"127.0.0.1.", true}, {"10.0.0.1.", true},
      {"localhost.example", false}, {"notlocalhost", false}, {"xlocalhost.", false}, {".", false},
      {"", false}};
  for (const auto& c : cases) EXPECT_EQ(ui::IsLocalNetworkHost(c.host), c.local) << c.host;
}

TEST_F(RequestFilterTest, RequestTable) {
  using T = cef::Resource_Type;
  const std::string ui_page = "vlui://default/index.html";
  const std::string embed_page = "https://www.video.example/embed/1";
  struct Case { const char* url; std::string referrer; T type; Decision decision; } cases[] = {
      // Images of the local network are cancelled, outside ones load.
      {"http://192.168.1.10/a.png", ui_page, T::Image, Decision::Cancel},
      {"http://10.0.0.1/a.png", ui_page, T::Image, Decision::Cancel},
      {"http://172.16.0.1/a.png", ui_page, T::Image, Decision::Cancel},
      {"http://127.0.0.1:8080/a.png", ui_page, T::Image, Decision::Cancel},
      {"http://[::1]:8080/a.png", ui_page, T::Image, Decision::Cancel},
      {"http://[fe80::1]/a.png", ui_page, T::Image, Decision::Cancel},
      {"http://[::ffff:127.0.0.1]/a.png", ui_page, T::Image, Decision::Cancel},
      {"http://0.0.0.0:80/a.png", ui_page, T::Image, Decision::Cancel},
      {"http://localhost/a.png", ui_page, T::Main_Frame, Decision::Cancel},
      {"http://localhost/a.css", ui_page, T::Font, Decision::Cancel},
      {"http://localhost.:8080/a.png", ui_page, T::Image, Decision::Cancel},
      {"http://LOCALHOST./a.png", ui_page, T::Image, Decision::Cancel},
      {"http://router.localhost/a.png", ui_page, T::Image, Decision::Cancel},
      {"http://172.32.0.1/a.png", ui_page, T::Image, Decision::Load},
      {"http://11.0.0.1/a.png", ui_page, T::Image, Decision::Load},
      // Frames, scripts and style sheets of other origins loaded by the web UI, unless an embed page asks.
      {"https://cdn.example/a.js", ui_page, T::Script, Decision::Cancel},
      {"https://cdn.example/a.css", ui_page, T::Stylesheet, Decision::Cancel},
      {"https://cdn.example/frame", ui_page, T::Sub_Frame, Decision::Cancel},
      {"https://cdn.example/a.js", embed_page, T::Script, Decision::Load},
      {"https://cdn.example/a.js", "", T::Script, Decision::Cancel},
      {"vlui://default/app.js", ui_page, T::Script, Decision::Load},
      {"https://video.example/player.js", ui_page, T::Script, Decision::Load},
      // Script requests only to the client's services (equal or a subdomain).
      {"https://api.example/v1", ui_page, T::XHR, Decision::Load},
      {"https://eu.api.example/v1", ui_page, T::XHR, Decision::Load},
      {"https://evilapi.example/v1", ui_page, T::XHR, Decision::Cancel},
      {"https://outside.example/", ui_page, T::XHR, Decision::Cancel},
      {"https://outside.example/", embed_page, T::XHR, Decision::Load},
      // Bytes the web UI made itself (a blob of its origin) are its own; a blob of another origin is not.
      {"blob:vlui://default/0b5e7c2a-61f4-4f7e-9a0e-3d2c1b0a9f88", ui_page, T::XHR, Decision::Load},
      {"blob:vlui://other/0b5e7c2a-61f4-4f7e-9a0e-3d2c1b0a9f88", ui_page, T::XHR, Decision::Cancel},
      {"blob:https://outside.example/0b5e7c2a", ui_page, T::XHR, Decision::Cancel},
      // The service endpoints' hosts count as services; empty or broken entries match nothing.
      {"https://layout.example/grid", ui_page, T::XHR, Decision::Load},
      {"https://search.example/q", ui_page, T::XHR, Decision::Load},
      {"https://example/q", ui_page, T::XHR, Decision::Cancel},
      // The analytics collection passes only with the configured identifier as the last "&tid=".
      {"https://collect.example/g/collect?v=2&tid=G-77&x=1", ui_page, T::XHR, Decision::Load},
      {"https://collect.example/g/collect?v=2&tid=G-1&tid=G-77", ui_page, T::XHR, Decision::Load},
      {"https://collect.example/g/collect?v=2&tid=G-77&tid=G-1", ui_page, T::XHR, Decision::Cancel},
      {"https://collect.example/g/collect?v=2", ui_page, T::XHR, Decision::Load},
      {"https://collect.example/other?v=2&tid=G-77", ui_page, T::XHR, Decision::Cancel},
      {"https://collect.example/other?v=2&tid=G-77", ui_page, T::Image, Decision::Load},
      // Frame extraction for the marker after "?" or "&", also in the custom schemes.
      {"vlui://default/a.gif?vl-frame=1", ui_page, T::Image, Decision::Frame_Extraction},
      {"vlic://x/a.gif?a=1&vl-frame=1", ui_page, T::Image, Decision::Frame_Extraction},
      {"https://img.example/a.gif?vl-frame=1", ui_page, T::Image, Decision::Frame_Extraction},
      {"vlui://default/a.gif?xvl-frame=1", ui_page, T::Image, Decision::Load},
      {"http://127.0.0.1/a.gif?vl-frame=1", ui_page, T::Image, Decision::Cancel},
      // A URL the parser refuses: not exempt, foreign for scripts, passes for images.
      {"::not a url::", ui_page, T::Script, Decision::Cancel},
      {"::not a url::", ui_page, T::Image, Decision::Load},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter.DecideRequest(c.url, c.referrer, c.type, handler_test::kMainUrl), c.decision)
        << c.url << " from " << c.referrer;
  }
  EXPECT_EQ(endpoint_calls, 1);
}

TEST_F(RequestFilterTest, AnalyticsNeedsItsSettings) {
  ui::RequestFilter bare({}, {});
  EXPECT_EQ(bare.DecideRequest("https://collect.example/g/collect?v=2", "vlui://default/", cef::Resource_Type::XHR,
                               handler_test::kMainUrl),
            Decision::Cancel);
  // An unparsable URL has no host: an empty analytics host must not let it through.
  EXPECT_EQ(bare.DecideRequest("/g/collect", "", cef::Resource_Type::XHR, handler_test::kMainUrl), Decision::Cancel);
}

TEST(RequestPolicySettingsTest, ReadFromTheConfigurationDirectory) {
  velmora_test::Temp_Dir dir;
  EXPECT_TRUE(ui::RequestPolicySettings::Load(dir.path()).embed_hosts.empty());
  std::ofstream(dir.path() / "request_policy.json")
      << R"({"embed_hosts": ["Video.Example", 5, ""], "service_hosts": "api.example", "analytics_host": "c.example",
            "analytics_id": "G-1", "forum_host": "Forum.Example"})";
  const auto settings = ui::RequestPolicySettings::Load(dir.path());
  EXPECT_EQ(settings.embed_hosts, std::vector<std::string>{"video.example"});
  EXPECT_TRUE(settings.service_hosts.empty());
  EXPECT_EQ(settings.analytics_host, "c.example");
  EXPECT_EQ(settings.analytics_id, "G-1");
  EXPECT_EQ(settings.forum_host, "forum.example");
  std::ofstream(dir.path() / "request_policy.json") << "{broken";
  EXPECT_TRUE(ui::RequestPolicySettings::Load(dir.path()).forum_host.empty());
}

}  // namespace
