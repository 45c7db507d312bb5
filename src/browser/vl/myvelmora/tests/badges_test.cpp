// The badges facade and its signed badge service on the real controller (offline), the voice library's
// identity commands recorded: the catalogue with its image addresses, the owned and shown badges, the choice
// stored and sent to every connection, other clients' shown badges, redemption answers; the integration
// facade's answers; and identity publishing to the connections that share the account identity.
#include <algorithm>
#include <atomic>
#include <limits>
#include <map>

#include "facade_fixture.h"
#include "io_thread.h"
#include "myvelmora/badges_facade.h"
#include "myvelmora/identity_publisher.h"
#include "myvelmora/integrations.h"
#include "recorded_commands.h"
#include "test_tools.h"
#include "velmcloud_common/global_badge_list.pb.h"
#include "velmcloud_common/myvelmora_integration_static_info.pb.h"
#include "velmcloud_common/myvelmora_integration_user.pb.h"
#include "velmcloud_common/myvelmora_user.pb.h"
#include "velmlog/src/lib/log.h"
#include "velmprotobufrpc/http/http_client.h"

namespace com::velmora::client::ui::test {
namespace {

namespace cloud_pb = ::com::velmora::myvelmora::proto::cloud;
namespace user_pb = ::com::velmora::myvelmora::proto::user;
namespace ipb = ::com::velmora::integration::integration_pb;
using Error = cloud::Badges_Request_Error;

// A catalogue of badges b1..bN (names "Badge <n>").
std::string catalogue(int count, int32_t version = 7, const std::string& name_prefix = "Badge ") {
  cloud_pb::BadgeList list;
  list.set_version(version);
  list.set_updated(1);
  for (int i = 1; i <= count; ++i) {
    auto* badge = list.add_badges();
    badge->set_uuid("b" + std::to_string(i));
    badge->set_name(name_prefix + std::to_string(i));
    badge->set_description("about " + std::to_string(i));
    badge->set_url("https://127.0.0.1:1/b" + std::to_string(i));
  }
  return list.SerializeAsString();
}

// A signed list of (uuid, received) entries; each record's signature names its badge.
user_pb::UserBadgesSignedList signed_list(const std::vector<std::pair<std::string, int64_t>>& owned) {
  user_pb::UserBadgesSignedList list;
  for (const auto& [uuid, received] : owned) {
    auto* record = list.add_badges();
    record->mutable_badge()->set_uuid(uuid);
    record->mutable_badge()->set_received(received);
    record->set_sign("signature of " + uuid);
    record->set_sign_timestamp(static_cast<uint64_t>(received));
  }
  return list;
}

std::vector<std::string> uuids_of(const user_pb::UserBadgesSignedList& list) {
  std::vector<std::string> out;
  for (const auto& record : list.badges()) out.push_back(record.badge().uuid());
  return out;
}

class Badges_Facade_Test : public Facade_Fixture {
 protected:
  void SetUp() override {
    Facade_Fixture::SetUp();
    table->on_new_badge_info = [this] { page.add("badges"); };
    table->on_new_integration_info = [this] { page.add("integrations"); };
    commands = std::make_shared<Recorded_Commands>();
    commands->set_connections({5, 6});
  }
  void TearDown() override {
    badges.reset();
    Facade_Fixture::TearDown();
  }
  // The facade; with `http` the image cache fetches (from nowhere) and hands out addresses. A choice is
  // written to the controller's configuration item, unless `store_fails` is set.
  void make_badges(http_v2::Http_Client* http = nullptr) {
    auto images = std::make_unique<badges::Badges_Image_Manager>(images::Download_Context{cache.path(), http});
    badges = std::make_unique<MyVelmora::Badges>(
        handle.get(), table.get(), "https://127.0.0.1:1/list", std::move(images), commands,
        [this](const sync::Config& config) { return !store_fails && controller().update_config(config); });
  }
  std::vector<std::string> active() {
    std::vector<std::string> out;
    badges->get_active_badges([&](const std::vector<std::string>& ids) { out = ids; });
    return out;
  }
  std::vector<std::string> owned() {
    std::vector<std::string> out;
    badges->get_user_badges([&](const std::vector<PropertyMap>& maps, const std::vector<std::string>&) {
      for (const auto& map : maps) out.push_back(text_of(map, "uuid"));
    });
    return out;
  }
  std::vector<std::string> of_user(uint64_t connection, uint16_t client) {
    std::vector<std::string> out;
    badges->get_badges_of_user(connection, client, [&](const std::vector<std::string>& ids) { out = ids; });
    return out;
  }
  uint32_t choose(const std::vector<std::string>& ids) {
    uint32_t code = 99;
    badges->set_active_badges(ids, [&](uint32_t c) { code = c; });
    return code;
  }
  std::map<std::string, PropertyMap> info() {
    std::map<std::string, PropertyMap> out;
    badges->get_badge_info([&](const std::vector<PropertyMap>& maps) {
      for (const auto& map : maps) out[text_of(map, "uuid")] = map;
    });
    return out;
  }

