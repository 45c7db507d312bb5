// The badges facade signed in to the fake account service, its badge list and images served by nginx on
// loopback: the list fetched and its images cached, badge codes redeemed with the service's answers, and the
// redeemed badge owned and shown by default, its signed record as the service made it.
#include <openssl/sha.h>

#include "facade_fixture.h"
#include "io_thread.h"
#include "myvelmora/badges_facade.h"
#include "nginx_process.h"
#include "recorded_commands.h"
#include "velmcloud_common/global_badge_list.pb.h"
#include "velmcloud_common/myvelmora_user.pb.h"
#include "velmprotobufrpc/http/http_client.h"

namespace com::velmora::client::ui::test {
namespace {

namespace cloud_pb = ::com::velmora::myvelmora::proto::cloud;
namespace user_pb = ::com::velmora::myvelmora::proto::user;

const std::string kFounder = "5d0c2f7e-9a41-4b6e-8f0d-1c2b3a4d5e6f";
const std::string kTester = "a1b2c3d4-0000-4000-8000-00000000beta";

class Signed_In_Badges : public Facade_Fixture {
 protected:
  void SetUp() override {
    start_service();
    Facade_Fixture::SetUp();
    commands = std::make_shared<Recorded_Commands>();
  }
  void TearDown() override {
    badges.reset();
    Facade_Fixture::TearDown();
  }

  velmora_test::Temp_Dir cache;
  std::shared_ptr<Recorded_Commands> commands;
  std::unique_ptr<MyVelmora::Badges> badges;
};

std::string hex_sha256(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof(digest));
}

TEST_F(Signed_In_Badges, RedeemedCodesAnswerTheServicesResultsAndTheBadgeIsShown) {
  const std::vector<std::pair<std::string, std::string>> cached = {{"Cache-Control", "max-age=600"}};
  cloud_pb::BadgeList list;
  list.set_version(4);
  list.set_updated(9);
  std::vector<velmora_test::Nginx_File> files;
  for (const auto& [uuid, name] : std::vector<std::pair<std::string, std::string>>{{kFounder, "Founder"}, {kTester, "Tester"}}) {
    auto* badge = list.add_badges();
    badge->set_uuid(uuid);
    badge->set_name(name);
    files.push_back({"/img/" + name + ".svg", "<svg>" + name + "</svg>", cached});
    files.push_back({"/img/" + name + "_details.svg", "<svg>" + name + " details</svg>", cached});
  }
  // The images on one server, the list naming them on another.
  velmora_test::Nginx_Process nginx(files);
  for (int i = 0; i < list.badges_size(); ++i)
    list.mutable_badges(i)->set_url(nginx.url("/img/" + list.badges(i).name()));
  velmora_test::Nginx_Process list_server({{"/list", list.SerializeAsString(), cached}});

  velmora_test::Io_Thread io;
  http_v2::Client_Settings settings;
  settings.ca_file = velmora_test::test_pki().ca_file;
  auto http = std::make_unique<http_v2::Http_Client>(io.io, settings);
  auto images = std::make_unique<badges::Badges_Image_Manager>(images::Download_Context{cache.path(), http.get()});
  badges = std::make_unique<MyVelmora::Badges>(handle.get(), table.get(), list_server.url("/list"), std::move(images), commands);
  ASSERT_EQ(list_server.wait_fetches("/list", 1, 30), 1u);

  sync::test::Event_Log events(controller().event_handler());
  ASSERT_EQ(controller().log_in(sync::test::kEmail, sync::test::kPassword, "", std::make_shared<common::Payload>()),
            sync::Account_Error::no_error);
  ASSERT_TRUE(events.wait_for(sync::test::kConnected)) << events.trace();

  struct Case {
    std::string code;
    uint32_t answer;
  };
  for (const Case& c : std::vector<Case>{{"VELM-2027-FOUNDER", 0}, {"VELM-2027-FOUNDER", 5}, {"VELM-0000-NOPE", 4}}) {
    std::mutex lock;
    std::vector<uint32_t> answers;
    badges->redeem_badge_code(c.code, [&](uint32_t code) {
      std::lock_guard hold(lock);
      answers.push_back(code);
    });
    ASSERT_TRUE(sync::test::wait_until([&] {
      std::lock_guard hold(lock);
      return !answers.empty();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard hold(lock);
    EXPECT_EQ(answers, std::vector<uint32_t>{c.answer}) << c.code;
  }

  // The refresh after a redemption brings the badge; shown by default as the newest one.
  ASSERT_TRUE(sync::test::wait_until([&] {
    std::vector<std::string> ids;
    badges->get_active_badges([&](const std::vector<std::string>& active) { ids = active; });
    return ids == std::vector<std::string>{kFounder};
  }));
  user_pb::UserBadgesSignedList shown;
  ASSERT_TRUE(shown.ParseFromString(badges->get_signed_active_badges()));
  ASSERT_EQ(shown.badges_size(), 1);
  EXPECT_EQ(shown.badges(0).badge().uuid(), kFounder);
  EXPECT_EQ(shown.badges(0).sign(), hex_sha256(sync::test::kUuid + kFounder));

  // Both badges' images were fetched once, and the catalogue answers with their addresses.
  EXPECT_EQ(nginx.wait_fetches("/img/Founder_details.svg", 1), 1u);
  EXPECT_EQ(nginx.wait_fetches("/img/Tester.svg", 1), 1u);
  std::vector<PropertyMap> maps;
  badges->get_badge_info([&](const std::vector<PropertyMap>& m) { maps = m; });
  ASSERT_EQ(maps.size(), 2u);
  for (const auto& map : maps) {
    const std::string name = text_of(map, "name");
    const std::string file = text_of(map, "uuid") == kFounder ? kFounder : kTester;
    EXPECT_EQ(text_of(map, "url"), "vlic://badges/4/" + file) << name;
  }
  // The list is kept for the next start.
  std::string stored;
  uint64_t valid_until = 0;
  controller().item_storage().get_badges_list(stored, valid_until);
  EXPECT_EQ(stored, list.SerializeAsString());
  EXPECT_GT(valid_until, 0u);
  badges.reset();
  http.reset();
}

}  // namespace
}  // namespace com::velmora::client::ui::test
