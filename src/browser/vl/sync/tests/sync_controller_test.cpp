// The controller without a sign-in, on the real sync client library: its set-up from "sync_redirect.json",
// the life cycle, item relocations and defaults, the configuration item, change batches and saves, moving
// local items into the account and the password rules.
#include <algorithm>
#include <fstream>

#include "binding/sync_redirects.h"
#include "controller_fixture.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::client::ui::sync::test {
namespace {

using SyncController = Controller_Fixture;

// ---- set-up ----

struct Redirect_Case {
  const char* name;
  const char* file;  // null: no file
  // An empty authentication list also means that the synchronization, management and vlchat lists
  // must be empty; a filled one supplies the base address from which those three are expected.
  std::vector<std::string> authentication, static_integration_info, push;
  std::string web, web_api, user, password;
};

TEST(SyncControllerSetup, TheRedirectFileGivesTheAddressListsAndWebSettings) {
  const std::string d = std::string(kDefaultWebUrl);
  const std::vector<Redirect_Case> cases = {
      {"no file", nullptr, {}, {}, {}, d, d + "api/", "", ""},
      {"url without slash, bucket, empty push",
       R"({"API": {"url": "https://a.test/v1", "bucket": "https://b.test/x", "push_url": ""}})",
       {"https://a.test/v1/authentication"},
       {"https://b.test/xstatic_integration_info"},
       {""},
       d,
       d + "api/",
       "",
       ""},
      {"url with slash and push",
       R"({"API": {"url": "https://a.test/", "bucket": "https://b.test/", "push_url": "push.test:1"}})",
       {"https://a.test/authentication"},
       {"https://b.test/static_integration_info"},
       {"push.test:1"},
       d,
       d + "api/",
       "",
       ""},
      {"web url keeps the credentials",
       R"({"Web": {"url": "https://w.test", "middlelayer_url": "https://m.test", "username": "u", "password": "p"}})",
       {},
       {},
       {},
       "https://w.test/",
       "https://m.test/",
       "u",
       "p"},
      {"empty web url drops them",
       R"({"Web": {"url": "", "middlelayer_url": "", "username": "u", "password": "p"}})",
       {},
       {},
       {},
       d,
       d + "api/",
       "",
       ""},
  };
  for (const auto& c : cases) {
    velmora_test::Temp_Dir dir;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the redirects are loaded from it.
    if (c.file != nullptr) std::ofstream(dir.path() / "sync_redirect.json") << c.file;
    // Redirects kept from the case before must go first, or they could answer in place of this
    // case's file. The result below is held by reference, so it is used up before the next round
    // forgets it.
    forgetSyncRedirects();
    const ServiceRedirects& redirects = loadSyncRedirects(dir.path());
    const Service_Urls urls = service_urls_of(api_endpoints_of(redirects));
    const WebInfo web = completed_web_info(web_info_of(redirects));
    EXPECT_EQ(urls.authentication, c.authentication) << c.name;
    EXPECT_EQ(urls.static_integration_info, c.static_integration_info) << c.name;
    EXPECT_EQ(urls.push, c.push) << c.name;
    if (c.authentication.empty()) {
      EXPECT_TRUE(urls.synchronization.empty() && urls.management.empty() && urls.vlchat.empty()) << c.name;
    } else {
      const std::string base = c.authentication[0].substr(0, c.authentication[0].size() - 14);
      EXPECT_EQ(urls.synchronization, std::vector<std::string>{base + "synchronization"}) << c.name;
      EXPECT_EQ(urls.management, std::vector<std::string>{base + "management"}) << c.name;
      EXPECT_EQ(urls.vlchat, std::vector<std::string>{base + "vlchat"}) << c.name;
    }
    EXPECT_EQ(web.first, c.web) << c.name;
    EXPECT_EQ(web.web_api_url, c.web_api) << c.name;
    EXPECT_EQ(web.basic_user, c.user) << c.name;
    EXPECT_EQ(web.basic_password, c.password) << c.name;
  }
  // The last case's redirects must not reach tests that run later in the same process.
  forgetSyncRedirects();
}

TEST_F(SyncController, AFailedInitLeavesItUninitialisedAndIsLogged) {
  // Records the library cannot read make its initialisation fail.
  home.storage()->save_items(::com::velmora::interfaces::make_const_string_list({"\x01not an item"}));
  auto sync = make_sync();
  // The unreadable record is in the storage before the controller is made, so the failure comes
  // from init itself. It shows in the state and the log, as init gives no result to test here.
  sync->init("");
  EXPECT_FALSE(sync->is_initialised());
  const auto errors = lines(1);
  ASSERT_FALSE(errors.empty());
  // Searching backwards from position 0 can match at the start alone, so this tests a prefix and
  // leaves the library's own error text after it open.
  EXPECT_EQ(errors.back().rfind("Failed to init sync lib: ", 0), 0u) << errors.back();
}

TEST_F(SyncController, TryLoginTwiceKeepsOneLoginListener) {
  auto sync = make_sync();
  sync->init("");
  EXPECT_TRUE(sync->is_initialised());
  // Counted after init, so that listeners registered up to here do not matter and the difference
  // is due to try_login.
  const size_t before = sync->event_handler().size();
  sync->try_login();
  EXPECT_EQ(sync->event_handler().size(), before + 1);
  sync->try_login();
  EXPECT_EQ(sync->event_handler().size(), before + 1);
}

TEST_F(SyncController, ShutdownTwiceStopsOnceAndItemOperationsAnswerEmpty) {
  auto sync = make_sync();
  sync->init("");
  Bookmark bookmark;
  bookmark.name = "before";
  // One stored bookmark makes the empty list after the shutdown meaningful: without it the list
  // would be empty anyway.
  ASSERT_TRUE(sync->add_bookmark(bookmark));
  sync->shutdown();
  sync->shutdown();
  EXPECT_FALSE(sync->is_initialised());
  EXPECT_TRUE(sync->list_bookmarks().empty());
  EXPECT_FALSE(sync->add_bookmark(bookmark));
  EXPECT_FALSE(sync->save());
  EXPECT_FALSE(sync->begin_batch());
  // After a shutdown the getters answer with an empty value and the changing calls with a false
  // one; here the configuration item is the shared empty item, not a newly made default.
  EXPECT_EQ(sync->get_config(), empty_item<Config>());
}

// The first idle status plans a copy of the configuration into the account 100 ms later; a shutdown before then
// cancels it, so it never reaches the library and manager the shutdown destroyed.
TEST_F(SyncController, ShutdownCancelsTheConfigurationCopyPlannedAfterTheFirstIdleStatus) {
  auto sync = make_sync();
  sync->init("");
  sync->try_login();
  // Raised by hand, so neither a service nor a real sign-in is needed. try_login has to come
  // first, because it registers the listener that hears this status.
  sync->event_handler().raise<EventType::sync_status>(Sync_Status::idle);
  sync->shutdown();
  const std::string copied = "Failed to copy local to remote config after login";
  // The warning is the trace that a copy running after the shutdown would leave. The wait is
  // twenty times the planned 100 ms, and a passing run spends all of it, since the condition must
  // stay false.
  EXPECT_FALSE(wait_until(
      [&]() -> bool {
        const auto warnings = lines(logging::LogLevel_WARNING);
        return std::find(warnings.begin(), warnings.end(), copied) != warnings.end();
      },
      std::chrono::seconds(2)));
}

TEST_F(SyncController, TheConfigurationItemHasTheFixedIdAndIsMadeOnce) {
  auto sync = make_sync();
  sync->init("");
  const Config config = sync->get_config();
  EXPECT_EQ(config.uuid, kConfigItemId);
  EXPECT_EQ(config.location, Sync_Location::local) << "no connected account";
  EXPECT_EQ(lines(4), std::vector<std::string>{"Creating default config in local storage"});
  EXPECT_EQ(sync->get_config(), config);
  // Two separately made defaults could also compare equal, so the count is what shows that the
  // second read found the stored item and added none.
  EXPECT_EQ(sync->item_count(Item_Type::config), 1u);

  ChatServerEntry entry;
  entry.name = "home base";
  EXPECT_TRUE(sync->set_chat_server_entries({entry}));
  ASSERT_EQ(sync->get_chat_server_entries().size(), 1u);
  EXPECT_EQ(sync->get_chat_server_entries()[0].name, "home base");
}

// ---- item primitives ----

// Signed in at the fake: the library stores remote items only within the account's limits.
class ControllerItems : public Controller_Fixture {
 protected:
  // The event log is attached before init and the sign-in, so it cannot miss the connected status,
  // which is waited for separately after log_in has answered. The sink is cleared last: tests
  // compare whole lists of log lines and must see just their own. A failed ASSERT here keeps the
  // test body from running.
  void SetUp() override {
    start_service();
    sync = make_sync();
    events = std::make_unique<Event_Log>(sync->event_handler());
    sync->init("");
    ASSERT_TRUE(sync->is_initialised());
    sync->try_login();
    ASSERT_EQ(sync->log_in(kEmail, kPassword, "", nullptr), Account_Error::no_error);
    ASSERT_TRUE(events->wait_for("status:" + std::to_string(int(Account_Status::connected)))) << events->trace();
    sink.clear();
  }
  // The log was built on the controller's event handler, so it is released while the controller
  // still exists. The order of the two members below gives the same sequence at destruction.
  void TearDown() override { events.reset(); }
  // Sets the id itself, so the returned copy can be used to look the entry up or change it. The
  // check is an EXPECT because an ASSERT returns without a value and does not compile in a
  // function that must return one; after a failed add the test therefore runs on.
  Bookmark stored_bookmark(const std::string& name, Sync_Location where = Sync_Location::local) {
    Bookmark b;
    b.uuid = sync->new_uuid();
    b.name = name;
    b.location = where;
    EXPECT_TRUE(sync->add_bookmark(b));
    return b;
  }
  std::unique_ptr<Sync_Impl> sync;
  std::unique_ptr<Event_Log> events;
};

TEST_F(ControllerItems, UpdatingABookmarkThatIsNotStoredStoresNothing) {
  Bookmark b;
  b.uuid = sync->new_uuid();
  b.name = "nowhere";
  // The id is fresh, so nothing matches it. An update must not turn into an add when its item is
  // missing.
  EXPECT_FALSE(sync->update_bookmark(b));
  EXPECT_TRUE(sync->list_bookmarks().empty());
}

TEST_F(ControllerItems, ARelocatedBookmarkIsStoredRemotelyUnderANewIdAndTheLocalEntryGoes) {
  Bookmark b = stored_bookmark("home");
  const std::string old_id = b.uuid;
  // The changed location is what makes the next update a relocation; the address is changed along
  // with it to show that other edits in the same update are carried over.
  b.location = Sync_Location::remote;
  b.address = "voice.example.test";
  ASSERT_TRUE(sync->update_bookmark(b)) << ::testing::PrintToString(lines(1));
  EXPECT_NE(b.uuid, old_id) << "the new id is written into the caller's object";
  EXPECT_EQ(sync->get_bookmark(old_id), empty_item<Bookmark>());
  const auto listed = sync->list_bookmarks();
  // One entry, not two: the relocation moves the bookmark and leaves no local copy behind.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].uuid, b.uuid);
  EXPECT_EQ(listed[0].location, Sync_Location::remote);
  EXPECT_EQ(listed[0].address, "voice.example.test");
}

TEST_F(ControllerItems, ARefusedRelocationKeepsTheOldEntryAndNamesTheError) {
  Bookmark b = stored_bookmark("kept");
  const std::string old_id = b.uuid;
  // With synchronisation off the library refuses every remote add.
  sync->set_using_synchronization(false);
  b.location = Sync_Location::remote;
  EXPECT_FALSE(sync->update_bookmark(b));
  // Looked up under the old id, because the local entry has to outlive the refused add. If it were
  // removed before the remote add had succeeded, the bookmark would be lost in both places.
  const Bookmark still = sync->get_bookmark(old_id);
  EXPECT_EQ(still.name, "kept");
  EXPECT_EQ(still.location, Sync_Location::local);
  EXPECT_EQ(sync->list_bookmarks().size(), 1u);
  EXPECT_EQ(lines(1), std::vector<std::string>{"Failed to add item: deactivated"});
}

TEST_F(ControllerItems, AnUnchangedUpdateSucceedsSilently) {
  Bookmark b = stored_bookmark("same");
  EXPECT_TRUE(sync->update_bookmark(b));
  EXPECT_TRUE(lines(1).empty());
}

TEST_F(ControllerItems, OneDefaultIdentityAndHotkeyProfile) {
  Identity first;
  first.name = "first";
  first.is_default = true;
  const auto first_id = sync->add_identity_item(first);
  ASSERT_TRUE(first_id);
  Identity second;
  second.name = "second";
  second.is_default = true;
  // The first identity went in through the plain add, which leaves other items alone; this call
  // must also take the default mark away from it.
  const auto second_id = sync->add_identity_with_default(second);
  ASSERT_TRUE(second_id);
  int defaults = 0;
  for (const Identity& i : sync->list_identities()) {
    if (!i.is_default) continue;
    ++defaults;
    EXPECT_EQ(i.uuid, *second_id);
  }
  EXPECT_EQ(defaults, 1);

  HotKeyProfile a;
  a.name = "a";
  a.is_default = true;
  a.hotkeys.resize(1);
  ASSERT_TRUE(sync->add_hotkey_profile_item(a));
  HotKeyProfile b = a;
  b.name = "b";
  ASSERT_TRUE(sync->add_hotkey_profile_with_default(b));
  // Collecting the names checks two things in one comparison: that there is one default and that
  // it is the newer profile.
  std::vector<std::string> default_names;
  for (const HotKeyProfile& p : sync->list_hotkey_profiles())
    if (p.is_default) default_names.push_back(p.name);
  EXPECT_EQ(default_names, std::vector<std::string>{"b"});
}

TEST_F(ControllerItems, TheDefaultIdentityMovedToRemoteStaysTheOneDefault) {
  Identity local;
  local.name = "mine";
  local.is_default = true;
  const auto id = sync->add_identity_item(local);
  ASSERT_TRUE(id);
  // Read back from the controller, so that the update works on the stored item with its id and not
  // on the object filled in above.
  Identity moved = sync->get_identity(*id);
  moved.location = Sync_Location::remote;
  ASSERT_TRUE(sync->update_identity(moved));
  const auto listed = sync->list_identities();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].location, Sync_Location::remote);
  // The relocation stores a new entry and drops the old one, so the default mark has to travel
  // with it; otherwise no default identity would be left.
  EXPECT_TRUE(listed[0].is_default);
  EXPECT_EQ(sync->get_identity(*id), empty_item<Identity>());
}

