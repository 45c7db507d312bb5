// The sync facade's events, identity import and the default items, on the real controller: the idle status
// settling an addition met by the same id and asking the page the rest, making a default identity or a default one of the first, the
// other statuses, imports skipping identities held by data or by unique id, the offline set-up with its
// nickname rule and failures, and the account-service object's order and voice-server forwarding.
#include <algorithm>
#include <chrono>
#include <thread>

#include "facade_fixture.h"
#include "myvelmora/default_identity.h"
#include "sync/collision_handler.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui::test {
namespace {

using sync::Collision_Options;
using sync::EventType;
using sync::Sync_Status;

// Only an addition met by the same id is settled by itself; a change on both sides and a deletion against a change
// wait for the person (the library merged what could be merged): the later copy of the whole item dropped a field.
TEST(CollisionChoice, OnlyAnAdditionIsSettledWithoutThePerson) {
  struct Case {
    Collision_Options first, second;
    // No value means that the collision is left waiting for the person.
    std::optional<Collision_Options> choice;
  };
  const std::vector<Case> cases = {
      {Collision_Options::use_local_item, Collision_Options::use_remote_item, std::nullopt},
      {Collision_Options::delete_item_locally, Collision_Options::use_local_item, std::nullopt},
      {Collision_Options::add_item, Collision_Options::move_to_local_item, Collision_Options::add_item},
      {Collision_Options::do_not_delete_item_locally, Collision_Options::delete_item_locally, std::nullopt},
      {Collision_Options::use_remote_item, Collision_Options::use_local_item, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(automatic_collision_choice(c.first, c.second), c.choice) << int(c.first) << "," << int(c.second);
}

using SyncFacade = Facade_Fixture;

TEST_F(SyncFacade, StatusesReachThePageWithTheLastError) {
  struct Case {
    Sync_Status status;
    std::vector<std::string> events;
  };
  controller().raise<EventType::sync_status>(Sync_Status::unable_to_decrypt_remote_data);
  // The status arrives before any error event, so the facade has no error to name and the entry
  // ends in 12.
  EXPECT_EQ(page.entries(), std::vector<std::string>{"sync_ui:1:12"}) << "unknown until an error was reported";
  page.clear();
  // The facade remembers this error and puts it into the next failed status, which is why the same
  // status now ends in 7 instead of 12. Anything the error event itself records is cleared by the
  // first pass of the loop.
  controller().raise<EventType::sync_error>(sync::Sync_Error_Type::collision);
  for (const Case& c : std::vector<Case>{{Sync_Status::unable_to_decrypt_remote_data, {"sync_ui:1:7"}},
                                         {Sync_Status::sync_deactivated, {"deactivated"}},
                                         {Sync_Status::syncing, {}},
                                         {Sync_Status::prepare_data, {}}}) {
    // Cleared on each pass, so the two statuses with an empty list prove that they tell the page
    // nothing.
    page.clear();
    controller().raise<EventType::sync_status>(c.status);
    EXPECT_EQ(page.entries(), c.events) << int(c.status);
  }
}

TEST_F(SyncFacade, IdleMakesTheFirstIdentityTheDefaultWhenNoneIs) {
  for (const char* name : {"first", "second"}) {
    sync::Identity identity;
    identity.name = name;
    identity.identity = create_identity_string();
    ASSERT_TRUE(controller().add_identity_item(identity));
  }
  // Plain additions appoint no default. Without this check the test could pass with a default that
  // was there before the idle status.
  ASSERT_FALSE(controller().has_default_identity());
  const std::string first = controller().list_identities().at(0).uuid;
  controller().raise<EventType::sync_status>(Sync_Status::idle);
  EXPECT_TRUE(controller().get_identity(first).is_default);
  // The list is compared whole and nothing in this test clears it, so neither the two additions
  // nor the new default may add an entry of its own. The 12 is again the value for no error
  // reported.
  EXPECT_EQ(page.entries(), std::vector<std::string>{"sync_ui:0:12"});
}

TEST_F(SyncFacade, IdleLeavesCollisionsWithoutARuleWaiting) {
  sync::Item_Data local, remote;
  // Both copies carry the same uuid and type and differ only in the bookmark's name, so they are
  // two versions of one item.
  for (auto* data : {&local, &remote}) {
    data->set_item_uuid("b1");
    data->set_item_type(static_cast<uint32_t>(sync::Item_Type::bookmark));
    data->mutable_bookmark()->set_address("voice.example.test");
  }
  local.mutable_bookmark()->set_name("ours");
  remote.mutable_bookmark()->set_name("theirs");
  // The remote copy is passed first and the local one second. The two options are the fourth pair
  // in the table of the collision test above, for which automatic_collision_choice gives no
  // answer.
  const ::com::velmora::sync::Collision waiting(remote.SerializeAsString(), local.SerializeAsString(),
                                                Collision_Options::do_not_delete_item_locally,
                                                Collision_Options::delete_item_locally);
  // The resolver does nothing, as the test only needs the collision to stay in the handler.
  controller().collision_handler().handle(waiting, [](auto) {});
  controller().raise<EventType::collision_pending>();
  EXPECT_TRUE(facade->collisions_pending());
  controller().raise<EventType::sync_status>(Sync_Status::idle);
  // The idle status runs the automatic settling. Had it chosen an option for this pair, the
  // handler would be empty here.
  EXPECT_FALSE(controller().collision_handler().empty());
  EXPECT_TRUE(facade->collisions_pending());
  // The facade's flag follows the pending and cleared events, which the test raises by hand here
  // without settling the collision.
  controller().raise<EventType::collisions_cleared>();
  EXPECT_FALSE(facade->collisions_pending());
}

TEST_F(SyncFacade, ItemEventsBecomePageEvents) {
  struct Case {
    std::function<void()> raise;
    std::vector<std::string> events;
  };
  auto& s = controller();
  // The lists are compared in order: a change of bookmarks tells the page of the identities first
  // and of the bookmarks second. The number after "identities" is 0 here, where none is held, and
  // 1 in the import test below, where one was added.
  const std::vector<Case> cases = {
      {[&] { s.raise<EventType::bookmarks_changed>(); }, {"identities:0", "bookmarks"}},
      {[&] { s.raise<EventType::identities_changed>(); }, {"identities:0"}},
      {[&] { s.raise<EventType::hotkey_profiles_changed>(); }, {"hotkeys"}},
      {[&] { s.raise<EventType::whisper_lists_changed>(); }, {"whisperlists"}},
      {[&] { s.raise<EventType::contacts_changed>(); }, {"contacts"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    page.clear();
    cases[i].raise();
    EXPECT_EQ(page.entries(), cases[i].events) << i;
  }
}

TEST_F(SyncFacade, AnEmptyTableMemberIsNeverCalled) {
  // The facade works through a pointer to this table, so members emptied after the set-up count at
  // once. A change of bookmarks normally reaches both the identities and the bookmarks member, so
  // both have to go.
  table->on_identities_changed = nullptr;
  table->on_bookmarks_changed = nullptr;
  table->on_sync_ui_status = nullptr;
  controller().raise<EventType::bookmarks_changed>();
  controller().raise<EventType::sync_status>(Sync_Status::unable_to_decrypt_remote_data);
  // Callbacks handed in directly may be empty too, and the call must still return.
  facade->get_whisperlists(nullptr);
  facade->applyItems({}, nullptr);
  EXPECT_TRUE(page.entries().empty());
}

TEST_F(SyncFacade, ImportSkipsIdentitiesHeldByDataOrByUniqueId) {
  sync::Identity one;
  one.name = "one";
  one.identity = create_identity_string();
  sync::Identity same_data = one;
  same_data.name = "copy";
  // The same key raised to another level: other text, the same unique id.
  int32_t level = 0;
  ASSERT_EQ(vl3client_getIdentityQuality(one.identity.c_str(), &level), 0u);
  char* raised = nullptr;
  // Asking for one level more than the key has, for instance 9 when it has 8, forces a new text
  // for the same key. The library allocates that text, so it is copied into the item before
  // freeMemory releases it.
  ASSERT_EQ(vl3client_improveIdentity(one.identity.c_str(), level + 1, &raised), 0u);
  sync::Identity same_key = one;
  same_key.name = "raised";
  same_key.identity = raised;
  freeMemory(raised);
  // Were the texts equal, the third identity would be skipped for its data and the comparison by
  // unique id would go untested.
  ASSERT_NE(same_key.identity, one.identity);

  // Nothing is held before this call, so the second and third are refused because of the first one
  // in the same batch. Skipping therefore has to look at what was just added and not only at what
  // was there at the start.
  const auto [added, skipped] = facade->add_identities({one, same_data, same_key});
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].name, "one");
  EXPECT_FALSE(added[0].uuid.empty());
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].name, "copy");
  EXPECT_EQ(skipped[1].name, "raised");
  EXPECT_EQ(controller().list_identities().size(), 1u);
  // The page hears of the whole batch once, and the skipped identities cause no event.
  EXPECT_EQ(page.entries(), std::vector<std::string>{"identities:1"});
  EXPECT_EQ(facade->find_identity_by_unique_id("no such id").uuid, "");
}

// ---- default items ----

TEST(DefaultItems, NicknamesAreCutOrPaddedByBytesAndCutBetweenLetters) {
  // The lengths count bytes, not letters. Fewer than 3 bytes get "___" appended, 3 to 30 stay as
  // they are, and longer names keep at most 26 bytes, cut between letters, followed by "...".
  struct Case {
    std::string given, used;
  };
  const std::string thirty(30, 'n');
  // Letters of two and three bytes that byte 26 falls inside, four-byte ones it falls between, a name kept whole.
  const auto times = [](const std::string& letter, size_t n) {
    std::string out;
    while (n-- > 0) out += letter;
    return out;
  };
  // Traced: "x" and 15 two-byte letters make 31 bytes; 12 letters end at byte 25 and a 13th would
  // end at 27, so 25 bytes and the dots remain. Eleven three-byte letters make 33 bytes; 8 end at
  // 24 and a ninth at 27, so 8 stay. "ab" with 6 four-byte letters ends exactly at 26 and keeps
  // them all. Ten three-byte letters are exactly 30 bytes and stay whole.
  for (const Case& c : std::vector<Case>{{"", "___"},
                                         {"ab", "ab___"},
                                         {"abc", "abc"},
                                         {thirty, thirty},
                                         {thirty + "x", std::string(26, 'n') + "..."},
                                         {"x" + times("\xC3\xA4", 15), "x" + times("\xC3\xA4", 12) + "..."},
                                         {times("\xE2\x82\xAC", 11), times("\xE2\x82\xAC", 8) + "..."},
                                         {"ab" + times("\xF0\x9F\x98\x80", 8), "ab" + times("\xF0\x9F\x98\x80", 6) + "..."},
                                         {times("\xE2\x82\xAC", 10), times("\xE2\x82\xAC", 10)}})
    EXPECT_EQ(normalised_nickname(c.given), c.used) << c.given;
}

TEST(DefaultItems, TheDefaultIdentityItem) {
  const sync::Identity identity = make_default_identity("data", "u1", "");
  EXPECT_EQ(identity.name, "Default");
  // The nickname is taken as given: padding an empty one to "___" is left to the caller.
  EXPECT_EQ(identity.nickname, "");
  EXPECT_TRUE(identity.is_default);
  // The item starts out as one for the account; the offline set-up below ends with a local one
  // instead.
  EXPECT_EQ(identity.location, sync::Sync_Location::remote);
  EXPECT_EQ(identity.uuid, "u1");
}

using AccountSetupTest = Facade_Fixture;

// Runs the offline set-up and returns its answer. The nickname goes in as typed and comes back as
// it was used. The callback writes to locals of this function, so the set-up has to answer before
// it returns, and exactly once. The start value 99 keeps a missing answer from looking like the 0
// of success.
uint32_t run_setup(AccountSetup& setup, std::string& nickname) {
  uint32_t code = 99;
  int calls = 0;
  setup.setup_offline_account(nickname, [&](uint32_t c) {
    code = c;
    ++calls;
  });
  EXPECT_EQ(calls, 1);
  return code;
}

TEST_F(AccountSetupTest, AFirstStartGetsADefaultIdentityAndHotkeyProfile) {
  AccountSetup setup(*handle, *table);
  uint32_t state = 99;
  setup.get_account_state([&](uint32_t s) { state = s; });
  // State 0 is the answer while nothing has been set up; the same question gives 1 after the
  // set-up.
  EXPECT_EQ(state, 0u);
  std::string nickname = "ab";
  ASSERT_EQ(run_setup(setup, nickname), 0u);
  EXPECT_EQ(nickname, "ab___");
  const auto identities = controller().list_identities();
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_EQ(identities[0].name, "Default");
  EXPECT_EQ(identities[0].nickname, "ab___");
  EXPECT_TRUE(identities[0].is_default);
  EXPECT_EQ(identities[0].location, sync::Sync_Location::local);
  const auto profiles = controller().list_hotkey_profiles();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].name, "Default");
  EXPECT_TRUE(profiles[0].is_default);
  EXPECT_TRUE(profiles[0].hotkeys.empty());
  // Compared whole: the set-up tells the page about the account only, with no separate entries for
  // the new identity and profile.
  EXPECT_EQ(page.entries(), std::vector<std::string>{"account:0"});
  setup.get_account_state([&](uint32_t s) { state = s; });
  EXPECT_EQ(state, 1u);

  // A second run keeps the existing default profile.
  std::string again;
  ASSERT_EQ(run_setup(setup, again), 0u);
  EXPECT_EQ(again, "___");
  EXPECT_EQ(controller().list_hotkey_profiles().size(), 1u);
  // Unlike the profile, an identity is made on every run, so two runs leave two identities and one
  // profile.
  EXPECT_EQ(controller().list_identities().size(), 2u);

  // Everything was saved.
  facade.reset();
  (*handle)->shutdown();
  // A new controller on the same folder can only know these items from the storage, as the first
  // one has been shut down.
  auto reopened = make_handle(home);
  (*reopened)->init("");
  EXPECT_EQ((*reopened)->list_identities().size(), 2u);
  EXPECT_EQ((*reopened)->list_hotkey_profiles().size(), 1u);
  (*reopened)->shutdown();
  // The test took down the fixture's own controller and facade, so both are filled again. The
  // controller comes first because the facade is built with a pointer to it.
  handle = make_handle(home);
  (*handle)->init("");
  facade = std::make_unique<MyVelmora::Sync>(handle.get(), table.get(), nullptr);
}

