// The account domain's identities through the binding object on the fake engine: the list the pages get,
// and the page's item actions that add, rename, move the default and delete, with fresh identities of the
// voice library, the change event, and every refusal leaving the identities as they were.
#include <fstream>

#include "api/account_domain.h"
#include "api/mock/in_memory_account_side.h"
#include "api/vl_binding_browser_identity.h"
#include "api/tests/identity_test_support.h"
#include "api/tests/item_action_support.h"
#include "binding/property_map_values.h"
#include "binding/sync_redirects.h"
#include "binding/tests/binding_test_support.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace binding_test {
namespace {

using com::velmora::client::ui::AccountIdentity;
using com::velmora::client::ui::InMemoryAccountSide;
using com::velmora::client::ui::PropertyMap;
using com::velmora::client::ui::VariantType;

PropertyMap action(int32_t kind, PropertyMap object, int32_t type = 1) {
  return itemAction(kind, type, std::move(object));
}

class Account_Domain : public Binding_Test {
 protected:
  void SetUp() override {
    Binding_Test::SetUp();
    main = open_main_window();
    account = std::make_shared<InMemoryAccountSide>();
    binding()->setAccountSide(account);
    AccountIdentity first;
    first.uuid = "u1";
    first.name = "Main";
    first.nickname = "amy";
    first.isDefault = true;
    first.identityData = newIdentity();
    AccountIdentity second = first;
    second.uuid = "u2";
    second.name = "Work";
    second.isDefault = false;
    second.identityData = newIdentity();
    account->setIdentities({first, second});
  }

  // The page's actions; the answer's code, or -1 when none came.
  int64_t apply(const std::vector<PropertyMap>& actions) {
    auto answer = ask(main, "applySyncableItemActions", actionsArgument(actions));
    return answer ? static_cast<int64_t>(answer->get_int(2)) : -1;
  }
  size_t changes() {
    return renderer->events(com::velmora::client::ui::VLBindingBrowserIdentity::kIdentitiesChangedEvent).size();
  }
  std::string defaultUuid() {
    std::string out;
    for (const auto& i : account->getIdentities()) {
      if (i.isDefault) out += (out.empty() ? "" : ",") + i.uuid;
    }
    return out;
  }

  cef::Ref_Ptr<RootWindow> main;
  std::shared_ptr<InMemoryAccountSide> account;
};

TEST_F(Account_Domain, ThePagesListTheIdentitiesWithTheirLevelAndDefault) {
  auto answer = ask(main, "getIdentities");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_int(2), 0);
  auto list = answer->get_list(3);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  auto first = list->get_dictionary(0);
  EXPECT_EQ(first->get_string("uuid"), "u1");
  EXPECT_EQ(first->get_string("name"), "Main");
  EXPECT_EQ(first->get_string("nickname"), "amy");
  EXPECT_TRUE(first->get_bool("is_default"));
  EXPECT_EQ(first->get_int("quality"), levelOf(account->getIdentity("u1").identityData));
  EXPECT_GE(first->get_int("quality"), 8);
  EXPECT_FALSE(list->get_dictionary(1)->get_bool("is_default"));
  // The key material never reaches a page.
  for (size_t i = 0; i < list->size(); ++i) EXPECT_FALSE(list->get_dictionary(i)->has_key("identity"));
}

TEST_F(Account_Domain, AnAddMakesAFreshIdentityUnderANewUuidAndTellsThePages) {
  PropertyMap object;
  object["uuid"] = "u1";   // ignored: an add gets a uuid of its own
  object["name"] = "Gaming";
  object["nickname"] = "amy_g";
  object["unique_identity"] = account->getIdentity("u1").identityData;   // ignored too
  ASSERT_EQ(apply({action(1, object)}), 0);
  const auto all = account->getIdentities();
  ASSERT_EQ(all.size(), 3u);
  const AccountIdentity& added = all.back();
  EXPECT_NE(added.uuid, "u1");
  EXPECT_EQ(added.name, "Gaming");
  EXPECT_EQ(added.nickname, "amy_g");
  EXPECT_FALSE(added.isDefault);
  EXPECT_GE(levelOf(added.identityData), 8);
  EXPECT_NE(added.identityData, all[0].identityData);
  EXPECT_EQ(account->getIdentity("u1").name, "Main");
  EXPECT_TRUE(wait([&] { return changes() == 1; }));
  // One added as the default takes the default from the others.
  object["is_default"] = true;
  ASSERT_EQ(apply({action(1, object)}), 0);
  EXPECT_EQ(defaultUuid(), account->getIdentities().back().uuid);
}

