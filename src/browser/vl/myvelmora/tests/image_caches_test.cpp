// The badge and integration image caches against nginx on loopback (its access log witnesses every fetch):
// what is fetched once and kept across a restart on the same folder, the addresses handed out, and what a
// downloaded list may not make the cache do (plain http, names that leave the folder, oversized bodies).

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "io_thread.h"
#include "file_bytes.h"
#include "https_service_process.h"
#include "myvelmora/badge_images.h"
#include "myvelmora/cache_images.h"
#include "myvelmora/integrations.h"
#include "nginx_process.h"
#include "tcp_peer.h"
#include "test_tools.h"
#include "velmcloud_common/myvelmora_integration_static_info.pb.h"
#include "velmprotobufrpc/http/http_client.h"

namespace com::velmora::client::ui::test {
namespace {

namespace fs = std::filesystem;
using badges::Badges_Image_Manager;
using velmora_test::Nginx_File;
using velmora_test::Nginx_Process;

const std::vector<std::pair<std::string, std::string>> kCached = {{"Cache-Control", "max-age=600"}};

class Image_Cache_Test : public ::testing::Test {
 protected:
  Image_Cache_Test() { use_client_with_deadline(20); }
  // The HTTP client the passes download with, trusting the test CA, with its deadline in seconds.
  void use_client_with_deadline(uint16_t seconds) {
    http.reset();
    http_v2::Client_Settings settings;
    settings.ca_file = velmora_test::test_pki().ca_file;
    settings.timeout_seconds = seconds;
    http = std::make_unique<http_v2::Http_Client>(io.io, settings);
  }
  ~Image_Cache_Test() override { http.reset(); }

  images::Download_Context context() { return {dir.path(), http.get()}; }
  // Waits until every queued pass ran and every download it started has ended.
  void settle() {
    io.run([] {});
    http->wait_for_requests();
  }
  static bool same_file(const fs::path& path, const std::string& body) {
    return fs::is_regular_file(path) && velmora_test::read_file(path) == body;
  }
  static size_t leftovers(const fs::path& folder) {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) n += entry.path().filename().string().find(".part-") != std::string::npos;
    return n;
  }

