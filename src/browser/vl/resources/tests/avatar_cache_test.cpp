// The avatar cache against the test HTTPS service on loopback: downloaded, checked and stored once; animated
// avatars with their first-frame address; refused replies and pictures; answers with their keys in the order
// they come; requests answered when the cache goes; callbacks free to ask the cache again; the program's
// account side asking it for a server client's avatars.
#include <boost/asio/io_context.hpp>
#include <fstream>

#include "api/account_side.h"
#include "binding/sync_redirects.h"
#include "https_service_process.h"
#include "resource_test_support.h"
#include "resources/avatar_cache.h"
#include "velmprotobufrpc/http/http_client.h"
#include "voice_bridge/md5_hex.h"

namespace {

using namespace velmora_resources_test;
using Answers = ui::Avatar_Cache::Answers;
using nlohmann::json;

// Made by PIL: a 64 x 64 PNG, a 400 x 300 PNG, a two-frame GIF.
std::map<std::string, std::string> MakePictures(const fs::path& dir) {
  auto run = velmora_test::run_python(R"(
import sys
from PIL import Image
d = sys.argv[1]
Image.new("RGB", (64, 64), (1, 2, 3)).save(d + "/small.png")
Image.new("RGB", (400, 300), (1, 2, 3)).save(d + "/large.png")
frames = [Image.new("P", (32, 32), i) for i in (1, 2)]
frames[0].save(d + "/anim.gif", save_all=True, append_images=frames[1:], duration=100)
)",
                                      {dir.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::map<std::string, std::string> out;
  for (const char* name : {"small.png", "large.png", "anim.gif"}) out[name] = read_file(dir / name);
  return out;
}

class Avatar_Cache_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    environment = std::make_shared<Test_Environment>();
    ui::SetResourceEnvironment(environment);
    pictures = MakePictures(environment->root());
    auto hex = [](const std::string& bytes) { return json{{"hex", velmora_test::to_hex(bytes)}}; };
    service = std::make_unique<velmora_test::Https_Service_Process>(std::map<std::string, json>{
        {"/u/abc.png", {{"status", 200}, {"body", hex(pictures["small.png"])}}},
        {"/v/abc.png", {{"status", 200}, {"body", hex(pictures["small.png"])}}},
        {"/u/large.png", {{"status", 200}, {"body", hex(pictures["large.png"])}}},
        {"/u/anim.gif", {{"status", 200}, {"body", hex(pictures["anim.gif"])}}},
        {"/u/text", {{"status", 200}, {"body", "no picture"}}},
        {"/u/slow.png", {{"status", 200}, {"body", hex(pictures["small.png"])}, {"delay", 0.5}}},
    });
    com::velmora::http_v2::Client_Settings settings;
    settings.timeout_seconds = 10;
    settings.ca_file = velmora_test::loopback_certificate().cert_file;
    http = std::make_unique<com::velmora::http_v2::Http_Client>(io, settings);
    environment->http = http.get();
    avatars = ui::Avatar_Cache::Create();
  }
  void TearDown() override {
    avatars.reset();
    http.reset();
    ui::SetResourceEnvironment(nullptr);
  }