TEST_F(ControllerItems, AWhisperListGetsAListIdEvenWhenItsAddFails) {
  sync->set_using_synchronization(false);
  WhisperList list;
  list.name = "squad";
  // Remote with synchronisation off is the combination the library refuses, which makes the add
  // fail. The list id must be in the caller's object all the same.
  list.location = Sync_Location::remote;
  EXPECT_FALSE(sync->add_whisper_list(list));
  EXPECT_FALSE(list.list_uuid.empty());
}

TEST_F(ControllerItems, AnItemTypeWithoutALimitAnswersMinusOne) {
  EXPECT_GT(sync->get_item_limit(static_cast<int>(Item_Type::bookmark)), 0) << "the login's limits";
  EXPECT_EQ(sync->get_item_limit(42), -1);
  // The whole list is compared, so the query for bookmarks above must not have logged an error
  // either.
  EXPECT_EQ(lines(1), std::vector<std::string>{"Invalid item type querying limits: 42"});
}

// ---- batches and saves ----

TEST_F(ControllerItems, ASaveInsideNestedBatchesHappensOnceAtTheOutermostEnd) {
  EXPECT_FALSE(sync->end_batch()) << "no batch open";
  EXPECT_TRUE(sync->begin_batch());
  // False does not mean the call was ignored: it says that a batch was already open, and the depth
  // still grows. It goes 1, 2 here, then back to 1 at the first end_batch and to 0 at the second,
  // where the save runs. Each begin_batch therefore needs its own end_batch, whatever it answered.
  EXPECT_FALSE(sync->begin_batch()) << "nested";
  stored_bookmark("one");
  stored_bookmark("two");
  EXPECT_TRUE(sync->save());
  EXPECT_TRUE(home.storage()->load_items().empty()) << "the save waits for the batch";
  EXPECT_TRUE(sync->end_batch());
  EXPECT_TRUE(home.storage()->load_items().empty()) << "still nested";
  EXPECT_TRUE(sync->end_batch());
  EXPECT_EQ(home.storage()->load_items().size(), 2u);
  EXPECT_FALSE(sync->is_batch_open());

  // A restart finds the saved items.
  sync->shutdown();
  // This controller is not signed in, so the two bookmarks can come only from the storage the
  // first one filled.
  auto again = make_sync();
  again->init("");
  EXPECT_EQ(again->list_bookmarks().size(), 2u);
}

