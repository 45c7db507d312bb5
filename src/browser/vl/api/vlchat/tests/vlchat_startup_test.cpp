// The chat domain's start-up and shutdown: no library, a library of version 0 or 1, the library's log lines
// in "vlchat.log" (trimming, levels, rotation on disk), the chat log's level, and the shutdown that
// publishes, stops, stores and destroys every connection before any later event is dropped.
#include <filesystem>
#include <sstream>

#include "api/vlchat/tests/vlchat_fixture.h"

namespace binding_test {
namespace {

namespace fs = std::filesystem;

class Chat_Without_Library : public Chat_Test {
 protected:
  std::string libraryPath() const override { return (home.path() / "nowhere" / "libvlchat_client_lib.so").string(); }
};

TEST_F(Chat_Without_Library, EveryChatMethodAnswersFourAtOnce) {
  EXPECT_TRUE(logged("error", "Failed to lookup dynamic symbols for vlchat, aborting init"));
  EXPECT_FALSE(chat().chatLibraryReady());
  EXPECT_EQ(create(0, "srv", "me", "chat.test"), (std::pair<int32_t, uint32_t>{4, 0}));
  EXPECT_EQ(connect(1), (std::vector<std::string>{"4", "", "", ""}));
  for (const char* method : {"vlchat_start", "vlchat_stop", "vlchat_destroy"}) EXPECT_EQ(code(method, 1), 4) << method;
  auto connections = ask(main, "vlchat_getConnections");
  ASSERT_TRUE(connections);
  EXPECT_EQ(connections->get_int(2), 4);
  EXPECT_EQ(connections->get_string(3), "");

  auto message = ask(main, "vlchat_sendMessage", [](cef::List_Value& l) {
    l.set_int(0, 1);
    l.set_string(1, "!room");
    l.set_string(2, "secret words");
  });
  ASSERT_TRUE(message);
  EXPECT_EQ(message->get_int(2), 4);
  EXPECT_EQ(message->get_string(3), "");
  EXPECT_EQ(message->get_int(4), 0);
  auto room = ask(main, "vlchat_createRoom", [](cef::List_Value& l) {
    l.set_int(0, 1);
    l.set_string(1, "{}");
  });
  ASSERT_TRUE(room);
  EXPECT_EQ(room->get_int(2), 4);
  EXPECT_EQ(room->get_string(3), "");
  auto leave = ask(main, "vlchat_leaveRoom", [](cef::List_Value& l) {
    l.set_int(0, 1);
    l.set_string(1, "!room");
  });
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->get_int(2), 4);
  EXPECT_EQ(leave->get_int(3), 0);
  auto rooms = ask(main, "vlchat_getRooms", [](cef::List_Value& l) { l.set_int(0, 1); });
  ASSERT_TRUE(rooms);
  EXPECT_EQ(rooms->get_int(2), 4);
  auto specifiers = ask(main, "vlchat_getSpecifiers");
  ASSERT_TRUE(specifiers);
  EXPECT_TRUE(specifiers->get_dictionary(2)->empty());
  EXPECT_FALSE(logHolds("send_message"));

