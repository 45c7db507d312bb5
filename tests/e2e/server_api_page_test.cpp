// The server domain end to end: the API shell runs the program's main context on WebKit on a desktop of its
// own, and a fixture page (pages/server_api.html) connects to test voice servers on 127.0.0.1 and ::1, by
// literal addresses and by names that dnsmasq answers, administers and disconnects; what the page was
// answered is compared with what the servers received, and the run's logs are searched for the passwords.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_session.h"
#include "file_bytes.h"
#include "desktop_steps.h"
#include "dnsmasq_process.h"
#include "https_service_process.h"
#include "test_tools.h"
#include "velmora_client_lib/tests/loopback_helpers.h"
#include "voice_server_process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velmora_e2e::eventually;
using velmora_e2e::python_password_hash;
using velmora_test::Desktop_Session;
using velmora_test::Voice_Server_Process;

// The channel tree after initserver: the own client 2 in channel 1, channel 5 protected by a password.
json session_texts() {
  return json::array({"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
                      "|cid=2 cpid=0 channel_name=Two channel_flag_permanent=1"
                      "|cid=5 cpid=0 channel_name=Locked channel_flag_permanent=1 channel_flag_password=1",
                      "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester "
                      "client_unique_identifier=me= client_database_id=7",
                      "channellistfinished"});
}

// A server that accepts the client; its goodbye is answered by the own client leaving unless `hold_goodbye`.
Voice_Server_Process::Options server_options(const std::string& host, json handshake = json::object(),
                                             bool hold_goodbye = false) {
  handshake["after_initserver"] = session_texts();
  handshake["replies"]["clientmove"] = json::array({"notifyclientmoved ctid=5 reasonid=0 clid=2"});
  if (!hold_goodbye) {
    handshake["replies"]["clientdisconnect"] =
        json::array({"notifyclientleftview cfid=5 ctid=0 reasonid=8 reasonmsg=bye clid=2"});
  }
  auto options = com::velmora::client_test::accepting_server_options(handshake);
  options.host = host;
  options.max_seconds = 400;
  return options;
}

// The text of the first command of that word the server received ("" when none came within the bound).
std::string received(Voice_Server_Process& server, const std::string& word) {
  for (const auto& e : server.events("command")) {
    if (e["word"] == word) return e["text"];
  }
  auto e = server.wait_for("command", 20s, [&](const json& j) { return j["word"] == word; });
  return e ? (*e)["text"].get<std::string>() : "";
}

size_t count(Voice_Server_Process& server, const std::string& word) {
  size_t n = 0;
  for (const auto& e : server.events("command")) n += e["word"] == word ? 1 : 0;
  return n;
}

// The value of one parameter of a command text, escapes left as sent ("<absent>" when missing).
std::string parameter(const std::string& text, const std::string& name) {
  const std::string key = " " + name + "=";
  const auto at = text.find(key);
  if (at == std::string::npos) return "<absent>";
  const auto from = at + key.size();
  return text.substr(from, text.find(' ', from) - from);
}

// Answers the held command of that word with the notification and "ok" under the command's return code; the
// command's text ("" when it did not come).
std::string answer_held(Voice_Server_Process& server, const std::string& word, const std::string& notification) {
  const std::string text = received(server, word);
  if (text.empty()) return text;
  EXPECT_TRUE(server.request({{"cmd", "send"}, {"text", notification}}));
  EXPECT_TRUE(server.request(
      {{"cmd", "send"}, {"text", "error id=0 msg=ok return_code=" + parameter(text, "return_code")}}));
  return text;
}

// The clientinit's nickname as the server read it ("" without a clientinit).
std::string nickname(Voice_Server_Process& server) {
  auto e = server.wait_for("clientinit", 20s);
  return e ? (*e)["nickname"].get<std::string>() : "";
}

// True when the JSON array holds the text.
bool has(const json& list, const std::string& text) {
  return list.is_array() && std::find(list.begin(), list.end(), json(text)) != list.end();
}

using velmora_test::read_file;

// The standard SHA-1/Base64 of a password, as Python's hashlib and base64 make it.

