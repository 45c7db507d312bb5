// The program's account side over the real controller in a folder of its own: what it writes is saved as it
// answers (a second controller on the same folder, the first never shut down, finds it), duplicate identities
// are refused, the default-item set-up runs once, the identity actions of the account domain keep exactly one
// default identity (also when it moves on and the identity it left is deleted), hotkey profiles keep one
// default, and a detached side refuses everything. Signed in at the fake account service, the side has a cloud
// connection and the account's identity, and loses both at the sign-out; the identity it hands a connect is one
// the voice library reads and proves to a voice server.
#include <algorithm>
#include <chrono>
#include <future>

#include "api/account_domain.h"
#include "facade_fixture.h"
#include "myvelmora/account.h"
#include "myvelmora/default_identity.h"
#include "myvelmora/sync_account_side.h"
#include "sync/persistent_item_storage.h"
#include "sync/record_seal.h"
#include "test_identity_signer.h"
#include "velmcloud_common/myvelmora_common.pb.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/servercon_clientinit.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_server_process.h"

namespace com::velmora::client::ui::test {
namespace {

// One installation of the program's account side: the account-service object over a controller of `home`.
struct Program_Side {
  explicit Program_Side(sync::test::Home& home, velmora_test::Account_Service_Process* service = nullptr) {
    auto handle = make_handle(home, service);
    (*handle)->init("");
    owner = std::make_unique<MyVelmora>(nullptr);
    owner->init(std::move(handle), page.table(), "");
    side = std::make_shared<SyncAccountSide>(*owner, nullptr);
  }
  ~Program_Side() {
    side->detach();
    owner->shutdown();
  }
  Recorded_Page page;
  std::unique_ptr<MyVelmora> owner;
  std::shared_ptr<SyncAccountSide> side;
};

AccountIdentity fresh_identity(const std::string& name) {
  AccountIdentity identity;
  identity.name = name;
  identity.nickname = name + "_nick";
  identity.phoneticNicknames = name + "_say";
  identity.identityData = create_identity_string();
  return identity;
}

size_t defaults(const std::vector<AccountIdentity>& identities) {
  return std::count_if(identities.begin(), identities.end(), [](const AccountIdentity& i) { return i.isDefault; });
}

size_t defaults(const std::vector<sync::HotKeyProfile>& profiles) {
  return std::count_if(profiles.begin(), profiles.end(), [](const sync::HotKeyProfile& p) { return p.is_default; });
}

class SyncAccountSideTest : public sync::test::Controller_Fixture {};

// Items stored that this start cannot read (sealed under a secret it does not have): the side makes no default
// identity, which would be stored nowhere, tells the settings page, and gives connections the run's own identity.
TEST_F(SyncAccountSideTest, ItemsThatCannotBeReadGetNoDefaultIdentityAndConnectionsGetTheRunsOwn) {
  {
    sync::PersistentItemStorage_Desktop elsewhere([this] { return &home.db; },
                                                  std::make_shared<sync::Record_Seal>(std::string("another secret")));
    ASSERT_TRUE(elsewhere.save_items(::com::velmora::interfaces::make_const_string_list({"an item of before"})));
  }
  Program_Side unreadable(home);
  EXPECT_TRUE(unreadable.side->storedItemsUnreadable());
  uint32_t code = 0;
  unreadable.side->createDefaultIdentity("Amy", [&](uint32_t c) { code = c; });
  EXPECT_EQ(code, 1796u);
  EXPECT_TRUE(unreadable.side->getIdentities().empty());
  const AccountIdentity run = unreadable.side->runOnlyIdentity();
  EXPECT_FALSE(run.identityData.empty());
  EXPECT_TRUE(run.isDefault);
  EXPECT_EQ(unreadable.side->runOnlyIdentity(), run) << "one for the whole run";

  sync::test::Home fresh;
  Program_Side readable(fresh);
  EXPECT_FALSE(readable.side->storedItemsUnreadable());
  EXPECT_TRUE(readable.side->runOnlyIdentity().identityData.empty());
}

TEST_F(SyncAccountSideTest, WhatWasAnsweredIsFoundByANewControllerOnTheSameFolder) {
  Program_Side first(home);
  uint32_t code = 99;
  first.side->createDefaultIdentity("amy", [&](uint32_t c) { code = c; });
  ASSERT_EQ(code, 0u);
  const AddedIdentities added = first.side->addIdentities({fresh_identity("Work")});
  ASSERT_EQ(added.added.size(), 1u);
  const AccountIdentity work = added.added.front();
  EXPECT_FALSE(work.uuid.empty());
  AccountIdentity renamed = work;
  renamed.name = "Office";
  ASSERT_TRUE(first.side->updateIdentity(renamed));

  sync::HotKeyProfile gaming;
  gaming.name = "Gaming";
  ASSERT_TRUE(first.side->insert_hotkey_profile(gaming));

  sync::Bookmark bookmark;
  bookmark.name = "Home server";
  bookmark.address = "voice.example.test";
  bookmark.server_password = "bm pass";
  bookmark.default_channel = "Lobby";
  bookmark.default_channel_password = "chan pass";
  ASSERT_TRUE((*first.owner->sync_controller())->add_bookmark(bookmark));
  const std::string bookmark_uuid = (*first.owner->sync_controller())->list_bookmarks().front().uuid;
  first.side->saveBookmark(AccountBookmark{bookmark_uuid, "198.51.100.4:9988"});

  // The first is still running and was never shut down: everything was saved as it was answered.
  Program_Side second(home);
  const auto identities = second.side->getIdentities();
  ASSERT_EQ(identities.size(), 2u);
  EXPECT_EQ(identities, first.side->getIdentities());
  const AccountIdentity office = second.side->getIdentity(work.uuid);
  EXPECT_EQ(office.name, "Office");
  EXPECT_EQ(office.nickname, "Work_nick");
  EXPECT_EQ(office.phoneticNicknames, "Work_say");
  EXPECT_EQ(office.identityData, work.identityData);
  EXPECT_FALSE(office.isDefault);
  const auto made = std::find_if(identities.begin(), identities.end(), [](const auto& i) { return i.name == "Default"; });
  ASSERT_NE(made, identities.end());
  EXPECT_EQ(made->nickname, "amy");
  EXPECT_TRUE(made->isDefault);
  // A connection from the bookmark reads its server and passwords here.
  EXPECT_EQ(second.side->getBookmark(bookmark_uuid), (AccountBookmark{bookmark_uuid, "198.51.100.4:9988", "voice.example.test",
                                                                      9987, "bm pass", "Lobby", "chan pass"}));

  const auto profiles = second.side->list_hotkey_profiles();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(defaults(profiles), 1u);
  EXPECT_TRUE(std::any_of(profiles.begin(), profiles.end(), [](const auto& p) { return p.name == "Gaming"; }));
}

TEST_F(SyncAccountSideTest, AnIdentityHeldAlreadyIsRefused) {
  Program_Side one(home);
  AccountIdentity first = fresh_identity("One");
  ASSERT_EQ(one.side->addIdentities({first}).added.size(), 1u);

  AccountIdentity again = fresh_identity("Again");
  again.identityData = first.identityData;
  AccountIdentity twin = fresh_identity("Twin");
  const AddedIdentities result = one.side->addIdentities({again, twin, twin, AccountIdentity{}});
  ASSERT_EQ(result.added.size(), 1u);
  EXPECT_EQ(result.added.front().name, "Twin");
  ASSERT_EQ(result.refused.size(), 3u);
  EXPECT_EQ(result.refused[0].name, "Again");
  EXPECT_EQ(result.refused[1].name, "Twin");
  EXPECT_EQ(result.refused[2], AccountIdentity{}) << "an identity without data is refused";
  EXPECT_EQ(one.side->getIdentities().size(), 2u);
}

TEST_F(SyncAccountSideTest, TheDefaultItemsAreMadeOnceAndKeptOver) {
  {
    Program_Side first(home);
    uint32_t code = 99;
    first.side->createDefaultIdentity("", [&](uint32_t c) { code = c; });
    ASSERT_EQ(code, 0u);
    const auto identities = first.side->getIdentities();
    ASSERT_EQ(identities.size(), 1u);
    EXPECT_EQ(identities[0].name, "Default");
    EXPECT_EQ(identities[0].nickname, "___") << "no account user name: the short-name rule";
    EXPECT_TRUE(identities[0].isDefault);
    EXPECT_EQ(identities[0].storage, 0);
    EXPECT_EQ(first.side->storageForNewItems(), 0);
  }
  Program_Side second(home);
  const auto identities = second.side->getIdentities();
  ASSERT_EQ(identities.size(), 1u);
  const auto profiles = second.side->list_hotkey_profiles();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].name, "Default");
  EXPECT_TRUE(profiles[0].is_default);
}

