// Chat connections: creation arguments as the library gets them (save-data names against Python's MD5, the
// home flag, the central chat's endpoint from the account's credentials and their renewal), refused
// creations, the connection list, and destroy, start and stop on the worker.
#include <filesystem>

#include "api/vlchat/tests/vlchat_fixture.h"

namespace binding_test {
namespace {

namespace vd = com::velmora::client::ui::vlchat_domain;
using com::velmora::sync::Chat_Credentials;
using com::velmora::sync::VLCHAT_DE_Data;

// The text goes into a shell command between single quotes, so it must not hold a single quote
// itself. Python works out the digest, which gives the tests an expected value that does not come
// from the code they check.
std::string pythonMd5(const std::string& text) {
  return commandOutput("/usr/bin/python3 -c \"import hashlib,sys; print(hashlib.md5(sys.argv[1].encode()).hexdigest())\" '" +
                       text + "'");
}

class Chat_Connections : public Chat_Test {
 protected:
  std::string folder() const { return (home.path() / ".cache" / "Velmora" / "Default" / "vlchat").string(); }
  // The arguments of the last vlchat_create the library got.
  std::string lastCreate() {
    // Without a recorded call, back() on the empty vector would be undefined, so a placeholder
    // that matches no expected line makes the comparison fail readably.
    auto creates = stub->calls("vlchat_create");
    return creates.empty() ? "<none>" : creates.back();
  }
  // The save-data name appears twice, as the end of the path and again by itself after the
  // configuration folder. The home flag comes last, which lets other tests read it as the line's
  // final character. The parameter hides the fixture's home member, hence this->home.
  std::string createLine(const std::string& host, const std::string& name, int home) {
    return "vlchat_create " + host + " " + folder() + "/" + name + " " + this->home.config().string() + " " + name + " " +
           std::to_string(home);
  }
};

TEST_F(Chat_Connections, SaveDataNamesAreTheMd5OfIdentifierAndSpecifier) {
  // An empty specifier also drops the underscore: the hashed text is "abc", not "abc_".
  EXPECT_EQ(vd::databaseName("abc", ""), pythonMd5("abc"));
  EXPECT_EQ(vd::databaseName("abc", "xyz"), pythonMd5("abc_xyz"));
  const auto made = create(0, "abc", "xyz", "chat.test");
  ASSERT_EQ(made.first, 0);
  EXPECT_EQ(lastCreate(), createLine("chat.test", pythonMd5("abc_xyz"), 1));
  EXPECT_TRUE(logged("info", "Save data path: server_identifier=abc specifier=xyz => " + folder() + "/" + pythonMd5("abc_xyz")));
}

TEST_F(Chat_Connections, TheHomeFlagFollowsTheFirstHomebase) {
  // Voice connection 0 is home whatever the list says; another one only when it matches the first record.
  EXPECT_EQ(create(0, "srv", "me", "chat.test").first, 0);
  EXPECT_EQ(lastCreate().back(), '1');
  EXPECT_EQ(create(4, "srv", "me", "chat.test").first, 0);
  EXPECT_EQ(lastCreate().back(), '0');   // no homebase at all
  // The record fits the creation in three fields: url equals the endpoint, identity the specifier
  // and server_id the server identifier. Voice connection 4 is used because 0 would give '1'
  // without any record.
  sync->setHomebases({VLCHAT_DE_Data{"chat.test", "me", "user", "srv", "", "", ""}});
  EXPECT_EQ(create(4, "srv", "me", "chat.test").first, 0);
  EXPECT_EQ(lastCreate().back(), '1');
  // Each record differs from the matching one in a single field, so a comparison that skipped url,
  // identity or server_id would show up as a '1' in that round.
  for (auto other : {VLCHAT_DE_Data{"chat.other", "me", "user", "srv"}, VLCHAT_DE_Data{"chat.test", "you", "user", "srv"},
                     VLCHAT_DE_Data{"chat.test", "me", "user", "srv2"}}) {
    sync->setHomebases({other});
    EXPECT_EQ(create(4, "srv", "me", "chat.test").first, 0);
    EXPECT_EQ(lastCreate().back(), '0') << other.url << " " << other.identity << " " << other.server_id;
  }
}

TEST_F(Chat_Connections, ACreationMissingAPieceNeverReachesTheLibrary) {
  struct Case {
    const char* server;
    const char* specifier;
    const char* endpoint;
    const char* log;
  };
  const Case cases[] = {
      {"srv", "me", "", "No chat server host, aborting"},
      {"srv", "", "chat.test", "No specifier in create chat, aborting"},
      {"", "me", "chat.test", "No server identifier in create chat, aborting"},
  };
  for (const auto& c : cases) {
    // The answer is code 4 with chat id 0, the same for all three cases; only the log line tells
    // which piece was empty.
    EXPECT_EQ(create(3, c.server, c.specifier, c.endpoint), (std::pair<int32_t, uint32_t>{4, 0})) << c.log;
    EXPECT_TRUE(logged("error", c.log));
  }
  // This has to stand before the creation below, which passes the checks and does reach the
  // library.
  EXPECT_TRUE(stub->calls("vlchat_create").empty());
  // The library's own refusal reaches the page as it is.
  stub->set("result.vlchat_create", 21);
  // 21 differs from the binding's own 4, so the two kinds of refusal cannot be mistaken for each
  // other.
  EXPECT_EQ(create(3, "srv", "me", "chat.test").first, 21);
}

TEST_F(Chat_Connections, TheCentralChatTakesTheAccountsDomainAndId) {
  sync->setCredentials({"central.test", "alice", "pw"});
  // The endpoint "__CENTRAL__" selects the account's own chat. The server identifier and specifier
  // sent by the page must then leave no trace in the save-data name.
  const auto made = create(0, "ignored", "ignored", "__CENTRAL__");
  ASSERT_EQ(made.first, 0);
  // The domain serves as both host and server identifier, and "myvl-1" as specifier, so the hashed
  // text is "central.test_myvl-1".
  EXPECT_EQ(lastCreate(), createLine("central.test", pythonMd5("central.test_myvl-1"), 1));
  auto specifiers = ask(main, "vlchat_getSpecifiers");
  ASSERT_TRUE(specifiers);
  // The dictionary's keys are chat ids written as text.
  EXPECT_EQ(specifiers->get_dictionary(2)->get_string(std::to_string(made.second)), "myvl-1");
  // Complete credentials are used as they are, without a renewal.
  EXPECT_EQ(sync->count("reset_vlchat_credentials"), 0u);
}

TEST_F(Chat_Connections, EmptyCentralCredentialsAreRenewedOnceBeforeTheCreation) {
  // Renewed: the creation runs again with the new domain.
  sync->addRenewal({true, {"renewed.test", "alice", "pw"}});
  // No credentials were set before this call, which is what sends it into the renewal.
  const auto made = create(7, "page-server", "page-specifier", "__CENTRAL__");
  EXPECT_EQ(made.first, 0);
  EXPECT_TRUE(logged("info", "Empty credentials on create detected, requesting new credentials."));
  EXPECT_EQ(sync->count("reset_vlchat_credentials"), 1u);
  // The prefix is 27 characters long: 14 for "vlchat_create ", 12 for the host and 1 for the space
  // after it. That trailing space proves the host ends there.
  EXPECT_EQ(lastCreate().substr(0, 27), "vlchat_create renewed.test ");

  // A renewal that fails, or leaves a piece empty, ends the creation with 4.
  for (auto renewal : {vlchat_test::Recording_VLChat_Sync::Renewal{false, {"x.test", "a", "b"}},
                       vlchat_test::Recording_VLChat_Sync::Renewal{true, {"x.test", "a", ""}}}) {
    // Emptied again in each round, so that the creation cannot succeed with credentials from an
    // earlier step and has to ask for the renewal queued next.
    sync->setCredentials({});
    sync->addRenewal(renewal);
    EXPECT_EQ(create(7, "s", "p", "__CENTRAL__"), (std::pair<int32_t, uint32_t>{4, 0}));
  }
  EXPECT_TRUE(logged("error", "Failed to reset vlchat credentials, aborting"));
  // Three creations were asked for, but only the first, with its successful renewal, got as far as
  // the library.
  EXPECT_EQ(stub->calls("vlchat_create").size(), 1u);
}

TEST_F(Chat_Connections, TheConnectionListIsTheLibrarysTextOrFive) {
  stub->setText("query.vlchat_getConnections", R"([{"vl_chat_id":1}])");
  auto list = ask(main, "vlchat_getConnections");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->get_int(2), 0);
  EXPECT_EQ(list->get_string(3), R"([{"vl_chat_id":1}])");
  // The list's text belongs to the library, so it must be given back once after it has been copied
  // into the answer.
  EXPECT_EQ(stub->calls("vlchat_free"), (std::vector<std::string>{"vlchat_free vlchat_getConnections"}));
  // A length of 0 means there is no text: the page gets code 5 and an empty string, and nothing is
  // freed, so the count below stays at 1.
  stub->set("query_length.vlchat_getConnections", 0);
  list = ask(main, "vlchat_getConnections");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->get_int(2), 5);
  EXPECT_EQ(list->get_string(3), "");
  EXPECT_EQ(stub->calls("vlchat_free").size(), 1u);
}

