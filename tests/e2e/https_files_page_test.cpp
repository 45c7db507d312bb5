// Channel files, avatars, the server's icon and quotas on a server with the HTTPS file service, end to end:
// the API shell runs the program's main context on WebKit on a desktop of its own, a fixture page
// (pages/https_files.html) connects to the test voice server with its HTTPS file side (tokens over the voice
// connection, the file service over TLS with a test-PKI leaf) and lists, uploads, downloads, deletes and cancels
// files, sets and fetches avatars, shows the server's icon and asks for quotas; the answers are compared with
// what the service received, and the run's logs are searched for the tokens and the channel password.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_session.h"
#include "file_bytes.h"
#include "desktop_steps.h"
#include "https_service_process.h"
#include "test_tools.h"
#include "velmora_client_lib/tests/loopback_helpers.h"
#include "voice_server_process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velmora_e2e::eventually;
using velmora_test::Desktop_Session;
using velmora_test::Voice_Server_Process;
namespace fs = std::filesystem;

// This value and kIconStore name a folder under the service's root and also appear as the channel
// in its events, so the files laid out by the test and the checks on puts and tokens must share
// them.
constexpr char kAvatarStore[] = "57f93e35-9456-4701-77d9-2f80bdd4d2a4";
constexpr char kIconStore[] = "af6c5578-621b-948c-a47f-6efecdde6322";
// The password goes into the page's query without escaping, so it may hold only characters that a
// URL carries as they are. It must also be distinctive, since the logs are searched for it.
constexpr char kLockedPassword[] = "Locked-pw-8Qz";
// A 2x2 PNG.
constexpr char kPngHex[] =
    "89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a730000001149444154789c63f8cfc0c0f01f8c8018001df0"
    "03fdd3d07d260000000049454e44ae426082";

using velmora_test::read_file;

// The stream is a temporary, so it is flushed and closed before the function returns, and a
// program started afterwards reads the whole file. Binary mode keeps the patterned bytes
// unchanged.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Feeds the bytes to the tool on standard input and keeps what it prints before the first space,
// which drops the file name column of md5sum and sha256sum.
std::string digest(const std::string& tool, const std::string& bytes) {
  const auto r = velmora_test::run_process({tool}, bytes, 60s);
  return r.out.substr(0, r.out.find(' '));
}

// Gives the base64 text of the password's SHA-1, the form in which the service reports a channel
// password in its token events. The cut at the newline removes what print adds.
std::string password_hash(const std::string& password) {
  auto r = velmora_test::run_python(
      "import base64,hashlib,sys; print(base64.b64encode(hashlib.sha1(sys.argv[1].encode()).digest()).decode())",
      {password});
  return r.out.substr(0, r.out.find('\n'));
}

// The pattern repeats every 251 bytes, which does not divide 16384, so blocks of that size that
// are swapped or repeated change the content. With seed 'b' (98) the first bytes are 98, 229 and
// (262 + 98) % 251 = 109.
std::string patterned(size_t size, char seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed)) % 251);
  return out;
}

// A test calls start_server(), lays files under the root that the server reports, then calls
// start() and finished(), and only then reads detail(), requests() and logs_text(). The helpers
// use EXPECT, so a failed run still goes on to the later checks.
class Https_Files_Page : public ::testing::Test {
 protected:
  // The desktop is set before the assertion because TearDown runs even when SetUp fails, and it
  // dereferences the desktop.
  void SetUp() override {
    desktop = velmora_e2e::desktop_with_bus();
    logs = velmora_e2e::client_logs(desktop->home());
    // No usable keyring: a new-keyring prompt would hold the main context's I/O worker, where the transfers run.
    keyring = desktop->start_refusing_keyring();
    ASSERT_TRUE(keyring) << "the refusing secret service did not start";
  }
  void TearDown() override { EXPECT_EQ(velmora_e2e::unplanned_web_process_ends(*desktop, 0), ""); }

