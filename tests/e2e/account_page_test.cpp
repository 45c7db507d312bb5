// Sign-in end to end: the API shell runs the program's main context on WebKit on a desktop of its own (the
// desktop's keyring unlocked), and a fixture page (pages/account_api.html) signs in at the fake account
// service on loopback, named by "API" and "Web" of "sync_redirect.json". The page's answers and account-status
// events are compared with the service's logins, the account-management refusals and the activation mail
// with what reached the service, the account data with what the service holds, the account file the page
// uploads with the service's file store and the cache the page shows it from ("vlic://myvlft/..."), and the
// run's logs are searched for the secrets.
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
#include "transfer_files.h"
#include "x_screenshot.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr char kUuid[] = "0f0e0d0c-0b0a-0908-0706-050403020100";
constexpr char kEmail[] = "page@example.test";
constexpr char kPassword[] = "Page-pass-4Tq-horse";
constexpr char kOtp[] = "735108";
// A time in milliseconds: above 2^32, so a 32-bit number on the way would show.
constexpr int64_t kRegistered = 1767139200123;
// The chat user of the page's files, and its room ("!X>XX?:chat.test") as its cache folder is named: by its
// URL-safe Base64, without padding.
constexpr char kFileUser[] = "@pager:chat.test";
constexpr char kRoomFolder[] = "IVg-WFg_OmNoYXQudGVzdA";

