// The account facade over the real controller and account manager, signed in at the fake account service:
// the login codes the page sees for the service's answers, the account-status events around a sign-in,
// the account-management refusals and results, the identities following a user-name change, and the
// completions that are answered when nothing else answers them.
#include <future>
#include <map>
#include <optional>
#include <set>

#include "account_fixture.h"
#include "api/account_domain.h"
#include "api/server_domain.h"
#include "myvelmora/default_identity.h"
#include "myvelmora/item_maps.h"
#include "myvelmora/sync_account_side.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/item.h"
#include "velmora_common_lib/src/time/customtime.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/identity_utilities.h"
#include "sync/sync_items.h"
#include "velmcloud_common/Sync_Serializing.pb.h"

namespace com::velmora::client::ui::test {
namespace {

TEST(AccountLoginCodes, EveryLoginResultHasItsPageCode) {
  const std::vector<std::pair<uint32_t, uint32_t>> cases = {
      {0, 12}, {1, 12}, {2, 1},  {3, 12}, {4, 12}, {5, 1},  {6, 2},   {7, 3},   {8, 4},  {9, 12},
      {10, 11}, {11, 11}, {12, 6}, {13, 7}, {14, 8}, {15, 9}, {16, 10}, {17, 12}, {99, 12}};
  for (const auto& [result, code] : cases)
    EXPECT_EQ(login_result_code(static_cast<Error_Common>(result)), code) << "result " << result;
}

TEST(AccountAnswerOnce, AnUnansweredCompletionHearsItsFailureValueOnceAndAnAnsweredOneNothingMore) {
  std::vector<std::pair<uint32_t, std::string>> heard;
  auto record = [&](uint32_t code, const std::string& text) { heard.emplace_back(code, text); };
  Answer_Once<uint32_t, const std::string&>::make(record, 12, std::string());
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], std::make_pair(12u, std::string()));
  {
    auto answer = Answer_Once<uint32_t, const std::string&>::make(record, 12, std::string());
    (*answer)(1, "key");
    (*answer)(3, "");
  }
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1], std::make_pair(1u, std::string("key")));
  // A context whose slot holds another kind reaches nothing, and the guard in it still answers as it goes.
  auto answer = Answer_Once<uint32_t, const std::string&>::make(record, 12, std::string());
  auto payload = context_with<0>(std::function<void(unsigned, const std::string&)>(
      [answer](unsigned c, const std::string& t) { (*answer)(c, t); }));
  answer.reset();
  report_to<1>(payload, "failed", ::com::velmora::account::Management_Error::ok);
  EXPECT_EQ(heard.size(), 2u);
  payload.reset();
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[2].first, 12u);
}

TEST_F(AccountFacade, ASignInAnswersOneAfterTheConnectedStatusReachedThePageTwice) {
  auto answer = std::make_shared<Answer<Login_Answer>>();
  account->login(kEmail, kPassword, "", [this, answer](uint32_t code, const std::string& text) {
    page.add("login:" + std::to_string(code));
    answer->set({code, text});
  });
  const auto got = answer->wait();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, Login_Answer(1, ""));
  EXPECT_EQ(account->get_myvl_account_state(), 2u);
  const auto entries = page.entries();
  const auto first = std::find(entries.begin(), entries.end(), "account:2");
  ASSERT_NE(first, entries.end());
  const auto login_at = std::find(entries.begin(), entries.end(), "login:1");
  EXPECT_LT(first - entries.begin(), login_at - entries.begin()) << "the status came first";
  EXPECT_GE(count("account:2"), 2u);
  EXPECT_GE(count("hotkeys"), 1u);
  EXPECT_GE(count("contacts"), 1u);
  EXPECT_EQ(count("account:1"), 1u) << "connecting is reported once";
  EXPECT_EQ(count("update:1"), 0u) << "a key of this client's version asks for no update";
  EXPECT_EQ(account->get_email(), kEmail);
  EXPECT_EQ(account->get_username(), "joe");
}

// The account's key was wrapped by a newer client than this one: the page hears that an update is required, and
// the log says so.
TEST_F(AccountFacade, AKeyWrappedByANewerClientTellsThePageAnUpdateIsRequired) {
  App_Log_Capture log;
  const auto state = service->control({{"op", "state"}});
  std::string key = state["accounts"][0]["key_hex"];
  ASSERT_GE(key.size(), 2u);
  key.replace(0, 2, "03");  // the version byte, one past what this client reads
  service->control({{"op", "account"}, {"uuid", sync::test::kUuid}, {"key_hex", key}});
  login(kPassword)->wait();
  ASSERT_TRUE(wait_until([&] { return count("update:1") == 1; })) << ::testing::PrintToString(page.entries());
  EXPECT_EQ(count("update:0"), 0u);
  EXPECT_TRUE(wait_until([&] { return log.text().find("Sync requires to update the client") != std::string::npos; }))
      << log.text();
}

// The stored flag of the item `uuid` among the items saved in `home` (nullopt: not saved).
std::optional<int> stored_flag(sync::test::Home& home, const std::string& uuid) {
  for (const std::string& record : home.storage()->load_items()) {
    ::com::velmora::sync::proto::Item_Data data;
    if (data.ParseFromString(record) && data.item_uuid() == uuid) return int(data.manipulated());
  }
  return std::nullopt;
}

// A bookmark added in the page is saved at once, flagged as not sent yet; once the service took it, the saved
// copy no longer says so. A start from the first save would send it again as new, and had another installation
// deleted it meanwhile, it would come back there.
TEST_F(AccountFacade, TheServicesConfirmationOfAnUploadIsSavedToo) {
  sign_in();
  sync::Bookmark b;
  b.uuid = controller().new_uuid();
  b.name = "Team";
  b.address = "voice.example.test";
  b.location = sync::Sync_Location::remote;
  ASSERT_TRUE(controller().add_bookmark(b) && controller().save());
  EXPECT_EQ(stored_flag(home, b.uuid), int(::com::velmora::sync::proto::Item_Data::ITEM_ADDED));
  ASSERT_TRUE(wait_until([&] {
    const auto classes = service->control({{"op", "state"}})["accounts"][0]["classes"];
    return classes.contains("0") && classes["0"]["items"].contains(b.uuid);
  })) << "the service never held the bookmark";
  EXPECT_TRUE(wait_until([&] {
    return stored_flag(home, b.uuid) == int(::com::velmora::sync::proto::Item_Data::ITEM_NOT_MANIPULATED);
  })) << "the saved copy still says the bookmark was never sent";
}

// The identities at the fake's account (their ids).
std::vector<std::string> account_identities(velmora_test::Account_Service_Process& service) {
  std::vector<std::string> ids;
  const auto classes = service.control({{"op", "state"}})["accounts"][0]["classes"];
  if (classes.contains("1"))
    for (const auto& [id, version] : classes["1"]["items"].items()) ids.push_back(id);
  return ids;
}

// The items of one class the fake's account holds, opened with the account's key, by id.
std::map<std::string, ::com::velmora::sync::Item_Ptr> account_items(velmora_test::Account_Service_Process& service,
                                                                    sync::Item_Type type) {
  namespace enc = ::com::velmora::sync::encryption;
  enc::Encryption key;
  const std::string wrapped = velmora_test::from_hex(service.control({{"op", "state"}})["accounts"][0]["key_hex"]);
  EXPECT_EQ(key.unlock(wrapped, enc::derive_login_key(kPassword, kEmail), enc::derive_encryption_key(kPassword, kEmail),
                       sync::test::kUuid),
            0);
  std::map<std::string, ::com::velmora::sync::Item_Ptr> out;
  const auto items = service.control({{"op", "items"}, {"uuid", sync::test::kUuid}, {"class", int(type)}})["items"];
  for (const auto& [id, item] : items.items()) {
    out[id] = ::com::velmora::sync::Item::parse(key.decrypt_with_hash(velmora_test::from_hex(item["blob_hex"])));
    EXPECT_TRUE(out[id]) << id;
  }
  return out;
}

// The identities (or the hotkey profiles) the fake's account holds: each id, and whether it says it is the
// default.
std::map<std::string, bool> account_defaults(velmora_test::Account_Service_Process& service,
                                             sync::Item_Type type = sync::Item_Type::identity) {
  namespace lib = ::com::velmora::sync;
  std::map<std::string, bool> out;
  for (const auto& [id, item] : account_items(service, type)) {
    lib::proto::Identity_Data identity;
    lib::proto::HotkeyProfile_data profile;
    const bool read = item && (type == sync::Item_Type::identity ? item->get_identity(identity)
                                                                 : item->get_hotkey_profile(profile)) ==
                                  lib::Item_Error::no_error;
    EXPECT_TRUE(read) << id;
    out[id] = type == sync::Item_Type::identity ? identity.is_default() : profile.is_default();
  }
  return out;
}