TEST_F(Chat_Connections, DestroyKeepsARecordTheLibraryRefusesToEnd) {
  const auto made = create(0, "srv", "me", "chat.test");
  ASSERT_EQ(made.first, 0);
  const std::string id = std::to_string(made.second);
  // While the library answers 7 the chat counts as still alive, so its record must stay for the
  // next destroy to find.
  stub->set("result.vlchat_destroy", 7);
  EXPECT_EQ(code("vlchat_destroy", made.second), 7);
  auto specifiers = ask(main, "vlchat_getSpecifiers");
  EXPECT_EQ(specifiers->get_dictionary(2)->size(), 1u);
  stub->set("result.vlchat_destroy", 0);
  EXPECT_EQ(code("vlchat_destroy", made.second), 0);
  // Asked again because the earlier answer shows the state before the successful destroy.
  specifiers = ask(main, "vlchat_getSpecifiers");
  EXPECT_TRUE(specifiers->get_dictionary(2)->empty());
  // Each destroy stored the save data first; a destroy without a record still asks the library.
  EXPECT_EQ(stub->calls("vlchat_storeSaveData").size(), 2u);
  EXPECT_EQ(code("vlchat_destroy", made.second), 0);
  EXPECT_TRUE(logged("error", "No connection_data found in store_save_data, aborting"));
  // Three destroys reached the library. The missing record ended only the storing of save data in
  // the last one, not the destroy itself.
  EXPECT_EQ(stub->calls("vlchat_destroy").size(), 3u);
  EXPECT_TRUE(logged("info", "destroy: vl_chat_id=" + id));
}

