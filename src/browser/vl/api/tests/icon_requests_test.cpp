// Server icons as the page asks for them ("requestIcon"), through the real voice library connected to the test
// voice server: on a server that keeps them in its object store (the process's object-store transfers, which ask
// the voice server for presigned URLs) and on one with the HTTPS file service (its icon store, behind a token the
// voice server hands out). An icon is downloaded once into the cache and then shown from it under "vlic://"; a
// failed download answers its code with the address and leaves nothing that a later request would take for the
// icon.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "api/tests/server_api_fixture.h"
#include "api/vl_binding_browser_general.h"
#include "decentral/filetransfer_store.h"
#include "decentral/token_cache.h"
#include "decentral/well_known_cache.h"
#include "resources/resource_environment.h"
#include "transfer_files.h"
#include "velmprotobufrpc/http/http_client.h"
#include "voice_bridge/library_queries.h"

namespace binding_test {
namespace {

namespace fs = std::filesystem;
namespace ui = com::velmora::client::ui;

constexpr char kIconStore[] = "af6c5578-621b-948c-a47f-6efecdde6322";
// Bytes no text handling would keep: a NUL and bytes above 127.
const std::string kIconBytes("\x89PNG\r\n\x1a\n\0icon\xff", 14);

class Icon_Requests : public Server_Api_Test {
 protected:
  void SetUp() override {
    trustTheTestStore();
    Server_Api_Test::SetUp();
    cache = ui::GetResourceEnvironment()->GetCacheDirectory();
  }

  void connect(velmora_test::Voice_Server_Process& server) {
    id = connectTo(server);
    serverFolder = ui::clientlib::getServerUidHex(id).second;
    ASSERT_FALSE(serverFolder.empty());
  }
  // (code, address) of the page's request.
  std::pair<int, std::string> requestIcon(const std::string& icon) {
    auto answer = askOn(id, "requestIcon", [&](cef::List_Value& l) { l.set_string(1, icon); });
    if (!answer) return {-1, "<no answer>"};
    return {answer->get_int(2), answer->get_string(3)};
  }
  std::string address(const std::string& file) const { return "vlic://" + serverFolder + "/icons/" + file; }
  fs::path cached(const std::string& file) const { return cache / serverFolder / "icons" / file; }
  bool shown(const std::string& url) {
    return static_cast<ui::VLBindingBrowserGeneral&>(*binding()).resourceExists(url);
  }

  // The test server with that HTTPS side ("s3", "httpft") and "icon_4294967294" in its store's folder `store`;
  // connected, and that icon asked for as "-2": downloaded whole into the cache and shown from there.
  std::unique_ptr<velmora_test::Voice_Server_Process> serveAndFetchIcon(const std::string& side,
                                                                        const std::string& store) {
    auto o = options();
    o.config[side] = httpsSideSettings();
    auto server = std::make_unique<velmora_test::Voice_Server_Process>(o);
    const fs::path root = server->events("listening").at(0)[side]["root"].get<std::string>();
    velmora_test::write_file(root / store / "icons" / "icon_4294967294", kIconBytes);
    connect(*server);
    const std::string url = address("icon_4294967294");
    EXPECT_EQ(requestIcon("-2"), std::make_pair(0, url));
    EXPECT_EQ(velmora_test::read_file(cached("icon_4294967294")), kIconBytes);
    EXPECT_TRUE(shown(url));
    return server;
  }