TEST_F(Account_Domain, AnUpdateRenamesAndMovesTheDefaultButNeverUnsetsIt) {
  const std::string data = account->getIdentity("u2").identityData;
  PropertyMap rename;
  rename["uuid"] = "u2";
  rename["name"] = "Office";
  rename["nickname"] = "amy_w";
  ASSERT_EQ(apply({action(2, rename)}), 0);
  EXPECT_EQ(account->getIdentity("u2").name, "Office");
  EXPECT_EQ(account->getIdentity("u2").nickname, "amy_w");
  EXPECT_EQ(account->getIdentity("u2").identityData, data);
  EXPECT_EQ(defaultUuid(), "u1");

  PropertyMap makeDefault;
  makeDefault["uuid"] = "u2";
  makeDefault["is_default"] = true;
  ASSERT_EQ(apply({action(2, makeDefault)}), 0);
  EXPECT_EQ(defaultUuid(), "u2");
  EXPECT_EQ(account->getIdentity("u2").name, "Office");

  PropertyMap unset;
  unset["uuid"] = "u2";
  unset["is_default"] = false;
  ASSERT_EQ(apply({action(2, unset)}), 0);
  EXPECT_EQ(defaultUuid(), "u2");

  PropertyMap gone;
  gone["uuid"] = "u1";
  ASSERT_EQ(apply({action(0, gone)}), 0);
  ASSERT_EQ(account->getIdentities().size(), 1u);
  EXPECT_TRUE(wait([&] { return changes() == 4; }));
}

TEST_F(Account_Domain, RefusedActionsAnswerTheirCodeAndStopThereKeepingWhatCameBefore) {
  PropertyMap rename;
  rename["uuid"] = "u2";
  rename["name"] = "Office";
  PropertyMap unknown;
  unknown["uuid"] = "nobody";
  unknown["name"] = "X";
  PropertyMap noUuid;
  noUuid["name"] = "X";
  PropertyMap mistyped = action(2, rename);
  mistyped["object"] = "not a map";
  PropertyMap noKind = action(2, rename);
  noKind.erase("action");
  struct Case {
    const char* what;
    PropertyMap refused;
    int64_t code;
  };
  const std::vector<Case> cases = {
      {"an action that is none", action(3, rename), 1},
      {"an update of a uuid nothing has", action(2, unknown), 1538},
      {"an update without a uuid", action(2, noUuid), 1},
      {"a delete of a uuid nothing has", action(0, unknown), 1},
      {"a bookmark, which this side keeps none of", action(1, rename, 0), 2},
      {"an object that is no map", mistyped, 1538},
      {"no action key", noKind, 1538},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PropertyMap later;
    later["uuid"] = "u1";
    later["name"] = "never";
    EXPECT_EQ(apply({action(2, rename), c.refused, action(2, later)}), c.code);
    EXPECT_EQ(account->getIdentity("u2").name, "Office");   // the action before the refused one stays
    EXPECT_EQ(account->getIdentity("u1").name, "Main");     // the one after it never ran
    EXPECT_EQ(account->getIdentities().size(), 2u);
  }
  // Each case's first action changed an identity: one event each.
  ASSERT_TRUE(wait([&] { return changes() == cases.size(); })) << changes();
  // A store that refuses every write: nothing changes, no event (the next change's event is the next one).
  account->failIdentityWrites(true);
  PropertyMap add;
  add["name"] = "New";
  EXPECT_EQ(apply({action(1, add)}), 1);
  EXPECT_EQ(apply({action(2, rename)}), 1);
  EXPECT_EQ(account->getIdentities().size(), 2u);
  account->failIdentityWrites(false);
  rename["name"] = "Final";
  ASSERT_EQ(apply({action(2, rename)}), 0);
  // Events come in order: once the one listing "Final" is there, every earlier one is.
  const auto finalShown = [&] {
    const auto events = renderer->events(com::velmora::client::ui::VLBindingBrowserIdentity::kIdentitiesChangedEvent);
    if (events.empty()) return false;
    const auto list = events.back().arguments->get_list(1);
    for (size_t i = 0; list && i < list->size(); ++i) {
      if (list->get_dictionary(i)->get_string("name") == "Final") return true;
    }
    return false;
  };
  ASSERT_TRUE(wait(finalShown));
  EXPECT_EQ(changes(), cases.size() + 1);
}

