/*
 * Writes JSON texts to a file in a temporary folder, loads each with ServiceRedirects::Load and
 * compares the outcome as one line of text. Filled() builds that line from the fields that are not
 * empty, so a case states what was read and also that nothing else was. Input that cannot be used
 * gives empty fields and no error. A second test captures the log while a file with a password is
 * loaded.
 */
#include <gtest/gtest.h>

#include "shell/service_redirects.h"
#include "shell_test_support.h"
#include "test_tools.h"

using namespace com::velmora::client::ui;

namespace {

// Every field as "name=value" where it is not empty, in member order.
std::string Filled(const ServiceRedirects& r) {
  std::string out;
  auto add = [&](const char* name, const std::string& value) {
    // A field read as empty and one never read look alike here: both are left out.
    if (!value.empty()) out += std::string(name) + "=" + value + ";";
  };
  add("api.url", r.api.url);
  add("api.bucket", r.api.bucket);
  add("api.push_url", r.api.push_url);
  add("web.url", r.web.url);
  add("web.middlelayer_url", r.web.middlelayer_url);
  add("web.username", r.web.username);
  add("web.password", r.web.password);
  add("named", r.named_server.url);
  add("lookup", r.lookup_server.url);
  add("provisioning", r.server_provisioning.url);
  add("dashboard", r.dashboard_layout.url);
  add("matrix", r.matrix_lookup.url);
  add("search", r.central_search.url);
  add("short", r.central_short_url.url);
  add("badges", r.badges_info.url);
  add("oembed", r.oembed.url);
  return out;
}

}  // namespace

TEST(ServiceRedirects, ReadsWhatItCanAndLeavesTheRestEmpty) {
  // Some fields depend on others. Without "url" the API's bucket and push_url are dropped, while a
  // bucket of the wrong type costs only itself; a password without a username is dropped, though
  // the rest of "Web" stays.
  struct Case {
    const char* content;
    const char* filled;
  } cases[] = {
      {"{}", ""},
      {R"({"API":{"bucket":"b","push_url":"p"}})", ""},
      {R"({"API":{"url":"u","bucket":7,"push_url":"p"}})", "api.url=u;"},
      {R"({"API":"not an object"})", ""},
      {R"({"Web":{"url":"w","middlelayer_url":"m","password":"secret"}})", "web.url=w;web.middlelayer_url=m;"},
      {R"({"NamedServer":{"url":5},"LookupServer":{"url":"l"}})", "lookup=l;"},
      {R"([{"API":{"url":"u"}}])", ""},
      {"not json at all", ""},
      {R"({"API":{"url":"u"} // a comment
         })", ""},
      {R"({"API":{"url":"a","bucket":"b","push_url":"c"},"Web":{"url":"d","middlelayer_url":"e","username":"f","password":"g"},
          "NamedServer":{"url":"h"},"LookupServer":{"url":"i"},"ServerProvisioning":{"url":"j"},"DashboardLayout":{"url":"k"},
          "MatrixLookup":{"url":"l"},"CentralSearch":{"url":"m"},"CentralShortUrl":{"url":"n"},"BadgesInfo":{"url":"o"},
          "OEmbed":{"url":"p"},"Other":{"url":"ignored"}})",
       "api.url=a;api.bucket=b;api.push_url=c;web.url=d;web.middlelayer_url=e;web.username=f;web.password=g;named=h;"
       "lookup=i;provisioning=j;dashboard=k;matrix=l;search=m;short=n;badges=o;oembed=p;"},
  };
  velmora_test::Temp_Dir dir;
  const auto file = dir.path() / ServiceRedirects::kFileName;
  for (const auto& c : cases) {
    shell_test::WriteBytes(file, c.content);
    // The content is added to the message because the cases share one file name.
    EXPECT_EQ(Filled(ServiceRedirects::Load(file)), c.filled) << c.content;
  }
  EXPECT_EQ(Filled(ServiceRedirects::Load(dir.path() / "missing.json")), "");
  EXPECT_EQ(Filled(ServiceRedirects::Load(dir.path())), "");  // a folder
}

TEST(ServiceRedirects, LogsNothingNotEvenTheCredentials) {
  shell_test::Captured_Log log;
  velmora_test::Temp_Dir dir;
  const auto file = dir.path() / ServiceRedirects::kFileName;
  shell_test::WriteBytes(file, R"({"Web":{"url":"w","middlelayer_url":"m","username":"user","password":"hunter2"}})");
  // Shows that the file was really read, so the empty log below does not come from a load that
  // gave up early.
  EXPECT_EQ(ServiceRedirects::Load(file).web.password, "hunter2");
  EXPECT_EQ(log.text(), "");
}