TEST_F(SyncController, ASaveTheStorageRefusesMakesTheBatchEndAnswerFalse) {
  // Built by hand instead of through make_sync, because the test needs a storage of its own, one
  // whose source answers null. Initialisation still succeeds on it; the refusal shows first when
  // something is saved.
  Sync_Options options;
  options.storage = std::make_unique<PersistentItemStorage_Desktop>(
      [] { return nullptr; }, std::make_shared<Record_Seal>(std::string("test-secret")));
  Sync_Impl sync(Api_Endpoints{}, WebInfo{}, std::move(options));
  sync.init("");
  ASSERT_TRUE(sync.is_initialised());
  Bookmark bookmark;
  bookmark.name = "unsaved";
  ASSERT_TRUE(sync.begin_batch());
  ASSERT_TRUE(sync.add_bookmark(bookmark));
  EXPECT_TRUE(sync.save()) << "waits for the batch";
  // Inside the batch save() could only note the request, so its true was no promise that the items
  // were written. The failure surfaces here, and the batch is closed nevertheless. Outside a
  // batch, save() reports the same failure directly.
  EXPECT_FALSE(sync.end_batch());
  EXPECT_FALSE(sync.is_batch_open());
  ASSERT_FALSE(lines(1).empty());
  EXPECT_EQ(lines(1).back(), "Failed to save the items");
  EXPECT_FALSE(sync.save());
}