  // Bob's avatar is announced by the MD5 of the given bytes, so the caller must put the same bytes
  // into the avatar store. The caller owns the server and has to keep it alive while the shell
  // runs.
  std::unique_ptr<Voice_Server_Process> start_server(const std::string& bob_avatar) {
    std::string catalogue = "notifypermissionlist ";
    // Builds group_id_end=1|group_id_end=2 and so on up to group_id_end=26; the separator is left
    // out before the first entry only, and the one named permission follows.
    for (int i = 0; i < 26; ++i) catalogue += (i ? "|" : "") + std::string("group_id_end=") + std::to_string(i + 1);
    catalogue += "|permname=i_client_max_avatar_filesize permdesc=";
    // The identifiers here are repeated elsewhere: the channel uids in the file service's
    // configuration and in folder names, and the own client's uid as client_uid. Changing one
    // means changing them all.
    json handshake = {
        {"after_initserver",
         {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
          "|cid=20 cpid=0 channel_name=Files channel_flag_permanent=1 channel_unique_identifier=files-uid-20"
          "|cid=21 cpid=0 channel_name=Locked channel_flag_permanent=1 channel_flag_password=1"
          " channel_unique_identifier=files-uid-21",
          "notifycliententerview cfid=0 ctid=20 reasonid=0 clid=2 client_nickname=tester "
          "client_unique_identifier=bWU= client_database_id=7",
          "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Bob client_unique_identifier=bob= "
          "client_database_id=8 client_flag_avatar=" + digest("md5sum", bob_avatar),
          "channellistfinished", "notifyclientneededpermissions permid=1 permvalue=1000000"}},
        {"initserver", {{"virtualserver_upload_quota", "1"}, {"virtualserver_download_quota", "2"}}},
        {"replies",
         {{"permissionlist", json::array({catalogue})},
          {"permeffective",
           json::array({"notifyeffectivepermissions cldbid=7 cid=20 p=252 v=-1 return_code={return_code}|p=253 v=100"})}}}};
    auto options = com::velmora::client_test::accepting_server_options(handshake);
    // Longer than the 300 seconds finished() waits by default, so a stuck page shows up as a shell
    // timeout while the server is still there to be questioned.
    options.max_seconds = 400;
    options.config["httpft"] = {
        {"cert", velmora_test::test_pki().leaf.cert},
        {"key", velmora_test::test_pki().leaf.key},
        {"channels", {{"20", {{"uid", "files-uid-20"}}}, {"21", {{"uid", "files-uid-21"}, {"password", kLockedPassword}}}}},
        {"client_uid", "bWU="},
        // A byte every 100 ms: the page cancels it while it arrives.
        {"faults", json::array({{{"method", "GET"}, {"path", "/held.bin"}, {"drip", 0.1}}})}};
    return std::make_unique<Voice_Server_Process>(options);
  }
  // The query is passed on as it stands, so callers must give values that need no escaping.
  void start(const std::string& query) {
    std::vector<std::string> argv{VELMORA_API_SHELL, "host", VELMORA_E2E_PAGES, "https_files.html?" + query,
                                  "--chain-root=" + com::velmora::client_test::kRootPrivateHex,
                                  "--ca-file=" + velmora_test::test_pki().ca_file};
    // The process id in the segment name keeps test processes running at the same time from
    // meeting in one single-instance segment.
    shell = desktop->start(argv, {"LIBGL_ALWAYS_SOFTWARE=1", "GTK_USE_PORTAL=0",
                                  "VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-https-" + std::to_string(getpid()),
                                  "PULSE_SERVER=unix:" + (desktop->home() / "no-sound-server").string(),
                                  "ASAN_OPTIONS=fast_unwind_on_malloc=0",
                                  "LSAN_OPTIONS=suppressions=" VELMORA_WEBKIT_LSAN_SUPPRESSIONS ":print_suppressions=0"});
  }
  json detail(const std::string& check) const { return velmora_e2e::page_detail(shell->out(), check); }
  // The exit code alone is not enough: the page's closing line must also be in the output, so a
  // shell that ends early with 0 still fails.
  void finished(std::chrono::milliseconds limit = 300s) {
    EXPECT_EQ(shell->wait(limit), std::optional<int>(0)) << shell->out() << shell->err();
    EXPECT_NE(shell->out().find("exit 0 failures 0"), std::string::npos) << shell->out();
    EXPECT_EQ(shell->err().find("ERROR: AddressSanitizer"), std::string::npos) << shell->err();
  }
  // With the error code overload a missing log folder yields an empty text instead of an
  // exception. A search for something that must be absent therefore proves nothing until a known
  // line has been found.
  std::string logs_text() const {
    std::string all;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(logs, error)) {
      if (entry.is_regular_file()) all += read_file(entry.path());
    }
    return all;
  }
  // The path is matched by substring, and the events keep the order in which the server reports
  // them.
  std::vector<json> requests(Voice_Server_Process& server, const std::string& method, const std::string& part) {
    std::vector<json> found;
    for (const auto& e : server.events("httpft_request")) {
      if (e["method"] == method && e["path"].get<std::string>().find(part) != std::string::npos) found.push_back(e);
    }
    return found;
  }

  // Members are destroyed in reverse order, so the shell and the keyring go before the desktop
  // that started them.
  std::unique_ptr<Desktop_Session> desktop;
  std::unique_ptr<Desktop_Session::Program> keyring;
  std::unique_ptr<Desktop_Session::Program> shell;
  fs::path logs;
  velmora_test::Temp_Dir local;
};

