// A chat connection's sixteen event entries, fired from the library's own threads: each to its page event
// with its values, reports without their bytes or texts dropped, bytes with a NUL sent whole, the last
// entry handed to the voice library; every web-UI page gets each event, a page of another site none.
#include "api/vlchat/tests/vlchat_fixture.h"

namespace binding_test {
namespace {

// Gives each test a live chat whose id the fired entries carry, and turns the events a page
// received into comparable text.
class Chat_Events : public Chat_Test {
 protected:
  void SetUp() override {
    Chat_Test::SetUp();
    const auto made = create(0, "srv", "me", "chat.test");
    ASSERT_EQ(made.first, 0);
    id = made.second;
  }
  // The event's values after its name, as text ("7|data|3|room").
  std::vector<std::string> values(const std::string& name) {
    std::vector<std::string> out;
    for (auto& e : chatEvents(name)) {
      std::string line;
      // Index 0 holds the event's name, so the values start at 1 and the separator only from the
      // second value on.
      for (size_t i = 1; i < e->size(); ++i) {
        if (i > 1) line += "|";
        // The kind decides the getter, so an integer appears in decimal and anything else is read
        // as a string.
        line += e->kind(i) == cef::Value_Kind::Int ? std::to_string(e->get_int(i)) : e->get_string(i);
      }
      out.push_back(line);
    }
    return out;
  }
  uint32_t id = 0;
};

TEST_F(Chat_Events, EachEntryBecomesItsEventWithItsValues) {
  // A case leaves null or 0 in the columns its entry does not use. The expected text starts with
  // its own "|" because the chat id is put before it; for "vlchat_onReset" it is empty, leaving
  // the id alone.
  struct Case {
    int entry;
    const char* event;
    const char* data;
    int32_t value;
    const char* text;
    const char* second;
    std::string expected;   // after the chat id
  };
  const Case cases[] = {
      {0, "vlchat_onRoomEvent", R"({"body":"hi"})", -3, "!room", nullptr, R"(|{"body":"hi"}|-3|!room)"},
      {1, "vlchat_onRoomCreated", "created", 0, nullptr, nullptr, "|created"},
      {2, "vlchat_onRoomUpdated", "updated", 0, nullptr, nullptr, "|updated"},
      {3, "vlchat_onRoomLeft", "left", 0, nullptr, nullptr, "|left"},
      {4, "vlchat_onInvitedToRoom", "invited", 0, nullptr, nullptr, "|invited"},
      {5, "vlchat_onPresenceChanged", nullptr, 0, "@bob:chat.test", "offline", "|@bob:chat.test|offline"},
      {6, "vlchat_onMemberNameChanged", nullptr, 0, "Bobby", nullptr, "|Bobby"},
      {7, "vlchat_onFullyReadChanged", "read", 0, nullptr, nullptr, "|read"},
      {8, "vlchat_onReadMarker", "marker", 0, nullptr, nullptr, "|marker"},
      {9, "vlchat_onTyping", "typing", 0, nullptr, nullptr, "|typing"},
      {10, "vlchat_onReset", nullptr, 0, nullptr, nullptr, ""},
      {11, "vlchat_onReloginFailed", nullptr, 0, nullptr, nullptr, ""},
      {12, "vlchat_onInitialSyncDone", nullptr, 42, nullptr, nullptr, "|42"},
      {13, "vlchat_onSyncConnectionStatus", nullptr, 2, nullptr, nullptr, "|2"},
      {14, "vlchat_onSearchLibStatusChanged", "indexing", 0, nullptr, nullptr, "|indexing"},
  };
  for (const auto& c : cases) stub->fire(c.entry, id, c.data, -1, c.value, c.text, c.second);
  // Joining only ends the library's threads. The events still have to travel to the page, which is
  // why each one is waited for below.
  stub->join();
  for (const auto& c : cases) {
    ASSERT_TRUE(wait([&] { return !chatEvents(c.event).empty(); })) << c.event;
    EXPECT_EQ(values(c.event), (std::vector<std::string>{std::to_string(id) + c.expected})) << c.event;
  }
  // The texts reach the page as texts, the chat id and numbers as integers.
  auto event = chatEvents("vlchat_onRoomEvent")[0];
  // The five are the name, chat id, data, number and room text.
  ASSERT_EQ(event->size(), 5u);
  EXPECT_EQ(event->kind(1), cef::Value_Kind::Int);
  EXPECT_EQ(event->kind(2), cef::Value_Kind::String);
  EXPECT_EQ(event->kind(3), cef::Value_Kind::Int);
  EXPECT_EQ(chatEvents("vlchat_onReset")[0]->size(), 2u);
}

TEST_F(Chat_Events, ReportsWithoutTheirBytesOrTextsAreDroppedAndBytesAreSentWhole) {
  // The pointer is valid here, so it is the length alone that drops the report.
  stub->fire(0, id, "not sent", 0, 1, "!room");          // length 0
  stub->fire(1, id, nullptr, 5);                          // no bytes
  stub->fire(5, id, nullptr, 0, 0, nullptr, "online");    // no user
  stub->fire(5, id, nullptr, 0, 0, "@bob:chat.test", nullptr);
  stub->fire(6, id, nullptr, 0, 0, nullptr);
  stub->fire(0, id, "kept", -1, 0, nullptr);              // a null text of a room event counts as empty
  const char withNul[] = {'a', '\0', 'b', 'c'};
  // The length is passed explicitly because a text measured up to its NUL would end after "a".
  stub->fire(2, id, withNul, 4);
  stub->join();
  // The two reports that must arrive were fired last. Waiting for them and then pumping gives a
  // wrongly sent earlier one time to show up before the checks for emptiness.
  ASSERT_TRUE(wait([&] { return !chatEvents("vlchat_onRoomUpdated").empty(); }));
  ASSERT_TRUE(wait([&] { return !chatEvents("vlchat_onRoomEvent").empty(); }));
  pump();
  // A single entry also proves that the room event of length 0 was not sent; the closing "|" is
  // followed by the empty room text.
  EXPECT_EQ(values("vlchat_onRoomEvent"), (std::vector<std::string>{std::to_string(id) + "|kept|0|"}));
  EXPECT_TRUE(chatEvents("vlchat_onRoomCreated").empty());
  EXPECT_TRUE(chatEvents("vlchat_onPresenceChanged").empty());
  EXPECT_TRUE(chatEvents("vlchat_onMemberNameChanged").empty());
  EXPECT_EQ(chatEvents("vlchat_onRoomUpdated")[0]->get_string(2), std::string(withNul, 4));
}

TEST_F(Chat_Events, TheLastEntryGoesToTheVoiceLibrary) {
  const std::string event = R"({"type":"m.call.invite","content":{}})";
  // The same bytes go to the voice library directly first, so its own answer is the expected value
  // and no number has to be fixed here.
  const uint32_t direct = vl3client_handleMatrixEvent(static_cast<int32_t>(id), reinterpret_cast<const uint8_t*>(event.data()),
                                                      event.size());
  stub->fire(15, id, event.c_str());
  // Joined after each fire so that the three answers are recorded in the order they are compared:
  // the direct answer, 1 for null bytes, 0 for length 0.
  stub->join();
  stub->fire(15, id, nullptr);
  stub->join();
  stub->fire(15, id, "x", 0);
  stub->join();
  EXPECT_EQ(stub->serviceAnswers(), (std::vector<std::string>{"onMatrixEvent " + std::to_string(direct), "onMatrixEvent 1",
                                                              "onMatrixEvent 0"}));
  pump();
  for (auto& e : renderer->messages("vlclient_event")) {
    EXPECT_NE(e.arguments->get_string(0).rfind("vlchat_", 0), 0u) << "no page event for entry 15";
  }
}

TEST_F(Chat_Events, EveryWebUiPageGetsEachEventAndAForeignPageNone) {
  // The foreign page's response has to be scripted before its window opens.
  engine->script_response("https://elsewhere.test/", {200, "text/html", {}, {"<html></html>"}});
  auto second = open_main_window();
  auto foreign = open_main_window("https://elsewhere.test/");
  stub->fire(12, id, nullptr, -1, 1);
  stub->contacts(4, "", 9);
  stub->join();
  ASSERT_TRUE(wait([&] { return renderer->events("vlchat_onInitialSyncDone").size() == 2; }));
  ASSERT_TRUE(wait([&] { return renderer->events("vlchat_onContactAutoInvited").size() == 2; }));
  // Two events are already there; pumping gives a third, sent to the foreign page, the chance to
  // arrive before the count is checked again.
  pump();
  std::set<int> browsers;
  for (auto& e : renderer->events("vlchat_onInitialSyncDone")) browsers.insert(e.browser);
  // The count alone would also fit one page getting the event twice, so the browser ids are
  // compared as a set.
  EXPECT_EQ(browsers, (std::set<int>{main->GetBrowser()->identifier(), second->GetBrowser()->identifier()}));
  EXPECT_EQ(renderer->events("vlchat_onInitialSyncDone").size(), 2u);
  auto invited = renderer->events("vlchat_onContactAutoInvited")[0].arguments;
  // Only the name and the value 9: a contact event carries no chat id.
  ASSERT_EQ(invited->size(), 2u);
  EXPECT_EQ(invited->get_int(1), 9);
}

}  // namespace
}  // namespace binding_test