TEST_F(ControllerItems, DroppingTheKeptSessionInsideABatchDefersTheLocalOnlySave) {
  // A record has to exist first, or has_account_data() would be false below whatever the call did.
  home.storage()->save_account_data("an account record");
  stored_bookmark("local one");
  stored_bookmark("remote one", Sync_Location::remote);
  ASSERT_TRUE(sync->begin_batch());
  // Two effects with different timing: the account record goes immediately, while the save of the
  // items waits for the batch. The test calls no save() itself, so what the batch end writes was
  // requested by this call.
  sync->set_keep_account_session(false);
  EXPECT_FALSE(home.storage()->has_account_data()) << "removed at once";
  EXPECT_TRUE(home.storage()->load_items().empty());
  ASSERT_TRUE(sync->end_batch());
  EXPECT_EQ(home.storage()->load_items().size(), 1u) << "only the local item";
  EXPECT_FALSE(home.storage()->get_keep_account_session());
}

TEST_F(ControllerItems, SettingsPersistAndTheirMirrorsReadBack) {
  sync->set_synchronization_user_mode(-1);
  sync->set_using_synchronization(false);
  EXPECT_EQ(home.storage()->get_synchronization_user_mode(), -1);
  EXPECT_FALSE(home.storage()->get_using_synchronization());
  sync->shutdown();
  auto again = make_sync();
  // There is no init before these reads, so the values must come from the stored settings without
  // it.
  EXPECT_EQ(again->synchronization_user_mode(), -1);
  EXPECT_FALSE(again->using_synchronization());
}