TEST_F(SyncAccountSideTest, TheAccountDomainsIdentityActionsKeepOneDefault) {
  Program_Side one(home);
  const auto run = [&](std::vector<PropertyMap> actions) {
    bool changed = false;
    return VLBindingBrowserAccount::applyIdentityActions(*one.side, actions, changed);
  };
  const auto add = [](const std::string& name, bool is_default) {
    return PropertyMap{{"action", int32_t{1}},
                       {"object_type", int32_t{1}},
                       {"object", PropertyMap{{"name", name}, {"nickname", name}, {"is_default", is_default}}}};
  };
  ASSERT_EQ(run({add("Home", false)}), 0u);
  auto identities = one.side->getIdentities();
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_TRUE(identities[0].isDefault) << "the first identity is the default";

  ASSERT_EQ(run({add("Work", true), add("Spare", false)}), 0u);
  identities = one.side->getIdentities();
  ASSERT_EQ(identities.size(), 3u);
  EXPECT_EQ(defaults(identities), 1u);
  const auto work = std::find_if(identities.begin(), identities.end(), [](const auto& i) { return i.name == "Work"; });
  ASSERT_NE(work, identities.end());
  EXPECT_TRUE(work->isDefault);
  const std::string work_uuid = work->uuid;

  // The default moves back by an update, and a deleted identity is gone.
  const auto home_uuid = std::find_if(identities.begin(), identities.end(), [](const auto& i) { return i.name == "Home"; })->uuid;
  ASSERT_EQ(run({PropertyMap{{"action", int32_t{2}},
                             {"object_type", int32_t{1}},
                             {"object", PropertyMap{{"uuid", home_uuid}, {"is_default", true}}}},
                 PropertyMap{{"action", int32_t{0}}, {"object_type", int32_t{1}}, {"object", PropertyMap{{"uuid", work_uuid}}}}}),
            0u);
  identities = one.side->getIdentities();
  ASSERT_EQ(identities.size(), 2u);
  EXPECT_EQ(defaults(identities), 1u);
  EXPECT_TRUE(one.side->getIdentity(home_uuid).isDefault);
  EXPECT_EQ(one.side->getIdentity(work_uuid), AccountIdentity{});

  // The default moves on to an identity listed after it, and the one it left can be deleted.
  identities = one.side->getIdentities();
  ASSERT_EQ(identities.back().name, "Spare");
  ASSERT_EQ(run({PropertyMap{{"action", int32_t{2}},
                             {"object_type", int32_t{1}},
                             {"object", PropertyMap{{"uuid", identities.back().uuid}, {"is_default", true}}}},
                 PropertyMap{{"action", int32_t{0}}, {"object_type", int32_t{1}}, {"object", PropertyMap{{"uuid", home_uuid}}}}}),
            0u);
  identities = one.side->getIdentities();
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_TRUE(identities[0].isDefault);
}