// The hotkey count of each hotkey profile the fake's account holds.
std::map<std::string, int> account_hotkey_counts(velmora_test::Account_Service_Process& service) {
  std::map<std::string, int> out;
  for (const auto& [id, item] : account_items(service, sync::Item_Type::hotkey_profile)) {
    ::com::velmora::sync::proto::HotkeyProfile_data profile;
    if (item && item->get_hotkey_profile(profile) == ::com::velmora::sync::Item_Error::no_error)
      out[id] = profile.hotkeys_size();
  }
  return out;
}

// A change starts a run (the fake sends no notices): the installation learns what the others sent.
void start_run(sync::Sync_Impl& at, const std::string& name) {
  sync::Bookmark b;
  b.uuid = at.new_uuid();
  b.name = name;
  b.address = "voice.example.test";
  b.location = sync::Sync_Location::remote;
  EXPECT_TRUE(at.add_bookmark(b));
}

// Both sign in while the service holds the first listing of each until both asked: each run finds the account
// as it stood before either, as when two installations sign in at the same moment.
void sign_in_at_once(velmora_test::Account_Service_Process& service, Program_Installation& first,
                     Program_Installation& second) {
  service.fault("/synchronization", {{"hold", "first-runs"}}, 2);
  ASSERT_EQ(first.sign_in(), Login_Answer(1, ""));
  ASSERT_EQ(second.sign_in(), Login_Answer(1, ""));
  ASSERT_EQ(service.wait_events("held", 2).size(), 2u);
  service.control({{"op", "release"}, {"name", "first-runs"}});
}

// An installation's hotkey profiles in short: each id's start, "(local)" for one kept here, "*" for the default,
// "+" for one with hotkeys.
std::string hotkey_profiles_of(Program_Installation& at) {
  std::string out;
  for (const sync::HotKeyProfile& p : at.controller().list_hotkey_profiles())
    out += " " + p.uuid.substr(0, 8) + (p.is_remote() ? "" : "(local)") + (p.is_default ? "*" : "") +
           (p.hotkeys.empty() ? "" : "+");
  return out;
}

std::optional<sync::HotKeyProfile> default_profile(sync::Sync_Impl& at) {
  for (sync::HotKeyProfile& p : at.list_hotkey_profiles())
    if (p.is_default) return std::move(p);
  return std::nullopt;
}

// The default profile holds the one key record_push_to_talk stores.
bool has_the_key(sync::Sync_Impl& at) {
  const auto profile = default_profile(at);
  return profile && profile->hotkeys.size() == 1 && profile->hotkeys[0].keys == std::vector<std::string>{"keyboard:F9"};
}

// Push to talk on F9, stored into the profile as the hotkey domain stores what the page recorded.
void record_push_to_talk(MyVelmora& myvl, sync::HotKeyProfile profile) {
  SyncAccountSide side(myvl, nullptr);
  sync::HotKey talk;
  talk.keys = {"keyboard:F9"};
  talk.action_mode = "PushToTalk";
  profile.hotkeys = {talk};
  side.begin_batch();
  EXPECT_TRUE(side.replace_hotkey_profile(profile));
  side.end_batch();
}

std::optional<sync::Identity> default_identity(sync::Sync_Impl& controller) {
  for (sync::Identity& i : controller.list_identities())
    if (i.is_default) return std::move(i);
  return std::nullopt;
}

// Sign-ins and sign-outs, three times over: the person's own identity joins the account once (no copy of it,
// no identity made at a sign-out, goes there), stays the default, and each sign-out keeps it here, as the
// default, to connect with; the page hears of it.
TEST_F(AccountFacade, SignInsAndSignOutsKeepThePersonsOwnIdentityAndAddNoneToTheAccount) {
  std::string nickname = "Amy";
  uint32_t made = 99;
  myvl->account_setup()->setup_offline_account(nickname, [&](uint32_t code) { made = code; });
  ASSERT_EQ(made, 0u);
  const sync::Identity own = controller().list_identities().at(0);
  const auto only_own = [&](sync::Sync_Location where) {
    const auto now = controller().list_identities();
    return now.size() == 1 && now[0].location == where && now[0].is_default && now[0].identity == own.identity;
  };
  for (int cycle = 1; cycle <= 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    sign_in();
    ASSERT_TRUE(wait_until([&] { return only_own(sync::Sync_Location::remote); }))
        << controller().list_identities().size() << " identities";
    const std::string in_account = controller().list_identities().at(0).uuid;
    ASSERT_TRUE(wait_until([&] { return account_identities(*service) == std::vector<std::string>{in_account}; }))
        << account_identities(*service).size() << " identities at the service; here: " << [&] {
             std::string out;
             for (const auto& i : controller().list_identities())
               out += i.uuid + (i.is_remote() ? " remote" : " local") + (i.is_default ? " default" : "") + "; ";
             for (const auto& id : account_identities(*service)) out += " at service " + id;
             return out;
           }();
    EXPECT_EQ(code_of([&](MyVelmora::Account::Code_Done&& done) { account->logout(std::move(done)); }), 0u);
    ASSERT_TRUE(wait_until([&] {
      const auto listed = page.identities();
      return only_own(sync::Sync_Location::local) && listed.size() == 1 &&
             text_of(listed[0], "uuid") == controller().list_identities().at(0).uuid;
    })) << "the sign-out keeps the person's own identity, and the page hears of it";
    EXPECT_EQ(controller().list_identities().at(0).name, own.name);
  }
}

// A bookmark made while the service refused its upload: the sign-out sends it first and then signs out, the
// account holding it. While the service keeps refusing, the sign-out drops nothing: it answers that the change has
// not reached the account (still signed in), lists it, and only the sign-out that drops changes signs out.
TEST_F(AccountFacade, ASignOutSendsWhatWasChangedHereFirstAndOtherwiseSaysWhatWouldBeLost) {
  sign_in();
  ASSERT_TRUE(wait_until([&] { return account_identities(*service).size() == 1; })) << "the account's default";
  const auto bookmark_at_service = [&](const std::string& uuid) {
    const auto classes = service->control({{"op", "state"}})["accounts"][0]["classes"];
    return classes.contains("0") && classes["0"]["items"].contains(uuid);
  };
  const auto add = [&](const std::string& name) {
    sync::Bookmark b;
    b.uuid = controller().new_uuid();
    b.name = name;
    b.address = "voice.example.test";
    b.location = sync::Sync_Location::remote;
    EXPECT_TRUE(controller().add_bookmark(b));
    return b.uuid;
  };
  const auto sync_requests = [&] {
    const auto requests = service->events("request");
    return std::count_if(requests.begin(), requests.end(),
                         [](const nlohmann::json& r) { return r.value("path", "") == "/synchronization"; });
  };
  // The bookmark's run fails: it waits unsent.
  service->fault("/synchronization", {{"status", 500}, {"body", ""}}, 1);
  const auto before = sync_requests();
  const std::string team = add("Team");
  ASSERT_TRUE(wait_until([&] { return sync_requests() > before; })) << "the bookmark's run never went out";
  EXPECT_EQ(code_of([&](MyVelmora::Account::Code_Done&& done) { account->logout(std::move(done)); }), 0u);
  EXPECT_TRUE(bookmark_at_service(team)) << "signed out before the bookmark went up";
  ASSERT_TRUE(wait_until([&] { return account->get_myvl_account_state() == uint32_t(sync::Account_Status::disconnected); }));

  sign_in();
  ASSERT_TRUE(wait_until([&] { return bookmark_at_service(team) && !controller().list_bookmarks().empty(); }));
  service->fault("/synchronization", {{"status", 500}, {"body", ""}}, 1000);
  const std::string guild = add("Guild");
  EXPECT_EQ(code_of([&](MyVelmora::Account::Code_Done&& done) { account->logout(std::move(done)); }),
            MyVelmora::Account::kChangesNotUploaded);
  EXPECT_EQ(account->get_myvl_account_state(), uint32_t(sync::Account_Status::connected)) << "still signed in";
  const auto unsent = account->unsent_changes();
  const auto listed = std::find_if(unsent.begin(), unsent.end(), [](const PropertyMap& c) { return text_of(c, "name") == "Guild"; });
  ASSERT_NE(listed, unsent.end()) << unsent.size() << " changes listed";
  int32_t type = -1, change = -1;
  listed->getNumber("type", type);
  listed->getNumber("change", change);
  EXPECT_EQ(type, int32_t(sync::Item_Type::bookmark));
  EXPECT_EQ(change, 0) << "added";
  // The drop names what the page showed: a change saved meanwhile ("Raid night") is not dropped unnamed, and the
  // drop is refused, still signed in, until the page has shown it too.
  const auto ids_of = [](const std::vector<PropertyMap>& changes) {
    std::vector<std::string> ids;
    for (const PropertyMap& c : changes) ids.push_back(text_of(c, "id"));
    return ids;
  };
  const std::vector<std::string> shown = ids_of(unsent);
  const std::string raid = add("Raid night");
  const auto drop = [&](const std::vector<std::string>& named) {
    return code_of([&](MyVelmora::Account::Code_Done&& done) { account->logout_dropping_changes(named, std::move(done)); });
  };
  EXPECT_EQ(drop(shown), MyVelmora::Account::kChangesNotUploaded);
  EXPECT_EQ(account->get_myvl_account_state(), uint32_t(sync::Account_Status::connected)) << "still signed in";
  EXPECT_EQ(controller().get_bookmark(raid).name, "Raid night");
  const auto again = account->unsent_changes();
  EXPECT_EQ(again.size(), unsent.size() + 1);
  EXPECT_EQ(drop(ids_of(again)), 0u);
  EXPECT_TRUE(wait_until([&] { return account->get_myvl_account_state() == uint32_t(sync::Account_Status::disconnected); }));
  EXPECT_FALSE(bookmark_at_service(guild));
}

