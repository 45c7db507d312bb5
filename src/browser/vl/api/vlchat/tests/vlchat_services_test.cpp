// The library's questions to the account side, asked from the library's threads: contacts from the chat
// service facade (with a time limit), the account's chat tokens (entries 3 and 4 swapping their texts), and
// the cloud copy of the group-session keys (an export handed back exactly, an empty fetch answered nothing,
// malformed lists ignored, a logged-out export refused).
#include "api/vlchat/tests/vlchat_fixture.h"

namespace binding_test {
namespace {

class Chat_Services : public Chat_Test {};

TEST_F(Chat_Services, ContactsComeFromTheChatService) {
  facade->contacts = R"([{"user_id":"@bob:chat.test"}])";
  facade->contactCode = 7;
  stub->contacts(0);
  stub->join();
  stub->contacts(1, R"({"user_id":"@bob:chat.test"})");
  stub->join();
  stub->contacts(2, "bob");
  stub->join();
  EXPECT_EQ(stub->serviceAnswers(), (std::vector<std::string>{R"(getContactList [{"user_id":"@bob:chat.test"}])",
                                                              "updateContact 7", "removeContact 7"}));
  EXPECT_EQ(facade->calls(), (std::vector<std::string>{"get_contact_list", R"(update_contact {"user_id":"@bob:chat.test"})",
                                                       "remove_contact bob"}));
}

TEST_F(Chat_Services, AChatServiceThatDoesNotAnswerIsGivenUpWithTheNeutralAnswer) {
  VLBindingBrowserVLChat::setServiceWaitForTesting(std::chrono::milliseconds(100));
  facade->holdContacts = true;
  stub->contacts(1, "{}");
  stub->join();
  stub->contacts(0);
  stub->join();
  EXPECT_EQ(stub->serviceAnswers(), (std::vector<std::string>{"updateContact 1", "getContactList "}));
  EXPECT_TRUE(logged("warning", "The chat service did not answer updateContact in time"));
  facade->release();   // answers that come after the wait are dropped
}

TEST_F(Chat_Services, TheAccountsTokensWithTheTextsInTheirPlaces) {
  stub->account(0, "p");
  stub->join();
  stub->account(1, "p", "good");
  stub->join();
  stub->account(1, "p", "bad");
  stub->join();
  stub->account(2, "mine");
  stub->join();
  stub->account(3, "p", "q");
  stub->join();
  stub->account(4, "p", "q", "good");
  stub->join();
  EXPECT_EQ(stub->serviceAnswers(),
            (std::vector<std::string>{"createMyvlidToken myvlid(p)", "verifyMyvlidToken verified(p)", "verifyMyvlidToken ",
                                      "isOwnMyvlidToken 1", "createVerificationToken verification(q,p)",
                                      "verifyVerificationToken 1"}));
  EXPECT_EQ(tokens->calls()[4], "create_vlchat_verification_token q p");
  EXPECT_EQ(tokens->calls()[5], "verify_vlchat_verification_token q p good");
}

TEST_F(Chat_Services, GroupSessionsGoToTheCloudAndBack) {
  const std::string exported = R"([{"room_id":"!a","session_id":"s1","payload":"k1"},{"payload":"k2","room_id":"!b","session_id":"s2"}])";
  stub->account(5, exported.c_str(), "", "", 5);
  stub->join();
  facade->uploadStored = false;
  stub->account(5, exported.c_str(), "", "", 6);
  stub->join();
  stub->account(6, R"([{"room_id":"!a"}])");
  stub->join();
  stub->account(7, R"([{"room_id":"!a","session_id":"s1"}])", "", "", 8);   // nothing stored: no answer
  stub->join();
  facade->stored = {{"!a", "s1", "k1"}};
  stub->account(7, R"([{"room_id":"!a","session_id":"s1"}])", "", "", 9);
  stub->join();
  EXPECT_EQ(facade->calls(), (std::vector<std::string>{"upload_group_session_data !a/s1/k1 !b/s2/k2",
                                                       "upload_group_session_data !a/s1/k1 !b/s2/k2", "clear_group_sessions !a",
                                                       "get_group_session_data !a/s1", "get_group_session_data !a/s1"}));
  EXPECT_EQ(stub->calls("vlchat_groupSession"), (std::vector<std::string>{"vlchat_groupSessionUploadSuccessfully 5 " + exported,
                                                                          "vlchat_groupSessionUploadFailed 6"}));
  EXPECT_EQ(stub->calls("vlchat_addRequestedGroupSessions"),
            (std::vector<std::string>{R"(vlchat_addRequestedGroupSessions 9 [{"payload":"k1","room_id":"!a","session_id":"s1"}])"}));
}

// Malformed lists go nowhere; an export's library hears that it failed rather than wait for an answer.
TEST_F(Chat_Services, MalformedListsAreIgnoredAndAMalformedExportFails) {
  int32_t request = 10;
  std::vector<std::string> failed;
  for (const char* text : {"not json", "{}", R"([{"room_id":1,"session_id":"s","payload":"p"}])", R"([1])",
                           R"([{"room_id":"!a","session_id":"s"}])"}) {
    stub->account(5, text, "", "", request);
    stub->join();
    failed.push_back("vlchat_groupSessionUploadFailed " + std::to_string(request++));
  }
  stub->account(6, "[{}]");
  stub->join();
  stub->account(7, R"([{"room_id":"!a"}])", "", "", 2);
  stub->join();
  // An empty list is a list.
  stub->account(6, "[]");
  stub->join();
  EXPECT_EQ(facade->calls(), (std::vector<std::string>{"clear_group_sessions"}));
  EXPECT_EQ(stub->calls("vlchat_groupSession"), failed);
}

TEST_F(Chat_Services, LoggedOutTheNeutralAnswersAndARefusedExport) {
  chat().setAccountServices({sync, nullptr, nullptr});
  stub->contacts(0);
  stub->join();
  stub->contacts(1, "{}");
  stub->join();
  stub->account(0, "p");
  stub->join();
  stub->account(2, "mine");
  stub->join();
  stub->account(5, R"([{"room_id":"!a","session_id":"s1","payload":"k1"}])", "", "", 3);
  stub->join();
  EXPECT_EQ(stub->serviceAnswers(), (std::vector<std::string>{"getContactList ", "updateContact 1", "createMyvlidToken ",
                                                              "isOwnMyvlidToken 0", "exportToMyVLCloud"}));
  EXPECT_EQ(stub->calls("vlchat_groupSession"), (std::vector<std::string>{"vlchat_groupSessionUploadFailed 3"}));
}

// While the domain ends, and after, nobody can take the keys: an export is answered as failed.
TEST_F(Chat_Services, AnExportDuringTheShutdownFails) {
  chat().shutdownChat();
  stub->account(5, R"([{"room_id":"!a","session_id":"s1","payload":"k1"}])", "", "", 4);
  stub->join();
  EXPECT_EQ(stub->calls("vlchat_groupSession"), (std::vector<std::string>{"vlchat_groupSessionUploadFailed 4"}));
  for (const auto& call : facade->calls()) EXPECT_EQ(call.find("upload_group_session_data"), std::string::npos);
}

}  // namespace
}  // namespace binding_test