  velmora_test::Temp_Dir cache;
  std::shared_ptr<Recorded_Commands> commands;
  std::unique_ptr<MyVelmora::Badges> badges;
  std::atomic<bool> store_fails{false};
};

TEST_F(Badges_Facade_Test, TheCatalogueAnswersWithImageAddressesOnceTheyAreCached) {
  velmora_test::Io_Thread io;
  http_v2::Client_Settings settings;
  settings.timeout_seconds = 5;
  auto http = std::make_unique<http_v2::Http_Client>(io.io, settings);
  make_badges(http.get());
  badges->service().on_global_badge_list(0, catalogue(2), 4000000000u);
  io.run([] {});  // the caching pass has run
  auto maps = info();
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(text_of(maps["b1"], "name"), "Badge 1");
  EXPECT_EQ(text_of(maps["b1"], "description"), "about 1");
  EXPECT_EQ(text_of(maps["b1"], "url"), "vlic://badges/7/b1");
  EXPECT_EQ(text_of(maps["b2"], "detailed_url"), "vlic://badges/7/b2_details");
  // A later catalogue keeps the records it knows.
  badges->service().on_global_badge_list(0, catalogue(3, 8, "Renamed "), 4000000000u);
  maps = info();
  EXPECT_EQ(text_of(maps["b1"], "name"), "Badge 1");
  EXPECT_EQ(text_of(maps["b3"], "name"), "Renamed 3");
  // The later catalogue's caching pass is queued on the client's thread: it runs before the client goes.
  io.run([] {});
  badges.reset();
  http.reset();
}

TEST_F(Badges_Facade_Test, BeforeTheImagesAreCachedTheAddressesAreEmpty) {
  make_badges();
  badges->service().on_global_badge_list(0, catalogue(1), 4000000000u);
  auto maps = info();
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(text_of(maps["b1"], "url"), "");
  EXPECT_EQ(text_of(maps["b1"], "detailed_url"), "");
}

// The owned list can come before the catalogue that names its badges: they are listed once it arrives, and
// the page hears of it so an open form reads them.
TEST_F(Badges_Facade_Test, ACatalogueAfterTheOwnedListTellsThePageWhichThenListsThem) {
  make_badges();
  badges->service().on_user_badges(0, signed_list({{"b1", 10}}).SerializeAsString());
  EXPECT_TRUE(owned().empty());
  page.clear();
  badges->service().on_global_badge_list(0, catalogue(2), 4000000000u);
  EXPECT_EQ(page.entries(), std::vector<std::string>{"badges"});
  EXPECT_EQ(owned(), std::vector<std::string>{"b1"});
}

TEST_F(Badges_Facade_Test, OwnedBadgesAreListedByReceiveTimeAndTheNewestThreeShownByDefault) {
  make_badges();
  badges->service().on_global_badge_list(0, catalogue(6), 4000000000u);
  page.clear();
  // b6 has no catalogue entry under another name: "x"; b2 and b5 were received at the same time.
  badges->service().on_user_badges(0, signed_list({{"b4", 40}, {"b1", 10}, {"x", 5}, {"b5", 20}, {"b2", 20}, {"b3", 30}})
                                          .SerializeAsString());
  EXPECT_EQ(page.entries(), std::vector<std::string>{"badges"});
  // Badges received at the same time keep the service's order.
  const auto listed = owned();
  EXPECT_EQ(listed, (std::vector<std::string>{"b1", "b5", "b2", "b3", "b4"}));
  EXPECT_EQ(active(), (std::vector<std::string>{"b2", "b3", "b4"}));
  const auto lines = sink.messages(logging::LogLevel_INFO, "BadgesService");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "No badgeinfo for x"), lines.end());

  // A list that does not parse, or a failed request, keeps what the account owns.
  badges->service().on_user_badges(0, "\x0a\xff");
  badges->service().on_user_badges(1, "");
  EXPECT_EQ(owned().size(), 5u);
  // A good one replaces them completely; the latest possible time is still the newest.
  constexpr int64_t kLatest = std::numeric_limits<int64_t>::max();
  badges->service().on_user_badges(
      0, signed_list({{"b6", kLatest}, {"b3", kLatest}, {"b1", 1}, {"b2", kLatest}}).SerializeAsString());
  EXPECT_EQ(owned(), (std::vector<std::string>{"b1", "b6", "b3", "b2"}));
  EXPECT_EQ(active(), (std::vector<std::string>{"b6", "b3", "b2"}));
}