// A's bookmark "Guild" has not reached A's account; at a restart A's stored sign-in cannot finish (the service away).
// A sign-in there to another account is refused at once, nothing sent, "Guild" kept: another account's sign-in
// would drop it (the library starts that account from an empty store). Once the service is back, A's sign-in sends
// "Guild"; the page's drop of the named changes signs A out even while its sign-in is under way.
TEST_F(AccountFacade, ASignInToAnotherAccountWaitsForTheStoredAccountsUnsentChanges) {
  sign_in();
  ASSERT_TRUE(wait_until([&] { return account_identities(*service).size() == 1; }));
  service->fault("/synchronization", {{"status", 500}, {"body", ""}}, 1000);
  sync::Bookmark guild;
  guild.name = "Guild";
  guild.address = "voice.example.test";
  guild.location = sync::Sync_Location::remote;
  ASSERT_TRUE(controller().add_bookmark(guild));
  ASSERT_TRUE(controller().save());
  ASSERT_TRUE(controller().store_account_data());
  (*myvl->sync_controller())->shutdown();
  myvl.reset();

  service->go_away();
  ASSERT_NO_FATAL_FAILURE(start_program());
  controller().try_login();  // the kept session, as the program resumes it at a start
  EXPECT_EQ(controller().get_account_email(), kEmail);
  const auto logins = service->events("json_login").size();
  auto other = login("another password", "", "bea@example.test");
  EXPECT_EQ(other->wait(), Login_Answer(MyVelmora::Account::kLoginStoredChangesUnsent, ""));
  EXPECT_EQ(service->events("json_login").size(), logins) << "nothing sent";
  const auto unsent = account->unsent_changes();
  ASSERT_EQ(unsent.size(), 1u);
  EXPECT_EQ(text_of(unsent[0], "name"), "Guild");
  EXPECT_EQ(controller().list_bookmarks().size(), 1u) << "kept here";

  // Dropped on the person's word, naming it: the stored account leaves now, whatever its sign-in is doing.
  EXPECT_EQ(code_of([&](MyVelmora::Account::Code_Done&& done) {
              account->logout_dropping_changes({text_of(unsent[0], "id")}, std::move(done));
            }),
            0u);
  EXPECT_TRUE(account->unsent_changes().empty());
  EXPECT_TRUE(controller().get_account_email().empty()) << "signed out";
  service->come_back();
}

// A bookmark in both installations of an account, changed in both while the second's synchronisation is held (so
// the first's change reaches the account first, as a change made a second earlier): the second's run merges the
// two field by field against the copy both last agreed on. Changes of different fields (a password typed in one,
// a rename in the other) both stay, in both installations and the account, unasked; a connect that only learnt the
// server's address is nobody's change; the same field renamed in both is asked on the second's page with both
// values, the bookmark kept whole there until answered, and the answer (the second's name) reaches the first,
// whose page says what replaced its rename; a deletion in the first against a rename in the second is asked too,
// and kept on the answer.
TEST_F(AccountFacade, ABookmarkChangedInTwoInstallationsKeepsBothChangesOrAsks) {
  struct Road {
    const char* what;
    std::function<void(sync::Bookmark&)> first;   // nothing: deleted in the first
    std::function<void(sync::Bookmark&)> second;
    bool asked;
    const char* name;      // what both and the account end with
    const char* password;
    bool replaced_in_first;  // the first's page says the second's answer replaced its change
  };
  const auto password = [](sync::Bookmark& b) { b.server_password = "pw-4c7e91"; };
  const auto rename = [](const char* name) { return [name](sync::Bookmark& b) { b.name = name; }; };
  const Road roads[] = {
      {"the password typed in one, a rename in the other", password, rename("Raid night"), false, "Raid night",
       "pw-4c7e91", false},
      {"an address a connect learnt in one, a rename in the other",
       [](sync::Bookmark& b) { b.resolved_server_nickname = "198.51.100.7:9987"; }, rename("Raid night"), false,
       "Raid night", "", false},
      {"renamed in both", rename("First's"), rename("Second's"), true, "Second's", "", true},
      {"deleted in one, renamed in the other", {}, rename("Second's"), true, "Second's", "", false},
  };
  sign_in();
  Program_Installation second(*service);
  ASSERT_EQ(second.sign_in(), Login_Answer(1, ""));
  // The fake sends no notices: an installation asks for a run now and then until it holds what was sent.
  const auto runs_until = [](sync::Sync_Impl& at, const std::function<bool()>& done) {
    auto next = std::chrono::steady_clock::now();
    return wait_until([&] {
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= next) {
        at.sync_now();
        next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      }
      return false;
    });
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    sync::Bookmark made;
    made.name = "Guild";
    made.address = "voice.example.test";
    made.location = sync::Sync_Location::remote;
    ASSERT_TRUE(controller().add_bookmark(made));
    const std::string id = controller().list_bookmarks().back().uuid;
    // A deleted bookmark kept on the answer comes back under an id of its own: then it is the one of its name.
    const auto held_by = [&](sync::Sync_Impl& at) {
      const sync::Bookmark b = at.get_bookmark(id);
      if (!b.uuid.empty() || road.first) return b;
      for (sync::Bookmark& other : at.list_bookmarks())
        if (other.name == road.name) return other;
      return b;
    };
    const auto at_service = [&]() -> std::optional<::com::velmora::sync::proto::Bookmark_Data> {
      for (const auto& [held_id, item] : account_items(*service, sync::Item_Type::bookmark)) {
        ::com::velmora::sync::proto::Bookmark_Data body;
        if (!item || item->get_bookmark(body) != ::com::velmora::sync::Item_Error::no_error) continue;
        if (held_id == id || (!road.first && body.name() == road.name)) return body;
      }
      return std::nullopt;
    };
    ASSERT_TRUE(wait_until([&] { return at_service().has_value(); }));
    ASSERT_TRUE(runs_until(second.controller(), [&] { return held_by(second.controller()).uuid == id; }));
    page.clear();
    second.page.clear();

    ASSERT_EQ(service->control({{"op", "hold_session"}, {"uuid", sync::test::kUuid}, {"name", "second"}}),
              nlohmann::json({{"ok", true}}));
    sync::Bookmark theirs = held_by(second.controller());
    road.second(theirs);
    ASSERT_TRUE(second.controller().update_bookmark(theirs));
    ASSERT_FALSE(service->wait_events("held", 1, [](const nlohmann::json& e) { return e.value("name", "") == "second"; })
                     .empty());
    if (road.first) {
      sync::Bookmark mine = held_by(controller());
      road.first(mine);
      ASSERT_TRUE(controller().update_bookmark(mine));
    } else {
      ASSERT_TRUE(controller().remove_item(id));
    }
    ASSERT_TRUE(runs_until(controller(), [&] { return controller().unsent_changes().empty(); }))
        << "the first's change went up";
    service->control({{"op", "release"}, {"name", "second"}});

    if (road.asked) {
      ASSERT_TRUE(wait_until([&] { return second.page.questions().size() == 1; })) << "the second's page asks";
      const PropertyMap question = second.page.questions()[0];
      EXPECT_EQ(text_of(question, "uuid"), id);
      int32_t kind = -1;
      question.getNumber("kind", kind);
      EXPECT_EQ(kind, int32_t(road.first ? sync::Sync_Question::Kind::both_changed : sync::Sync_Question::Kind::deleted_there));
      std::vector<PropertyMap> fields;
      question.getMapList("fields", fields);
      ASSERT_EQ(fields.size(), 1u);
      EXPECT_EQ(text_of(fields[0], "field"), "name");
      EXPECT_EQ(text_of(fields[0], "here"), "Second's");
      EXPECT_EQ(text_of(fields[0], "there"), road.first ? "First's" : "Guild");
      EXPECT_EQ(held_by(second.controller()).name, "Second's") << "kept whole until answered";
      EXPECT_EQ(second.myvl->sync()->answer_sync_question(id, {"name"}, true), 0u);
      EXPECT_TRUE(wait_until([&] { return second.page.questions().empty(); }));
    }
    ASSERT_TRUE(wait_until([&] {
      const auto body = at_service();
      return body && body->name() == road.name && body->server_password() == road.password;
    })) << "the account holds both changes";
    EXPECT_TRUE(runs_until(controller(), [&] {
      for (sync::Sync_Impl* at : {&controller(), &second.controller()}) {
        const sync::Bookmark b = held_by(*at);
        if (b.name != road.name || b.server_password != road.password) return false;
      }
      return true;
    })) << "the first holds " << held_by(controller()).name << ", the second " << held_by(second.controller()).name;
    // The page hears of the replaced change through the events that follow the store's own, so it can come a
    // moment after both stores agree: waited for where it is due, looked for once where it is not.
    const auto told = [&] {
      const auto entries = page.entries();
      return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
        return e == "replaced:" + id + ":name=First's>Second's";
      });
    };
    if (road.replaced_in_first)
      EXPECT_TRUE(wait_until(told)) << ::testing::PrintToString(page.entries());
    else
      EXPECT_FALSE(told()) << ::testing::PrintToString(page.entries());
    EXPECT_TRUE(page.questions().empty()) << "nothing is asked in the first";
  }
}

