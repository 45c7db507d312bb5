// The library's log lines, file information and listings, tokens, screen-share reports, JSON results and calls
// through the chat library, entering at the library's callback table and leaving as page events, log lines,
// completed requests and chat-library calls.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "voice_bridge/callback_table.h"
#include "voice_bridge/chat_clientlib_commands.h"
#include "voice_bridge/connection.h"
#include "voice_bridge/mock/recording_events.h"

namespace com::velmora::client::ui::clientlib {
namespace {

using nlohmann::json;
using testing::installedCallbackRecord;
using testing::installedRecordingEvents;

class Events_Log_File_Token_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    events.windowsGone = false;
    events.tapHandlers = false;
    events.sinkThrows = false;
  }
  void TearDown() override {
    events.connections.erase(3);
    setChatClientlibCommands(nullptr);
  }

  void await(const std::string& code) {
    events.returnCodes.add(
        [this, code](uint32_t error, std::string message, PropertyMap result) {
          completions.push_back({{"code", code}, {"error", error}, {"message", message}, {"result", result}});
        },
        code);
  }
  void log(const char* message, int32_t level) {
    record.functions.onUserLoggingMessageEvent(message, level, "Channel", 77, "2026-01-01 10:00:00", "complete");
  }
  std::vector<std::string> eventNames() {
    std::vector<std::string> out;
    for (const auto& e : events.events()) out.push_back(e["event"]);
    return out;
  }

  testing::Recording_Events& events = installedRecordingEvents();
  const CallbackRecord& record = installedCallbackRecord();
  std::vector<json> completions;
};

TEST_F(Events_Log_File_Token_Test, LogLinesReachThePageAndTheLogAtTheirLevel) {
  struct Case {
    int32_t level;
    const char* line;  // the log line written, or null for none
  };
  for (const Case& c : std::vector<Case>{{0, "critical"}, {1, "error"}, {2, "warning"}, {3, "debug"},
                                         {4, "info"}, {5, "trace"}, {7, nullptr}, {-1, nullptr}}) {
    SCOPED_TRACE(c.level);
    testing::Log_Capture capture;
    events.clear();
    log("a line", c.level);
    EXPECT_EQ(json(events.events()),
              json::parse(R"([{"event":"log","payload":{"level":)" + std::to_string(c.level) +
                          R"(,"message":"a line","channel":"Channel","id":77,"time":"2026-01-01 10:00:00",)"
                          R"("complete":"complete"}}])"));
    EXPECT_EQ(capture.lines(), c.line ? std::vector<std::string>{std::string(c.line) + " a line"}
                                      : std::vector<std::string>{});
  }

  // With the gate closed the line is still written; the page hears nothing.
  testing::Log_Capture capture;
  events.clear();
  events.windowsGone = true;
  log("while closing", 5);
  EXPECT_TRUE(events.records().empty());
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"trace while closing"});
}

TEST_F(Events_Log_File_Token_Test, TheTwoConnectionFailureTextsAreSuppressedOnlyWhole) {
  testing::Log_Capture capture;
  log("No connection could be made because the target machine actively refused it", 1);
  log("An existing connection was forcibly closed by the remote host", 1);
  EXPECT_TRUE(events.records().empty());
  EXPECT_TRUE(capture.lines().empty());
  log("An existing connection was forcibly closed by the remote host.", 1);
  EXPECT_EQ(eventNames(), std::vector<std::string>{"log"});
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST_F(Events_Log_File_Token_Test, FileInfoCarriesTheChannelAsANumberAndTheSize) {
  record.functions.onFileInfoEvent(3, 12, "/docs/a.txt", 123456789012, 1700000000);
  EXPECT_EQ(json(events.events()), json::parse(R"([{"event":"fileInfo","payload":{"connectionId":3,"channelId":12,
      "name":"/docs/a.txt","dateTime":1700000000,"size":123456789012}}])"));
}

