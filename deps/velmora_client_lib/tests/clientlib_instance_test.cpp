// The library instance: its log sinks by flag, initialisation and destruction through the plain interface,
// the tables it keeps, its word sets, and replies to posted messages that arrive late.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "clientlib_fixture.h"
#include "velmora_client_lib/src/filetransfer/clientfilemanager.h"
#include "test_tools.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::client_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_userLines;
std::vector<std::string> g_replies;

void userLogging(const char* message, int32_t, const char* channel, uint64_t, const char*, const char*) {
    g_userLines.push_back(std::string(channel) + ": " + message);
}
void reply(const char* json, const char* tag) { g_replies.push_back(std::string(json) + " " + tag); }
void otherStatus(uint64_t, int32_t, uint32_t) {}
void transferStatus(uint16_t transfer, uint32_t status, const char* message, uint64_t, uint64_t connection) {
    g_replies.push_back("transfer " + std::to_string(transfer) + " " + std::to_string(status) + " " + message + " " +
                        std::to_string(connection));
}
void privateChannel(uint64_t, uint64_t channel, const char* password, uint16_t, const char*, const char*) {
    g_replies.push_back("private " + std::to_string(channel) + " " + password);
}

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
    return out;
}

// "vl_client_2024-03-05__14_07_09.004512.log": digits where the pattern has "9".
bool isLogFileName(const std::string& name) {
    const std::string pattern = "vl_client_9999-99-99__99_99_99.999999.log";
    if (name.size() != pattern.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != pattern[i]) return false;
    }
    return true;
}

const char* const kUserWarning =
    "User-Logging enabled but onUserLoggingMessageEvent callback is NULL. No User-Logging will take place";

class Instance_Test : public Library_Test {
protected:
    void SetUp() override {
        Library_Test::SetUp();
        g_userLines.clear();
        g_replies.clear();
    }
    velmora_test::Recording_Sink sink;
    velmora_test::Temp_Dir temp;
};

TEST_F(Instance_Test, FileLoggingWithoutAFolderWritesIntoLogsBelowTheWorkingDirectory) {
    const fs::path before = fs::current_path();
    fs::current_path(temp.path());
    const uint32_t result = init(nullptr, nullptr, 1, nullptr);
    vl3client_destroyClientLib();
    fs::current_path(before);
    ASSERT_EQ(result, 0u);

    ASSERT_TRUE(fs::is_directory(temp.path() / "logs"));
    const auto files = filesIn(temp.path() / "logs");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(isLogFileName(files[0].filename().string())) << files[0];
    std::ifstream in(files[0]);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(content.find("Velmora Client "), std::string::npos);
    EXPECT_NE(content.find("SystemInformation: "), std::string::npos);
    EXPECT_TRUE(sink.lines(logging::LogLevel_ERROR).empty());
}

TEST_F(Instance_Test, AnExistingFolderIsUsedAndAFolderBlockedByAFileIsReported) {
    ASSERT_EQ(init(nullptr, nullptr, 1, temp.path().c_str()), 0u);
    vl3client_destroyClientLib();
    EXPECT_EQ(filesIn(temp.path()).size(), 1u);
    EXPECT_TRUE(sink.lines(logging::LogLevel_ERROR).empty());

    const fs::path blocked = temp.path() / "blocked";
    std::ofstream(blocked) << "a file";
    sink.clear();
    ASSERT_EQ(init(nullptr, nullptr, 1, blocked.c_str()), 0u);
    const auto errors = sink.messages(logging::LogLevel_ERROR, "");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Failed to create \"" + blocked.string() + "\" directory");
    EXPECT_TRUE(fs::is_regular_file(blocked));
}