  fs::path cache;
  std::string serverFolder;
  uint64_t id = 0;
};

// "-2" names the icon file "icon_4294967294", an object of the object store's channel "0" without a password.
TEST_F(Icon_Requests, AnObjectStoreServersIconIsFetchedOnceThenShownFromTheCache) {
  auto server = serveAndFetchIcon("s3", "0");
  const std::string url = address("icon_4294967294");
  // Channel "0" with an empty password (the bare key), then the object to get.
  const auto asked = server->wait_for("s3_command", std::chrono::seconds(20));
  ASSERT_TRUE(asked);
  const json& groups = (*asked)["groups"];
  ASSERT_EQ(groups.size(), 2u) << asked->dump();
  EXPECT_EQ(groups[0], json({{"chid", "0"}, {"chpw", nullptr}})) << asked->dump();
  EXPECT_EQ(groups[1].value("key", ""), "icons/icon_4294967294") << asked->dump();
  EXPECT_EQ(groups[1].value("verb", ""), "GET") << asked->dump();

  // The same icon by its other names: from the cache, nothing asked of the server.
  EXPECT_EQ(requestIcon("icon_4294967294"), std::make_pair(0, url));
  EXPECT_EQ(requestIcon("4294967294"), std::make_pair(0, url));
  EXPECT_EQ(commandCount(*server, "s3ft_getpresignedurl"), 1u);

  // An icon the store lacks: the transfer's code with the address; the next request asks again.
  const auto missing = requestIcon("1001");
  EXPECT_NE(missing.first, 0);
  EXPECT_EQ(missing.second, address("icon_1001"));
  EXPECT_FALSE(shown(address("icon_1001")));
  EXPECT_NE(requestIcon("1001").first, 0);
  EXPECT_EQ(commandCount(*server, "s3ft_getpresignedurl"), 3u);
  for (const auto& line : velmora_test::client_log_lines(home.logs())) {
    EXPECT_EQ(line.find("X-Signature"), std::string::npos) << line;
  }
}

// The process's HTTPS transfers, as the main context makes them, over an HTTP client that trusts the test CA.
class Icon_Requests_Https : public Icon_Requests {
 protected:
  void SetUp() override {
    Icon_Requests::SetUp();
    if (HasFatalFailure()) return;
    com::velmora::http_v2::Client_Settings settings;
    settings.timeout_seconds = 20;
    settings.ca_file = velmora_test::test_pki().ca_file;
    http = std::make_unique<com::velmora::http_v2::Http_Client>(context->GetIoContext(), settings);
    wellKnown = std::make_shared<ui::decentral::WellKnownCache>(http.get(), context->GetLogger());
    ui::decentral::setTokenCache(std::make_shared<ui::decentral::TokenCache_Impl>(nullptr, nullptr, nullptr, nullptr));
    ui::decentral::FiletransferStore::set_instance(std::make_shared<ui::decentral::FiletransferStore_Impl>(
        context->GetIoContext(), context->GetLogger(), [known = wellKnown] { return known; }));
  }
  void TearDown() override {
    ui::decentral::FiletransferStore::set_instance(nullptr);
    ui::decentral::setTokenCache(nullptr);
    wellKnown.reset();
    http.reset();
    Icon_Requests::TearDown();
  }
  // The file service's answered requests of that method whose path contains `part`.
  static size_t requests(velmora_test::Voice_Server_Process& server, const std::string& method,
                         const std::string& part) {
    size_t count = 0;
    for (const auto& e : server.events("httpft_request")) {
      count += e["method"] == method && e["path"].get<std::string>().find(part) != std::string::npos ? 1 : 0;
    }
    return count;
  }

  std::unique_ptr<com::velmora::http_v2::Http_Client> http;
  std::shared_ptr<ui::decentral::WellKnownCache> wellKnown;
};

TEST_F(Icon_Requests_Https, AnHttpsFileServersIconComesFromItsIconStoreOnceThenFromTheCache) {
  auto server = serveAndFetchIcon("httpft", kIconStore);
  const std::string url = address("icon_4294967294");
  // The token of the icon store.
  const auto token = server->wait_for("httpft_token", std::chrono::seconds(20));
  ASSERT_TRUE(token);
  EXPECT_EQ((*token)["kind"], 2);
  EXPECT_EQ((*token)["channel"], kIconStore);
  ASSERT_TRUE(wait([&] { return requests(*server, "GET", "icons/icon_4294967294") == 1; }));

  EXPECT_EQ(requestIcon("icon_4294967294"), std::make_pair(0, url));
  EXPECT_EQ(requests(*server, "GET", "icons/"), 1u);

  const auto missing = requestIcon("1001");
  EXPECT_NE(missing.first, 0);
  EXPECT_EQ(missing.second, address("icon_1001"));
  EXPECT_FALSE(shown(address("icon_1001")));
  EXPECT_NE(requestIcon("1001").first, 0);
  EXPECT_TRUE(wait([&] { return requests(*server, "GET", "icons/icon_1001") == 2; }));
}

// Without the transfer service the server's capability names, nothing can fetch the icon: 2, and nothing is
// asked of the voice server's own file transfer.
TEST_F(Icon_Requests, AServerWhoseTransferServiceIsMissingGetsNotImplemented) {
  for (const auto& [capability, icon] : {std::pair<std::string, std::string>{"HTTPFT", "1000"}, {"s3", "1001"}}) {
    SCOPED_TRACE(capability);
    ui::decentral::FiletransferStore::set_instance(nullptr);
    ui::s3::S3FileTransfer::set_instance(nullptr);
    velmora_test::Voice_Server_Process server(options(
        {{"initserver", {{"virtualserver_capability_extensions", capability}}}}));
    connect(server);
    EXPECT_EQ(requestIcon(icon), std::make_pair(2, std::string()));
    // An icon already in the cache is shown.
    velmora_test::write_file(cached("icon_" + icon), kIconBytes);
    EXPECT_EQ(requestIcon(icon), std::make_pair(0, address("icon_" + icon)));
    EXPECT_EQ(commandCount(server, "ftinitdownload"), 0u);
  }
}

}  // namespace
}  // namespace binding_test