TEST(Account_Page, APageSignsInWithTheCodesOfTheServiceAnswersAndTheStatusEvents) {
  auto desktop = velmora_e2e::desktop_with_bus();
  auto keyring = velmora_e2e::start_unlocked_keyring(*desktop);
  ASSERT_TRUE(keyring) << "the keyring did not start";

  velmora_test::Account_Service_Config config;
  config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
  json account = velmora_test::seeded_account(kUuid, kEmail, kPassword, "pager");
  account["otp"] = kOtp;
  account["registration_date"] = kRegistered;
  account["avatar"] = {{"0", "pager-320.png"}};
  config.accounts = json::array({account});
  // The first file the page uploads is refused by the service (107, not allowed).
  config.faults = {{"/user", json::array({{{"fault", {{"file_error", 107}}}, {"count", 1}}})}};
  config.max_seconds = 300;
  velmora_test::Account_Service_Process service(config);
  desktop->spare(service.server().pid());

  const fs::path profile = desktop->home() / ".config" / "Velmora" / "Default";
  fs::create_directories(profile);
  std::ofstream(profile / "sync_redirect.json")
      << json({{"API", {{"url", service.url("/")}, {"bucket", service.url("/")}, {"push_url", ""}}},
               {"Web", {{"url", service.url("/")}, {"middlelayer_url", service.url("/api/")}}}})
             .dump();
  // A picture (as chat files are) of noise, so that its bytes hardly compress, and a file one byte over what an
  // upload may hold.
  const std::string noise = velmora_test::random_bytes(64 * 48 * 3, 71);
  const velmora_test::Screenshot picture{64, 48, {noise.begin(), noise.end()}};
  ASSERT_TRUE(picture.save_png(desktop->home() / "upload.png"));
  const std::string file_bytes = velmora_test::read_file(desktop->home() / "upload.png");
  velmora_test::write_file(desktop->home() / "big.bin", std::string(5000001, 'b'));
  const std::string page = std::string("account_api.html?email=") + kEmail + "&password=" + kPassword + "&otp=" +
                           kOtp + "&upload=" + (desktop->home() / "upload.png").string() +
                           "&big=" + (desktop->home() / "big.bin").string();
  auto shell = desktop->start(
      {VELMORA_API_SHELL, "host", VELMORA_E2E_PAGES, page, "--account-ca-file=" + service.ca_file()},
      {"LIBGL_ALWAYS_SOFTWARE=1", "GTK_USE_PORTAL=0",
       "VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-account-" + std::to_string(getpid()),
       "PULSE_SERVER=unix:" + (desktop->home() / "no-sound-server").string(), "ASAN_OPTIONS=fast_unwind_on_malloc=0",
       "LSAN_OPTIONS=suppressions=" VELMORA_WEBKIT_LSAN_SUPPRESSIONS ":print_suppressions=0"});
  EXPECT_EQ(shell->wait(240s), std::optional<int>(0)) << shell->out() << shell->err();
  EXPECT_EQ(velmora_e2e::unplanned_web_process_ends(*desktop, 0), "");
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

  // Each selector gets its parts only; the twelve fixed keys are always there, the avatar only when sent.
  const json fixed = {{"username", "pager"},
                      {"email_address", kEmail},
                      {"vl_chat_id", ""},
                      {"registration_date", kRegistered},
                      {"description", ""},
                      {"badges", json::array()},
                      {"namedservers", json::array()},
                      {"last_login", 0},
                      {"last_update", 0},
                      {"author_name", ""},
                      {"phone", ""},
                      {"authenticated_devices", json::array()}};
  const json avatar = {{"map", {{{"state", 0}, {"name", "pager-320.png"}}}}};
  json only_avatar = fixed;
  for (const char* key : {"username", "email_address"}) only_avatar[key] = "";
  only_avatar["registration_date"] = 0;
  only_avatar["avatar"] = avatar;
  json everything = fixed;
  everything["avatar"] = avatar;
  EXPECT_EQ(detail("account data"),
            json({{"basic", {0, fixed}}, {"avatar", {0, only_avatar}}, {"all", {0, everything}}}));
  json selectors = json::array();
  for (const auto& e : service.events("account_data")) selectors.push_back(e["selectors"]);
  EXPECT_EQ(selectors, json({{1}, {3}, json::array()}));

  // Too large: refused before anything is sent; the service's refusal has its text; the file taken is kept
  // whole at the service and in the cache, and its download is answered from there.
  const json files = detail("account files");
  EXPECT_EQ(files["tooLarge"], json({false, "", "file too large", 0})) << files.dump();
  EXPECT_EQ(files["refused"], json({false, "", "illegal action", 0})) << files.dump();
  const std::string file_id = files["taken"][1].is_string() ? files["taken"][1].get<std::string>() : "";
  ASSERT_FALSE(file_id.empty()) << files.dump();
  EXPECT_EQ(files["taken"], json({true, file_id, "", file_bytes.size()}));
  // The user id is percent-encoded in the address ("@" and ":" are not left to the URL parser); the cache keeps it as is.
  const std::string address = std::string("vlic://myvlft/%40pager%3Achat.test/") + kRoomFolder + "/" + file_id;
  EXPECT_EQ(files["download"], json({0, address, "", file_bytes.size()}));
  EXPECT_EQ(files["escape"], json({1, "", "", 0}));
  const auto uploads = service.events("file");
  ASSERT_EQ(uploads.size(), 2u) << "the file too large was sent, or a download asked the service";
  EXPECT_EQ(uploads[0]["error"], 107);
  EXPECT_EQ(uploads[1]["method"], "requestUploadFile");
  const json stored = service.control(
      {{"op", "object"}, {"name", "files/" + uploads[1]["room_id"].get<std::string>() + "/" + file_id}});
  EXPECT_EQ(stored["sha256"], velmora_test::sha256_hex(file_bytes)) << stored.dump();
  const fs::path cached =
      desktop->home() / ".cache" / "Velmora" / "Default" / "myvlft" / kFileUser / kRoomFolder / file_id;
  EXPECT_EQ(velmora_test::read_file(cached), file_bytes);
  // The page shows the picture from the cache's address; an address of no file does not load.
  EXPECT_EQ(files["shown"], json({{"loaded", true}, {"width", 64}, {"height", 48}}));
  EXPECT_EQ(files["unknown"], json({{"loaded", false}}));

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