// ---- moving local items ----

TEST_F(ControllerItems, MovingLocalItemsRewritesTheReferencesOfTheirGroup) {
  // An identity naming a folder id (identities form their own group), which bookmarks connect with.
  Identity identity;
  identity.name = "me";
  Folder a;
  // The id is made before the folder is added, so the identity can name it first. The links built
  // from here on are: folder B lies in A, bookmarks y and x lie in B, x is sorted by y, and y
  // connects with the identity.
  a.uuid = sync->new_uuid();
  identity.sort_order = a.uuid;
  const auto me = sync->add_identity_item(identity);
  ASSERT_TRUE(me);
  a.name = "A";
  a.folder_type = Folder::bookmark_folder;
  ASSERT_TRUE(sync->add_folder(a));
  Folder b = a;
  b.uuid = sync->new_uuid();
  b.name = "B";
  b.parent_id = a.uuid;
  ASSERT_TRUE(sync->add_folder(b));
  Bookmark y;
  y.uuid = sync->new_uuid();
  y.name = "y";
  y.parent_id = b.uuid;
  y.identity = *me;
  ASSERT_TRUE(sync->add_bookmark(y));
  // The copy keeps y's parent, so x also lies in folder B; its id, name, sort order and identity
  // are replaced.
  Bookmark x = y;
  x.uuid = sync->new_uuid();
  x.name = "x";
  x.sort_order = y.uuid;
  x.identity = "no such identity";
  ASSERT_TRUE(sync->add_bookmark(x));
  // A remote bookmark naming the local folder and identity, and an empty hotkey profile.
  Bookmark r;
  r.uuid = sync->new_uuid();
  r.name = "r";
  r.location = Sync_Location::remote;
  // This bookmark is already remote and is not moved itself, but the ids it names will change with
  // the move, so its references must be rewritten as well.
  r.parent_id = a.uuid;
  r.identity = *me;
  ASSERT_TRUE(sync->add_bookmark(r));
  HotKeyProfile empty;
  empty.name = "empty";
  ASSERT_TRUE(sync->add_hotkey_profile_item(empty));

  ASSERT_TRUE(sync->move_local_items_to_remote());

  // Keyed by name, because every moved item gets a new id and the names are what stays the same.
  std::map<std::string, Folder> folders;
  for (const Folder& f : sync->list_folders()) {
    EXPECT_EQ(f.location, Sync_Location::remote) << f.name;
    EXPECT_NE(f.uuid, f.name == "A" ? a.uuid : b.uuid) << "a new id";
    folders[f.name] = f;
  }
  // Must stand before the lookups: operator[] would add a missing folder as an empty entry, and
  // the comparison of parent and id could then hold between two empty strings.
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders["B"].parent_id, folders["A"].uuid);
  std::map<std::string, Bookmark> bookmarks;
  for (const Bookmark& bm : sync->list_bookmarks()) {
    EXPECT_EQ(bm.location, Sync_Location::remote) << bm.name;
    bookmarks[bm.name] = bm;
  }
  ASSERT_EQ(bookmarks.size(), 3u);
  EXPECT_EQ(bookmarks["x"].parent_id, folders["B"].uuid);
  EXPECT_EQ(bookmarks["y"].parent_id, folders["B"].uuid);
  // x refers to y, an item of its own group that was moved in the same run, so the reference must
  // have followed y to its new id.
  EXPECT_EQ(bookmarks["x"].sort_order, bookmarks["y"].uuid);
  EXPECT_EQ(bookmarks["r"].parent_id, folders["A"].uuid) << "the remote bookmark follows the moved folder";
  const auto identities = sync->list_identities();
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_EQ(identities[0].location, Sync_Location::remote);
  EXPECT_NE(identities[0].uuid, *me) << "a new id";
  // The old folder id is expected here. References are rewritten within a group, and folders are
  // not in the group of identities, so this one stays although folder A has a new id. The identity
  // named by a bookmark is the link between groups that is followed.
  EXPECT_EQ(identities[0].sort_order, a.uuid) << "identities form their own group";
  // The bookmarks connect with the moved identity under its new id; an id no identity had stays as it was.
  EXPECT_EQ(bookmarks["y"].identity, identities[0].uuid);
  EXPECT_EQ(bookmarks["r"].identity, identities[0].uuid);
  EXPECT_EQ(bookmarks["x"].identity, "no such identity");
  EXPECT_TRUE(sync->list_hotkey_profiles().empty()) << "an empty profile is removed, not moved";
  EXPECT_TRUE(lines(2).empty());
}