TEST_F(SyncAccountSideTest, HotkeyProfilesKeepOneDefault) {
  Program_Side one(home);
  sync::HotKeyProfile first;
  first.name = "First";
  first.is_default = true;
  ASSERT_TRUE(one.side->insert_hotkey_profile(first));
  sync::HotKeyProfile second;
  second.name = "Second";
  second.is_default = true;
  ASSERT_TRUE(one.side->insert_hotkey_profile(second));
  auto profiles = one.side->list_hotkey_profiles();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(defaults(profiles), 1u);
  const auto named = [&](const std::string& name) {
    for (const auto& p : one.side->list_hotkey_profiles())
      if (p.name == name) return p;
    return sync::HotKeyProfile{};
  };
  EXPECT_TRUE(named("Second").is_default);

  sync::HotKeyProfile back = named("First");
  back.is_default = true;
  back.name = "First again";
  ASSERT_TRUE(one.side->replace_hotkey_profile(back));
  EXPECT_EQ(defaults(one.side->list_hotkey_profiles()), 1u);
  EXPECT_TRUE(named("First again").is_default);
  EXPECT_EQ(one.side->find_hotkey_profile(back.uuid).name, "First again");

  sync::HotKeyProfile unknown;
  unknown.uuid = one.side->make_uuid();
  EXPECT_FALSE(one.side->replace_hotkey_profile(unknown));
  EXPECT_EQ(one.side->find_hotkey_profile(unknown.uuid), sync::HotKeyProfile{});
  EXPECT_TRUE(one.side->remove_item(named("Second").uuid));
  EXPECT_FALSE(one.side->remove_item(unknown.uuid));
  EXPECT_EQ(one.side->list_hotkey_profiles().size(), 1u);
}