TEST_F(Events_Log_File_Token_Test, AFinishedListCompletesItsRequestAfterTheStoresLock) {
  events.connections.insert(3, std::make_unique<Connection>(3));
  // The completion looks the connection up again, as the page's callback does.
  bool foundAgain = false;
  events.returnCodes.add(
      [&](uint32_t error, std::string, PropertyMap result) {
        foundAgain = events.connections.with(3, [](Connection&) {});
        completions.push_back({{"error", error}, {"result", result}});
      },
      "fileList:3:12:/docs");
  // Not connected: no FILETIME capability is known, so milliseconds are recognised by their size.
  record.functions.onFileListEvent(3, 12, "/docs", "a.txt", 5, 1700000000123, 1, 0, "");
  record.functions.onFileListEvent(3, 12, "/docs", "a.txt", 6, 1, 1, 0, "");
  record.functions.onFileListEvent(3, 12, "/other", "b.txt", 7, 1, 1, 0, "");
  record.functions.onFileListFinishedEvent(3, 12, "/docs");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_TRUE(foundAgain);
  EXPECT_EQ(completions[0]["error"], 0);
  EXPECT_EQ(completions[0]["result"], json::parse(R"({"a.txt":{"name":"a.txt","size":5,"datetime":1700000000,
      "type":1,"incomplete_size":0}})"));
  // The listing nobody asked for was not gathered.
  EXPECT_TRUE(events.connections.with(3, [](Connection& c) {
    EXPECT_TRUE(c.getFiletransferManager().takeFileList(12, "/other").files.empty());
  }));

  // A listing of a connection the store does not hold is dropped with a line naming the handler.
  testing::Log_Capture capture;
  record.functions.onFileListFinishedEvent(4, 12, "/docs");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find("onFileListFinishedEvent"), std::string::npos);
}

TEST_F(Events_Log_File_Token_Test, TokensGoToTheirSinksAndScreenShareReportsNameTheConnectionId) {
  record.functions.onAuthenticationTokenEvent(3, "auth-token");
  record.functions.onChatLoginTokenEvent(3, "chat-token");
  record.functions.onScreenshareSessionEvent(3, "started", R"({"stream":"s1","viewers":2})");
  std::vector<json> sinks;
  for (const auto& r : events.records()) sinks.push_back({r["sink"], r.contains("args") ? r["args"] : r["payload"]});
  EXPECT_EQ(json(sinks), json::parse(R"([["onAuthTokenMessage",[3,"auth-token"]],
      ["forwardChatText",[3,"chat-token"]],
      ["dispatchEvent",{"id":3,"type":"started","payload":{"stream":"s1","viewers":2}}]])"));
}

TEST_F(Events_Log_File_Token_Test, JsonResultsCompleteTheirReturnCodeAndAnEmptyCodeNothing) {
  await("rc-7");
  await("");
  record.functions.onMessageResponseEvent(R"({"answer":42})", "");
  EXPECT_TRUE(completions.empty());
  record.functions.onMessageResponseEvent(R"({"answer":42})", "rc-7");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0]["result"], json::parse(R"({"answer":42})"));
  events.windowsGone = true;
  await("rc-8");
  record.functions.onMessageResponseEvent(R"({"answer":1})", "rc-8");
  EXPECT_EQ(completions.size(), 1u);
}

// A chat domain that keeps the calls it is given, to answer them later.
class Recording_Chat : public I_Chat_Clientlib_Commands {
 public:
  void clientlib_command(uint32_t number, const std::string& command, Completion done) override {
    calls.push_back({number, command, std::move(done)});
  }
  struct Call {
    uint32_t number;
    std::string command;
    Completion done;
  };
  std::vector<Call> calls;
};

TEST_F(Events_Log_File_Token_Test, CallsThroughTheChatLibraryReachTheDomainOnlyWhenItExists) {
  // Without the domain the library's call is answered at once (with 1 and ""); nothing else can be seen here.
  record.functions.onSendCallToMatrix(5, "{\"cmd\":\"offer\"}", "abcde");
  auto chat = std::make_shared<Recording_Chat>();
  setChatClientlibCommands(chat);
  record.functions.onSendCallToMatrix(5, "{\"cmd\":\"offer\"}", "abcde");
  record.functions.onSendCallToMatrix(6, "ignored", "");
  ASSERT_EQ(chat->calls.size(), 1u);
  EXPECT_EQ(chat->calls[0].number, 5u);
  EXPECT_EQ(chat->calls[0].command, "{\"cmd\":\"offer\"}");
  // The completion outlives the handler; an absent text goes to the library as "" (no library waits here).
  chat->calls[0].done(0, nullptr);
  chat->calls[0].done(0, "answer");
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