TEST(AccountSetupFailures, AFailedSaveIsAnsweredAndLogged) {
  App_Log_Capture log;
  sync::Sync_Options options;
  // The storage is handed a null database, so saving fails while the controller goes on holding
  // items in memory.
  options.storage = std::make_unique<sync::PersistentItemStorage_Desktop>(
      [] { return nullptr; }, std::make_shared<sync::Record_Seal>(std::string("test-secret")));
  sync::Sync handle(sync::Api_Endpoints{}, sync::WebInfo{}, std::move(options));
  handle->init("");
  Recorded_Page page;
  auto table = page.table();
  AccountSetup setup(handle, *table);
  std::string nickname = "someone";
  EXPECT_EQ(run_setup(setup, nickname), kErrorCurrentlyNotPossible);
  // The profile would be made after the identity, so its absence shows that the order stops at the
  // first failure.
  EXPECT_TRUE(handle->list_hotkey_profiles().empty()) << "the set-up stops at the failed save";
  EXPECT_TRUE(handle->list_identities().empty()) << "the unsaved identity goes again";
  EXPECT_NE(log.text().find("error: Failed to save after creating default identity"), std::string::npos) << log.text();
  EXPECT_TRUE(page.entries().empty());

  // A retry leaves no second "Default"; with a default there before, that one is the default again.
  sync::Identity kept;
  kept.name = "Kept";
  kept.nickname = "kept";
  kept.identity = create_identity_string();
  kept.is_default = true;
  // The addition gives back an id although this storage can keep nothing, so the failure below is
  // that of the set-up's own save.
  const auto kept_id = handle->add_identity_with_default(kept);
  ASSERT_TRUE(kept_id);
  EXPECT_EQ(run_setup(setup, nickname), kErrorCurrentlyNotPossible);
  const auto identities = handle->list_identities();
  // During the set-up the new "Default" takes over the default mark. Undoing it therefore takes
  // two steps: removing the new identity and giving the mark back to "Kept".
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_EQ(identities[0].name, "Kept");
  EXPECT_TRUE(identities[0].is_default);
  handle->shutdown();
}