  // Asks and waits for the answers.
  Answers ask(std::vector<std::pair<uint32_t, std::string>> urls) {
    auto got = std::make_shared<std::promise<Answers>>();
    auto future = got->get_future();
    avatars->request_avatar_from_urls(std::move(urls), [got](Answers answers) { got->set_value(std::move(answers)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }
  std::string name(const std::string& path) { return ui::clientlib::Md5Hex(service->url(path)); }
  fs::path avatar_dir() const { return environment->cache_directory() / "avatar"; }

  std::shared_ptr<Test_Environment> environment;
  std::map<std::string, std::string> pictures;
  std::unique_ptr<velmora_test::Https_Service_Process> service;
  boost::asio::io_context io;
  std::unique_ptr<com::velmora::http_v2::Http_Client> http;
  std::shared_ptr<ui::Avatar_Cache> avatars;
};

TEST_F(Avatar_Cache_Test, DownloadsChecksAndStoresOnce) {
  Answers answers = ask({{7, service->url("/u/abc.png")}});
  EXPECT_EQ(answers, (Answers{{7, "vlic://avatar/" + name("/u/abc.png")}}));
  EXPECT_EQ(read_file(avatar_dir() / name("/u/abc.png")), pictures["small.png"]);
  EXPECT_EQ(ask({{8, service->url("/u/abc.png")}}), (Answers{{8, "vlic://avatar/" + name("/u/abc.png")}}));
  EXPECT_EQ(service->paths(1).size(), 1u);   // the second answer came from the file
  // The same file name on another path is another avatar.
  EXPECT_NE(name("/u/abc.png"), name("/v/abc.png"));
  ask({{1, service->url("/v/abc.png")}});
  EXPECT_EQ(service->paths(2).size(), 2u);
}

TEST_F(Avatar_Cache_Test, AnimatedAvatarsGetTheirFirstFrameAddress) {
  Answers answers = ask({{3, service->url("/u/anim.gif")}});
  const std::string n = name("/u/anim.gif");
  EXPECT_EQ(answers, (Answers{{3, "vlic://avatar/" + n + "_first_frame"}}));
  EXPECT_EQ(read_file(avatar_dir() / n), pictures["anim.gif"]);
  EXPECT_TRUE(fs::exists(avatar_dir() / (n + "_first_frame")));
  EXPECT_EQ(fs::file_size(avatar_dir() / (n + "_first_frame")), 0u);
  EXPECT_EQ(ask({{4, service->url("/u/anim.gif")}}), (Answers{{4, "vlic://avatar/" + n + "_first_frame"}}));
}

TEST_F(Avatar_Cache_Test, RefusedRepliesAndPicturesAnswerEmpty) {
  Answers answers = ask({{1, service->url("/u/missing.png")},
                         {2, service->url("/u/large.png")},
                         {3, service->url("/u/text")},
                         {4, "not a url"},
                         {5, service->url("/u/abc.png")}});
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (Answers{{1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, "vlic://avatar/" + name("/u/abc.png")}}));
  EXPECT_FALSE(fs::exists(avatar_dir() / name("/u/large.png")));   // refused, not scaled
  EXPECT_FALSE(fs::exists(avatar_dir() / name("/u/missing.png")));
}

TEST_F(Avatar_Cache_Test, AnswersComeInTheOrderTheyArrive) {
  write_file(avatar_dir() / name("/u/abc.png"), pictures["small.png"]);
  Answers answers = ask({{1, service->url("/u/slow.png")}, {2, service->url("/u/abc.png")}});
  EXPECT_EQ(answers, (Answers{{2, "vlic://avatar/" + name("/u/abc.png")}, {1, "vlic://avatar/" + name("/u/slow.png")}}));
  EXPECT_EQ(ask({}), Answers{});   // an empty request is answered at once
}

TEST_F(Avatar_Cache_Test, TheCallbackMayAskTheCacheAgain) {
  auto second = std::make_shared<std::promise<Answers>>();
  auto future = second->get_future();
  auto cache = avatars;
  const std::string url = service->url("/u/abc.png");
  avatars->request_avatar_from_urls({{1, url}}, [cache, url, second](Answers) {
    cache->request_avatar_from_urls({{2, url}}, [second](Answers answers) { second->set_value(std::move(answers)); });
  });
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(future.get().size(), 1u);
}

// The account side of a run whose synchronised items could not be made still fetches a server client's
// avatar property through the cache, as the account facade does: one map per avatar had, with the cache's
// address and the entry's number; only from the account services' avatar host (here the test service).
TEST_F(Avatar_Cache_Test, TheRefusingAccountSideFetchesAClientsAvatarsThroughIt) {
  const velmora_test::Temp_Dir config;
  std::ofstream(config.path() / "sync_redirect.json")
      << json({{"API", {{"url", "https://api.test/"}, {"bucket", service->url("/")}}}}).dump();
  ui::forgetSyncRedirects();
  ui::loadSyncRedirects(config.path());
  ui::UnavailableAccountSide side(avatars);
  auto request = [&](const std::string& property) {
    auto got = std::make_shared<std::promise<std::vector<ui::PropertyMap>>>();
    auto future = got->get_future();
    EXPECT_TRUE(side.requestAvatar(property, [got](std::vector<ui::PropertyMap> maps) { got->set_value(std::move(maps)); }));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  };
  const auto maps = request("32," + service->url("/u/abc.png") + ";64," + service->url("/u/large.png"));
  ASSERT_EQ(maps.size(), 1u);   // the large one is refused
  std::string url;
  uint16_t size = 0;
  ASSERT_TRUE(maps[0].getString("url", url));
  EXPECT_EQ(url, "vlic://avatar/" + name("/u/abc.png"));
  ASSERT_TRUE(maps[0].getUInt16("size", size));
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(read_file(avatar_dir() / name("/u/abc.png")), pictures["small.png"]);
  EXPECT_TRUE(request("x," + service->url("/u/abc.png")).empty());   // malformed: nothing asked
  ui::forgetSyncRedirects();
  EXPECT_TRUE(request("32," + service->url("/v/abc.png")).empty());   // not on the avatar host: nothing asked
  // Without a cache the side has none.
  ui::UnavailableAccountSide bare(nullptr);
  EXPECT_FALSE(bare.requestAvatar("32," + service->url("/u/abc.png"), [](std::vector<ui::PropertyMap>) {}));
}

TEST_F(Avatar_Cache_Test, RequestsStillWaitingAreAnsweredWhenTheCacheGoes) {
  auto got = std::make_shared<std::promise<Answers>>();
  auto future = got->get_future();
  avatars->request_avatar_from_urls({{1, service->url("/u/slow.png")}},
                                    [got](Answers answers) { got->set_value(std::move(answers)); });
  avatars.reset();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get(), Answers{});
  http->wait_for_requests();   // the late reply finds no cache and does nothing
}

}  // namespace