// An installation that brought no identity into the account is left one made at the sign-out; the next
// sign-in drops it, as the account has one of its own, and the one made at the next sign-out is new again.
TEST_F(AccountFacade, AnIdentityMadeAtASignOutStaysOutOfAnAccountWithIdentities) {
  sign_in();
  ASSERT_TRUE(wait_until([&] { return account_identities(*service).size() == 1; })) << "the account's default";
  const std::vector<std::string> account_ids = account_identities(*service);
  std::string made_before;
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    EXPECT_EQ(code_of([&](MyVelmora::Account::Code_Done&& done) { account->logout(std::move(done)); }), 0u);
    ASSERT_TRUE(wait_until([&] {
      const auto now = controller().list_identities();
      return now.size() == 1 && now[0].location == sync::Sync_Location::local && now[0].is_default;
    })) << "one to connect with";
    const sync::Identity made_here = controller().list_identities().at(0);
    EXPECT_NE(made_here.identity, made_before);
    made_before = made_here.identity;
    sign_in();
    ASSERT_TRUE(wait_until([&] {
      const auto now = controller().list_identities();
      return now.size() == 1 && now[0].location == sync::Sync_Location::remote && now[0].is_default &&
             now[0].identity != made_here.identity;
    })) << "the identity made at the sign-out is dropped";
    EXPECT_EQ(account_identities(*service), account_ids);
    const auto entries = page.entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const std::string& e) { return e.rfind("kept:", 0) == 0; }),
              0) << "nothing to tell of a stand-in nobody used";
  }
}

// A second installation with an identity of its own signs in to the account the first one brought its own to:
// both keep the account's default (the first's), the second's own identity joins as a plain one, and runs of
// both after that change neither.
TEST_F(AccountFacade, TwoInstallationsOfOneAccountAgreeOnItsDefault) {
  App_Log_Capture app_log;
  std::string nickname = "Amy";
  myvl->account_setup()->setup_offline_account(nickname, [](uint32_t) {});
  const std::string first_own = controller().list_identities().at(0).identity;
  sign_in();
  ASSERT_TRUE(wait_until([&] { return account_identities(*service).size() == 1; }));

  Program_Installation other(*service);
  sync::Sync_Impl& second = other.controller();
  const std::string second_own = other.own_identity("Bea");
  ASSERT_EQ(other.sign_in(), Login_Answer(1, ""));

  const auto run = start_run;
  const auto agreed = [&] {
    const auto a = default_identity(controller());
    const auto b = default_identity(second);
    return a && b && a->uuid == b->uuid && a->identity == first_own && controller().list_identities().size() == 2 &&
           second.list_identities().size() == 2;
  };
  const auto defaults = [&] {
    const auto a = default_identity(controller());
    const auto b = default_identity(second);
    return "first: " + (a ? a->name + " " + a->nickname : "none") + ", second: " + (b ? b->name + " " + b->nickname : "none");
  };
  ASSERT_TRUE(wait_until([&] { return account_identities(*service).size() == 2 && second.list_identities().size() == 2; }))
      << defaults();
  run(controller(), "from the first");
  ASSERT_TRUE(wait_until(agreed)) << defaults();
  for (const sync::Identity& i : second.list_identities()) {
    EXPECT_EQ(i.location, sync::Sync_Location::remote);
    EXPECT_EQ(i.is_default, i.identity == first_own) << i.nickname;
  }
  const auto first_list = controller().list_identities();
  EXPECT_TRUE(std::any_of(first_list.begin(), first_list.end(), [&](const sync::Identity& i) {
    return i.identity == second_own && !i.is_default;
  })) << "the second's own identity reached the first as a plain one";
  // The second installation says that it connects with another identity now, in the log and on its page, the
  // two "Default" identities told apart by the start of their unique ids, as the settings list shows them.
  const auto shown_id = [](const std::string& identity) {
    return item_maps::identity_facts(identity).unique_id.substr(0, 8);
  };
  ASSERT_EQ(shown_id(first_own).size(), 8u);
  const std::string told = "default:Default," + shown_id(second_own) + ",Default," + shown_id(first_own);
  const auto second_page = other.page.entries();
  EXPECT_EQ(std::count_if(second_page.begin(), second_page.end(),
                          [](const std::string& e) { return e.rfind("default:", 0) == 0; }),
            1);
  EXPECT_EQ(std::count(second_page.begin(), second_page.end(), told), 1) << ::testing::PrintToString(second_page);
  EXPECT_NE(app_log.text().find("connections now use the account's default identity \"Default\" (ID " +
                                shown_id(first_own) + "), no longer \"Default\" (ID " + shown_id(second_own) + ")"),
            std::string::npos)
      << app_log.text();
  // Later runs of both leave the default where it is.
  run(second, "from the second");
  ASSERT_TRUE(wait_until([&] { return second.list_bookmarks().size() == 2; }));
  run(controller(), "again from the first");
  ASSERT_TRUE(wait_until([&] { return controller().list_bookmarks().size() == 3; }));
  EXPECT_TRUE(agreed()) << defaults();
  EXPECT_EQ(account_identities(*service).size(), 2u);
}

// The person makes another identity the default and deletes the former one while a run is on its way: the
// answer of that run, built before the change, brings the service's copy of the former default back, and the
// deletion, asked once, holds (here and in the account) with the new default kept.
TEST_F(AccountFacade, AnIdentityDeletedRightAfterAnotherBecameTheDefaultGoesWhileARunIsOnItsWay) {
  std::string nickname = "Amy";
  myvl->account_setup()->setup_offline_account(nickname, [](uint32_t) {});
  sign_in();
  ASSERT_TRUE(wait_until([&] { return account_identities(*service).size() == 1; }));
  const sync::Identity former = default_identity(controller()).value();
  sync::Identity trips = former;
  trips.uuid = controller().new_uuid();
  trips.name = "Trips";
  trips.identity = create_identity_string();
  trips.is_default = false;
  const auto added = controller().add_identity_item(trips);
  ASSERT_TRUE(added);
  trips.uuid = *added;
  ASSERT_TRUE(wait_until([&] { return account_identities(*service).size() == 2; }));

  service->fault("/synchronization", {{"hold", "run"}}, 1);
  start_run(controller(), "on its way");
  ASSERT_EQ(service->wait_events("held", 1).size(), 1u);
  ASSERT_TRUE(controller().change_default_identity(former, controller().get_identity(trips.uuid)));
  EXPECT_TRUE(controller().remove_item(former.uuid)) << "the former default, no longer the default";
  service->control({{"op", "release"}, {"name", "run"}});

  start_run(controller(), "after it");
  const std::map<std::string, bool> only_trips = {{trips.uuid, true}};
  EXPECT_TRUE(wait_until([&] { return account_defaults(*service) == only_trips; }, std::chrono::seconds(30)))
      << ::testing::PrintToString(account_defaults(*service));
  const auto now = controller().list_identities();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].uuid, trips.uuid);
  EXPECT_TRUE(now[0].is_default);
}