TEST_F(Badges_Facade_Test, AChoiceIsStoredAndSentAsTheSignedRecordsToEveryConnection) {
  make_badges();
  badges->service().on_global_badge_list(0, catalogue(4), 4000000000u);
  const auto list = signed_list({{"b1", 1}, {"b2", 2}, {"b3", 3}, {"b4", 4}});
  badges->service().on_user_badges(0, list.SerializeAsString());
  commands->clear();

  // "x" is not owned: skipped.
  EXPECT_EQ(choose({"b4", "x", "b2"}), 0u);
  EXPECT_EQ(active(), (std::vector<std::string>{"b4", "b2"}));
  EXPECT_EQ((*handle)->get_config().user_badges, (std::vector<std::string>{"b4", "x", "b2"}));
  auto sent = commands->sent();
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].kind, "data");
    EXPECT_EQ(sent[i].connection, i == 0 ? 5u : 6u);
    EXPECT_EQ(sent[i].flags, 1);
    user_pb::UserBadgesSignedList got;
    ASSERT_TRUE(got.ParseFromString(sent[i].badges));
    ASSERT_EQ(uuids_of(got), (std::vector<std::string>{"b4", "b2"}));
    EXPECT_EQ(got.badges(0).SerializeAsString(), list.badges(3).SerializeAsString());
    EXPECT_EQ(got.badges(1).sign(), "signature of b2");
  }
  EXPECT_EQ(badges->get_signed_active_badges(), sent[0].badges);
  EXPECT_EQ(of_user(0, 0), (std::vector<std::string>{"b4", "b2"}));

  // An empty choice hides every badge (not the default three) and clears them on the servers.
  commands->clear();
  EXPECT_EQ(choose({}), 0u);
  EXPECT_TRUE(active().empty());
  sent = commands->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].flags, 1);
  user_pb::UserBadgesSignedList none;
  ASSERT_TRUE(none.ParseFromString(sent[0].badges));
  EXPECT_EQ(none.badges_size(), 0);

  // Logged out: the owned badges go, and every connection gets the empty list.
  EXPECT_EQ(choose({"b1"}), 0u);
  commands->clear();
  controller().raise<sync::EventType::account_status>(sync::Account_Status::disconnected);
  ASSERT_TRUE(sync::test::wait_until([&] { return commands->sent().size() == 2; }));
  EXPECT_TRUE(owned().empty());
  EXPECT_TRUE(active().empty());
}

// The account's badges arrive after a connection was made (a sign-in asks for them a moment after it is
// done): every connection is told the badges shown now, the newest three; the same list again tells nothing.
TEST_F(Badges_Facade_Test, BadgesThatArriveAfterAConnectionWasMadeReachIt) {
  make_badges();
  badges->service().on_global_badge_list(0, catalogue(4), 4000000000u);
  commands->clear();
  const auto list = signed_list({{"b1", 1}, {"b2", 2}, {"b3", 3}, {"b4", 4}});
  badges->service().on_user_badges(0, list.SerializeAsString());
  auto sent = commands->sent();
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].connection, i == 0 ? 5u : 6u);
    EXPECT_EQ(sent[i].flags, 1);
    user_pb::UserBadgesSignedList got;
    ASSERT_TRUE(got.ParseFromString(sent[i].badges));
    EXPECT_EQ(uuids_of(got), (std::vector<std::string>{"b2", "b3", "b4"}));
  }
  commands->clear();
  badges->service().on_user_badges(0, list.SerializeAsString());
  EXPECT_TRUE(commands->sent().empty());
}