TEST_F(Https_Files_Page, FilesAvatarsAndQuotasMoveThroughTheServersFileService) {
  // The sizes cover an empty file, a single byte, and one byte below and above 16384.
  const std::vector<size_t> sizes{0, 1, 16383, 16385};
  std::string query_sizes;
  for (size_t size : sizes) {
    write_file(local.path() / ("up" + std::to_string(size)), patterned(size, static_cast<char>(size)));
    query_sizes += (query_sizes.empty() ? "" : ",") + std::to_string(size);
  }
  const std::string png = velmora_test::from_hex(kPngHex);
  write_file(local.path() / "avatar.png", png);
  const std::string bob = patterned(300, 'b');
  auto server = start_server(bob);
  // The service's root is known only from this event, so its files can be laid out only once the
  // server is running.
  const json side = server->events("listening").at(0)["httpft"];
  const fs::path root = side["root"].get<std::string>();
  write_file(root / "files-uid-21" / "locked.txt", "locked content");
  // At one byte every 0.1 seconds these 2000 bytes take about 200 seconds, which leaves the page
  // time to cancel in the middle.
  write_file(root / "files-uid-20" / "held.bin", patterned(2000, 'h'));
  write_file(root / kAvatarStore / "6e86", bob);  // "bob=" is the bytes 6e 86
  write_file(root / kIconStore / "icons" / "icon_4294967294", png);

  start("run=files&port=" + std::to_string(server->port()) + "&dir=" + local.path().string() + "&sizes=" +
        query_sizes + "&lockedpw=" + kLockedPassword);
  finished();
  SCOPED_TRACE("shell output:\n" + shell->out());

  const json well_known = detail("the well-known document");
  // This block only gathers evidence for the failure message; the checks below still run.
  if (well_known["code"] != 0) {
    // What the program said of its fetches and what the service saw of them.
    // The lines of the well-known fetch, each with the ten lines the log wrote before it.
    std::vector<std::string> lines;
    std::istringstream log(logs_text());
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    std::string said;
    size_t shown = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find("well known") == std::string::npos) continue;
      // Starting at shown keeps overlapping contexts from being printed twice: matches at 12 and
      // 15 print 2 to 12, then 13 to 15. The test for 10 avoids unsigned wraparound near the start
      // of the log.
      for (size_t j = std::max(shown, i >= 10 ? i - 10 : 0); j <= i; ++j) said += "\n  " + lines[j];
      shown = i + 1;
    }
    std::string asked;
    for (const auto& e : server->events("httpft_request")) {
      if (e.value("path", std::string()).find("well-known") != std::string::npos) asked += "\n  " + e.dump();
    }
    // Every connection the service took, in order: whether it took one while the fetch waited.
    std::string taken;
    // The two kinds of event need not carry the same fields, and reading an absent key of a const
    // json object is undefined, so a missing or non-text field becomes an empty string.
    const auto text_of = [](const json& e, const char* key) {
      return e.contains(key) && e[key].is_string() ? e[key].get<std::string>() : std::string();
    };
    for (const char* name : {"httpft_request", "httpft_tls_failed"}) {
      for (const auto& e : server->events(name)) {
        taken += "\n  " + text_of(e, "accepted") + " " + name + " " + text_of(e, "method") + " " +
                 text_of(e, "path").substr(0, 60) + " " + text_of(e, "reason");
      }
    }
    ADD_FAILURE() << "the well-known document: " << well_known << "; the program's log:" << said
                  << "\nthe service's requests for it:" << asked << "\nthe connections the service took:" << taken;
  }
  const json::json_pointer base_url("/document/files/base_url");
  // A missing base_url is compared as null, which fails the check without throwing.
  EXPECT_EQ(well_known.contains(base_url) ? well_known.at(base_url) : json(), "https://" + side["domain"].get<std::string>());

  const json uploads = detail("the uploads");
  const auto puts = requests(*server, "PUT", "/v1/put/");
  for (size_t size : sizes) {
    const std::string key = std::to_string(size);
    EXPECT_EQ(uploads[key]["code"], 0) << key << " " << uploads;
    const std::string sha = digest("sha256sum", read_file(local.path() / ("up" + key)));
    bool stored = false;
    // Name and hash must match in the same put, so right bytes under a wrong name do not count.
    for (const auto& put : puts) stored = stored || (put["stored"] == "docs/up" + key + ".bin" && put["body_sha256"] == sha);
    EXPECT_TRUE(stored) << "the service has other bytes for " << key;
  }
  EXPECT_EQ(uploads["folder"]["code"], 0);
  EXPECT_EQ(read_file(root / "files-uid-20" / "docs" / "up16385.bin"), read_file(local.path() / "up16385"));

  // The service lists what came through it, not the files the test laid in its folders.
  const json list = detail("the list");
  EXPECT_EQ(list["code"], 0);
  std::vector<std::string> names;
  // A failed listing answers an empty object: no files to read (and no crash reading them).
  for (const auto& f : list["list"].value("files", json::array())) names.push_back(f.value("name", std::string()));
  // docs/up1.bin is still here because the page took the list before its deletion, although this
  // check runs after the whole run.
  EXPECT_EQ(names, (std::vector<std::string>{"docs/sub/.vlfolder", "docs/up0.bin", "docs/up1.bin", "docs/up16383.bin",
                                             "docs/up16385.bin"}))
      << list;

  const json downloads = detail("the downloads");
  EXPECT_EQ(downloads["download"]["code"], 0) << downloads;
  EXPECT_EQ(downloads["download"]["last"], json({16385, 16385}));
  EXPECT_EQ(read_file(local.path() / "down" / "back.bin"), read_file(local.path() / "up16385"));
  EXPECT_EQ(downloads["locked"]["code"], 0);
  EXPECT_EQ(read_file(local.path() / "down" / "locked.txt"), "locked content");
  bool password_sent = false;
  // One matching token is enough, since tokens for other channels carry no such password.
  for (const auto& t : server->events("httpft_token")) password_sent = password_sent || t["cpw"] == password_hash(kLockedPassword);
  EXPECT_TRUE(password_sent);

  // The value of "after" is copied from the answer itself, so the comparison fixes the two codes
  // and the set of keys but leaves that value open.
  EXPECT_EQ(detail("the deletion"), json::parse(R"({"deleted":0,"gone":2051,"after":)" +
                                                detail("the deletion")["after"].dump() + "}"));
  EXPECT_FALSE(fs::exists(root / "files-uid-20" / "docs" / "up1.bin"));
  EXPECT_EQ(detail("the cancel"), json({{"cancelled", 0}, {"ended", 2066}, {"again", 3}}));
  EXPECT_FALSE(fs::exists(local.path() / "down" / "held.bin"));
  // Exactly one arrival shows that the cancelled download was not requested again.
  size_t held = 0;
  for (const auto& e : server->events("httpft_arrived")) held += e["path"].get<std::string>().find("/held.bin") != std::string::npos;
  EXPECT_EQ(held, 1u);

  const json avatars = detail("the avatars");
  EXPECT_EQ(avatars["set"], 0) << avatars;
  EXPECT_EQ(avatars["fetched"], 0) << avatars;
  bool avatar_stored = false;
  for (const auto& put : requests(*server, "PUT", "/v1/put/")) {
    // The stored name follows from the own client's uid, as 6e86 does from Bob's.
    avatar_stored = avatar_stored || (put["channel"] == kAvatarStore && put["stored"] == "6d65" &&
                                      put["body_sha256"] == digest("sha256sum", png));
  }
  EXPECT_TRUE(avatar_stored);
  const fs::path cache = desktop->home() / ".cache" / "Velmora" / "Default";
  EXPECT_EQ(read_file(cache / avatars["path"].get<std::string>()), bob);

  // The icon came once from the icon store, behind that store's token, and the page drew its 2x2 pixels.
  const json icon = detail("the server icon");
  EXPECT_EQ(icon, json({{"loaded", true}, {"width", 2}, {"height", 2}}));
  EXPECT_EQ(requests(*server, "GET", "icons/icon_4294967294").size(), 1u);
  bool icon_token = false;
  for (const auto& t : server->events("httpft_token")) {
    icon_token = icon_token || (t["kind"] == 2 && t["channel"] == kIconStore);
  }
  EXPECT_TRUE(icon_token);

  const json quotas = detail("the quotas");
  EXPECT_EQ(quotas["quotaCode"], 0) << quotas;
  EXPECT_EQ(quotas["quota"]["clientId"], 2);
  EXPECT_EQ(quotas["quota"]["channelId"], "20");
  // The permission answered with -1 comes out as the largest signed 32-bit number, while the 100
  // of the other one is passed on unchanged.
  EXPECT_EQ(quotas["quota"]["client"]["downloadQuota"], 2147483647);
  EXPECT_EQ(quotas["quota"]["client"]["uploadQuota"], 100);
  EXPECT_EQ(quotas["quota"]["server"]["uploadQuota"], 1.0);
  EXPECT_GT(quotas["quota"]["channel"]["stored"].get<double>(), 0.0);
  EXPECT_EQ(quotas["extraCode"], 0);
  EXPECT_TRUE(quotas["extra"].contains("stored"));
  EXPECT_EQ(quotas["wrongKind"], 1538);
  EXPECT_EQ(quotas["filesCode"], 0);
  EXPECT_FALSE(quotas["userFiles"]["files"].empty());
  EXPECT_EQ(quotas["zero"], 512);

  EXPECT_EQ(detail("the stop"), json({{"stopped", 0}, {"last", "0/0"}}));

  // Neither the tokens nor the channel password reach the logs.
  const std::string all = logs_text();
  // Guards the searches below, which would all succeed on an empty text.
  EXPECT_NE(all.find("Using certificates from"), std::string::npos) << "not the run's log";
  const auto tokens = server->events("httpft_token");
  // Without any token the loop would check nothing and pass.
  ASSERT_FALSE(tokens.empty());
  for (const auto& t : tokens) {
    if (!t.contains("token")) continue;
    const std::string token = t["token"];
    // Searching for the first 40 characters also finds a token that a log line cut short after
    // them.
    EXPECT_EQ(all.find(token.substr(0, 40)), std::string::npos) << "a token reached the logs";
  }
  EXPECT_EQ(all.find(kLockedPassword), std::string::npos);
  EXPECT_EQ(all.find(password_hash(kLockedPassword)), std::string::npos);
  EXPECT_EQ(all.find("Bearer"), std::string::npos);
}

}  // namespace