// The local identities a sign-out left, used before the next sign-in. The one the sign-out made for a person left
// with none, renamed in the page, raised or connected with, is the person's now: the sign-in keeps it with its
// key, as a plain identity of the account beside its default, and the page is told. A copy the sign-out kept of
// the person's own, raised meanwhile, is still the account's identity: it does not go in a second time, and the
// account's takes the level. Each case is an installation of its own (the account gathers what they bring).
TEST_F(AccountFacade, LocalIdentitiesUsedAfterASignOutKeepTheirKeyAtTheNextSignIn) {
  const auto raised = [](const std::string& text) {
    int32_t level = 0;
    EXPECT_EQ(vl3client_getIdentityQuality(text.c_str(), &level), 0u);
    const auto [error, higher] = clientlib::raiseIdentityLevel(text, level + 1);
    EXPECT_EQ(error, 0u);
    EXPECT_NE(higher, text);
    return higher;
  };
  // As the identity domain stores a level reached.
  const auto raise = [&](Program_Installation&, SyncAccountSide& side, const sync::Identity& stored) {
    AccountIdentity identity = side.getIdentity(stored.uuid);
    identity.identityData = raised(stored.identity);
    EXPECT_TRUE(side.updateIdentity(identity));
  };
  struct Case {
    const char* what;
    bool own_first;  // the installation brought an identity of its own to the account before the sign-out
    std::function<void(Program_Installation&, SyncAccountSide&, const sync::Identity&)> use;
    bool joins;  // the used identity is a new one of the account's
  };
  const std::vector<Case> cases = {
      {"made at the sign-out, renamed in the page", false,
       [](Program_Installation&, SyncAccountSide& side, const sync::Identity& made) {
         PropertyMap object{{"uuid", made.uuid}, {"name", std::string("Trips")}, {"nickname", made.nickname},
                            {"phonetic_nickname", std::string()}, {"is_default", true}};
         bool changed = false;
         EXPECT_EQ(VLBindingBrowserAccount::applyIdentityActions(
                       side, {{{"action", int32_t(2)}, {"object_type", VLBindingBrowserAccount::kIdentityItem},
                               {"object", object}}},
                       changed),
                   0u);
       },
       true},
      {"made at the sign-out, raised", false, raise, true},
      {"made at the sign-out, connected with", false,
       [](Program_Installation&, SyncAccountSide& side, const sync::Identity& made) { side.connectingWith(made.uuid); }, true},
      {"made at the sign-out, named by a bookmark made then", false,
       [](Program_Installation& at, SyncAccountSide&, const sync::Identity& made) {
         sync::Bookmark bookmark;
         bookmark.uuid = at.controller().new_uuid();
         bookmark.name = "Team";
         bookmark.address = "voice.example.test";
         bookmark.identity = made.uuid;
         bookmark.location = sync::Sync_Location::local;
         EXPECT_TRUE(at.controller().add_bookmark(bookmark));
       },
       true},
      {"kept of the own one, raised", true, raise, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program_Installation at(*service);
    SyncAccountSide side(*at.myvl, nullptr);
    if (c.own_first) at.own_identity("Amy");
    ASSERT_EQ(at.sign_in(), Login_Answer(1, ""));
    ASSERT_TRUE(wait_until([&] {
      const auto now = at.controller().list_identities();
      return !now.empty() && std::all_of(now.begin(), now.end(), [](const sync::Identity& i) { return i.is_remote(); });
    }));
    ASSERT_TRUE(wait_until([&] {
      const auto ids = account_identities(*service);
      const auto here = at.controller().list_identities();
      return std::all_of(here.begin(), here.end(), [&](const sync::Identity& i) {
        return std::find(ids.begin(), ids.end(), i.uuid) != ids.end();
      });
    })) << "the service holds what the installation has";
    const size_t before = account_identities(*service).size();
    const std::string account_default = default_identity(at.controller())->uuid;
    ASSERT_TRUE(at.sign_out());
    ASSERT_TRUE(wait_until([&] {
      const auto now = at.controller().list_identities();
      return now.size() == 1 && now[0].location == sync::Sync_Location::local && now[0].is_default;
    })) << "one to connect with";
    c.use(at, side, at.controller().list_identities().at(0));
    const sync::Identity used = at.controller().list_identities().at(0);
    std::set<std::string> naming;  // the bookmarks that named it before the sign-in
    for (const sync::Bookmark& b : at.controller().list_bookmarks())
      if (b.identity == used.uuid) naming.insert(b.name);

    ASSERT_EQ(at.sign_in(), Login_Answer(1, ""));
    const auto in_account = [&]() -> std::optional<sync::Identity> {
      for (const sync::Identity& i : at.controller().list_identities())
        if (i.is_remote() && sync::same_identity_key(i.identity, used.identity)) return i;
      return std::nullopt;
    };
    ASSERT_TRUE(wait_until([&] {
      const auto now = at.controller().list_identities();
      return std::none_of(now.begin(), now.end(), [](const sync::Identity& i) { return !i.is_remote(); }) &&
             in_account() && account_identities(*service).size() == before + (c.joins ? 1 : 0);
    })) << "here: " << at.controller().list_identities().size() << ", at the service "
        << account_identities(*service).size() << " (before " << before << ")";
    EXPECT_EQ(in_account()->identity, used.identity) << "the key and its level stay";
    EXPECT_EQ(in_account()->name, used.name);
    EXPECT_FALSE(in_account()->is_default);
    EXPECT_EQ(default_identity(at.controller())->uuid, account_default) << "the account keeps its default";
    EXPECT_EQ(at.controller().list_identities().size(), before + (c.joins ? 1 : 0));
    const auto entries = at.page.entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "kept:" + used.name), c.joins ? 1 : 0);
    for (const sync::Bookmark& b : at.controller().list_bookmarks()) {
      if (naming.count(b.name) == 0) continue;
      EXPECT_EQ(b.identity, in_account()->uuid) << "the bookmark " << b.name << " connects with what it named";
    }
  }
}

// Signed in, a local identity appears (as the default a collision keeps here when another installation deleted
// the account's): the runs of the session that go on leave it here. Only a sign-in joins local identities.
TEST_F(AccountFacade, ALocalIdentityThatAppearsWhileSignedInStaysLocal) {
  sign_in();
  ASSERT_TRUE(wait_until([&] { return account_identities(*service).size() == 1; })) << "the account's default";
  sync::Identity here;
  here.uuid = controller().new_uuid();
  here.name = "Kept here";
  here.identity = create_identity_string();
  here.location = sync::Sync_Location::local;
  ASSERT_TRUE(controller().add_identity_item(here).has_value());
  page.clear();
  sync::Bookmark b;
  b.uuid = controller().new_uuid();
  b.name = "Team";
  b.address = "voice.example.test";
  b.location = sync::Sync_Location::remote;
  ASSERT_TRUE(controller().add_bookmark(b));
  ASSERT_TRUE(wait_until([&] {
    const auto classes = service->control({{"op", "state"}})["accounts"][0]["classes"];
    return classes.contains("0") && classes["0"]["items"].contains(b.uuid);
  })) << "the run never ran";
  ASSERT_TRUE(wait_until([&] {
    const auto entries = page.entries();
    return std::any_of(entries.begin(), entries.end(), [](const std::string& e) { return e.rfind("sync_ui:0:", 0) == 0; });
  })) << "no idle report";
  EXPECT_EQ(controller().get_identity(here.uuid).location, sync::Sync_Location::local);
  EXPECT_EQ(account_identities(*service).size(), 1u);
}