TEST_F(ControllerItems, MovingWithSynchronisationOffDoesNothing) {
  stored_bookmark("stays");
  sync->set_using_synchronization(false);
  // The refusal must come before any item is touched, as the bookmark is still local afterwards.
  EXPECT_FALSE(sync->move_local_items_to_remote());
  EXPECT_EQ(sync->list_bookmarks()[0].location, Sync_Location::local);
}

// ---- item master password and account rules ----

TEST_F(ControllerItems, ChangingTheItemMasterPasswordNeedsTheOldOne) {
  // The old password is empty because none has been set yet.
  ASSERT_TRUE(sync->set_item_master_password("", "first secret"));
  EXPECT_TRUE(sync->has_item_master_password());
  // Drops what the first setting logged, so that the single line expected further down belongs to
  // the second change.
  sink.clear();
  EXPECT_FALSE(sync->set_item_master_password("wrong", "second secret"));
  EXPECT_TRUE(lines(4).empty());
  EXPECT_TRUE(sync->set_item_master_password("first secret", "second secret"));
  EXPECT_EQ(lines(4), std::vector<std::string>{"Updated master item password"});
  EXPECT_TRUE(sync->check_item_master_password("second secret"));
  sink.clear();
  // The old password is right this time, so the refusal is due to the new one, and the log names
  // the reason. The wrong old password above left no line at the level read there.
  EXPECT_FALSE(sync->set_item_master_password("second secret", "short"));
  EXPECT_EQ(lines(1), std::vector<std::string>{"Failed to set item master password: invalid_password"});
}