TEST(AccountSetupFailures, WithoutTheClientLibraryNoIdentityIsMade) {
  App_Log_Capture log;
  // This shuts the library down for the whole program, not just for this test, so it has to be
  // started again at the end.
  vl3client_destroyClientLib();
  // An empty string is how a failed creation is reported; callers have to check for it before they
  // store an identity.
  EXPECT_EQ(create_identity_string(), "");
  EXPECT_NE(log.text().find("error: Failed to create identity: 1801"), std::string::npos) << log.text();
  {
    // The controller lives in a block of its own, so it is shut down and gone before the library
    // is started again.
    sync::test::Home home;
    auto handle = make_handle(home);
    (*handle)->init("");
    Recorded_Page page;
    auto table = page.table();
    AccountSetup setup(*handle, *table);
    std::string nickname = "x";
    EXPECT_EQ(run_setup(setup, nickname), kErrorCurrentlyNotPossible);
    // The nickname comes back padded even though the set-up fails: one byte is below the minimum
    // of three.
    EXPECT_EQ(nickname, "x___");
    EXPECT_TRUE((*handle)->list_identities().empty());
    EXPECT_NE(log.text().find("error: Failed to create unique identity for default identity"), std::string::npos);
    (*handle)->shutdown();
  }
  ClientUIFunctions functions{};
  ClientUIFunctionsRare rare{};
  // Later tests create identities as well, and the global environment starts the library only
  // once, before the first test.
  ASSERT_EQ(vl3client_initClientLib(&functions, &rare, 0, nullptr, nullptr), 0u);
}