// A choice the configuration item does not take changes nothing the user or a server sees: the page hears
// 1, the badges chosen before stay shown, and no connection is sent anything.
TEST_F(Badges_Facade_Test, AChoiceThatIsNotStoredAnswersOneAndKeepsTheShownBadges) {
  make_badges();
  badges->service().on_global_badge_list(0, catalogue(3), 4000000000u);
  badges->service().on_user_badges(0, signed_list({{"b1", 1}, {"b2", 2}, {"b3", 3}}).SerializeAsString());
  ASSERT_EQ(choose({"b3", "b1"}), 0u);
  const std::string shown_blob = badges->get_signed_active_badges();
  commands->clear();

  store_fails = true;
  for (const std::vector<std::string>& choice : {std::vector<std::string>{"b2"}, std::vector<std::string>{}}) {
    EXPECT_EQ(choose(choice), 1u) << choice.size();
    EXPECT_EQ(active(), (std::vector<std::string>{"b3", "b1"}));
    EXPECT_EQ(of_user(0, 0), (std::vector<std::string>{"b3", "b1"}));
    EXPECT_EQ((*handle)->get_config().user_badges, (std::vector<std::string>{"b3", "b1"}));
    EXPECT_TRUE((*handle)->get_config().show_user_badges);
    EXPECT_EQ(badges->get_signed_active_badges(), shown_blob);
    EXPECT_TRUE(commands->sent().empty());
  }

  // Once the store takes a choice again, it is shown and sent.
  store_fails = false;
  EXPECT_EQ(choose({"b2"}), 0u);
  EXPECT_EQ(active(), std::vector<std::string>{"b2"});
  EXPECT_EQ(commands->sent().size(), 2u);
}

TEST_F(Badges_Facade_Test, OtherClientsShowAtMostThreeKnownBadgesOfTheirProperty) {
  make_badges();
  badges->service().on_global_badge_list(0, catalogue(4), 4000000000u);
  badges->service().on_user_badges(0, signed_list({{"b1", 1}}).SerializeAsString());
  commands->set_own_client(9);
  struct Case {
    std::string property;
    std::vector<std::string> shown;
  };
  for (const Case& c : std::vector<Case>{{"b1,,b2,b3,b4", {"b1", "b2", "b3"}},
                                         {"b2,b2,unknown,b3", {"b2", "b3"}},
                                         {"", {}},
                                         {",,,", {}}}) {
    commands->set_signed_badges(5, 2, c.property);
    EXPECT_EQ(of_user(5, 2), c.shown) << c.property;
  }
  // The own client on a connection shows the active badges, whatever its property says.
  commands->set_signed_badges(5, 9, "b4");
  EXPECT_EQ(of_user(5, 9), std::vector<std::string>{"b1"});
  // Without the own client id nothing is answered.
  commands->set_own_client(0, 1794);
  EXPECT_TRUE(of_user(5, 2).empty());
  const auto warnings = sink.messages(logging::LogLevel_WARNING, "BadgesService");
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Failed to get own client id in get_badges_of_client: 1794"),
            warnings.end());
}

TEST_F(Badges_Facade_Test, EveryRedemptionAnswersThePageOnce) {
  make_badges();
  using Completion = std::function<void(Error)>;
  // The service's results reach the page as their numbers.
  for (const uint32_t code : {4u, 5u, 3u, 2u, 1u, 0u}) {
    std::vector<uint32_t> answers;
    auto payload = std::make_shared<common::Payload>();
    payload->set_callback(Completion([&](Error e) { answers.push_back(static_cast<uint32_t>(e)); }));
    badges->service().on_redeem_badge_code(code, "b1", payload);
    EXPECT_EQ(answers, std::vector<uint32_t>{code});
  }
  // A payload holding another completion is logged and cannot be answered.
  auto other = std::make_shared<common::Payload>();
  other->set_callback(std::function<void(bool, const std::string&)>([](bool, const std::string&) {}));
  badges->service().on_redeem_badge_code(0, "b1", other);
  const auto errors = sink.messages(logging::LogLevel_ERROR, "BadgesService");
  EXPECT_NE(std::find(errors.begin(), errors.end(), "failed to call redeem badge code callback"), errors.end());

  // Signed out, the request cannot be sent: the page still gets one answer, 2.
  std::vector<uint32_t> answers;
  badges->redeem_badge_code("VELM-2027-FOUNDER", [&](uint32_t code) { answers.push_back(code); });
  EXPECT_EQ(answers, std::vector<uint32_t>{2});
}

// ---- integrations ----

std::string static_integrations() {
  ipb::StaticIntegrationInformationList list;
  for (const auto& [name, type] : std::vector<std::pair<std::string, int>>{{"Twitch", 1}, {"Nothing", 0}, {"Test", 100}}) {
    auto* entry = list.add_static_integrations();
    entry->set_integration_name(name);
    entry->set_type(static_cast<ipb::IntegrationType>(type));
    entry->set_version(1);
    entry->set_integration_icon("https://127.0.0.1:1/" + name);
  }
  return list.SerializeAsString();
}

std::string user_integrations(const std::vector<std::tuple<int, std::string, int>>& entries) {
  ipb::IntegrationUserData data;
  for (const auto& [type, text, status] : entries) {
    auto* entry = data.add_integrations();
    entry->set_type(static_cast<ipb::IntegrationType>(type));
    entry->set_integration_text(text);
    entry->set_binding_status(static_cast<ipb::IntegrationBindingStatus>(status));
  }
  return data.SerializeAsString();
}

