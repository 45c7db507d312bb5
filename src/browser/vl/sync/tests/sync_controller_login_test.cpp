// The controller signed in at the fake account service: the configuration copied to remote storage after the
// first idle state, the kept session resumed at the next start (also after a failed initialisation), and two
// installations of one account exchanging a bookmark, an identity and a hotkey profile through the service, and
// a bookmark both of them changed waiting as a collision; also two sync_peer processes exchanging
// the same three.
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "child_process.h"
#include "controller_fixture.h"
#include "file_bytes.h"
#include "prompting_keyring.h"
#include "shell/utilities.h"
#include "sync/collision_handler.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "voice_bridge/mock/earlier_build_item.h"
#include "voice_bridge/secret_store_linux.h"

namespace com::velmora::client::ui::sync::test {
namespace {

namespace fs = std::filesystem;

class SyncControllerLogin : public Controller_Fixture {
 protected:
  void SetUp() override { start_service(); }

  // The version the service holds of one item; empty when it holds none.
  std::string version_at_service(Item_Type type, const std::string& id) {
    const auto state = service->account_state(kUuid);
    const std::string key = std::to_string(static_cast<int>(type));
    if (!state.contains("classes") || !state["classes"].contains(key)) return {};
    const auto& items = state["classes"][key]["items"];
    return items.contains(id) ? items[id].get<std::string>() : std::string();
  }
  // The ids the service holds for the item class.
  std::set<std::string> at_service(Item_Type type) {
    std::set<std::string> ids;
    const auto state = service->account_state(kUuid);
    const std::string key = std::to_string(static_cast<int>(type));
    if (state.contains("classes") && state["classes"].contains(key))
      for (const auto& [id, version] : state["classes"][key]["items"].items()) ids.insert(id);
    return ids;
  }
};

TEST_F(SyncControllerLogin, TheFirstIdleStateCopiesTheLocalConfigurationToRemoteOnce) {
  auto a = start();
  ASSERT_EQ(a.sync->get_config().location, Sync_Location::local);
  sign_in(a);
  ASSERT_TRUE(wait_until([&] { return a.sync->get_config().location == Sync_Location::remote; }))
      << a.events->trace();
  EXPECT_EQ(a.sync->get_config().uuid, kConfigItemId);
  EXPECT_TRUE(wait_until([&] { return at_service(Item_Type::config).count(kConfigItemId) == 1; }))
      << service->account_state(kUuid).dump();
  EXPECT_TRUE(lines(2).empty()) << "the copy was accepted";
}

// The settings read the configuration before anyone signed in, so a default one is made locally and copied at
// the login: a badge choice and a homebase set afterwards are stored and go up, also after a restart, when the
// stored local copy is loaded again beside the remote one.
TEST_F(SyncControllerLogin, TheConfigurationReadBeforeSigningInTakesChangesAfterItsCopyAndAfterARestart) {
  {
    auto a = start();
    ASSERT_EQ(a.sync->get_config().location, Sync_Location::local);
    sign_in(a);
    ASSERT_TRUE(wait_until([&] { return !version_at_service(Item_Type::config, kConfigItemId).empty(); }))
        << a.events->trace();
    const std::string copied = version_at_service(Item_Type::config, kConfigItemId);
    Config config = a.sync->get_config();
    ASSERT_EQ(config.location, Sync_Location::remote);
    config.user_badges = {"badge-night-owl", "badge-founder"};
    EXPECT_TRUE(a.sync->update_config(config));
    EXPECT_EQ(a.sync->get_config().user_badges, config.user_badges);
    EXPECT_TRUE(wait_until([&] { return version_at_service(Item_Type::config, kConfigItemId) != copied; }))
        << "the change went up";
    ASSERT_TRUE(a.sync->store_account_data());
    ASSERT_TRUE(a.sync->save());
    a.sync->shutdown();
  }
  auto again = start();
  ASSERT_TRUE(again.events->wait_for(kConnected)) << again.events->trace();
  ChatServerEntry homebase;
  homebase.url = "chat.example.test";
  homebase.server_id = "3";
  EXPECT_TRUE(again.sync->set_chat_server_entries({homebase}));
  const Config read = again.sync->get_config();
  EXPECT_EQ(read.location, Sync_Location::remote);
  EXPECT_EQ(read.user_badges, (std::vector<std::string>{"badge-night-owl", "badge-founder"}));
  ASSERT_EQ(read.chat_servers.size(), 1u);
  EXPECT_EQ(read.chat_servers[0].url, "chat.example.test");
  EXPECT_TRUE(lines(1).empty()) << "no update was refused";
}

TEST_F(SyncControllerLogin, AKeptSessionResumesAtTheNextStartEvenAfterAFailedInit) {
  {
    auto a = start();
    sign_in(a);
    ASSERT_TRUE(a.sync->store_account_data());
    ASSERT_TRUE(a.sync->save());
    a.sync->shutdown();
  }
  ASSERT_TRUE(home.storage()->has_account_data());
  home.storage()->save_items(::com::velmora::interfaces::make_const_string_list({"\x01not an item"}));
  auto again = start();
  EXPECT_FALSE(again.sync->is_initialised());
  EXPECT_TRUE(again.events->wait_for(kConnected)) << again.events->trace();
  EXPECT_EQ(again.sync->get_account_email(), kEmail);
}

TEST_F(SyncControllerLogin, LoggingInAgainToTheConnectedAccountSendsNothing) {
  auto a = start();
  sign_in(a);
  const size_t logins = service->events("json_login").size();
  EXPECT_EQ(a.sync->log_in(kEmail, kPassword, "", nullptr), Account_Error::no_error);
  EXPECT_EQ(service->events("json_login").size(), logins);
  EXPECT_TRUE(a.sync->is_account_online());
}

TEST_F(SyncControllerLogin, TwoInstallationsExchangeABookmarkAnIdentityAndAHotkeyProfile) {
  Home second_home;
  auto a = start();
  sign_in(a);
  ASSERT_TRUE(a.events->wait_for("sync:" + std::to_string(int(Sync_Status::idle))));
  Bookmark bookmark;
  bookmark.name = "team server";
  bookmark.address = "voice.example.test";
  bookmark.server_password = "pw-4c7e91";
  bookmark.location = Sync_Location::remote;
  ASSERT_TRUE(a.sync->add_bookmark(bookmark));
  Identity identity;
  identity.name = "work";
  identity.location = Sync_Location::remote;
  ASSERT_TRUE(a.sync->add_identity_item(identity));
  HotKeyProfile profile;
  profile.name = "gaming";
  profile.hotkeys.resize(1);
  profile.hotkeys[0].keys = {"keyboard:F1"};
  profile.location = Sync_Location::remote;
  ASSERT_TRUE(a.sync->add_hotkey_profile_item(profile));
  ASSERT_TRUE(wait_until([&] {
    return !at_service(Item_Type::bookmark).empty() && !at_service(Item_Type::identity).empty() &&
           !at_service(Item_Type::hotkey_profile).empty();
  })) << a.events->trace();

  auto b = start(&second_home);
  sign_in(b);
  ASSERT_TRUE(wait_until([&] {
    return !b.sync->list_bookmarks().empty() && !b.sync->list_identities().empty() &&
           !b.sync->list_hotkey_profiles().empty();
  })) << b.events->trace();
  const auto bookmarks = b.sync->list_bookmarks();
  ASSERT_EQ(bookmarks.size(), 1u);
  EXPECT_EQ(bookmarks[0].name, "team server");
  EXPECT_EQ(bookmarks[0].server_password, "pw-4c7e91");
  EXPECT_EQ(bookmarks[0].location, Sync_Location::remote);
  EXPECT_EQ(b.sync->list_identities()[0].name, "work");
  EXPECT_EQ(b.sync->list_hotkey_profiles()[0].hotkeys[0].keys, std::vector<std::string>{"keyboard:F1"});
  EXPECT_GE(b.events->count("bookmarks"), 1u) << "the library's item events became bookmarks_changed";
  EXPECT_GE(b.events->count("identities"), 1u);
  EXPECT_GE(b.events->count("hotkeys"), 1u);

  // The password reached the other installation but is written in no log line of either.
  for (const auto& entry : sink.snapshot()) EXPECT_EQ(entry.message.find("pw-4c7e91"), std::string::npos);
}

// The secrets of a sign-in appear in no log line at any level (the sink records them all, debug ones too): the
// password and the login key derived from it, the second factor and the OTP renewal token it earns, the
// sessions, the web API's Basic credentials and their header, and the authentication token, its package and
// secret and the renewal token a second installation signs in with.
TEST_F(SyncControllerLogin, NoSecretOfASignInIsLoggedAtAnyLevel) {
  constexpr char kOtpCode[] = "735184";
  web_user = "web-user-5e1c92";
  web_password = "web-pass-7f3a0d";
  service->control({{"op", "basic_auth"}, {"value", web_user + ":" + web_password}});
  service->control({{"op", "account"}, {"uuid", kUuid}, {"otp", kOtpCode}});
  auto a = start();
  ASSERT_EQ(a.sync->log_in(kEmail, kPassword, kOtpCode, std::make_shared<::com::velmora::common::Payload>()),
            Account_Error::no_error);
  ASSERT_TRUE(a.events->wait_for(kConnected)) << a.events->trace();

  const std::string secret = "auth-secret-9c41e7b2d05a";
  auto made = std::make_shared<std::promise<std::string>>();
  a.sync->create_authentication_token(secret, [made](const std::string& package) { made->set_value(package); });
  auto package_made = made->get_future();
  ASSERT_EQ(package_made.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const std::string package = package_made.get();
  ASSERT_FALSE(package.empty());
  Home second_home;
  auto b = start(&second_home);
  ASSERT_EQ(b.sync->setup_sync_account_using_auth_token(package, secret,
                                                        std::make_shared<::com::velmora::common::Payload>()),
            Account_Error::no_error);
  ASSERT_TRUE(b.events->wait_for(kConnected)) << b.events->trace();

  const auto state = service->account_state(kUuid);
  std::vector<std::pair<std::string, std::string>> secrets = {
      {"password", kPassword},
      {"login key", ::com::velmora::sync::encryption::derive_login_key(kPassword, kEmail)},
      {"second factor", kOtpCode},
      {"session", a.sync->get_account_session()},
      {"web user", web_user},
      {"web password", web_password},
      {"Basic header", Base64Encode(web_user + ":" + web_password)},
      {"package", package},
      {"package secret", secret}};
  for (const char* list : {"sessions", "otp_renewal_tokens", "issued_auth_tokens", "issued_renewal_tokens"}) {
    ASSERT_FALSE(state[list].empty()) << list << " " << state.dump();
    for (const auto& token : state[list]) secrets.emplace_back(list, token.get<std::string>());
  }
  const auto entries = sink.snapshot();
  ASSERT_FALSE(entries.empty());
  for (const auto& [name, value] : secrets) {
    ASSERT_FALSE(value.empty()) << name;
    for (const auto& entry : entries)
      EXPECT_EQ(entry.fullLine.find(value), std::string::npos) << name << ": " << entry.fullLine;
  }
}

// One installation in a sync_peer process over its own configuration folder, driven by JSON lines: without a
// keyring (its records are sealed under a key file there), or on the session bus `bus` and its keyring.
class Peer {
 public:
  Peer(const velmora_test::Account_Service_Process& service, const fs::path& home, const std::string& bus = "")
      : m_process({VELMORA_SYNC_PEER, service.url("/"), service.ca_file()}, environment(home, bus),
                  bus.empty() ? std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS"} : std::vector<std::string>{}) {}
  // The answer to one request; null when the peer answered nothing.
  nlohmann::json ask(const nlohmann::json& request) {
    if (!m_process.write_line(request.dump())) return nullptr;
    // Only lines that are JSON objects are answers.
    while (auto line = m_process.next_line()) {
      if (!line->empty() && line->front() == '{') return nlohmann::json::parse(*line);
    }
    return nullptr;
  }
  const std::string& said() const { return m_process.said(); }

 private:
  static std::vector<std::string> environment(const fs::path& home, const std::string& bus) {
    std::vector<std::string> env{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string()};
    if (!bus.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    return env;
  }

  Child_Process m_process;
};

TEST_F(SyncControllerLogin, TwoPeerProcessesOfOneAccountExchangeABookmarkAnIdentityAndAHotkeyProfile) {
  velmora_test::Temp_Dir first_home, second_home;
  Peer first(*service, first_home.path());
  const nlohmann::json login = {{"op", "login"}, {"email", kEmail}, {"password", kPassword}};
  const nlohmann::json connected = {{"error", int(Account_Error::no_error)}, {"connected", true}};
  ASSERT_EQ(first.ask(login), connected) << first.said();
  ASSERT_EQ(first.ask({{"op", "add_bookmark"}, {"name", "team server"}, {"address", "voice.example.test"}}),
            nlohmann::json({{"ok", true}}));
  ASSERT_EQ(first.ask({{"op", "add_identity"}, {"name", "work"}}), nlohmann::json({{"ok", true}}));
  ASSERT_EQ(first.ask({{"op", "add_hotkey_profile"}, {"name", "gaming"}, {"keys", {"keyboard:F1"}}}),
            nlohmann::json({{"ok", true}}));
  ASSERT_TRUE(wait_until([&] {
    return !at_service(Item_Type::bookmark).empty() && !at_service(Item_Type::identity).empty() &&
           !at_service(Item_Type::hotkey_profile).empty();
  })) << service->account_state(kUuid).dump();

  Peer second(*service, second_home.path());
  ASSERT_EQ(second.ask(login), connected) << second.said();
  for (const auto& [kind, name] : {std::pair{"bookmark", "team server"}, {"identity", "work"},
                                   {"hotkey_profile", "gaming"}}) {
    EXPECT_EQ(second.ask({{"op", "wait_listed"}, {"kind", kind}, {"name", name}}), nlohmann::json({{"ok", true}}))
        << kind;
  }
  const nlohmann::json listed = second.ask({{"op", "bookmarks"}});
  ASSERT_EQ(listed["bookmarks"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["bookmarks"][0]["address"], "voice.example.test");
  EXPECT_EQ(listed["bookmarks"][0]["location"], int(Sync_Location::remote));
  EXPECT_EQ(second.ask({{"op", "no such op"}}).value("error_text", ""), "unknown op: no such op");
  EXPECT_EQ(second.ask({{"op", "wait_listed"}, {"kind", "spoon"}, {"name", "x"}}).value("error_text", ""),
            "unknown kind: spoon");
  EXPECT_EQ(second.ask({{"op", "quit"}}), nlohmann::json({{"ok", true}}));

  // Each peer kept its records in its own folder, sealed under its own key file.
  for (const fs::path& home : {first_home.path(), second_home.path()}) {
    const fs::path folder = home / "config" / "Velmora" / "Default";
    EXPECT_TRUE(fs::exists(folder / SettingsDatabase::kFileName)) << folder;
    EXPECT_TRUE(fs::exists(folder / Record_Seal::kKeyFileName)) << folder;
  }
}

TEST_F(SyncControllerLogin, ABookmarkBothPeersChangedWhileTheSecondsSyncIsHeldWaitsAsACollisionThere) {
  velmora_test::Temp_Dir first_home, second_home;
  const nlohmann::json login = {{"op", "login"}, {"email", kEmail}, {"password", kPassword}};
  const nlohmann::json connected = {{"error", int(Account_Error::no_error)}, {"connected", true}};
  const nlohmann::json ok = {{"ok", true}};
  Peer first(*service, first_home.path());
  ASSERT_EQ(first.ask(login), connected) << first.said();
  ASSERT_EQ(first.ask({{"op", "add_bookmark"}, {"name", "shared"}, {"address", "voice.example.test"}}), ok);
  ASSERT_TRUE(wait_until([&] { return at_service(Item_Type::bookmark).size() == 1; }));
  const std::string id = *at_service(Item_Type::bookmark).begin();
  Peer second(*service, second_home.path());
  ASSERT_EQ(second.ask(login), connected) << second.said();
  ASSERT_EQ(second.ask({{"op", "wait_listed"}, {"kind", "bookmark"}, {"name", "shared"}}), ok);

  // The second's change starts a sync the service keeps waiting; meanwhile the first's change is stored.
  ASSERT_EQ(service->control({{"op", "hold_session"}, {"uuid", kUuid}, {"name", "second"}}), ok);
  ASSERT_EQ(second.ask({{"op", "rename_bookmark"}, {"name", "shared"}, {"to", "second's name"}}), ok);
  ASSERT_FALSE(service->wait_events("held", 1, [](const nlohmann::json& e) { return e.value("name", "") == "second"; })
                   .empty());
  const std::string before = version_at_service(Item_Type::bookmark, id);
  ASSERT_EQ(first.ask({{"op", "rename_bookmark"}, {"name", "shared"}, {"to", "first's name"}}), ok);
  ASSERT_TRUE(wait_until([&] { return version_at_service(Item_Type::bookmark, id) != before; }))
      << service->account_state(kUuid).dump();
  ASSERT_EQ(service->control({{"op", "release"}, {"name", "second"}}), ok);

  const nlohmann::json collision = second.ask({{"op", "wait_collision"}, {"uuid", id}});
  EXPECT_EQ(collision, nlohmann::json({{"ok", true}, {"local", "second's name"}, {"remote", "first's name"}}))
      << second.said();
}

TEST_F(SyncControllerLogin, ABookmarkChangedOnBothSidesWaitsAsACollisionUnlessBothAgree) {
  Home second_home;
  auto a = start();
  sign_in(a);
  auto add = [&](const std::string& name) {
    Bookmark b;
    b.uuid = a.sync->new_uuid();
    b.name = name;
    b.address = "voice.example.test";
    b.location = Sync_Location::remote;
    EXPECT_TRUE(a.sync->add_bookmark(b));
    return b;
  };
  Bookmark differ = add("differ");
  Bookmark agree = add("agree");
  ASSERT_TRUE(wait_until([&] { return at_service(Item_Type::bookmark).size() == 2; }));
  auto b = start(&second_home);
  sign_in(b);
  ASSERT_TRUE(wait_until([&] { return b.sync->list_bookmarks().size() == 2; })) << b.events->trace();
  // The second's first runs end with one deferred to the end of the window between runs; had it come after the
  // first's edits, the second would learn of them before its own edit, and there would be nothing to collide.
  ASSERT_TRUE(b.events->wait_quiet("sync:" + std::to_string(int(Sync_Status::idle)), std::chrono::seconds(6)))
      << b.events->trace();

  // From here the second installation runs no sync of its own until it changes something (the test service
  // sends no notices), so the first one's edits reach the service before the second learns of them.
  const std::string differ_version = version_at_service(Item_Type::bookmark, differ.uuid);
  const std::string agree_version = version_at_service(Item_Type::bookmark, agree.uuid);
  differ.name = "first's name";
  agree.name = "both agree";
  ASSERT_TRUE(a.sync->update_bookmark(differ));
  ASSERT_TRUE(a.sync->update_bookmark(agree));
  ASSERT_TRUE(wait_until([&] {
    return version_at_service(Item_Type::bookmark, differ.uuid) != differ_version &&
           version_at_service(Item_Type::bookmark, agree.uuid) != agree_version;
  })) << service->account_state(kUuid).dump();

  Bookmark theirs_differ = b.sync->get_bookmark(differ.uuid);
  Bookmark theirs_agree = b.sync->get_bookmark(agree.uuid);
  ASSERT_EQ(theirs_differ.name, "differ");
  theirs_differ.name = "second's name";
  theirs_agree.name = "both agree";
  ASSERT_TRUE(b.sync->begin_batch());
  ASSERT_TRUE(b.sync->update_bookmark(theirs_differ));
  ASSERT_TRUE(b.sync->update_bookmark(theirs_agree));
  ASSERT_TRUE(b.sync->end_batch());

  ASSERT_TRUE(b.events->wait_for("collision")) << b.events->trace();
  b.sync->collision_handler().read([&](const Collision_Handler::Entries& entries) {
    ASSERT_EQ(entries.size(), 1u) << "the agreeing pair settled by itself";
    ASSERT_EQ(entries.count(differ.uuid), 1u);
    const auto* local = dynamic_cast<const Bookmark*>(entries.at(differ.uuid).local_item.get());
    const auto* remote = dynamic_cast<const Bookmark*>(entries.at(differ.uuid).remote_item.get());
    ASSERT_NE(local, nullptr);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(local->name, "second's name");
    EXPECT_EQ(remote->name, "first's name");
  });
  EXPECT_TRUE(a.sync->collision_handler().empty());
}

TEST_F(SyncControllerLogin, ShutdownIsRefusedOnTheAccountManagersThread) {
  auto a = start();
  std::atomic<bool> called{false};
  Listener<EventType::account_status> stopper([&](Account_Status s) {
    if (s != Account_Status::connected || called.exchange(true)) return;
    a.sync->shutdown();  // would join the thread it runs on
  });
  a.sync->event_handler().add_event(stopper);
  sign_in(a);
  ASSERT_TRUE(wait_until([&] { return called.load(); }));
  EXPECT_TRUE(a.sync->is_initialised()) << "nothing was stopped";
  EXPECT_EQ(lines(1), std::vector<std::string>{"shutdown refused on the account manager's own thread"});
  a.sync->shutdown();
  EXPECT_FALSE(a.sync->is_initialised());
}

TEST_F(SyncControllerLogin, LoggingOutClearsTheCollisionsAndForgetsTheStoredAccount) {
  auto a = start();
  sign_in(a);
  ASSERT_TRUE(a.sync->store_account_data());
  ASSERT_TRUE(home.storage()->has_account_data());
  a.sync->log_out();
  EXPECT_FALSE(home.storage()->has_account_data());
  EXPECT_TRUE(a.sync->collision_handler().empty());
  EXPECT_GE(a.events->count("cleared"), 1u);
  EXPECT_TRUE(a.events->wait_for("status:" + std::to_string(int(Account_Status::disconnected))));
}

// An installation whose records' secret is still the one item an earlier build kept for every profile, started
// while the keyring refuses to hand it out: the tool reads its own settings database, finds records there that a
// new secret would not open, and stores none over the item; once the keyring hands it out again the installation's
// bookmark is there, and the secret is kept as this profile's own.
TEST_F(SyncControllerLogin, APeerStartedWhileTheKeyringRefusesTheSharedSecretOfItsRecordsKeepsThem) {
  velmora_test::Prompting_Keyring keyring;
  ASSERT_TRUE(keyring.ready()) << keyring.errors();
  velmora_test::Temp_Dir home;
  const fs::path folder = home.path() / "config" / "Velmora" / "Default";
  const nlohmann::json login = {{"op", "login"}, {"email", kEmail}, {"password", kPassword}};
  const nlohmann::json connected = {{"error", int(Account_Error::no_error)}, {"connected", true}};
  const nlohmann::json quit = {{"op", "quit"}};
  const auto bookmarks = [](Peer& peer) {
    std::vector<std::string> names;
    for (const auto& b : peer.ask({{"op", "bookmarks"}}).value("bookmarks", nlohmann::json::array()))
      names.push_back(b.value("name", ""));
    return names;
  };
  {
    Peer earlier(*service, home.path());
    ASSERT_EQ(earlier.ask(login), connected) << earlier.said();
    ASSERT_EQ(earlier.ask({{"op", "add_bookmark"}, {"name", "team server"}, {"address", "voice.example.test"}}),
              nlohmann::json({{"ok", true}}));
    earlier.ask(quit);
  }
  // Its secret as an earlier build kept it in the keyring.
  std::string secret = velmora_test::read_file(folder / Record_Seal::kKeyFileName);
  secret = secret.substr(0, secret.find('\n'));
  ASSERT_FALSE(secret.empty());
  fs::remove(folder / Record_Seal::kKeyFileName);
  storeAsAnEarlierBuild(Record_Seal::kItemName, secret);

  ASSERT_TRUE(keyring.refuse_reads(true));
  {
    Peer refused(*service, home.path(), keyring.bus_address());
    EXPECT_EQ(bookmarks(refused), std::vector<std::string>{});
    refused.ask(quit);
  }
  ASSERT_TRUE(keyring.refuse_reads(false));
  {
    Peer again(*service, home.path(), keyring.bus_address());
    EXPECT_EQ(bookmarks(again), std::vector<std::string>{"team server"}) << again.said();
    again.ask(quit);
  }
  SecretStore_Linux store(folder);
  EXPECT_EQ(store.lookup(Record_Seal::kItemName, ISecretStore::Owner::profile), secret);
  EXPECT_EQ(store.lookup(Record_Seal::kItemName, ISecretStore::Owner::shared), secret);
}

}  // namespace
}  // namespace com::velmora::client::ui::sync::test