  velmora_test::Temp_Dir dir;
  velmora_test::Io_Thread io;
  std::unique_ptr<http_v2::Http_Client> http;
};

using BadgeList = Badges_Image_Manager::BadgeList;

void add_badge(BadgeList& list, const std::string& uuid, const std::string& url) {
  auto* badge = list.add_badges();
  badge->set_uuid(uuid);
  badge->set_url(url);
}

TEST_F(Image_Cache_Test, EachBadgesTwoImagesAreFetchedOnceAndKeptForTheNextStart) {
  const std::string big(images::kMaxImageBytes + 1, 'x');
  Nginx_Process nginx({{"/b/abcd.svg", "<svg>ab</svg>", kCached},
                       {"/b/abcd_details.svg", "<svg>ab details</svg>", kCached},
                       {"/b/e1.svg", "<svg>e1</svg>", kCached},
                       {"/b/e1_details.svg", "<svg>e1 details</svg>", kCached},
                       {"/b/big.svg", big, kCached},
                       {"/b/big_details.svg", "<svg/>", kCached}});
  BadgeList list;
  list.set_version(7);
  list.set_updated(100);
  add_badge(list, "ab cd", nginx.url("/b/abcd"));
  add_badge(list, "e1", nginx.url("/b/e1"));
  add_badge(list, "gone", nginx.url("/b/gone"));  // 404: no file, the addresses stay
  add_badge(list, "big", nginx.url("/b/big"));
  add_badge(list, "plain", "http://127.0.0.1:" + std::to_string(nginx.port()) + "/b/e1");
  add_badge(list, "../up", nginx.url("/b/e1"));
  add_badge(list, "..", nginx.url("/b/e1"));
  const fs::path folder = dir.path() / "badges" / "7";
  {
    Badges_Image_Manager images(context());
    EXPECT_EQ(images.get_icon_url("ab cd"), "");
    images.set_badge_list(list.SerializeAsString());
    settle();
    EXPECT_TRUE(same_file(folder / "ab_cd", "<svg>ab</svg>"));
    EXPECT_TRUE(same_file(folder / "ab_cd_details", "<svg>ab details</svg>"));
    EXPECT_TRUE(same_file(folder / "e1_details", "<svg>e1 details</svg>"));
    EXPECT_EQ(images.get_icon_url("ab cd"), "vlic://badges/7/ab_cd");
    EXPECT_EQ(images.get_details_url("ab cd"), "vlic://badges/7/ab_cd_details");
    EXPECT_EQ(images.get_icon_url("gone"), "vlic://badges/7/gone");
    EXPECT_FALSE(fs::exists(folder / "gone"));
    // Over the size limit: refused, and no partial file stays behind.
    EXPECT_EQ(nginx.wait_fetches("/b/big.svg", 1), 1u);
    EXPECT_FALSE(fs::exists(folder / "big"));
    EXPECT_TRUE(same_file(folder / "big_details", "<svg/>"));
    EXPECT_EQ(leftovers(folder), 0u);
    // Plain http is never fetched; names that are no single component get no entry.
    EXPECT_FALSE(fs::exists(folder / "plain"));
    EXPECT_EQ(images.get_icon_url("../up"), "");
    EXPECT_EQ(images.get_icon_url(".."), "");
    EXPECT_FALSE(fs::exists(dir.path() / "badges" / "up"));
    EXPECT_EQ(nginx.wait_fetches("/b/e1.svg", 1), 1u);
    EXPECT_EQ(nginx.wait_fetches("/b/abcd.svg", 1), 1u);

    // The same version, time and count: ignored, even with other badges.
    BadgeList same = list;
    same.mutable_badges(0)->set_uuid("other");
    images.set_badge_list(same.SerializeAsString());
    settle();
    EXPECT_EQ(images.get_icon_url("other"), "");
    // Not a list at all: dropped, the current one stays.
    images.set_badge_list("\xff\xff\xff");
    settle();
    EXPECT_EQ(images.get_icon_url("e1"), "vlic://badges/7/e1");
  }
  // A new cache on the same folder: the files present are not fetched again, only badges missing one.
  const size_t e1_before = nginx.fetches("/b/e1.svg");
  const size_t gone_before = nginx.fetches("/b/gone.svg");
  Badges_Image_Manager restarted(context());
  restarted.set_badge_list(list.SerializeAsString());
  settle();
  EXPECT_EQ(nginx.fetches("/b/e1.svg"), e1_before);
  EXPECT_EQ(nginx.wait_fetches("/b/gone.svg", gone_before + 1), gone_before + 1);
  EXPECT_EQ(restarted.get_details_url("e1"), "vlic://badges/7/e1_details");
  // A missing details file fetches both images again.
  fs::remove(folder / "e1_details");
  BadgeList newer = list;
  newer.set_updated(101);
  restarted.set_badge_list(newer.SerializeAsString());
  settle();
  EXPECT_EQ(nginx.wait_fetches("/b/e1.svg", e1_before + 1), e1_before + 1);
  EXPECT_TRUE(same_file(folder / "e1_details", "<svg>e1 details</svg>"));
}

// A page that drew the badges before their addresses or pictures existed learns when to read them again: once
// the pass has handed out the addresses, once per picture written; a refused fetch and a gone cache tell nobody.
TEST_F(Image_Cache_Test, ThePageIsToldWhenTheAddressesAndEachPictureArrive) {
  Nginx_Process nginx({{"/b/one.svg", "<svg>1</svg>", kCached}, {"/b/one_details.svg", "<svg>1d</svg>", kCached}});
  BadgeList list;
  list.set_version(3);
  list.set_updated(1);
  add_badge(list, "one", nginx.url("/b/one"));
  add_badge(list, "missing", nginx.url("/b/missing"));
  auto told = std::make_shared<std::atomic<int>>(0);
  {
    Badges_Image_Manager images(context());
    images.set_on_changed([told] { ++*told; });
    images.set_badge_list(list.SerializeAsString());
    settle();
    EXPECT_EQ(told->load(), 3);  // the addresses, the icon and the details picture of "one"
    EXPECT_EQ(images.get_icon_url("one"), "vlic://badges/3/one");
  }
  // On a restart with the pictures kept, the addresses alone are news.
  *told = 0;
  fs::remove(dir.path() / "badges" / "3" / "missing");
  Badges_Image_Manager restarted(context());
  restarted.set_on_changed([told] { ++*told; });
  BadgeList one;
  one.set_version(3);
  one.set_updated(1);
  add_badge(one, "one", nginx.url("/b/one"));
  restarted.set_badge_list(one.SerializeAsString());
  settle();
  EXPECT_EQ(told->load(), 1);
}

// A picture host that takes connections and never answers costs a pass one deadline, not one per picture:
// it is not asked again in that pass, and the other hosts' pictures still come. The next pass asks it again.
TEST_F(Image_Cache_Test, AHostThatDoesNotAnswerIsAskedOncePerPass) {
  use_client_with_deadline(1);
  velmora_test::Loopback_Listener silent;
  const auto connections = [&silent] {
    size_t n = 0;
    for (int fd; (fd = silent.accept(std::chrono::milliseconds(200))) >= 0; ++n) ::close(fd);
    return n;
  };
  Nginx_Process nginx({{"/b/kept.svg", "<svg>k</svg>", kCached}, {"/b/kept_details.svg", "<svg>kd</svg>", kCached}});
  const std::string silent_url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/b/";
  BadgeList list;
  list.set_version(4);
  list.set_updated(1);
  for (int i = 0; i < 5; ++i) add_badge(list, "slow" + std::to_string(i), silent_url + std::to_string(i));
  add_badge(list, "kept", nginx.url("/b/kept"));
  Badges_Image_Manager images(context());
  images.set_badge_list(list.SerializeAsString());
  settle();
  EXPECT_EQ(connections(), 1u) << "ten pictures of one host that never answered";
  EXPECT_TRUE(same_file(dir.path() / "badges" / "4" / "kept_details", "<svg>kd</svg>"));
  EXPECT_FALSE(fs::exists(dir.path() / "badges" / "4" / "slow0"));

  // The integration icons' pass is a pass of its own.
  ::com::velmora::integration::integration_pb::StaticIntegrationInformationList icons;
  for (uint32_t type : {1u, 2u, 3u}) {
    auto* entry = icons.add_static_integrations();
    entry->set_integration_name("Slow" + std::to_string(type));
    entry->set_type(static_cast<::com::velmora::integration::integration_pb::IntegrationType>(type));
    entry->set_version(1);
    entry->set_integration_icon(silent_url + "icon" + std::to_string(type));
  }
  integration::Integration_Image_Manager integrations(context());
  integrations.update_images(icons.SerializeAsString());
  settle();
  EXPECT_EQ(connections(), 1u);
  EXPECT_EQ(integrations.image_url(1), "");
}

// A picture skipped for its silent host is answered outside the pass's lock: its `done` may queue more on the
// pass or cancel it, here from another thread as a caller's other thread would.
TEST_F(Image_Cache_Test, ASkippedPicturesAnswerLeavesThePassFree) {
  use_client_with_deadline(1);
  velmora_test::Loopback_Listener silent;
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
  auto pass = std::make_shared<images::Download_Pass>(*http);
  std::promise<bool> first, pass_free;
  std::future<void> cancelling;
  pass->add(url + "a", dir.path() / "a", [&](bool written) { first.set_value(written); });
  pass->add(url + "b", dir.path() / "b", [&](bool) {
    cancelling = std::async(std::launch::async, [&] { pass->cancel(); });
    pass_free.set_value(cancelling.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
  });
  auto written = first.get_future();
  ASSERT_EQ(written.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(written.get());
  auto free = pass_free.get_future();
  ASSERT_EQ(free.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the skipped picture was not answered";
  EXPECT_TRUE(free.get()) << "its answer ran under the pass's lock";
  settle();
}

TEST_F(Image_Cache_Test, AFirstEmptyListIsIgnoredAndAFolderThatCannotBeMadeLeavesNoAddresses) {
  Badges_Image_Manager images(context());
  images.set_badge_list(BadgeList().SerializeAsString());
  settle();
  EXPECT_FALSE(fs::exists(dir.path() / "badges"));

  // "badges" is a plain file: the version folder cannot be made.
  std::ofstream(dir.path() / "badges") << "";
  BadgeList list;
  list.set_version(-3);
  add_badge(list, "u1", "https://127.0.0.1:1/u1");
  images.set_badge_list(list.SerializeAsString());
  settle();
  EXPECT_EQ(images.get_icon_url("u1"), "");
}

namespace ipb = ::com::velmora::integration::integration_pb;

std::string static_list(const std::string& icon_base) {
  ipb::StaticIntegrationInformationList list;
  auto add = [&](const std::string& name, int type, uint32_t version, const std::string& icon) {
    auto* entry = list.add_static_integrations();
    entry->set_integration_name(name);
    entry->set_type(static_cast<ipb::IntegrationType>(type));
    entry->set_version(version);
    entry->set_integration_icon(icon);
  };
  add("Twitch", 1, 3, icon_base + "/icons/twitch");
  add("Nothing", 0, 1, icon_base + "/icons/nothing");
  add("Test", 100, 2, icon_base + "/icons/test");
  add("../escape", 100, 2, icon_base + "/icons/test");
  return list.SerializeAsString();
}

TEST_F(Image_Cache_Test, IntegrationIconsAreFetchedOnceIntoTheirVersionFolders) {
  Nginx_Process nginx({{"/icons/twitch.svg", "<svg>t</svg>", kCached},
                       {"/icons/test.svg", "<svg>x</svg>", kCached},
                       {"/icons/nothing.svg", "<svg>n</svg>", kCached}});
  const std::string list = static_list(nginx.url(""));
  {
    integration::Integration_Image_Manager images(context());
    images.update_images(list);
    settle();
    EXPECT_EQ(images.image_url(1), "vlic://integration/3_Twitch/twitch.svg");
    EXPECT_EQ(images.image_url(100), "vlic://integration/2_Test/test.svg");
    EXPECT_TRUE(same_file(dir.path() / "integration" / "3_Twitch" / "twitch.svg", "<svg>t</svg>"));
    EXPECT_FALSE(fs::exists(dir.path() / "integration" / "2_.."));
    EXPECT_EQ(nginx.wait_fetches("/icons/twitch.svg", 1), 1u);
  }
  integration::Integration_Image_Manager restarted(context());
  restarted.update_images(list);
  settle();
  EXPECT_EQ(restarted.image_url(1), "vlic://integration/3_Twitch/twitch.svg");
  EXPECT_EQ(nginx.fetches("/icons/twitch.svg"), 1u);
  EXPECT_EQ(nginx.wait_fetches("/icons/test.svg", 1), 1u);
  // A 404 leaves no file and no address.
  ipb::StaticIntegrationInformationList missing;
  auto* entry = missing.add_static_integrations();
  entry->set_integration_name("Missing");
  entry->set_type(static_cast<ipb::IntegrationType>(7));
  entry->set_integration_icon(nginx.url("/icons/missing"));
  restarted.update_images(missing.SerializeAsString());
  settle();
  EXPECT_EQ(restarted.image_url(7), "");
  EXPECT_FALSE(fs::exists(dir.path() / "integration" / "0_Missing" / "missing.svg"));
}

}  // namespace
}  // namespace com::velmora::client::ui::test