TEST_F(SyncAccountSideTest, SignedOutTheSideKnowsNoAccountAndUnknownItemsStayEmpty) {
  Program_Side one(home);
  EXPECT_EQ(one.side->signingIdentity().state(), sync::Signing_Identity::State::none);
  EXPECT_FALSE(one.side->has_cloud_connection());
  EXPECT_EQ(one.side->getBookmark("no-such-bookmark"), AccountBookmark{});
  one.side->saveBookmark(AccountBookmark{"no-such-bookmark", "192.0.2.1:1"});
  EXPECT_TRUE((*one.owner->sync_controller())->list_bookmarks().empty());
  AccountIdentity ghost = fresh_identity("Ghost");
  ghost.uuid = "no-such-identity";
  EXPECT_FALSE(one.side->updateIdentity(ghost));
  EXPECT_TRUE(one.side->getIdentities().empty());
  bool answered = false;
  EXPECT_FALSE(one.side->requestAvatar("1,a", [&](std::vector<PropertyMap>) { answered = true; }));
  EXPECT_FALSE(answered);
}

// Signed in at the fake account service, which signs the account's identity under the root the client trusts.
class SyncAccountSideSignedIn : public sync::test::Controller_Fixture {
 protected:
  void SetUp() override {
    ::com::velmora::client_test::trust_test_root();
    start_service(identity_signer_seed(signer_under_test_root()));
  }
  void TearDown() override {
    namespace vl3cert = ::com::velmora3::vl3cert;
    vl3cert::apply_trust_anchor_settings(vl3cert::Trust_Anchor_Settings());
  }

  // Signs `one` in; the signed identity arrives with a request of its own after the sign-in.
  static void sign_in(Program_Side& one) {
    auto login = std::make_shared<std::promise<uint32_t>>();
    auto answered = login->get_future();
    one.owner->account()->login(sync::test::kEmail, sync::test::kPassword, "",
                                [login](uint32_t code, const std::string&) { login->set_value(code); });
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(answered.get(), 1u);
    // The connection's state follows the login's answer on the manager's thread. The identity is stored just
    // before the sign-in that confirms it, and is given while that one runs: the account is signed in once
    // that second sign-in is answered too (the page told "connected" twice).
    EXPECT_TRUE(sync::test::wait_until([&] { return one.side->has_cloud_connection(); }));
    ASSERT_TRUE(sync::test::wait_until([&] { return one.side->signingIdentity().ready(); }));
    ASSERT_TRUE(sync::test::wait_until([&] {
      const auto entries = one.page.entries();
      return std::count(entries.begin(), entries.end(), "account:2") >= 2 && one.side->has_cloud_connection();
    })) << testing::PrintToString(one.page.entries());
  }
};