TEST_F(Chat_Connections, StartAndStopAnswerTheLibrarysCode) {
  // Chat id 9 was never created here, so the codes must come straight from the library without a
  // record being needed.
  stub->set("result.vlchat_start", 0);
  stub->set("result.vlchat_stop", 12345);
  EXPECT_EQ(code("vlchat_start", 9), 0);
  EXPECT_EQ(code("vlchat_stop", 9), 12345);
  EXPECT_TRUE(logged("info", "start: vl_chat_id=9"));
  EXPECT_TRUE(logged("info", "stop: vl_chat_id=9"));
}

TEST_F(Chat_Connections, TheCentralSaveDataIsStoredUnderTheOriginalHost) {
  sync->setCredentials({"central.test", "alice", "pw"});
  const auto made = create(0, "x", "y", "__CENTRAL__");
  ASSERT_EQ(made.first, 0);
  // Set after the creation, so the name used there came from "central.test" while the one stored
  // at destroy comes from "matrix.original". The two paths differ, which shows that the host is
  // asked for again.
  stub->setText("original_host", "matrix.original");
  EXPECT_EQ(code("vlchat_destroy", made.second), 0);
  EXPECT_EQ(stub->calls("vlchat_storeSaveData"),
            (std::vector<std::string>{"vlchat_storeSaveData " + std::to_string(made.second) + " " + folder() + "/" +
                                      pythonMd5("matrix.original_myvl-1")}));
  // The host name is also a text the library hands out, and it has to be freed once.
  EXPECT_EQ(stub->calls("vlchat_free"), (std::vector<std::string>{"vlchat_free vlchat_getOriginalMatrixHost"}));
}

TEST_F(Chat_Connections, TheContactHomebaseHookIsInstalledOnceAndReachesTheLibrary) {
  EXPECT_EQ(create(3, "", "me", "chat.test").first, 4);   // installed even by a creation that fails its checks
  EXPECT_EQ(create(0, "srv", "me", "chat.test").first, 0);
  // Two creations ran, yet the handler was set once.
  EXPECT_EQ(facade->count("set_notification_handler"), 1u);
  facade->notifyHomebaseChanged();
  EXPECT_EQ(stub->calls("vlchat_onContactHomebaseChanged").size(), 1u);
}

}  // namespace
}  // namespace binding_test
