// Sign-in end to end: the API shell runs the program's main context on WebKit on a desktop of its own (the
// desktop's keyring unlocked), and a fixture page (pages/account_api.html) signs in at the fake account
// service on loopback, named by "API" and "Web" of "sync_redirect.json". The page's answers and account-status
// events are compared with the service's logins, the account-management refusals and the activation mail
// with what reached the service, and the run's logs are searched for the secrets.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "account_service_process.h"
#include "desktop_session.h"
#include "desktop_steps.h"
#include "file_bytes.h"
#include "test_tools.h"
#include "seeded_account.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr char kUuid[] = "0f0e0d0c-0b0a-0908-0706-050403020100";
constexpr char kEmail[] = "page@example.test";
constexpr char kPassword[] = "Page-pass-4Tq-horse";
constexpr char kOtp[] = "735108";

TEST(Account_Page, APageSignsInWithTheCodesOfTheServiceAnswersAndTheStatusEvents) {
  auto desktop = velmora_e2e::desktop_with_bus();
  auto keyring = velmora_e2e::start_unlocked_keyring(*desktop);
  ASSERT_TRUE(keyring) << "the keyring did not start";

  velmora_test::Account_Service_Config config;
  config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
  json account = velmora_test::seeded_account(kUuid, kEmail, kPassword, "pager");
  account["otp"] = kOtp;
  config.accounts = json::array({account});
  config.max_seconds = 300;
  velmora_test::Account_Service_Process service(config);
  desktop->spare(service.server().pid());

  const fs::path profile = desktop->home() / ".config" / "Velmora" / "Default";
  fs::create_directories(profile);
  std::ofstream(profile / "sync_redirect.json")
      << json({{"API", {{"url", service.url("/")}, {"bucket", service.url("/")}, {"push_url", ""}}},
               {"Web", {{"url", service.url("/")}, {"middlelayer_url", service.url("/api/")}}}})
             .dump();
  const std::string page =
      std::string("account_api.html?email=") + kEmail + "&password=" + kPassword + "&otp=" + kOtp;
  auto shell = desktop->start(
      {VELMORA_API_SHELL, "host", VELMORA_E2E_PAGES, page, "--account-ca-file=" + service.ca_file()},
      {"LIBGL_ALWAYS_SOFTWARE=1", "GTK_USE_PORTAL=0",
       "VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-account-" + std::to_string(getpid()),
       "PULSE_SERVER=unix:" + (desktop->home() / "no-sound-server").string(), "ASAN_OPTIONS=fast_unwind_on_malloc=0",
       "LSAN_OPTIONS=suppressions=" VELMORA_WEBKIT_LSAN_SUPPRESSIONS ":print_suppressions=0"});
  EXPECT_EQ(shell->wait(240s), std::optional<int>(0)) << shell->out() << shell->err();
  SCOPED_TRACE("shell output:\n" + shell->out());
  EXPECT_NE(shell->out().find("exit 0 failures 0"), std::string::npos);
  EXPECT_EQ(shell->err().find("ERROR: AddressSanitizer"), std::string::npos) << shell->err();

  const auto detail = [&](const std::string& check) { return velmora_e2e::page_detail(shell->out(), check); };
  // A refused login: connecting once, then disconnected twice (the account-status event of 0 comes twice).
  EXPECT_EQ(detail("refused"), json({{"answer", {3, ""}}, {"statuses", {1, 0, 0}}}));
  EXPECT_EQ(detail("second factor")["answer"], json({6, ""}));
  const json signed_in = detail("signed in");
  EXPECT_EQ(signed_in["answer"], json({1, ""}));
  // Connecting once, connected twice before the login was answered (and once more with the completed login).
  const json statuses = signed_in["statuses"];
  ASSERT_GE(statuses.size(), 3u) << signed_in.dump();
  EXPECT_EQ(json({statuses[0], statuses[1], statuses[2]}), json({1, 2, 2})) << signed_in.dump();
  // The account already connected signs in without a request.
  EXPECT_EQ(detail("again"), json({{"answer", {1, ""}}, {"statuses", json::array()}}));
  EXPECT_EQ(service.events("json_login").size(), 3u);
  EXPECT_EQ(detail("account"), json({{"state", 2}, {"email", kEmail}}));
  // Refused before anything is sent; the activation mail is the service's answer.
  EXPECT_EQ(detail("management"), json({{"created", {20}},
                                        {"renamed", {17}},
                                        {"changed", {0, 17}},
                                        {"tooShort", {1, 22}},
                                        {"activation", {0}}}));
  EXPECT_EQ(service.events("management").size(), 1u);
  // The quota is two servers: the third spawn is refused (4360) with an empty map.
  EXPECT_EQ(detail("voice servers"),
            json({{"emptyCode", 0},
                  {"empty", {{"servers", json::array()}}},
                  {"spawned", {{0, 13}, {0, 13}, {4360, 0}}},
                  {"listCode", 0},
                  {"addresses", {"vs1.hosted.test:9987", "vs2.hosted.test:9987"}},
                  {"uids", true}}));

  std::string logs;
  for (const auto& entry : fs::recursive_directory_iterator(velmora_e2e::client_logs(desktop->home()))) {
    if (entry.is_regular_file()) logs += velmora_test::read_file(entry.path());
  }
  EXPECT_NE(logs.find("sync_event, account status change: 2"), std::string::npos) << "not the run's log";
  EXPECT_NE(logs.find("request_new_activation: "), std::string::npos);
  for (const std::string& secret : {std::string(kPassword), account["login_key"].get<std::string>(), std::string(kOtp)})
    EXPECT_EQ(logs.find(secret), std::string::npos) << "a secret reached the logs";
}

}  // namespace