// ---- the account-service object ----

TEST(MyVelmoraObject, InitBuildsTheMembersAndVoiceServersNeedASession) {
  sync::test::Home home;
  Recorded_Page page;
  MyVelmora myvl(nullptr);
  auto handle = make_handle(home);
  (*handle)->init("");
  // The object takes over the controller, which has been initialised already, and the page table.
  // From here on the controller is reached through sync_controller().
  myvl.init(std::move(handle), page.table(), "");
  ASSERT_NE(myvl.account_setup(), nullptr);
  ASSERT_NE(myvl.sync(), nullptr);
  ASSERT_NE(myvl.voice_servers(), nullptr);
  ASSERT_NE(myvl.internal_callbacks(), nullptr);
  // Being told "connected" opens no session, so both requests below are still turned down.
  myvl.internal_callbacks()->on_account_status(sync::Account_Status::connected);
  bool called = false;
  EXPECT_FALSE(myvl.voice_servers()->list_spawned_voice_servers([&](uint32_t, const auto&) { called = true; }));
  EXPECT_FALSE(myvl.voice_servers()->get_voice_server_status("s", [&](uint32_t, auto) { called = true; }));
  EXPECT_FALSE(called) << "a request not sent drops its callback";
  // The sync facade reaches the page through the table the object owns.
  (*myvl.sync_controller())->raise<EventType::contacts_changed>();
  // Compared whole, so the account status passed in above has left no entry on the page.
  EXPECT_EQ(page.entries(), std::vector<std::string>{"contacts"});
  sync::Bookmark b;
  b.name = "saved at shutdown";
  ASSERT_TRUE((*myvl.sync_controller())->add_bookmark(b));
  // The test never asks for a save itself, so the bookmark must be in the folder once the shutdown
  // returns. Only then is the folder opened by a second controller.
  myvl.shutdown();
  auto reopened = make_handle(home);
  (*reopened)->init("");
  EXPECT_EQ((*reopened)->list_bookmarks().size(), 1u);
  (*reopened)->shutdown();
}