// The account services at a loopback port where nothing listens: a refused connection is an outage at once,
// where the public host's name would wait on the machine's resolver. Every address of the set is given: a set
// with one missing is replaced whole by the public hosts.
class Account_Domain_Offline : public Account_Domain {
 protected:
  void SetUp() override {
    before_start = [](const Private_Home& home) {
      com::velmora::client::ui::forgetSyncRedirects();
      std::ofstream(home.config() / "sync_redirect.json")
          << R"({"API":{"url":"https://127.0.0.1:9/","bucket":"https://127.0.0.1:9/","push_url":"127.0.0.1:9"},)"
             R"("Web":{"url":"https://127.0.0.1:9/","middlelayer_url":"https://127.0.0.1:9/","username":"",)"
             R"("password":""},"BadgesInfo":{"url":"https://127.0.0.1:9/"}})";
    };
    Account_Domain::SetUp();
  }
  void TearDown() override {
    Account_Domain::TearDown();
    com::velmora::client::ui::forgetSyncRedirects();
  }
};

// The binding's own account services, with no account service reachable: the page's account methods reach
// the account facade, and a request the account manager drops is still answered.
TEST_F(Account_Domain_Offline, TheAccountMethodsReachTheAccountFacade) {
  const auto strings = [](std::vector<std::string> texts) {
    return [texts](cef::List_Value& l) {
      for (size_t i = 0; i < texts.size(); ++i) l.set_string(i, texts[i]);
    };
  };
  auto login = ask(main, "loginAccount", strings({"joe@example.test", "a password", ""}));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->get_int(2), 2) << "offline";
  EXPECT_EQ(login->get_string(3), "");
  auto created = ask(main, "createAccount", strings({"new@example.test", "newbie", "7bytes!"}));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->get_int(2), 20);
  auto fallback = ask(main, "startItemFallback");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->get_int(2), 22) << "the request the account manager dropped";
  EXPECT_EQ(fallback->get_string(3), "");
  // An image that cannot be read is invalid input; a picture that cannot be used is not allowed.
  for (const auto& [image, code] : std::vector<std::pair<std::string, int>>{
           {"/no/such/avatar.png", 20}, {"data:image/gif;base64,R0lGODlhAQABAAAAADs=", 13}}) {
    auto uploaded = ask(main, "uploadAvatar", [image = image](cef::List_Value& l) {
      l.set_string(0, image);
      auto states = cef::List_Value::create();
      states->set_int(0, 0);
      l.set_list(1, states);
    });
    ASSERT_TRUE(uploaded) << image;
    EXPECT_EQ(uploaded->get_int(2), code) << image;
  }
  // Not signed in: the voice-server requests are not sent.
  for (const std::string method : {"get_voice_servers", "start_voice_server", "get_voice_server_status"}) {
    std::function<void(cef::List_Value&)> arguments;
    if (method != "get_voice_servers") arguments = strings({"a-uuid"});
    auto answer = ask(main, method, arguments);
    ASSERT_TRUE(answer) << method;
    EXPECT_EQ(answer->get_int(2), 1) << method;
    EXPECT_EQ(answer->get_dictionary(3)->size(), 0u) << method;
  }
  auto deleted = ask(main, "delete_voice_server", strings({"a-uuid"}));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->get_int(2), 1);
  // Signed out, the chat service sends nothing and the identifier methods answer "".
  const std::string mapping = R"({"vl_chat_identifier": "alice", "matrix_id": "@alice:chat.test"})";
  for (const std::string method : {"vlchat_addIdentifier", "vlchat_getActiveIdentifierList"}) {
    std::function<void(cef::List_Value&)> arguments;
    if (method == "vlchat_addIdentifier") arguments = strings({mapping});
    auto answer = ask(main, method, arguments);
    ASSERT_TRUE(answer) << method;
    EXPECT_EQ(answer->get_string(2), "") << method;
  }
}

// The chat domain's token methods reach the account's chat service; signed out there is no token, and no
// token checks.
TEST_F(Account_Domain, TheChatTokenMethodsAnswerFromTheAccountsChatService) {
  auto token = ask(main, "vlchat_getIdentifierToken");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->get_string(2), "");
  auto checked = ask(main, "vlchat_verifyIdentifierToken", [](cef::List_Value& l) {
    l.set_string(0, "aWQ=");
    l.set_string(1, "tag");
    l.set_string(2, "dG9rZW4=");
  });
  ASSERT_TRUE(checked);
  EXPECT_FALSE(checked->get_bool(2));
}

}  // namespace
}  // namespace binding_test