// What a connect hands the voice library is the identity in the form that signs, read by the library's own
// reader as the service made it: its creation time as signed (not byte-reversed as stored), its private key
// open and the pair's. The form kept for the page and the chat carries no key.
TEST_F(SyncAccountSideSignedIn, TheCloudConnectionAndTheSigningIdentityFollowTheSignInAndTheSignOut) {
  Program_Side one(home, service.get());
  EXPECT_FALSE(one.side->has_cloud_connection());
  EXPECT_EQ(one.side->signingIdentity().state(), sync::Signing_Identity::State::none);
  ASSERT_NO_FATAL_FAILURE(sign_in(one));

  const sync::Signing_Identity identity = one.side->signingIdentity();
  ::com::velmora::Account_Identity read;
  ASSERT_EQ(::com::velmora::read_account_identity_text(identity.text(), read), ::com::velmora::ERROR_ok);
  ASSERT_TRUE(read.isValid());
  EXPECT_EQ(read.accountId, kAccountId);
  EXPECT_EQ(read.creationTime, 1600000000u) << "the creation time the service signed";
  uint8_t derived[32] = {};
  ::com::velmora3::vl3cert::public_from_private(derived, reinterpret_cast<const uint8_t*>(read.userPrivateKey.data()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(derived), 32), read.userPublicKey) << "the key of the pair";

  ::com::velmora::myvelmora::proto::MyVelmoraIdData stored;
  const std::string kept = (*one.owner->sync_controller())->get_myvl_id();
  ASSERT_TRUE(stored.ParseFromString(::com::velmora::sync::encryption::from_base64(kept))) << kept;
  EXPECT_EQ(stored.my_velmora_id(), kAccountId);
  EXPECT_TRUE(stored.user_private_key().decrypted_user_private_key().empty()) << "the kept form has no open key";
  // The page's account id is the id's own bytes in Base64 (as Python's base64 writes 01 and 32 zero bytes).
  EXPECT_EQ(one.owner->account()->get_myvl_id(), "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");

  // A sign-out waits for what this installation has not sent yet (the sign-in's own items, on a busy machine), and
  // is refused when that does not go: so it starts once all is sent, and its answer is looked at.
  ASSERT_TRUE(sync::test::wait_until([&] { return one.owner->account()->unsent_changes().empty(); }))
      << one.owner->account()->unsent_changes().size() << " change(s) never sent";
  auto signed_out = std::make_shared<std::promise<uint32_t>>();
  auto out_answer = signed_out->get_future();
  one.owner->account()->logout([signed_out](uint32_t code) { signed_out->set_value(code); });
  ASSERT_EQ(out_answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(out_answer.get(), 0u);
  ASSERT_TRUE(sync::test::wait_until([&] { return !one.side->has_cloud_connection(); }));
  EXPECT_EQ(one.side->signingIdentity().state(), sync::Signing_Identity::State::none);
  EXPECT_EQ(one.owner->account()->get_myvl_id(), "");
}

// The sign-in that follows the making of the identity brings it signed: while that sign-in is on its way the
// account is signing in again, not connected, yet the identity is stored and valid. A person who connects then
// proves the account as at any other time.
TEST_F(SyncAccountSideSignedIn, TheStoredIdentityIsGivenWhileTheAccountSignsInAgain) {
  Program_Side one(home, service.get());
  service->fault("/api/client/login", {{"hold", "first"}});
  service->fault("/api/client/login", {{"hold", "second"}});
  auto login = std::make_shared<std::promise<uint32_t>>();
  auto answered = login->get_future();
  one.owner->account()->login(sync::test::kEmail, sync::test::kPassword, "",
                              [login](uint32_t code, const std::string&) { login->set_value(code); });
  const auto held = [&](const std::string& name) {
    return service->wait_events("held", 1, [&](const nlohmann::json& e) { return e.value("name", "") == name; })
               .size() == 1u;
  };
  ASSERT_TRUE(held("first"));
  service->control({{"op", "release"}, {"name", "first"}});
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(answered.get(), 1u);
  ASSERT_TRUE(held("second")) << "the identity's sign-in never came";
  // The account status says "signing in" once the second sign-in went out.
  ASSERT_TRUE(sync::test::wait_until([&] { return !one.side->has_cloud_connection(); }));
  EXPECT_TRUE(one.side->signingIdentity().ready()) << "no identity to prove while the account signs in again";
  service->control({{"op", "release"}, {"name", "second"}});
  ASSERT_TRUE(sync::test::wait_until([&] { return one.side->has_cloud_connection(); }));
  EXPECT_TRUE(one.side->signingIdentity().ready());
}

// The side's identity given to a start as the connect does it: the start goes ahead, and the server finds in
// clientinit this connection's proof by the user's key and the service's signature of key, creation time and id
// under the root both trust.
TEST_F(SyncAccountSideSignedIn, TheSigningIdentityStartsAConnectionThatProvesTheAccountInClientinit) {
  Program_Side one(home, service.get());
  ASSERT_NO_FATAL_FAILURE(sign_in(one));
  velmora_test::Voice_Server_Process server(::com::velmora::client_test::accepting_server_options(nlohmann::json{
      {"after_initserver",
       {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1",
        "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester client_unique_identifier=me=",
        "channellistfinished"}}}));
  uint64_t id = 0;
  ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
  char* key = nullptr;
  ASSERT_EQ(vl3client_createIdentity(&key), 0u);
  {
    const sync::Signing_Identity identity = one.side->signingIdentity();
    ASSERT_TRUE(identity.ready());
    EXPECT_EQ(vl3client_startConnectionProvingAccount(id, key, "127.0.0.1", server.port(), "tester", nullptr, 0, "",
                                                      "", "hw", identity.text().c_str()),
              0u);
  }
  freeMemory(key);
  const auto clientinit = server.wait_for("clientinit", std::chrono::seconds(30));
  ASSERT_TRUE(clientinit) << "no clientinit";
  EXPECT_EQ((*clientinit)["auth_sign_ok"], true) << clientinit->dump();
  EXPECT_EQ((*clientinit)["identity_ok"], true) << clientinit->dump();
  EXPECT_EQ((*clientinit)["ac_time"], "1600000000") << clientinit->dump();
  EXPECT_EQ((*clientinit)["account_id"], kAccountId) << clientinit->dump();
  EXPECT_TRUE(sync::test::wait_until([&] {
    int32_t status = 0;
    return vl3client_getConnectionStatus(id, &status) == 0 && status == 4;
  })) << "never established";
  vl3client_stopConnection(id, "");
  vl3client_destroyServerConnectionHandler(id);
}

TEST_F(SyncAccountSideTest, ADetachedSideRefusesEverything) {
  Program_Side one(home);
  ASSERT_EQ(one.side->addIdentities({fresh_identity("Kept")}).added.size(), 1u);
  one.side->detach();
  EXPECT_TRUE(one.side->getIdentities().empty());
  const AccountIdentity late = fresh_identity("Late");
  const AddedIdentities result = one.side->addIdentities({late});
  EXPECT_TRUE(result.added.empty());
  EXPECT_EQ(result.refused, std::vector<AccountIdentity>{late});
  uint32_t code = 0;
  one.side->createDefaultIdentity("x", [&](uint32_t c) { code = c; });
  EXPECT_EQ(code, kErrorCurrentlyNotPossible);
  sync::HotKeyProfile profile;
  profile.name = "Late";
  EXPECT_FALSE(one.side->insert_hotkey_profile(profile));
  EXPECT_EQ((*one.owner->sync_controller())->list_identities().size(), 1u) << "the items themselves stay";
}

}  // namespace
}  // namespace com::velmora::client::ui::test