class Server_Api_Page : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = velmora_e2e::desktop_with_bus();
    logs = velmora_e2e::client_logs(desktop->home());
    // The desktop's keyring: the channel passwords' key is kept there.
    keyring = velmora_e2e::start_unlocked_keyring(*desktop);
    ASSERT_TRUE(keyring) << "the keyring did not start";
  }
  void TearDown() override { EXPECT_EQ(velmora_e2e::unplanned_web_process_ends(*desktop, 0), ""); }
  void start(const std::string& page, std::vector<std::string> options = {}) {
    std::vector<std::string> argv{VELMORA_API_SHELL, "host", VELMORA_E2E_PAGES, page,
                                  "--chain-root=" + com::velmora::client_test::kRootPrivateHex};
    argv.insert(argv.end(), options.begin(), options.end());
    // The full unwinder lets the suppressions see the frames below GLib, which has no frame pointers.
    shell = desktop->start(argv, {"LIBGL_ALWAYS_SOFTWARE=1", "GTK_USE_PORTAL=0",
                                  "VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-api-" + std::to_string(getpid()),
                                  "PULSE_SERVER=unix:" + (desktop->home() / "no-sound-server").string(),
                                  "ASAN_OPTIONS=fast_unwind_on_malloc=0",
                                  "LSAN_OPTIONS=suppressions=" VELMORA_WEBKIT_LSAN_SUPPRESSIONS ":print_suppressions=0"});
  }
  // The detail the page gave with a report, read as JSON (null while it has not come).
  json detail(const std::string& check) const {
    std::istringstream in(shell->out());
    const std::string prefix = "page: " + check + " true ";
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(prefix, 0) == 0) return json::parse(line.substr(prefix.size()), nullptr, false);
    }
    return nullptr;
  }
  bool reported(const std::string& check, std::chrono::milliseconds limit = 180s) {
    return eventually([&] { return !detail(check).is_null() || !shell->running(); }, limit) && !detail(check).is_null();
  }
  // The shell's run, once it ended by itself: every check of the shell and the page held.
  void finished(std::chrono::milliseconds limit = 240s) {
    EXPECT_EQ(shell->wait(limit), std::optional<int>(0)) << shell->out() << shell->err();
    EXPECT_NE(shell->out().find("exit 0 failures 0"), std::string::npos) << shell->out();
    EXPECT_EQ(shell->err().find("ERROR: AddressSanitizer"), std::string::npos) << shell->err();
  }

  // The nickname service of the host's configuration folder.
  void write_redirects(const velmora_test::Https_Service_Process& service) const {
    const auto config = desktop->home() / ".config" / "Velmora" / "Default";
    std::filesystem::create_directories(config);
    std::ofstream(config / "sync_redirect.json") << json({{"LookupServer", {{"url", service.url("/lookup/")}}},
                                                          {"NamedServer", {{"url", service.url("/named")}}}})
                                                        .dump();
  }
  // The run's logs: the program's application log (the library's lines among its own), and the layer's
  // cef.log once the layer wrote to it.
  std::string logs_text() const {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logs)) {
      if (entry.is_regular_file()) all += read_file(entry.path());
    }
    return all;
  }

  // The run's logs are the program's (they name the connection to that port) and hold none of the secrets.
  void expect_logs_without(int port, const std::vector<std::string>& secrets) const {
    const std::string all = logs_text();
    EXPECT_NE(all.find("Connecting to resolved address 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << "not the run's log";
    for (const std::string& secret : secrets) {
      EXPECT_EQ(all.find(secret), std::string::npos) << "a password reached the logs: " << secret;
    }
  }
  // A query text with the server password the page connects with, and what of it must stay out of the logs.
  static std::string password_query(const std::string& password) { return "&pw=" + password; }
  static std::vector<std::string> password_secrets(const std::string& password) {
    return {password, python_password_hash(password)};
  }

  std::unique_ptr<Desktop_Session> desktop;
  std::unique_ptr<Desktop_Session::Program> keyring;
  std::unique_ptr<Desktop_Session::Program> shell;
  std::filesystem::path logs;
};

TEST_F(Server_Api_Page, LiteralAddressesConnectWithAndWithoutPortAndASecondStopIs1796) {
  const std::string password = "Srv-pass-7Qx";
  const std::string channel_password = "Chan-pass-3Kz";
  Voice_Server_Process held(server_options("127.0.0.1", json::object(), true));
  // The literals without "port" reach the default port.
  auto default_port = [](const std::string& host) {
    auto options = server_options(host);
    options.port = 9987;
    return options;
  };
  Voice_Server_Process plain(default_port("127.0.0.77"));
  const bool ipv6 = velmora_test::has_ipv6_loopback();
  std::unique_ptr<Voice_Server_Process> six, six_plain;
  std::string page = "server_api.html?run=literals&v4=" + std::to_string(held.port()) +
                     "&pw=" + password + "&chpw=" + channel_password;
  if (ipv6) {
    six = std::make_unique<Voice_Server_Process>(server_options("::1"));
    six_plain = std::make_unique<Voice_Server_Process>(default_port("::1"));
    page += "&v6=" + std::to_string(six->port());
  }
  start(page);

  // The own client leaves only once both stops are in: the second is answered at once, the first waits.
  ASSERT_TRUE(reported("the second stop")) << shell->out() << shell->err();
  EXPECT_EQ(detail("the second stop"), 1796);
  EXPECT_FALSE(received(held, "clientdisconnect").empty());
  ASSERT_TRUE(held.request({{"cmd", "send"}, {"text", "notifyclientleftview cfid=5 ctid=0 reasonid=8 reasonmsg=bye clid=2"}}));
  finished();
  SCOPED_TRACE("shell output:\n" + shell->out());

  const json first = detail("the first stop");
  EXPECT_EQ(first["code"], 0) << first;
  EXPECT_EQ(first["now"], 0) << first;
  ASSERT_FALSE(first["statuses"].empty());
  EXPECT_EQ(first["statuses"].back(), "0/0") << first;
  EXPECT_EQ(count(held, "clientdisconnect"), 1u) << "the second stop asked the library again";
  EXPECT_EQ(detail("moved into the locked channel"), 0);

  const std::string init = received(held, "clientinit");
  EXPECT_EQ(parameter(init, "client_nickname"), "Literal\\sfour");
  EXPECT_EQ(parameter(init, "client_server_password"), python_password_hash(password));
  EXPECT_EQ(parameter(init, "client_default_channel"), "\\/2");
  EXPECT_EQ(parameter(init, "client_default_token"), "key\\swith\\sspaces");
  EXPECT_FALSE(received(held, "clientmove").empty());
  // A name that is no server property gets the bridge's refusal and is not sent; the flush sends the rest.
  const json edit = detail("the server edit");
  EXPECT_EQ(edit["foo"], 1540) << edit;
  EXPECT_EQ(edit["name"], 0) << edit;
  EXPECT_EQ(edit["flush"], 0) << edit;
  const std::string serveredit = received(held, "serveredit");
  EXPECT_EQ(parameter(serveredit, "virtualserver_name"), "Edited\\sname") << serveredit;
  EXPECT_EQ(serveredit.find("foo"), std::string::npos) << serveredit;

  std::vector<std::pair<std::string, Voice_Server_Process*>> others{{"127.0.0.77 without port", &plain}};
  if (ipv6) {
    others.emplace_back("::1 with port", six.get());
    others.emplace_back("::1 without port", six_plain.get());
  }
  for (const auto& [label, server] : others) {
    const json run = detail(label);
    EXPECT_EQ(run["code"], 0) << label << ": " << run;
    EXPECT_TRUE(has(run["statuses"], "4/0") && run["statuses"].back() == "0/0") << label << ": " << run;
    EXPECT_EQ(nickname(*server), "Page tester") << label;
  }
  // "a//b" goes to the library as a, "" and b; its path ends at its first empty piece.
  if (ipv6) {
    EXPECT_EQ(parameter(received(*six, "clientinit"), "client_default_channel"), "a");
  }

  expect_logs_without(held.port(), {password, channel_password, python_password_hash(password), "key with spaces",
                                     "key\\swith\\sspaces"});
}

TEST_F(Server_Api_Page, AnSrvNameConnectsToItsSecondTargetAfterABrokenProofAndANameWithoutRecordsIs1798) {
  // The proof of the older handshake form (mode 2) is what the library answers with 1797.
  Voice_Server_Process broken(server_options("127.0.0.1", {{"mode", 2}, {"breaks", json::array({"proof"})}}));
  Voice_Server_Process good(server_options("127.0.0.1"));
  velmora_test::Dnsmasq_Options zone;
  zone.records = {"--srv-host=_vl3._udp.two.vltest,t1.two.vltest," + std::to_string(broken.port()) + ",10,5",
                  "--srv-host=_vl3._udp.two.vltest,t2.two.vltest," + std::to_string(good.port()) + ",20,5",
                  "--host-record=t1.two.vltest,127.0.0.1", "--host-record=t2.two.vltest,127.0.0.1"};
  zone.log_queries = true;
  velmora_test::Dnsmasq_Process dns(zone);
  start("server_api.html?run=names&name=two.vltest&none=none.vltest", {"--dns-port=" + std::to_string(dns.port())});
  finished();
  SCOPED_TRACE("shell output:\n" + shell->out());

  // The first target's failed proof is retried with the second target; the page sees one connection.
  const json srv = detail("the SRV name");
  ASSERT_TRUE(srv.is_object()) << srv;
  EXPECT_TRUE(has(srv["statuses"], "4/0")) << srv;
  EXPECT_FALSE(has(srv["statuses"], "0/1797")) << srv;
  EXPECT_EQ(srv["statuses"].back(), "0/0") << srv;
  EXPECT_EQ(srv["stop"], 0);
  EXPECT_FALSE(broken.events("session").empty()) << "the first target was not tried";
  EXPECT_TRUE(broken.events("clientinit").empty());
  EXPECT_EQ(nickname(good), "Page tester");

  const json none = detail("the name without records");
  ASSERT_TRUE(none.is_object()) << none;
  EXPECT_EQ(none["statuses"].back(), "0/1798") << none;
  EXPECT_FALSE(has(none["statuses"], "4/0")) << none;
  const auto queries = dns.queries();
  for (const char* query : {"SRV _vl3._udp.two.vltest", "SRV _vl3._udp.none.vltest"}) {
    EXPECT_NE(std::find(queries.begin(), queries.end(), query), queries.end()) << query;
  }
}

TEST_F(Server_Api_Page, AdministrationFromThePageChannelPasswordsChannelsBansKeysTemporaryPasswordsAndLimits) {
  const std::string one = "Chan-one-5Rw";
  const std::string two = "Chan-two-8Pn";
  auto options = server_options("127.0.0.1");
  options.config["handshake"]["replies"].erase("clientmove");
  options.config["handshake"]["hold"] = json::array({"tokenlist"});
  options.config["handshake"]["replies"]["banlist"] = json::array(
      {"notifybanlist count=7 banid=1 ip=10.0.0.1 created=1600000000 duration=0 invokername=admin invokercldbid=1 "
       "invokeruid=a= reason=spam enforcements=0|banid=2 ip=10.0.0.2 created=1600000000 duration=60 "
       "invokername=admin invokercldbid=1 invokeruid=a= reason enforcements=3"});
  options.config["admin"] = {{"channel_passwords", {{"5", python_password_hash(one)}}}, {"first_channel_id", 40}};
  Voice_Server_Process server(options);
  const std::string temporary = "Temp-pass-4Lm";
  const std::string temporary_channel = "Temp-chan-6Vd";
  start("server_api.html?run=moves&v4=" + std::to_string(server.port()) + "&one=" + one + "&two=" + two +
        "&temp=" + temporary + "&tempch=" + temporary_channel);
  ASSERT_TRUE(reported("saved password sent")) << shell->out() << shell->err();
  EXPECT_EQ(detail("saved password sent"), json::array({0, 0, 0}));
  ASSERT_TRUE(server.request({{"cmd", "admin"}, {"channel_passwords", {{"5", python_password_hash(two)}}}}));
  ASSERT_TRUE(reported("keys asked")) << shell->out() << shell->err();
  ASSERT_FALSE(answer_held(server, "tokenlist",
                           "notifytokenlist token=Key-secret-1 token_type=0 token_id1=6 token_id2=0 "
                           "token_created=1600000000 token_description=admins")
                   .empty());
  finished();
  SCOPED_TRACE("shell output:\n" + shell->out());

  // The saved password refused, then no password (it was forgotten), then the page's new one, saved and sent.
  EXPECT_EQ(detail("a changed password"), json::array({781, 781, 0, 0, 0}));
  EXPECT_EQ(detail("moves stopped"), 0);
  std::vector<std::string> into_locked;
  for (const auto& e : server.events("command")) {
    if (e["word"] == "clientmove" && parameter(e["text"], "cid") == "5") into_locked.push_back(parameter(e["text"], "cpw"));
  }
  ASSERT_GE(into_locked.size(), 6u);
  const auto hash = [](const std::string& password) {
    // The command text escapes "/" of the Base64 text.
    std::string escaped;
    for (char c : python_password_hash(password)) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    return escaped;
  };
  const std::vector<std::string> first(into_locked.begin(), into_locked.begin() + 2);
  EXPECT_EQ(first, (std::vector<std::string>{hash(one), hash(one)}));
  const std::vector<std::string> last(into_locked.end() - 4, into_locked.end());
  EXPECT_EQ(last[0], hash(one)) << "the refused saved password";
  EXPECT_NE(last[1], hash(one)) << "a refused password was sent again";
  EXPECT_EQ(last[2], hash(two));
  EXPECT_EQ(last[3], hash(two)) << "the new password was not saved";
  // Two creations in flight get the ids in the order the server reported the own creations.
  EXPECT_EQ(detail("channels made"), json::array({json::array({0, "40"}), json::array({0, "41"})}));
  std::vector<std::string> names;
  for (const auto& e : server.events("command")) {
    if (e["word"] == "channelcreate") names.push_back(parameter(e["text"], "channel_name"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Made\\sone", "Made\\stwo"}));
  EXPECT_EQ(detail("channels deleted"), json::array({0, 768}));
  EXPECT_EQ(count(server, "channeldelete"), 1u) << "a non-whole id was sent";
  EXPECT_EQ(parameter(received(server, "channeldelete"), "cid"), "40");

  // The list as the server sent it, with the server's total; a ban with time "" refused unsent.
  const json bans = detail("bans");
  EXPECT_EQ(bans["listed"], 0) << bans;
  EXPECT_EQ(bans["totalCount"], 7) << bans;
  EXPECT_EQ(bans["ips"], json::array({"10.0.0.1", "10.0.0.2"})) << bans;
  EXPECT_EQ(bans["banned"], 1540) << bans;
  EXPECT_EQ(count(server, "banadd"), 0u);

  // Both key requests got the one list.
  const json keys = detail("keys");
  ASSERT_TRUE(keys.is_array() && keys.size() == 2) << keys;
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_EQ(keys[0][0], 0) << keys;
  ASSERT_EQ(keys[0][1].size(), 1u) << keys;
  EXPECT_EQ(keys[0][1][0]["key"], "Key-secret-1") << keys;
  EXPECT_EQ(count(server, "tokenlist"), 1u);

  const json temp = detail("temporary passwords and the database");
  EXPECT_EQ(temp["temp"], 0) << temp;
  EXPECT_EQ(temp["tempDeleted"], 0) << temp;
  EXPECT_FALSE(received(server, "servertemppasswordadd").empty());
  EXPECT_FALSE(received(server, "servertemppassworddel").empty());
  EXPECT_EQ(parameter(received(server, "clientdbfind"), "pattern"), "%ab%");

  EXPECT_EQ(detail("transfer limits"), json({{"first", 0}, {"again", 3}, {"now", {"5760", "0"}}}));
  const auto database = desktop->home() / ".config" / "Velmora" / "Default" / "settings.db";
  const auto stored = velmora_test::run_process(
      {"sqlite3", "-cmd", ".timeout 10000", database.string(), "SELECT value FROM json_blobs WHERE key='filetransfer'"}, "", 20s);
  EXPECT_EQ(json::parse(stored.out, nullptr, false), json({{"upload_speed", 5760}, {"download_speed", 0}})) << stored.err;

  expect_logs_without(server.port(), {one, two, python_password_hash(one), python_password_hash(two), "Key-secret-1",
                                       temporary, temporary_channel});
}

TEST_F(Server_Api_Page, AStopWhileTheNicknameServiceDelaysIsAnsweredAndTheLateAnswerConnectsNothing) {
  Voice_Server_Process server(server_options("127.0.0.1"));
  velmora_test::Service_Config service_config;
  service_config.max_seconds = 400;  // as long as the page may take: the default minute ran out under load
  service_config.routes = {{"/lookup/nickdelay", {{"status", 200}, {"body", "127.0.0.1:" + std::to_string(server.port())},
                                                  {"delay", 5}}}};
  velmora_test::Https_Service_Process service(service_config);
  velmora_test::Dnsmasq_Process dns(velmora_test::Dnsmasq_Options{});
  write_redirects(service);
  start("server_api.html?run=nickname&nick=nickdelay&wait=3000&late=8000",
        {"--dns-port=" + std::to_string(dns.port()), "--ca-file=" + velmora_test::test_pki().ca_file});
  finished();
  SCOPED_TRACE("shell output:\n" + shell->out());

  const json stop = detail("a stop during the lookup");
  EXPECT_EQ(stop["code"], 0) << stop;
  EXPECT_EQ(stop["statuses"], json::array({"0/0"})) << stop;
  // The lookup reached the service before the stop (a slow answer may have sent the name to the next service).
  const auto paths = service.paths(1);
  ASSERT_FALSE(paths.empty()) << "the lookup did not reach the service";
  EXPECT_EQ(paths.front(), "/lookup/nickdelay");
  EXPECT_TRUE(server.events("init_in").empty()) << "the late answer connected";
}

TEST_F(Server_Api_Page, ABookmarkedNicknameCachesItsAddressAndTheCacheConnectsWhenTheServiceFails) {
  Voice_Server_Process server(server_options("127.0.0.1"));
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  velmora_test::Service_Config service_config;
  service_config.max_seconds = 400;  // as long as the page may take: the default minute ran out under load
  service_config.routes = {{"/lookup/nickone", json::array({{{"status", 200}, {"body", address}},
                                                            {{"status", 500}, {"body", "192.0.2.1:9"}}})}};
  velmora_test::Https_Service_Process service(service_config);
  velmora_test::Dnsmasq_Process dns(velmora_test::Dnsmasq_Options{});
  write_redirects(service);
  start("server_api.html?run=bookmark&nick=nickone&uuid=b1",
        {"--dns-port=" + std::to_string(dns.port()), "--ca-file=" + velmora_test::test_pki().ca_file, "--bookmark=b1",
         "--bookmark-address=nickone"});
  finished();
  SCOPED_TRACE("shell output:\n" + shell->out());

  for (const char* label : {"the nickname looked up", "the cached address"}) {
    const json run = detail(label);
    EXPECT_TRUE(has(run["statuses"], "4/0")) << label << ": " << run;
    EXPECT_EQ(run["stop"], 0) << label;
  }
  // The second lookup got the 500 (the resolver then also asks the named service, which has no entry).
  const auto paths = service.paths(2);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/lookup/nickone"), 2) << json(paths);
  EXPECT_NE(shell->out().find("account: saveBookmark b1 " + address), std::string::npos);
  EXPECT_TRUE(server.wait_for("clientinit", 20s));
  EXPECT_TRUE(server.wait_for("clientinit", 20s)) << "the cached address did not connect";
}

TEST_F(Server_Api_Page, HeldRequestsAreAnsweredOnceWhenAStopADestroyedHandlerOrTheServersEndTakesTheirConnection) {
  const std::vector<std::string> words{"banlist", "tokenlist", "serveredit", "clientdblist", "servergrouppermlist"};
  Voice_Server_Process stopped(server_options("127.0.0.1", {{"hold", words}}));
  Voice_Server_Process destroyed(server_options("127.0.0.1", {{"hold", words}}));
  auto lost = std::make_unique<Voice_Server_Process>(server_options("127.0.0.1", {{"hold", words}}));
  start("server_api.html?run=held&stop=" + std::to_string(stopped.port()) + "&destroy=" +
        std::to_string(destroyed.port()) + "&v4=" + std::to_string(lost->port()));
  ASSERT_TRUE(reported("held calls sent")) << shell->out() << shell->err();
  for (const auto& word : words) EXPECT_FALSE(received(*lost, word).empty()) << word;
  // Stopped by pid: the client hears nothing more and finds the connection lost by itself.
  lost.reset();
  finished(300s);
  SCOPED_TRACE("shell output:\n" + shell->out());

  struct Case {
    const char* label;
    Voice_Server_Process* server;
    int code;
  };
  // The goodbye follows the requests on the command channel: the stopped connection's server received them.
  for (const Case& c : {Case{"held over a stop", &stopped, 1794}, Case{"held over a destroyed handler", nullptr, 1799},
                        Case{"held over the server stopped by pid", nullptr, 1794}}) {
    const json run = detail(c.label);
    ASSERT_TRUE(run.is_object()) << c.label;
    for (const char* method : {"getBanList", "requestPrivilegeKeys", "setServerProperties", "getAllClients",
                               "requestPermissions"}) {
      EXPECT_EQ(run["codes"][method], json::array({c.code})) << c.label << ", " << method;
    }
    // A destroyed handler reports no status any more.
    if (c.code != 1799) {
      EXPECT_EQ(run["statuses"].back().get<std::string>().substr(0, 2), "0/") << c.label << ": " << run;
    }
    if (c.server) {
      for (const auto& word : words) EXPECT_FALSE(received(*c.server, word).empty()) << c.label << ", " << word;
    }
  }
  EXPECT_EQ(detail("held over a stop")["ending"], 0);
  EXPECT_EQ(detail("held over a destroyed handler")["ending"], 0);
}

// Every permission row the server listed, as the page's map has it.
json permission(int value, bool negated, bool skip) { return {{"value", value}, {"negated", negated}, {"skip", skip}}; }

TEST_F(Server_Api_Page, PermissionListsOfEveryKindTheirChangesAndAGroupsMembersAsTheServerReadThem) {
  auto options = server_options("127.0.0.1", {{"hold", json::array({"servergrouppermlist"})}});
  auto& replies = options.config["handshake"]["replies"];
  replies["channelgrouppermlist"] =
      json::array({"notifychannelgrouppermlist cgid=3 permid=10 permvalue=1 permnegated=0 permskip=0"});
  // A permission listed twice: its first row is the one in the map.
  replies["channelpermlist"] = json::array(
      {"notifychannelpermlist cid=2 permid=8 permvalue=1 permnegated=0 permskip=0|permid=8 permvalue=2 permnegated=1 "
       "permskip=1"});
  replies["clientpermlist"] = json::array({"notifyclientpermlist cldbid=7 permid=12 permvalue=-3 permnegated=1 permskip=1"});
  replies["channelclientpermlist"] =
      json::array({"notifychannelclientpermlist cid=2 cldbid=7 permid=13 permvalue=5 permnegated=0 permskip=1"});
  replies["permeffective"] =
      json::array({"notifyeffectivepermissions cldbid=7 cid=2 return_code={return_code} p=75 v=20|p=76 v=1"});
  replies["servergroupclientlist"] = json::array(
      {"notifyservergroupclientlist sgid=6 cldbid=7 client_nickname=tester client_unique_identifier=me=|cldbid=9 "
       "client_nickname=Other\\sone client_unique_identifier=o="});
  Voice_Server_Process server(options);
  const std::string password = "Perm-pass-2Hs";
  start("server_api.html?run=perms&v4=" + std::to_string(server.port()) + password_query(password));
  ASSERT_TRUE(reported("lists asked")) << shell->out() << shell->err();
  const std::string list = answer_held(server, "servergrouppermlist",
                                       "notifyservergrouppermlist sgid=6 permid=75 permvalue=20 permnegated=0 "
                                       "permskip=1|permid=76 permvalue=-1 permnegated=1 permskip=0");
  ASSERT_FALSE(list.empty());
  finished();
  SCOPED_TRACE("shell output:\n" + shell->out());

  // The two equal requests: one list at the server, the one map for both.
  const json lists = detail("permission lists");
  const json group = json::array({0, {{"75", permission(20, false, true)}, {"76", permission(-1, true, false)}}});
  EXPECT_EQ(lists["0"], json::array({group, group})) << lists;
  EXPECT_EQ(count(server, "servergrouppermlist"), 1u);
  EXPECT_EQ(parameter(list, "sgid"), "6");
  struct Kind {
    const char* kind;
    const char* word;
    std::vector<std::pair<const char*, const char*>> sent;
    json map;
  };
  for (const Kind& k : std::vector<Kind>{
           {"1", "channelgrouppermlist", {{"cgid", "3"}}, {{"10", permission(1, false, false)}}},
           {"2", "channelpermlist", {{"cid", "2"}}, {{"8", permission(1, false, false)}}},
           {"3", "clientpermlist", {{"cldbid", "7"}}, {{"12", permission(-3, true, true)}}},
           {"4", "channelclientpermlist", {{"cid", "2"}, {"cldbid", "7"}}, {{"13", permission(5, false, true)}}}}) {
    EXPECT_EQ(lists[k.kind], json::array({0, k.map})) << k.word << ": " << lists;
    const std::string text = received(server, k.word);
    for (const auto& [name, value] : k.sent) EXPECT_EQ(parameter(text, name), value) << k.word << ": " << text;
  }
  EXPECT_EQ(lists["7"], json::array({1538, json::object()})) << "a kind that does not exist";

  // "75" with "abc": refused unsent without continue-on-error, alone with it; -1 reaches the server as the
  // library sends its ids (4294967295 as a signed 32-bit number).
  const json changes = detail("permission changes");
  EXPECT_EQ(changes["strict"], 1538) << changes;
  EXPECT_EQ(changes["lenient"], 0) << changes;
  EXPECT_EQ(changes["removed"], 0) << changes;
  EXPECT_EQ(count(server, "servergroupaddperm"), 1u);
  const std::string added = received(server, "servergroupaddperm");
  EXPECT_EQ(parameter(added, "permid") + " " + parameter(added, "permvalue") + " " + parameter(added, "permskip"),
            "75 20 1")
      << added;
  EXPECT_EQ(added.find('|'), std::string::npos) << added;
  const std::string removed = received(server, "channeldelperm");
  EXPECT_EQ(parameter(removed, "cid"), "2") << removed;
  EXPECT_NE(removed.find("permid=-1|permid=7"), std::string::npos) << removed;
  EXPECT_EQ(changes["effective"],
            json::array({0, {{"clientDatabaseId", "7"},
                             {"channelId", "2"},
                             {"permissions", json::array({{{"permissionId", 75}, {"permValue", 20}},
                                                          {{"permissionId", 76}, {"permValue", 1}}})}}}))
      << changes;
  const std::string effective = received(server, "permeffective");
  EXPECT_NE(effective.find("permid=75|permid=76"), std::string::npos) << effective;

  // The members as the server listed them; the channel groups set as the server read the page's lists.
  const json members = detail("group members");
  EXPECT_EQ(members["listed"], 0) << members;
  ASSERT_EQ(members["members"].size(), 2u) << members;
  for (size_t i = 0; i < 2; ++i) {
    const json& m = members["members"][i];
    EXPECT_EQ(json::array({m["serverGroupId"], m["databaseId"], m["nickname"], m["uid"]}),
              i == 0 ? json::array({"6", "7", "tester", "me="}) : json::array({"6", "9", "Other one", "o="}))
        << m;
  }
  EXPECT_NE(received(server, "servergroupclientlist").find("-names"), std::string::npos);
  EXPECT_EQ(members["set"], 0) << members;
  EXPECT_EQ(members["unreadable"], 1538) << members;
  EXPECT_EQ(count(server, "setclientchannelgroup"), 1u);
  const std::string set = received(server, "setclientchannelgroup");
  EXPECT_NE(set.find("cgid=7 cid=1 cldbid=7|cgid=8 cid=2 cldbid=9"), std::string::npos) << set;
  EXPECT_EQ(members["added"], 0) << members;
  const std::string joined = received(server, "servergroupaddclient");
  EXPECT_EQ(parameter(joined, "sgid") + " " + parameter(joined, "cldbid"), "6 9") << joined;
  // The other group requests in the page's order: a refused one is answered 1538 and never sent.
  struct Group_Call {
    int code;
    const char* word;
    std::vector<std::pair<const char*, const char*>> sent;
  };
  const std::vector<Group_Call> calls = {
      {0, "servergroupadd", {{"name", "New\\sgroup"}, {"type", "1"}}},
      {1538, "channelgroupadd", {}},
      {0, "channelgroupcopy", {{"scgid", "5"}, {"tcgid", "0"}, {"name", "Copy"}, {"type", "1"}}},
      {1538, "servergroupcopy", {}},
      {1538, "servergroupdel", {}},
      {0, "channelgroupdel", {{"cgid", "12"}, {"force", "1"}}},
      {0, "servergrouprename", {{"sgid", "6"}, {"name", "Renamed\\sgroup"}}},
      {0, "servergroupsbyclientid", {{"cldbid", "7"}}},
      {0, "channelgroupclientlist", {{"cid", "3"}, {"cldbid", "0"}, {"cgid", "9"}}}};
  ASSERT_EQ(members["groups"].size(), calls.size()) << members;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Group_Call& c = calls[i];
    EXPECT_EQ(members["groups"][i], c.code) << i << ", " << c.word;
    if (c.code != 0) {
      EXPECT_EQ(count(server, c.word), 0u) << c.word;
      continue;
    }
    const std::string text = received(server, c.word);
    for (const auto& [name, value] : c.sent) EXPECT_EQ(parameter(text, name), value) << c.word << ": " << text;
  }
  EXPECT_EQ(members["stop"], 0);
  expect_logs_without(server.port(), password_secrets(password));
}

// The catalogue the server sends: its 26 group ends, then three permissions (ids by position), a description
// holding ":" and one holding a backslash.
std::string catalogue_notification() {
  std::string text = "notifypermissionlist";
  for (int i = 1; i <= 26; ++i) text += (i == 1 ? " group_id_end=" : "|group_id_end=") + std::to_string(std::min(i, 3));
  return text +
         "|permname=b_serverinstance_help_view permdesc=Help\\sfor\\scommands"
         "|permname=i_channel_join_power permdesc=Power:\\sto\\sjoin\\sa\\schannel"
         "|permname=b_client_info_view permdesc=a\\\\b:c";
}

// A catalogue event's entries ordered by id (the order of the client's permission store is no order).
json entries(const json& event) {
  json data = event.is_object() ? event["data"] : json::array();
  std::sort(data.begin(), data.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
  return data;
}

TEST_F(Server_Api_Page, TheCatalogueIsFetchedOnceKeptPerBuildInSettingsAndADamagedStoreIsFetchedAnew) {
  auto options = server_options("127.0.0.1");
  options.config["handshake"]["replies"]["permissionlist"] = json::array({catalogue_notification()});
  options.config["handshake"]["after_initserver"].push_back("notifyclientneededpermissions permid=1 permvalue=75|permid=2 "
                                                            "permvalue=1");
  options.max_seconds = 600;
  Voice_Server_Process server(options);
  const std::string password = "Cat-pass-9Tb";
  const auto database = desktop->home() / ".config" / "Velmora" / "Default" / "settings.db";
  const auto stored = [&](const char* table) {
    auto r = velmora_test::run_process(
        {"sqlite3", "-cmd", ".timeout 10000", database.string(), std::string("SELECT value FROM ") + table + " WHERE key LIKE '1700000000 %'"}, "", 20s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  start("server_api.html?run=catalogue&second=1&v4=" + std::to_string(server.port()) + password_query(password));
  finished();
  SCOPED_TRACE("shell output:\n" + shell->out());
  const json first = detail("catalogue");
  ASSERT_TRUE(first.is_object()) << first;

  // The first connection's catalogue came from the server, whole; each permission beside the derived power
  // needed to modify it.
  const json connected = first["connected"];
  EXPECT_FALSE(connected.contains("hotReload")) << "not the server's answer: " << connected;
  const json whole = entries(connected);
  ASSERT_EQ(whole.size(), 6u) << connected;
  EXPECT_EQ(whole[1], json({{"id", 2}, {"name", "i_channel_join_power"}, {"description", "Power: to join a channel"}}));
  EXPECT_EQ(whole[2]["description"], "a\\b:c");
  EXPECT_EQ(whole[3], json({{"id", 32769}, {"name", "i_needed_modify_power_serverinstance_help_view"},
                            {"description", ""}}));
  json ends = json::array();
  for (int i = 1; i <= 26; ++i) ends.push_back(std::min(i, 3));
  EXPECT_EQ(connected["groupEndIds"], ends);
  EXPECT_EQ(first["needed"], json({{"1", 75}, {"2", 1}}));
  // Asked again, and on a second connection to the same server: the stores answer at once (the second
  // connection also asks its server for its own list, below).
  for (const char* later : {"retrieved", "second"}) {
    EXPECT_EQ(first[later]["hotReload"], false) << later << ": " << first[later];
    EXPECT_EQ(entries(first[later]), whole) << later;
    EXPECT_EQ(first[later]["groupEndIds"], ends) << later;
  }
  // The second connection was still asked for its server's own list: the ids the client uses come only from it.
  EXPECT_EQ(count(server, "permissionlist"), 2u);
  const std::string text = stored("permissionLists");
  EXPECT_NE(text.find("2:i_channel_join_power:Power\\: to join a channel"), std::string::npos) << text;
  EXPECT_NE(text.find("3:b_client_info_view:a\\\\b\\:c"), std::string::npos) << text;
  std::string ends_text = "1:2";
  for (int i = 3; i <= 26; ++i) ends_text += ":3";
  EXPECT_EQ(stored("groupEndIDs"), ends_text);

  // A stored catalogue that no longer reads as whole entries is not shown: the server is asked again, and its
  // answer replaces the damaged one.
  auto damaged = velmora_test::run_process({"sqlite3", "-cmd", ".timeout 10000", database.string(),
                                            "UPDATE permissionLists SET value='1:a:c:x:b:d' WHERE key LIKE '1700000000 %'"},
                                           "", 20s);
  ASSERT_EQ(damaged.exit_code, 0) << damaged.err;
  start("server_api.html?run=catalogue&v4=" + std::to_string(server.port()) + password_query(password));
  finished();
  const json again = detail("catalogue");
  ASSERT_TRUE(again.is_object()) << again;
  EXPECT_FALSE(again["connected"].contains("hotReload")) << again["connected"];
  EXPECT_EQ(entries(again["connected"]), whole);
  EXPECT_EQ(entries(again["retrieved"]), whole);
  EXPECT_EQ(count(server, "permissionlist"), 3u);
  EXPECT_EQ(stored("permissionLists"), text);
  expect_logs_without(server.port(), password_secrets(password));
}

// The hardware id as the system tools show it: the MD5 of the upper-case hardware address of the first
// interface with an IPv4 address other than the loopback ("" when there is none).
std::string hardware_id_of_this_machine() {
  auto r = velmora_test::run_python(
      "import hashlib,subprocess\n"
      "for line in subprocess.run(['ip','-4','-o','addr','show'],capture_output=True,text=True).stdout.splitlines():\n"
      "    name=line.split()[1]\n"
      "    if name=='lo': continue\n"
      "    mac=open('/sys/class/net/%s/address'%name).read().strip().replace(':','').upper()\n"
      "    print(hashlib.md5(mac.encode()).hexdigest()); break\n");
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(Server_Api_Page, ChannelTreeWellKnownDocumentConnectionInfoServerPropertiesClientsAndTheHardwareIdFromThePage) {
  auto options = server_options("127.0.0.1");
  auto& replies = options.config["handshake"]["replies"];
  replies["serverrequestconnectioninfo"] = json::array(
      {"notifyserverconnectioninfo connection_packets_sent_total=123 connection_bytes_received_total=4567 "
       "connection_filetransfer_bandwidth_sent=89"});
  replies["servergetvariables"] = json::array({"notifyserverupdated virtualserver_name=Renamed\\sby\\sthe\\sserver"});
  Voice_Server_Process plain(options);
  Voice_Server_Process ft(server_options("127.0.0.1", {{"initserver", {{"virtualserver_capability_extensions", "HTTPFT"}}}}));
  const std::string password = "Info-pass-5Wq";
  start("server_api.html?run=info&v4=" + std::to_string(plain.port()) + "&ft=" + std::to_string(ft.port()) +
        password_query(password));
  finished();
  SCOPED_TRACE("shell output:\n" + shell->out());
  const json info = detail("server info");
  ASSERT_TRUE(info.is_object()) << info;

  // The channels as the server listed them, in the tree's order: each sorted after the one before it.
  const json roots = info["channels"]["info"]["rootChannels"];
  ASSERT_TRUE(roots.is_array() && roots.size() == 3) << info["channels"];
  std::map<std::string, json> channels;
  std::string previous = "0";
  for (const json& c : roots) {
    channels[c["id"]] = json::array({c["properties"]["name"], c["properties"]["flagPassword"],
                                      c["properties"]["flagDefault"], c["parentId"]});
    EXPECT_EQ(c["order"], previous) << roots;
    previous = c["id"];
  }
  EXPECT_EQ(channels, (std::map<std::string, json>{{"1", {"Lobby", false, true, "0"}},
                                                   {"2", {"Two", false, false, "0"}},
                                                   {"5", {"Locked", true, false, "0"}}}));
  EXPECT_EQ(info["channels"]["hotReload"], false);
  // No capability: not implemented; "HTTPFT" without a well-known cache in the program: not possible now.
  EXPECT_EQ(info["wellKnown"], json::array({2, ""}));
  EXPECT_EQ(info["wellKnownFt"], json::array({1796, ""}));
  // The connection info once the server reported it.
  const json connection = info["connectionInfo"];
  EXPECT_EQ(connection[0], 0) << connection;
  ASSERT_TRUE(connection[1].is_object()) << connection;
  EXPECT_EQ(connection[1]["packetsSentTotal"], 123) << connection;
  EXPECT_EQ(connection[1]["bytesReceivedTotal"], 4567) << connection;
  EXPECT_EQ(connection[1]["filetransferBandwidthSent"], 89) << connection;
  EXPECT_FALSE(received(plain, "serverrequestconnectioninfo").empty());
  // The properties the server sent again, read back.
  EXPECT_EQ(info["propertiesAsked"], json::array({0}));
  EXPECT_EQ(info["properties"][0], 0);
  ASSERT_TRUE(info["properties"][1].is_object()) << info["properties"];
  EXPECT_EQ(info["properties"][1]["name"], "Renamed by the server");
  EXPECT_FALSE(received(plain, "servergetvariables").empty());
  // The clients the connection sees: the own client in the lobby.
  const json clients = info["clients"][0];
  ASSERT_TRUE(clients.is_array() && clients.size() == 1 && clients[0].is_object()) << info["clients"];
  EXPECT_EQ(json::array({clients[0]["id"], clients[0]["channelId"], clients[0]["properties"]["nickname"]}),
            json::array({2, "1", "tester"}))
      << clients;
  EXPECT_EQ(info["clientId"], json::array({0, 2}));

  const std::string hardware = hardware_id_of_this_machine();
  for (Voice_Server_Process* server : {&plain, &ft}) {
    auto init = server->wait_for("clientinit", 20s);
    ASSERT_TRUE(init);
    EXPECT_EQ((*init)["hwid"], hardware);
  }
  expect_logs_without(plain.port(), password_secrets(password));
}

}  // namespace