// Two installations, each with a first start's identity of its own, sign in at once to an account without
// identities: both runs find none, so each sends its own as the account's default. Once each has the other's,
// both keep one and the same default, and the other goes up as a plain identity: the account holds one default.
TEST_F(AccountFacade, TwoInstallationsThatSignInAtOnceAgreeOnOneDefault) {
  Program_Installation first(*service), second(*service);
  const std::string first_own = first.own_identity(VLBindingBrowserServer::kDefaultNickname);
  second.own_identity(VLBindingBrowserServer::kDefaultNickname);
  ASSERT_NO_FATAL_FAILURE(sign_in_at_once(*service, first, second));

  const auto default_of = [](Program_Installation& at) { return default_identity(at.controller()); };
  const auto run = [](Program_Installation& at, const std::string& name) { start_run(at.controller(), name); };
  const auto agreed = [&] {
    const auto a = default_of(first), b = default_of(second);
    return a && b && a->uuid == b->uuid && first.controller().list_identities().size() == 2 &&
           second.controller().list_identities().size() == 2;
  };
  const auto shown = [&] {
    std::string out;
    for (Program_Installation* at : {&first, &second}) {
      out += at == &first ? "first:" : " second:";
      for (const auto& i : at->controller().list_identities())
        out += " " + i.uuid.substr(0, 8) + (i.is_remote() ? "" : "(local)") + (i.is_default ? "*" : "");
    }
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return account_identities(*service).size() == 2; })) << shown();
  for (int round = 0; round < 3 && !agreed(); ++round) {
    run(first, "from the first " + std::to_string(round));
    run(second, "from the second " + std::to_string(round));
    wait_until(agreed, std::chrono::seconds(20));
  }
  ASSERT_TRUE(agreed()) << shown();
  // The installation whose own lost sends it plain (its next run), and then the account holds one default,
  // the one both keep; later runs of the other leave it there.
  const std::string winner = default_of(first)->uuid;
  Program_Installation& loser = default_of(first)->identity == first_own ? second : first;
  Program_Installation& other = &loser == &first ? second : first;
  run(loser, "from the loser");
  run(other, "from the other");
  std::string plain;
  for (const sync::Identity& i : first.controller().list_identities())
    if (i.uuid != winner) plain = i.uuid;
  const std::map<std::string, bool> one_default = {{winner, true}, {plain, false}};
  EXPECT_TRUE(wait_until([&] { return account_defaults(*service) == one_default; }, std::chrono::seconds(30))) << shown();
  EXPECT_TRUE(agreed()) << shown();
}

// The first start's empty default hotkey profile stays here through the sign-in and its runs: the account has
// none, and an empty one sent now would stand beside another installation's. A key recorded into it makes it the
// account's default (under a new id, which the page is told of), with the key.
TEST_F(AccountFacade, TheFirstStartsDefaultHotkeyProfileIsTheAccountsOnceAKeyIsRecordedIntoIt) {
  std::string nickname = "Amy";
  myvl->account_setup()->setup_offline_account(nickname, [](uint32_t) {});
  const std::string local = default_profile(controller())->uuid;
  sign_in();
  // The identity joined at the first run's end, where the local items join, and went up with the next run.
  ASSERT_TRUE(wait_until([&] { return account_identities(*service).size() == 1; })) << "the identity never joined";
  EXPECT_EQ(controller().list_hotkey_profiles().size(), 1u);
  EXPECT_EQ(default_profile(controller())->uuid, local) << "still the local one";
  EXPECT_TRUE(account_defaults(*service, sync::Item_Type::hotkey_profile).empty());

  const size_t told = count("hotkeys");
  record_push_to_talk(*myvl, *default_profile(controller()));
  ASSERT_TRUE(wait_until([&] {
    const auto here = default_profile(controller());
    return here && here->is_remote() && account_hotkey_counts(*service) == std::map<std::string, int>{{here->uuid, 1}};
  })) << "still local, or the account lacks the key";
  EXPECT_EQ(controller().list_hotkey_profiles().size(), 1u);
  EXPECT_TRUE(has_the_key(controller()));
  EXPECT_GT(count("hotkeys"), told) << "the page reads the moved profile again";
}

// The account's default hotkey profile, its key with it, becomes this installation's own while signed in (as a
// collision's "delete locally" keeps it here when another installation deleted the account's): the later runs of
// the session leave it here, and the account, which no longer holds it, does not get it back. A key recorded into
// it here makes it the account's again.
TEST_F(AccountFacade, ADefaultHotkeyProfileKeptHereStaysOutOfTheAccountUntilAKeyIsRecordedIntoIt) {
  std::string nickname = "Amy";
  myvl->account_setup()->setup_offline_account(nickname, [](uint32_t) {});
  sign_in();
  ASSERT_TRUE(wait_until([&] { return account_identities(*service).size() == 1; })) << "the identity never joined";
  record_push_to_talk(*myvl, *default_profile(controller()));
  ASSERT_TRUE(wait_until([&] { return account_hotkey_counts(*service).size() == 1; })) << "the key never went up";

  sync::HotKeyProfile kept = *default_profile(controller());
  kept.location = sync::Sync_Location::local;
  ASSERT_TRUE(controller().update_hotkey_profile(kept));
  ASSERT_TRUE(wait_until([&] { return account_hotkey_counts(*service).empty(); })) << "the account's one not deleted";
  // Two more runs, the second started once the first's idle report (where local profiles used to join) was
  // handled: what that report moved, the second would have sent.
  const auto idle_reports = [&] {
    const auto entries = page.entries();
    return std::count_if(entries.begin(), entries.end(), [](const std::string& e) { return e.rfind("sync_ui:0:", 0) == 0; });
  };
  for (const char* run : {"first run", "second run"}) {
    const auto before = idle_reports();
    start_run(controller(), run);
    ASSERT_TRUE(wait_until([&] { return idle_reports() > before && account_items(*service, sync::Item_Type::bookmark).size() ==
                                                             (std::string(run) == "first run" ? 1u : 2u); }))
        << run;
  }
  ASSERT_TRUE(default_profile(controller()).has_value());
  EXPECT_FALSE(default_profile(controller())->is_remote());
  EXPECT_TRUE(account_hotkey_counts(*service).empty()) << "the deletion made elsewhere was undone";

  sync::HotKeyProfile recorded = *default_profile(controller());
  recorded.hotkeys.push_back(recorded.hotkeys.front());
  recorded.hotkeys.back().keys = {"keyboard:F10"};
  SyncAccountSide side(*myvl, nullptr);
  const size_t told = count("hotkeys");
  ASSERT_TRUE(side.replace_hotkey_profile(recorded));
  ASSERT_TRUE(wait_until([&] {
    const auto here = default_profile(controller());
    return here && here->is_remote() && account_hotkey_counts(*service) == std::map<std::string, int>{{here->uuid, 2}};
  })) << "the recorded key never made it the account's";
  EXPECT_GT(count("hotkeys"), told) << "the page reads the moved profile again";
}

// Two installations sign in at once to an account without hotkey profiles, each with the empty default profile
// of its first start: both runs find none, and neither sends its empty one. A key recorded in one makes that
// installation's the account's default; the other's own gives way and goes: the account holds one profile, the
// default of both, with the key.
TEST_F(AccountFacade, TwoInstallationsThatSignInAtOnceEndWithOneDefaultHotkeyProfileAndAKeyRecordedInOneReachesTheOther) {
  Program_Installation first(*service), second(*service);
  first.own_identity(VLBindingBrowserServer::kDefaultNickname);
  second.own_identity(VLBindingBrowserServer::kDefaultNickname);
  ASSERT_NO_FATAL_FAILURE(sign_in_at_once(*service, first, second));

  const auto account_profiles = [&] { return account_defaults(*service, sync::Item_Type::hotkey_profile); };
  const auto shown = [&] {
    return "first:" + hotkey_profiles_of(first) + ", second:" + hotkey_profiles_of(second) + ", the account holds " +
           ::testing::PrintToString(account_profiles());
  };
  // Both joined the account at the end of their first runs, their identities gone up with the next ones.
  ASSERT_TRUE(wait_until([&] { return account_identities(*service).size() == 2; })) << shown();
  EXPECT_TRUE(account_profiles().empty()) << shown();

  record_push_to_talk(*second.myvl, *default_profile(second.controller()));
  ASSERT_TRUE(wait_until([&] { return account_hotkey_counts(*service).size() == 1; })) << shown();
  const std::string one = account_hotkey_counts(*service).begin()->first;
  const auto agreed = [&] {
    if (account_profiles() != std::map<std::string, bool>{{one, true}}) return false;
    for (Program_Installation* at : {&first, &second}) {
      const auto listed = at->controller().list_hotkey_profiles();
      if (listed.size() != 1 || listed[0].uuid != one || !has_the_key(at->controller())) return false;
    }
    return true;
  };
  for (int round = 0; round < 3 && !agreed(); ++round) {
    start_run(first.controller(), "from the first " + std::to_string(round));
    wait_until(agreed, std::chrono::seconds(10));
  }
  EXPECT_TRUE(agreed()) << shown();
  EXPECT_EQ(account_hotkey_counts(*service), (std::map<std::string, int>{{one, 1}})) << shown();
}