  // The voice library's calls into the chat library are answered as failed by the bridge itself.
  EXPECT_EQ(com::velmora::client::ui::clientlib::chatClientlibCommands(), nullptr);
}

// The encryption calls answer nothing: without a library they are dropped before any function is looked up.
TEST_F(Chat_Without_Library, TheEncryptionCallsDoNothing) {
  ASSERT_TRUE(logged("error", "Failed to lookup dynamic symbols for vlchat, aborting init"));
  call(main, "VLClient.vlchat_encryptRoom", [](cef::List_Value& l) {
    l.set_int(0, 1);
    l.set_string(1, "!room:chat.test");
  });
  call(main, "VLClient.vlchat_resetEncryption", [](cef::List_Value& l) { l.set_int(0, 1); });
  call(main, "VLClient.vlchat_retrySessionRequest", [](cef::List_Value& l) {
    l.set_int(0, 1);
    l.set_string(1, "session");
  });
  chat().resetSessionCloudExportedFlag();
  // Asked after them, answered after them.
  auto rooms = ask(main, "vlchat_getRooms", [](cef::List_Value& l) { l.set_int(0, 1); });
  ASSERT_TRUE(rooms);
  EXPECT_EQ(rooms->get_int(2), 4);
  EXPECT_EQ(renderer->messages("vlclient_callback").size(), 1u);
  EXPECT_FALSE(logHolds("Function pointer is invalid"));
}

class Chat_Version_Zero : public Chat_Test {
 protected:
  // A copy of its own: a library's version is read once per file and process, and a test before this one in
  // the same process may have opened the usual file at version 1.
  std::string libraryPath() const override {
    const fs::path copy = home.path() / "version_zero" / "libvlchat_client_lib.so";
    if (!fs::exists(copy)) {
      fs::create_directories(copy.parent_path());
      fs::copy_file(VELMORA_VLCHAT_STUB, copy);
    }
    return copy.string();
  }
  void beforeStart() override { stub->set("version", 0); }
};

TEST_F(Chat_Version_Zero, IsNotInitialised) {
  EXPECT_TRUE(logged("info", "VLChat library version: 0"));
  EXPECT_TRUE(logged("error", "VLChat minimum library version requirement not met"));
  EXPECT_TRUE(stub->calls("vlchat_initVlChatLib").empty());
  EXPECT_EQ(create(0, "srv", "me", "chat.test").first, 4);
}

class Chat_Init_Refused : public Chat_Test {
 protected:
  void beforeStart() override { stub->set("result.vlchat_initVlChatLib", 3); }
};

TEST_F(Chat_Init_Refused, LeavesTheLibraryUnused) {
  EXPECT_TRUE(logged("error", "VLChat library initialisation failed: 3"));
  EXPECT_FALSE(chat().chatLibraryReady());
  EXPECT_EQ(create(0, "srv", "me", "chat.test").first, 4);
}

TEST_F(Chat_Test, VersionOneIsInitialisedWithTheLogsFolder) {
  EXPECT_TRUE(logged("info", "VLChat library version: 1"));
  EXPECT_EQ(stub->calls("vlchat_initVlChatLib"), (std::vector<std::string>{"vlchat_initVlChatLib " + home.logs().string()}));
  EXPECT_TRUE(chat().chatLibraryReady());
  EXPECT_NE(com::velmora::client::ui::clientlib::chatClientlibCommands(), nullptr);
}

TEST_F(Chat_Test, TheLibrarysLogLinesAreTrimmedAndMappedToLevels) {
  struct Case {
    int32_t level;
    const char* text;
    const char* level_name;   // the line's level in the file, or null when nothing is written
    const char* written;
  };
  const Case cases[] = {
      {2, "[2026-01-01 10:00:00] [INFO]  Sync started ", "info", "Sync started"},
      {4, "[x] failed badly", "error", "failed badly"},
      {3, "  plain text kept  ", "warning", "  plain text kept  "},
      {2, "[opens but never closes", nullptr, nullptr},
      {2, "[only brackets]   ", nullptr, nullptr},
      {2, "", nullptr, nullptr},
      {5, "level five", nullptr, nullptr},
      {1, "a debug line", nullptr, nullptr},   // below the chat log's level
      {0, "a trace line", nullptr, nullptr},
  };
  for (const auto& c : cases) stub->log(c.level, c.text);
  stub->log(2, nullptr);
  stub->join();
  for (const auto& c : cases) {
    if (c.level_name) {
      EXPECT_TRUE(logged(c.level_name, c.written)) << c.text;
    }
  }
  for (const char* absent : {"never closes", "only brackets", "level five", "a debug line", "a trace line"}) {
    EXPECT_FALSE(logHolds(absent)) << absent;
  }
}

TEST_F(Chat_Test, TheChatLogsLevelNeverGoesBelowInfo) {
  VLBindingBrowserVLChat::setLogLevel(spdlog::level::debug);
  stub->log(1, "debug after debug");
  stub->log(2, "info after debug");
  stub->join();
  EXPECT_TRUE(logged("info", "info after debug"));
  VLBindingBrowserVLChat::setLogLevel(spdlog::level::err);
  stub->log(2, "info after error");
  stub->log(4, "error after error");
  stub->join();
  EXPECT_TRUE(logged("error", "error after error"));
  EXPECT_FALSE(logHolds("debug after debug"));
  EXPECT_FALSE(logHolds("info after error"));
  VLBindingBrowserVLChat::setLogLevel(spdlog::level::info);
}

TEST_F(Chat_Test, TheChatLogRotatesAtFiveMebibytesAndKeepsFiveFiles) {
  const std::string line(1000, 'x');
  // 40 MB of lines: more than six full files, so the oldest rotated file has been dropped at least once.
  for (int i = 0; i < 40000; ++i) com::velmora::client::ui::vlchat_domain::onLibraryLog(2, (std::to_string(i) + line).c_str());
  chatLog();
  const fs::path logs = home.logs();
  EXPECT_TRUE(fs::exists(logs / "vlchat.log"));
  for (int n = 1; n <= 5; ++n) {
    const fs::path rotated = logs / ("vlchat." + std::to_string(n) + ".log");
    ASSERT_TRUE(fs::exists(rotated)) << rotated;
    EXPECT_LE(fs::file_size(rotated), 5242880u);
    EXPECT_GT(fs::file_size(rotated), 5242880u - 2000);
  }
  EXPECT_FALSE(fs::exists(logs / "vlchat.6.log"));
  // The newest lines are in the current file, the oldest are gone.
  EXPECT_TRUE(logHolds("39999" + line));
}

TEST_F(Chat_Test, ShutdownPublishesEveryConnectionThenStopsStoresAndDestroysIt) {
  const auto first = create(5, "srv-a", "me", "chat.a");
  const auto second = create(6, "srv-b", "me", "chat.b");
  ASSERT_EQ(first.first, 0);
  ASSERT_EQ(second.first, 0);
  auto presence = ask(main, "vlchat_setPresence", [&](cef::List_Value& l) {
    l.set_int(0, static_cast<int32_t>(first.second));
    l.set_string(1, "unavailable");
    l.set_string(2, R"({"servers":[{"name":"x"}],"text":"away"})");
  });
  ASSERT_TRUE(presence);
  stub->reset();

  chat().shutdownChat();
  const std::string a = std::to_string(first.second), b = std::to_string(second.second);
  const std::string folder = (home.path() / ".cache" / "Velmora" / "Default" / "vlchat").string();
  namespace vd = com::velmora::client::ui::vlchat_domain;
  auto calls = stub->calls();
  std::vector<std::string> expected{
      "vlchat_setPresence " + a + R"( unavailable {"servers":[],"text":"away"})",
      "vlchat_stop " + a,
      "vlchat_storeSaveData " + a + " " + folder + "/" + vd::databaseName("srv-a", "me"),
      "vlchat_destroy " + a,
      "vlchat_setPresence " + b + R"(  {"servers":[]})",
      "vlchat_stop " + b,
      "vlchat_storeSaveData " + b + " " + folder + "/" + vd::databaseName("srv-b", "me"),
      "vlchat_destroy " + b,
  };
  // The table's order is the library's to choose: compare each connection's four calls in order.
  std::vector<std::string> ofA, ofB;
  for (auto& c : calls) {
    std::istringstream words(c);
    std::string name, id;
    words >> name >> id;
    (id == a ? ofA : ofB).push_back(c);
  }
  EXPECT_EQ(ofA, std::vector<std::string>(expected.begin(), expected.begin() + 4));
  EXPECT_EQ(ofB, std::vector<std::string>(expected.begin() + 4, expected.end()));
  EXPECT_TRUE(fs::exists(folder + "/" + vd::databaseName("srv-a", "me")));

  // The library keeps its service tables: they answer their neutral values, nothing reaches a page or the
  // account side any more, and the domain answers 4 from now on.
  stub->contacts(4, "", 7);
  stub->join();
  stub->contacts(1, "{}");
  stub->join();
  pump();
  EXPECT_TRUE(chatEvents("vlchat_onContactAutoInvited").empty());
  EXPECT_EQ(stub->serviceAnswers(), (std::vector<std::string>{"contactAutoInvited", "updateContact 1"}));
  EXPECT_EQ(facade->calls(), (std::vector<std::string>{"set_notification_handler"}));
  EXPECT_EQ(create(0, "srv", "me", "chat.test").first, 4);
}

// A connection the library refuses to destroy stays the library's: its event table outlives the domain, so the
// library's later reports through any entry reach a live table (and, the domain being gone, nothing else).
TEST_F(Chat_Test, ShutdownKeepsTheEventTableOfAConnectionTheLibraryDidNotDestroy) {
  const auto kept = create(5, "srv-a", "me", "chat.a");
  ASSERT_EQ(kept.first, 0);
  stub->set("result.vlchat_destroy", 7);
  chat().shutdownChat();
  EXPECT_TRUE(logged("warning", "Failed to destroy vlchat connection on shutdown, err=7"));
  for (int entry = 0; entry < 16; ++entry) stub->fire(entry, kept.second, "{}");
  stub->join();
  pump();
  EXPECT_EQ(stub->serviceAnswers(), (std::vector<std::string>{"onMatrixEvent 1"}));
  EXPECT_TRUE(chatEvents("vlchat_onRoomEvent").empty());
}

}  // namespace
}  // namespace binding_test