TEST_F(Instance_Test, UserLoggingNeedsItsCallback) {
    ASSERT_EQ(init(nullptr, nullptr, 4), 0u);
    EXPECT_EQ(sink.messages(logging::LogLevel_WARNING, ""), std::vector<std::string>{kUserWarning});
    vl3client_destroyClientLib();

    ClientUIFunctions withUser = ui;
    withUser.onUserLoggingMessageEvent = userLogging;
    ASSERT_EQ(init(&withUser, nullptr, 4), 0u);
    ASSERT_FALSE(g_userLines.empty());
    EXPECT_EQ(g_userLines[0].rfind(": Velmora Client ", 0), 0u);
    const size_t seen = g_userLines.size();
    vl3client_destroyClientLib();
    logging::logMessage("after the library", logging::LogLevel_INFO, "Test", 0);
    EXPECT_EQ(g_userLines.size(), seen);
}

TEST_F(Instance_Test, ConsoleAndNoSinksByFlag) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(init(nullptr, nullptr, 2 | 8), 0u);  // bits other than 1, 2 and 4 are ignored
    vl3client_destroyClientLib();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Velmora Client "), std::string::npos);

    const fs::path before = fs::current_path();
    fs::current_path(temp.path());
    testing::internal::CaptureStdout();
    ASSERT_EQ(init(nullptr, nullptr, 0), 0u);
    vl3client_destroyClientLib();
    const std::string console = testing::internal::GetCapturedStdout();
    fs::current_path(before);
    EXPECT_EQ(console, "");
    EXPECT_TRUE(filesIn(temp.path()).empty());
    EXPECT_TRUE(sink.lines(logging::LogLevel_WARNING).empty());
}