// An installation signs in to an account whose default hotkey profile another installation brought. The account's
// stays the default, in both: the newcomer's own default waits for the account's items (also past a first run
// that failed), and then gives way. Keys recorded in it before the sign-in go in as a plain profile beside the
// account's; an empty one (a first start's) is dropped.
TEST_F(AccountFacade, AnInstallationSigningInKeepsTheAccountsDefaultHotkeyProfileAndBringsItsOwnKeysBesideIt) {
  std::string nickname = "Amy";
  myvl->account_setup()->setup_offline_account(nickname, [](uint32_t) {});
  record_push_to_talk(*myvl, *default_profile(controller()));
  sign_in();
  ASSERT_TRUE(wait_until([&] { return account_defaults(*service, sync::Item_Type::hotkey_profile).size() == 1; }));
  const std::string account_default = account_defaults(*service, sync::Item_Type::hotkey_profile).begin()->first;
  struct Case {
    const char* what;
    bool own_keys;        // the newcomer recorded a key into its own default before signing in
    bool first_run_fails;  // the service answers the newcomer's first listing with an error
  };
  const Case cases[] = {
      {"an empty own default", false, false},
      {"an empty own default, the first run failing", false, true},
      {"an own default with a key", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program_Installation newcomer(*service);
    newcomer.own_identity("Bea");
    if (c.own_keys) record_push_to_talk(*newcomer.myvl, *default_profile(newcomer.controller()));
    const std::string own = default_profile(newcomer.controller())->name;
    if (c.first_run_fails) service->fault("/synchronization", {{"status", 500}, {"body", ""}}, 1);
    ASSERT_EQ(newcomer.sign_in(), Login_Answer(1, ""));

    const auto expected_account = [&] {
      std::map<std::string, bool> held = account_defaults(*service, sync::Item_Type::hotkey_profile);
      const auto found = held.find(account_default);
      if (found == held.end() || !found->second) return false;
      return held.size() == size_t(c.own_keys ? 2 : 1);
    };
    const auto settled = [&] {
      const auto listed = newcomer.controller().list_hotkey_profiles();
      const auto here = default_profile(newcomer.controller());
      if (!expected_account() || !here || here->uuid != account_default || listed.size() != size_t(c.own_keys ? 2 : 1))
        return false;
      // The own keys, if any, are the plain profile of the account beside the default.
      return std::all_of(listed.begin(), listed.end(), [&](const sync::HotKeyProfile& p) {
        return p.is_remote() && (p.is_default || (p.hotkeys.size() == 1 && p.name == own));
      });
    };
    const auto shown = [&] {
      return "newcomer:" + hotkey_profiles_of(newcomer) + ", the account holds " +
             ::testing::PrintToString(account_defaults(*service, sync::Item_Type::hotkey_profile)) + " (its default " +
             account_default.substr(0, 8) + ")";
    };
    for (int round = 0; round < 3 && !settled(); ++round) {
      wait_until(settled, std::chrono::seconds(15));
      start_run(newcomer.controller(), "from the newcomer " + std::to_string(round));
    }
    const bool done = wait_until(settled);
    EXPECT_TRUE(done) << shown();
    if (!done) continue;
    // The first installation keeps its default, and lists what the account holds.
    start_run(controller(), std::string("after ") + c.what);
    EXPECT_TRUE(wait_until([&] {
      const auto listed = controller().list_hotkey_profiles();
      return listed.size() == account_defaults(*service, sync::Item_Type::hotkey_profile).size() &&
             std::any_of(listed.begin(), listed.end(),
                         [&](const sync::HotKeyProfile& p) { return p.is_default && p.uuid == account_default; });
    })) << shown();
  }
}

TEST_F(AccountFacade, LoginRefusalsAndServiceAnswersReachThePageAsTheirCodes) {
  App_Log_Capture app_log;
  EXPECT_EQ(login("")->wait(), Login_Answer(6, "")) << "an empty password is refused at once";
  EXPECT_EQ(login("wrong password")->wait(), Login_Answer(3, ""));
  service->fault("/api/client/login",
                 {{"status", 401}, {"body", R"({"error": "ERROR_LOGIN_EMAIL_PENDING", "message": "pending"})"}});
  EXPECT_EQ(login(kPassword)->wait(), Login_Answer(4, ""));
  service->fault("/api/client/login", {{"status", 502}, {"body", ""}});
  EXPECT_EQ(login(kPassword)->wait(), Login_Answer(2, ""));
  require_otp();
  EXPECT_EQ(login(kPassword)->wait(), Login_Answer(6, "")) << "the second factor is required";
  EXPECT_EQ(login(kPassword, "000000")->wait(), Login_Answer(7, ""));
  EXPECT_EQ(login(kPassword, kOtp)->wait(), Login_Answer(1, ""));
  // The status lines reached the library's log; no secret reached either log.
  std::string logs = app_log.text();
  for (const auto& entry : sink.snapshot()) logs += entry.fullLine + "\n";
  EXPECT_NE(logs.find("sync_event, account status change: 2"), std::string::npos);
  for (const std::string& secret : {kPassword, std::string(kOtp), std::string("000000")})
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}

TEST_F(AccountFacade, ALoginIntoTheConnectedAccountAnswersOneAtOnceAndSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  const size_t logins = service->events("json_login").size();
  auto again = login(kPassword);
  ASSERT_EQ(again->count(), 1u) << "answered before login returned";
  EXPECT_EQ(again->wait(), Login_Answer(1, ""));
  EXPECT_EQ(service->events("json_login").size(), logins);
}

TEST_F(AccountFacade, ALoginOnAShutDownControllerAnswersNotInitialisedAtOnce) {
  controller().shutdown();
  auto answer = login(kPassword);
  ASSERT_EQ(answer->count(), 1u);
  EXPECT_EQ(answer->wait(), Login_Answer(1, ""));
}

TEST_F(AccountFacade, ALoginStillRunningWhenTheFacadeGoesHearsTwelve) {
  service->fault("/api/client/login", {{"hold", "login"}});
  auto answer = login(kPassword);
  ASSERT_FALSE(service->wait_events("held", 1).empty());
  (*myvl->sync_controller())->shutdown();
  myvl.reset();
  service->control({{"op", "release"}, {"name", "login"}});
  EXPECT_EQ(answer->wait(), Login_Answer(12, ""));
  EXPECT_EQ(answer->count(), 1u);
}

TEST_F(AccountFacade, AccountManagementRefusesAtOnceWhatItMustNotSend) {
  EXPECT_EQ(code_of([&](auto&& done) { account->create_account("new@example.test", "newbie", "7bytes!", std::move(done)); }),
            20u);
  ASSERT_NO_FATAL_FAILURE(sign_in());
  EXPECT_EQ(code_of([&](auto&& done) { account->change_username("wrong password", "", std::move(done)); }), 17u)
      << "the password is checked before the name";
  EXPECT_EQ(code_of([&](auto&& done) { account->change_username(kPassword, "", std::move(done)); }), 16u);
  std::vector<std::pair<uint32_t, uint32_t>> changes;
  auto record = [&](uint32_t s, uint32_t e) { changes.emplace_back(s, e); };
  account->change_password("wrong password", "a much better password", record);
  account->change_password(kPassword, "short", record);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], std::make_pair(0u, 17u));
  EXPECT_EQ(changes[1], std::make_pair(1u, 22u));
  // Answered once what the sign-in changed here went up.
  EXPECT_EQ(code_of([&](MyVelmora::Account::Code_Done&& done) { account->logout(std::move(done)); }), 0u);
  EXPECT_TRUE(wait_until([&] { return account->get_myvl_account_state() == 0; }));
}