TEST_F(ControllerItems, APasswordMustHaveEightBytesCountingEveryByte) {
  struct Case {
    std::string password;
    bool refused;
  };
  // The second password has six characters but 1 + 2 + 2 + 2 = 7 bytes, as the umlaut takes two,
  // and is refused. The third also has six characters, but its two umlauts bring it to 1 + 2 + 2 +
  // 1 + 2 = 8 bytes, and it passes. The plain digits mark the limit on both sides, 7 and 8.
  const std::vector<Case> cases = {{"1234567", true}, {"p\xc3\xa4ss12", true}, {"p\xc3\xa4ssw\xc3\xb6", false},
                                   {"12345678", false}};
  for (const Case& c : cases) {
    sink.clear();
    // The address fails the account manager's own rule, so a password passed on is refused there, unsent.
    const Account_Error result = sync->create_account("not an address", c.password, "newbie", nullptr);
    // Compared as two booleans, so both directions are tested: a short password gives this error,
    // and a long enough one must fail with a different error, the one for the address.
    EXPECT_EQ(result == Account_Error::invalid_password, c.refused) << c.password;
    const auto warnings = lines(2);
    EXPECT_EQ(warnings == std::vector<std::string>{"Password too short, needs at least 8 characters"}, c.refused)
        << c.password;
  }
  sink.clear();
  // The same limit holds for the new password of a change, with a log line of its own; the old
  // password given is the right one, so it cannot be the cause.
  EXPECT_FALSE(sync->change_password(kPassword, "1234567", nullptr));
  EXPECT_EQ(lines(2), std::vector<std::string>{"New password too short, needs at least 8 characters"});
}

}  // namespace
}  // namespace com::velmora::client::ui::sync::test