TEST_F(Instance_Test, InitialisationAndDestructionStates) {
    EXPECT_EQ(vl3client_initClientLib(nullptr, &uiRare, 0, nullptr, nullptr), 1538u);
    EXPECT_EQ(vl3client_initClientLib(&ui, nullptr, 0, nullptr, nullptr), 1538u);
    uint64_t id = 0;
    EXPECT_EQ(vl3client_createServerConnectionHandler(0, &id), 1801u);

    ASSERT_EQ(init(), 0u);
    ClientUIFunctions other = ui;
    other.onConnectionStatusChangedEvent = otherStatus;
    EXPECT_EQ(vl3client_initClientLib(&other, &uiRare, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(clientlib::library_instance()->functions().onConnectionStatusChangedEvent,
              ui.onConnectionStatusChangedEvent);

    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    EXPECT_EQ(id, 1u);
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(vl3client_destroyClientLib(), 0u);
    EXPECT_EQ(vl3client_destroyClientLib(), 0u);
    EXPECT_EQ(clientlib::library_instance(), nullptr);

    ASSERT_EQ(init(), 0u);
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    EXPECT_EQ(id, 1u);
}

TEST_F(Instance_Test, InitialisationsAndDestructionsAtOnceTakeTurns) {
    // Each instance starts and stops process-wide parts; two built at once used to tear them down under each
    // other (a use after free under ASan). Now one initialisation builds, the others find it.
    for (int round = 0; round < 5; ++round) {
        std::vector<std::thread> hosts;
        std::atomic<int> failed{0};
        for (int i = 0; i < 4; ++i) {
            hosts.emplace_back([&, i] {
                if (vl3client_initClientLib(&ui, &uiRare, 0, nullptr, nullptr) != 0) ++failed;
                if (i == 3) vl3client_destroyClientLib();
            });
        }
        for (auto& host : hosts) host.join();
        EXPECT_EQ(failed.load(), 0);
        // Whatever order they took, the library is usable or cleanly gone.
        uint64_t id = 0;
        const uint32_t made = vl3client_createServerConnectionHandler(0, &id);
        EXPECT_TRUE(made == 0u || made == 1801u) << made;
        EXPECT_EQ(vl3client_destroyClientLib(), 0u);
    }
}

TEST_F(Instance_Test, RepliesLookForTheLibraryWhenTheyArrive) {
    ClientUIFunctions withReply = ui;
    withReply.onMessageResponseEvent = reply;
    EXPECT_EQ(vl3client_postMessage(nullptr, "t"), 1538u);  // before the initialisation check
    ASSERT_EQ(init(&withReply), 0u);
    const auto tagged = clientlib::make_message_reply("tag-1");
    tagged("{\"err\":0}");
    EXPECT_EQ(g_replies, std::vector<std::string>{"{\"err\":0} tag-1"});

    // Without a reply tag no reply reaches the host.
    EXPECT_EQ(vl3client_postMessage("{\"cmd\":\"noSuchMessage\",\"payload\":{}}", nullptr), 2u);
    EXPECT_EQ(vl3client_postMessage("{\"cmd\":7}", "t"), 1542u);
    EXPECT_EQ(vl3client_postMessage("{\"cmd\":\"x\"} x", "t"), 1540u);
    EXPECT_EQ(sink.messages(logging::LogLevel_ERROR, "").size(), 1u);
    EXPECT_EQ(g_replies.size(), 1u);

    vl3client_destroyClientLib();
    tagged("{\"err\":0}");  // a reply after the library has gone is dropped
    EXPECT_EQ(g_replies.size(), 1u);
}

// The hidden member starts null with every instance; set later, it reaches connections made before.
TEST_F(Instance_Test, TheHiddenMemberReachesExistingConnections) {
    ASSERT_EQ(init(), 0u);
    const uint64_t id = connected(true);
    const char* const created = "notifychannelprivatecreated cid=9 spw=pw invokerid=3 invokername=x invokeruid=y=";
    deliver(id, created);
    EXPECT_TRUE(g_replies.empty());
    ClientUIFunctionsHidden hidden{};
    hidden.onPrivateChannelCreatedEvent = privateChannel;
    clientlib::library_instance()->set_hidden_functions(hidden);
    deliver(id, created);
    EXPECT_EQ(g_replies, std::vector<std::string>{"private 9 pw"});
}

// Each connection is known to the instance's file manager; destroying the library ends a running transfer
// with one report to the host before the connection goes.
TEST_F(Instance_Test, DestructionEndsRunningTransfers) {
    ClientUIFunctions withStatus = ui;
    withStatus.onFileTransferStatusEvent = transferStatus;
    ASSERT_EQ(init(&withStatus), 0u);
    uint64_t id = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    const std::string folder = temp.path().string() + "/";
    std::ofstream(folder + "up") << "abc";
    clientlib::FileManager* files = clientlib::library_instance()->file_manager();
    ASSERT_NE(files, nullptr);
    uint16_t transfer = 0;
    std::promise<void> opened;
    ASSERT_EQ(files->start_upload(folder, "up", "/", id, transfer, [&](auto&&...) { opened.set_value(); }), 0u);
    ASSERT_EQ(opened.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    uint16_t unknown = 0;
    EXPECT_EQ(files->start_upload(folder, "up", "/", id + 1, unknown, {}), 1799u);

    vl3client_destroyClientLib();
    EXPECT_EQ(g_replies, std::vector<std::string>{"transfer " + std::to_string(transfer) +
                                                  " 2067 file transfer interrupted " + std::to_string(id)});
}

TEST_F(Instance_Test, WordSets) {
    ASSERT_EQ(init(), 0u);
    const auto& commands = clientlib::library_instance()->command_words();
    const auto& notifications = clientlib::library_instance()->notification_words();
    EXPECT_EQ(commands.size(), 75u);
    EXPECT_EQ(notifications.size(), 57u);
    EXPECT_EQ(commands.count("ftstop"), 1u);
    EXPECT_EQ(notifications.count("notifytokenadd"), 1u);
    EXPECT_EQ(notifications.count("notifyfiletransferlist"), 1u);
    EXPECT_EQ(commands.count("notifyfiletransferlist"), 0u);
}

}  // namespace
}  // namespace com::velmora::client_test