TEST_F(AccountFacade, AUserNameChangeRenamesTheIdentitiesNamedAfterTheAccount) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  const std::string long_name(40, 'x');
  sync::Identity named;
  named.name = "named";
  named.nickname = "joe";
  named.identity = "identity-data-1";
  sync::Identity other = named;
  other.name = "other";
  other.nickname = "someone";
  other.identity = "identity-data-2";
  ASSERT_TRUE(controller().add_identity_item(named).has_value());
  ASSERT_TRUE(controller().add_identity_item(other).has_value());
  EXPECT_EQ(code_of([&](auto&& done) { account->change_username(kPassword, long_name, std::move(done)); }), 5u);
  std::map<std::string, std::string> nicknames;
  for (const auto& identity : controller().list_identities()) nicknames[identity.name] = identity.nickname;
  EXPECT_EQ(nicknames["named"], std::string(26, 'x') + "...");
  EXPECT_EQ(nicknames["other"], "someone");
}

TEST_F(AccountFacade, BackupKeyRequestsAnswerAtOnceWhatCannotBeSent) {
  using Key_Answer = std::pair<uint32_t, std::string>;
  auto key_of = [&](const std::string& password) {
    auto answer = std::make_shared<Answer<Key_Answer>>();
    account->request_new_backup_key(password, [answer](uint32_t c, const std::string& k) { answer->set({c, k}); });
    EXPECT_EQ(answer->count(), 1u) << "answered at once";
    return answer->wait();
  };
  EXPECT_EQ(key_of(kPassword), Key_Answer(2, "")) << "not connected";
  EXPECT_EQ(code_of([&](auto&& done) { account->use_backup_key("some key", std::move(done)); }), 2u);
  ASSERT_NO_FATAL_FAILURE(sign_in());
  EXPECT_EQ(key_of("wrong password"), Key_Answer(17, ""));
  EXPECT_EQ(code_of([&](auto&& done) { account->use_backup_key("", std::move(done)); }), 11u);
}

TEST_F(AccountFacade, TwoFactorRequestsHandTheServiceCodesOnConvertedOrUnchanged) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  using Secret = std::tuple<uint32_t, std::string, std::string, std::string>;
  const auto setup = [&](const std::string& password) {
    auto secret = std::make_shared<Answer<Secret>>();
    account->generate_otp_setup_secret(password, [secret](uint32_t c, const std::string& s, const std::string& i,
                                                          const std::string& m) { secret->set({c, s, i, m}); });
    return secret->wait();
  };
  EXPECT_EQ(setup("wrong password"), Secret(7, "", "", "")) << "a wrong password is the login failure";
  // The service's pending secret; the QR picture an older service still sends in the deprecated fields is not
  // handed on (the page shows the secret, not a picture of it).
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  service->control({{"op", "account"}, {"uuid", sync::test::kUuid},
                    {"otp_qr_code", {{"image_hex", velmora_test::to_hex(png)}, {"mime", "image/png"}}}});
  const auto made = setup(kPassword);
  const std::string pending = service->account_state(sync::test::kUuid).at("pending_otp_secret");
  ASSERT_FALSE(pending.empty());
  EXPECT_EQ(made, Secret(0, pending, "", ""));
  auto types = std::make_shared<Answer<std::pair<uint32_t, std::vector<uint32_t>>>>();
  // Signed out once what the sign-in changed here went up.
  ASSERT_EQ(code_of([&](MyVelmora::Account::Code_Done&& done) { account->logout(std::move(done)); }), 0u);
  account->get_two_factor_auth_type([types](uint32_t c, const std::vector<uint32_t>& t) { types->set({c, t}); });
  const auto got = types->wait();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->first, 109u) << "without a session: the service's own code";
  EXPECT_TRUE(got->second.empty());
}

TEST_F(AccountFacade, TheAccountDataComesWithTheServiceCodeForTheSelectorsAsked) {
  using Data = std::pair<uint32_t, std::string>;
  auto data_of = [&] {
    auto answer = std::make_shared<Answer<Data>>();
    account->get_account_data({1}, [answer](MyVelmora::Account::Return_Code error,
                                            const ::com::velmora::myvelmora::proto::user::UserAccountData& data) {
      answer->set({static_cast<uint32_t>(error), data.username() + " " + data.email_address()});
    });
    return answer->wait();
  };
  ASSERT_NO_FATAL_FAILURE(sign_in());
  EXPECT_EQ(data_of(), Data(0, "joe " + kEmail));
  // A session the service no longer knows: its own code and no data.
  service->control({{"op", "account"}, {"uuid", sync::test::kUuid}, {"session", "ended"}});
  const auto ended = data_of();
  ASSERT_TRUE(ended.has_value());
  EXPECT_NE(ended->first, 0u);
  EXPECT_EQ(ended->second, " ");
}

TEST_F(AccountFacade, ABackupKeyWithoutARequestGoesToTheNextCompletedLoginOnly) {
  using ::com::velmora::account::Management_Error;
  auto& events = controller().event_handler();
  // A key for a request while disconnected waits for the login, and is answered before it.
  std::vector<std::string> order;
  std::mutex order_lock;
  auto note = [&](std::string entry) {
    std::lock_guard lock(order_lock);
    order.push_back(std::move(entry));
  };
  auto requested = context_with<2>(std::function<void(Management_Error, const std::string&)>(
      [&](Management_Error e, const std::string& key) { note("key:" + std::to_string(int(e)) + ":" + key); }));
  events.raise<sync::EventType::backup_key_result>(Management_Error::ok, std::string("requested-key"), requested);
  events.raise<sync::EventType::backup_key_result>(Management_Error::ok, std::string("pending-key"),
                                                   sync::PayloadPtr());
  EXPECT_TRUE(order.empty());
  auto first = std::make_shared<Answer<Login_Answer>>();
  account->login(kEmail, kPassword, "", [&, first](uint32_t code, const std::string& key) {
    note("login:" + std::to_string(code));
    first->set({code, key});
  });
  EXPECT_EQ(first->wait(), Login_Answer(1, "pending-key"));
  {
    std::lock_guard lock(order_lock);
    EXPECT_EQ(order, (std::vector<std::string>{"key:0:requested-key", "login:1"}));
  }
  account->logout([](uint32_t) {});
  ASSERT_TRUE(wait_until([&] { return account->get_myvl_account_state() == 0; }));
  EXPECT_EQ(login(kPassword)->wait(), Login_Answer(1, "")) << "the key was handed out once";
}

TEST_F(AccountFacade, TheChatSideQueriesFollowTheSignIn) {
  EXPECT_FALSE(account->is_connected());
  EXPECT_EQ(account->get_hashed_password(), "");
  ASSERT_NO_FATAL_FAILURE(sign_in());
  EXPECT_TRUE(account->is_connected());
  EXPECT_EQ(account->current_username(), "joe");
  const std::string stored = account->get_hashed_password();
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find(kPassword), std::string::npos) << "the login value, never the password";
  auto token = std::make_shared<Answer<std::string>>();
  account->create_authentication_token("a secret", [token](const std::string& t) { token->set(t); });
  const auto made = token->wait();
  ASSERT_TRUE(made.has_value());
  EXPECT_FALSE(made->empty());
  EXPECT_EQ(token->count(), 1u);
}

// The chat side's authentication token is the service's own token, unsealed, and never reaches a log.
TEST_F(AccountFacade, AnAuthTokenIsTheOneTheServiceIssuedAndSignedOutNoneIsAsked) {
  App_Log_Capture app_log;
  auto signed_out = std::make_shared<Answer<std::string>>();
  account->request_auth_token("vlchat", [signed_out](const std::string& t) { signed_out->set(t); });
  ASSERT_EQ(signed_out->count(), 1u) << "answered before the call returned";
  EXPECT_EQ(*signed_out->wait(), "");

  ASSERT_NO_FATAL_FAILURE(sign_in());
  auto token = std::make_shared<Answer<std::string>>();
  account->request_auth_token("vlchat", [token](const std::string& t) { token->set(t); });
  const auto got = token->wait();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->empty());
  EXPECT_EQ(token->count(), 1u);
  const auto issued = service->account_state(sync::test::kUuid).at("issued_auth_tokens");
  EXPECT_EQ(issued, nlohmann::json::array({*got}));
  size_t requests = 0;
  for (const auto& e : service->events("login")) requests += e.value("method", "") == "requestAuthToken";
  EXPECT_EQ(requests, 1u) << "one request, and none while signed out";

  std::string logs = app_log.text();
  for (const auto& entry : sink.snapshot()) logs += entry.fullLine + "\n";
  EXPECT_EQ(logs.find(*got), std::string::npos);
}

}  // namespace
}  // namespace com::velmora::client::ui::test
