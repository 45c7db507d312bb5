// The server domain end to end: the API shell runs the program's main context on WebKit on a desktop of its
// own, and a fixture page (pages/server_api.html) connects to test voice servers on 127.0.0.1 and ::1, by
// literal addresses and by names that dnsmasq answers, administers and disconnects; what the page was
// answered is compared with what the servers received, and the run's logs are searched for the passwords.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_session.h"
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

// The clientinit's nickname as the server read it ("" without a clientinit).
std::string nickname(Voice_Server_Process& server) {
  auto e = server.wait_for("clientinit", 20s);
  return e ? (*e)["nickname"].get<std::string>() : "";
}

// True when the JSON array holds the text.
bool has(const json& list, const std::string& text) {
  return list.is_array() && std::find(list.begin(), list.end(), json(text)) != list.end();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The standard SHA-1/Base64 of a password, as Python's hashlib and base64 make it.
std::string python_password_hash(const std::string& password) {
  auto r = velmora_test::run_python(
      "import base64,hashlib,sys; print(base64.b64encode(hashlib.sha1(sys.argv[1].encode()).digest()).decode())",
      {password});
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class Server_Api_Page : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = velmora_e2e::desktop_with_bus();
    logs = velmora_e2e::client_logs(desktop->home());
    // The desktop's keyring (secrets only, unlocked): the channel passwords' key is kept there.
    keyring = desktop->start({"sh", "-c",
                              "exec gnome-keyring-daemon --foreground --unlock --components=secrets <<EOF\n"
                              "test-login-password\nEOF\n"});
    ASSERT_TRUE(eventually(
        [&] {
          auto r = velmora_test::run_process({"dbus-send", "--bus=" + desktop->bus_address(), "--print-reply",
                                              "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner",
                                              "string:org.freedesktop.secrets"},
                                             "", 10s);
          return r.out.find("boolean true") != std::string::npos;
        },
        30s))
        << keyring->err();
  }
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
  if (ipv6) EXPECT_EQ(parameter(received(*six, "clientinit"), "client_default_channel"), "a");

  const std::string all = logs_text();
  EXPECT_NE(all.find("Connecting to resolved address 127.0.0.1:" + std::to_string(held.port())), std::string::npos)
      << "not the run's log";
  for (const std::string& secret : {password, channel_password, python_password_hash(password),
                                    std::string("key with spaces"), std::string("key\\swith\\sspaces")}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << "a password reached the logs: " << secret;
  }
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
  const std::string list = received(server, "tokenlist");
  ASSERT_FALSE(list.empty());
  ASSERT_TRUE(server.request({{"cmd", "send"},
                              {"text", "notifytokenlist token=Key-secret-1 token_type=0 token_id1=6 token_id2=0 "
                                       "token_created=1600000000 token_description=admins"}}));
  ASSERT_TRUE(server.request(
      {{"cmd", "send"}, {"text", "error id=0 msg=ok return_code=" + parameter(list, "return_code")}}));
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
      {"sqlite3", database.string(), "SELECT value FROM json_blobs WHERE key='filetransfer'"}, "", 20s);
  EXPECT_EQ(json::parse(stored.out, nullptr, false), json({{"upload_speed", 5760}, {"download_speed", 0}})) << stored.err;

  const std::string all = logs_text();
  EXPECT_NE(all.find("Connecting to resolved address 127.0.0.1:" + std::to_string(server.port())), std::string::npos);
  for (const std::string& secret : {one, two, python_password_hash(one), python_password_hash(two),
                                    std::string("Key-secret-1"), temporary, temporary_channel}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << "a password reached the logs: " << secret;
  }
}

TEST_F(Server_Api_Page, AStopWhileTheNicknameServiceDelaysIsAnsweredAndTheLateAnswerConnectsNothing) {
  Voice_Server_Process server(server_options("127.0.0.1"));
  velmora_test::Service_Config service_config;
  service_config.routes = {{"/lookup/nickdelay", {{"status", 200}, {"body", "127.0.0.1:" + std::to_string(server.port())},
                                                  {"delay", 5}}}};
  velmora_test::Https_Service_Process service(service_config);
  velmora_test::Dnsmasq_Process dns(velmora_test::Dnsmasq_Options{});
  write_redirects(service);
  start("server_api.html?run=nickname&nick=nickdelay&late=8000",
        {"--dns-port=" + std::to_string(dns.port()), "--ca-file=" + velmora_test::test_pki().ca_file});
  finished();
  SCOPED_TRACE("shell output:\n" + shell->out());

  const json stop = detail("a stop during the lookup");
  EXPECT_EQ(stop["code"], 0) << stop;
  EXPECT_EQ(stop["statuses"], json::array({"0/0"})) << stop;
  EXPECT_EQ(service.paths(1), std::vector<std::string>{"/lookup/nickdelay"}) << "the lookup did not reach the service";
  EXPECT_TRUE(server.events("init_in").empty()) << "the late answer connected";
}

TEST_F(Server_Api_Page, ABookmarkedNicknameCachesItsAddressAndTheCacheConnectsWhenTheServiceFails) {
  Voice_Server_Process server(server_options("127.0.0.1"));
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  velmora_test::Service_Config service_config;
  service_config.routes = {{"/lookup/nickone", json::array({{{"status", 200}, {"body", address}},
                                                            {{"status", 500}, {"body", "192.0.2.1:9"}}})}};
  velmora_test::Https_Service_Process service(service_config);
  velmora_test::Dnsmasq_Process dns(velmora_test::Dnsmasq_Options{});
  write_redirects(service);
  start("server_api.html?run=bookmark&nick=nickone&uuid=b1",
        {"--dns-port=" + std::to_string(dns.port()), "--ca-file=" + velmora_test::test_pki().ca_file, "--bookmark=b1"});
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
    if (c.code != 1799) EXPECT_EQ(run["statuses"].back().get<std::string>().substr(0, 2), "0/") << c.label << ": " << run;
    if (c.server) {
      for (const auto& word : words) EXPECT_FALSE(received(*c.server, word).empty()) << c.label << ", " << word;
    }
  }
  EXPECT_EQ(detail("held over a stop")["ending"], 0);
  EXPECT_EQ(detail("held over a destroyed handler")["ending"], 0);
}

}  // namespace