TEST_F(Badges_Facade_Test, IntegrationInfoListsTheStaticIntegrationsWithTheAccountsTexts) {
  MyVelmora::Integration integration(
      handle.get(), table.get(),
      std::make_unique<integration::Integration_Image_Manager>(images::Download_Context{cache.path(), nullptr}));
  std::vector<PropertyMap> maps{PropertyMap()};
  integration.get_integration_info([&](const std::vector<PropertyMap>& m) { maps = m; });
  EXPECT_TRUE(maps.empty());

  page.clear();
  integration.service().on_static_integration_information(static_integrations(), 4000000000u);
  EXPECT_EQ(integration.service().get_static_integrations().size(), 2u);
  EXPECT_EQ(sink.messages(logging::LogLevel_WARNING, "IntegrationsService"),
            std::vector<std::string>{"Invalid static integration type: 0"});
  integration.service().on_user_integration_information(
      user_integrations({{1, "joe on twitch", 7}, {1, "second", 2}, {100, "", 2}, {1, "third", 1}}));
  EXPECT_EQ(page.entries(), (std::vector<std::string>{"integrations", "integrations"}));
  EXPECT_EQ(integration.service().get_user_integrations()[0].binding_status, 0);

  integration.get_integration_info([&](const std::vector<PropertyMap>& m) { maps = m; });
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(text_of(maps[0], "integration_name"), "Twitch");
  EXPECT_EQ(text_of(maps[0], "integration_text"), "joe on twitch");
  EXPECT_EQ(text_of(maps[0], "integration_image"), "");
  EXPECT_EQ(text_of(maps[1], "integration_name"), "Test");
  EXPECT_EQ(text_of(maps[1], "integration_text"), "");
  EXPECT_EQ(integration.get_client_integrations_value(), "1;100");

  // Binding answers make no page event.
  page.clear();
  integration.service().on_bind_integration(ipb::INTEGRATION_ERROR_INVALID_TIMESTAMP, std::make_shared<common::Payload>());
  integration.service().on_unbind_integration(ipb::INTEGRATION_ERROR_OK);
  EXPECT_TRUE(page.entries().empty());
  // A failed fetch (the empty text) keeps the static list.
  integration.service().on_static_integration_information("", 0);
  EXPECT_EQ(integration.service().get_static_integrations().size(), 2u);
  // User information that does not parse empties the list.
  integration.service().on_user_integration_information("\x0a\xff");
  EXPECT_EQ(integration.get_client_integrations_value(), "");
}

// ---- identity publishing ----

TEST_F(Badges_Facade_Test, OnlyConnectionsSharingTheAccountIdentityGetIt) {
  int snapshots = 0;
  MyVelmora::Identity_Publisher publisher(
      *handle, [] { return std::string("BADGES"); },
      [&] {
        ++snapshots;
        return std::unordered_map<uint64_t, bool>{{1, true}, {2, false}, {3, true}};
      },
      commands);
  publisher.publish_all(std::nullopt, {1, 2, 4});
  auto sent = commands->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, "data");
  EXPECT_EQ(sent[0].connection, 1u);
  EXPECT_EQ(sent[0].badges, "BADGES");
  EXPECT_EQ(sent[0].flags, 0);

  // The id goes as the account's identity record, which an account without one cannot give: only the data.
  commands->clear();
  publisher.publish_identity(std::string("myvl-1"), {3, 2});
  sent = commands->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, "data");
  EXPECT_EQ(sent[0].badges, "");
  EXPECT_EQ(sent[0].connection, 3u);

  commands->clear();
  publisher.withdraw_identity({1, 2, 3}, 3);
  sent = commands->sent();
  ASSERT_EQ(sent.size(), 4u);
  for (size_t i = 0; i < sent.size(); i += 2) {
    EXPECT_EQ(sent[i].kind, "id");
    EXPECT_EQ(sent[i].account_id, std::nullopt);
    EXPECT_EQ(sent[i + 1].kind, "data");
    EXPECT_EQ(sent[i + 1].flags, 3);
    EXPECT_EQ(sent[i + 1].badges, "");
    EXPECT_EQ(sent[i + 1].avatar, "");
  }

  // An empty list reads nothing and sends nothing.
  commands->clear();
  const int before = snapshots;
  publisher.publish_all(std::nullopt, {});
  publisher.withdraw_identity({}, 3);
  EXPECT_EQ(snapshots, before);
  EXPECT_TRUE(commands->sent().empty());
}

}  // namespace
}  // namespace com::velmora::client::ui::test