// ---- signed in ----

class SignedInFacade : public Facade_Fixture {
 protected:
  void SetUp() override {
    namespace enc = ::com::velmora::sync::encryption;
    const std::string login_key = enc::derive_login_key(sync::test::kPassword, sync::test::kEmail);
    // The account's key is wrapped with keys derived from the very password, email and uuid that
    // the tests use. If one of these constants differed between here and the sign-in, the client
    // could not open the key.
    const std::string ed_key = enc::Encryption().create_wrapped_password(
        login_key, enc::derive_encryption_key(sync::test::kPassword, sync::test::kEmail), sync::test::kUuid);
    velmora_test::Account_Service_Config config;
    config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
    config.accounts = nlohmann::json::array({{{"uuid", sync::test::kUuid},
                                              {"email", sync::test::kEmail},
                                              {"login_key", login_key},
                                              {"username", "jo"},
                                              {"key_hex", velmora_test::to_hex(ed_key)}}});
    config.max_seconds = 240;
    service = std::make_unique<velmora_test::Account_Service_Process>(config);
    // The base set-up comes last, so the service is already running and `service` is filled when
    // it starts.
    Facade_Fixture::SetUp();
  }
};

TEST_F(SignedInFacade, TheFirstIdleStatusMakesTheAccountsDefaultIdentity) {
  sync::test::Event_Log events(controller());
  controller().try_login();
  ASSERT_EQ(controller().log_in(sync::test::kEmail, sync::test::kPassword, "", nullptr), sync::Account_Error::no_error);
  ASSERT_TRUE(events.wait_for("sync:1")) << events.trace();
  // The idle listener runs before the wait ends only when it was registered first: wait for its result.
  for (int i = 0; i < 600 && controller().list_identities().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto identities = controller().list_identities();
  // The wait above gives up after 600 rounds of 100 ms, one minute, without failing by itself; an
  // identity that never came shows here as a size of 0.
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_EQ(identities[0].name, "Default");
  // The account's user name "jo" has two bytes, one short of the minimum, so the offline rule of
  // padding applies here too.
  EXPECT_EQ(identities[0].nickname, "jo___");
  EXPECT_TRUE(identities[0].is_default);
  // Made while signed in, the default identity belongs to the account, where the offline set-up
  // stores a local one.
  EXPECT_EQ(identities[0].location, sync::Sync_Location::remote);
  const auto entries = page.entries();
  // rfind with position 0 tests for a prefix, so the entry counts whatever error number it ends
  // in.
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const std::string& e) { return e.rfind("sync_ui:0:", 0) == 0; }))
      << ::testing::PrintToString(entries);
  // Searched for at any position, because the sign-in and the sync may put other entries before
  // and after it.
  EXPECT_NE(std::find(entries.begin(), entries.end(), "identities:1"), entries.end()) << ::testing::PrintToString(entries);
}

}  // namespace
}  // namespace com::velmora::client::ui::test
