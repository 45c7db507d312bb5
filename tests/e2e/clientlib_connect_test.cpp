// A host written in C connects through the plain interface to the test voice server on 127.0.0.1: statuses 1
// to 4 in order, the scripted channel list in the callbacks and in the connection's list, a channel text
// message each way, a move answered by the server, a return code coming back with the answer, and a
// disconnect that ends in status 0. Then the same with every callback member null.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "clientlib_host.h"
#include "host_journal.h"
#include "velmora_client_lib/tests/loopback_helpers.h"
#include "voice_server_process.h"

namespace {

using com::velmora::client_test::eventually;
using com::velmora::client_test::kRootPrivateHex;
using nlohmann::json;

// The server's channels (Music Room has a blank and a child), the own client (id 2, the server's default) and
// a message from another client; a move and a disconnect of the own client are answered as a server does.
velmora_test::Voice_Server_Process::Options serverOptions() {
    velmora_test::Voice_Server_Process::Options options;
    options.max_seconds = 120;
    const json afterInit = json::array({
        "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1|"
        "cid=2 cpid=0 channel_name=Music\\sRoom channel_flag_permanent=1|cid=3 cpid=2 channel_name=Sub "
        "channel_flag_permanent=1",
        "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester client_unique_identifier=me=",
        "channellistfinished",
        "notifytextmessage targetmode=2 msg=hi\\sall\\p! invokerid=9 invokername=Other invokeruid=other=",
    });
    const json replies = {
        {"clientmove", json::array({"notifyclientmoved ctid=3 reasonid=0 clid=2"})},
        {"clientdisconnect", json::array({"notifyclientleftview cfid=3 ctid=0 reasonid=8 reasonmsg=bye clid=2"})},
    };
    options.config = {{"init", {{"level", 50}}},
                      {"handshake",
                       {{"mode", 3}, {"root_private_hex", kRootPrivateHex}, {"after_initserver", afterInit},
                        {"replies", replies}}}};
    return options;
}

std::vector<std::string> linesStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : journalLines())
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

bool journalHas(const std::string& line) {
    return eventually(
        [&] {
            const auto lines = journalLines();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        std::chrono::seconds(20));
}

// The next command the server received that starts with `word`.
std::string receivedCommand(velmora_test::Voice_Server_Process& server, const std::string& word) {
    const auto event = server.wait_for("command", std::chrono::seconds(20), [&](const json& e) {
        return e["text"].get<std::string>().rfind(word + " ", 0) == 0 || e["text"] == word;
    });
    return event ? (*event)["text"].get<std::string>() : std::string("<none>");
}

class Clientlib_Connect_Test : public ::testing::Test {
protected:
    void SetUp() override {
        com::velmora::client_test::trust_test_root();
        host_clear_journal();
    }
    void TearDown() override { host_finish(); }

    // The run both tests share; the journal checks are the caller's.
    void runConnection(velmora_test::Voice_Server_Process& server, uint64_t& id) {
        ASSERT_EQ(host_connect(server.port(), "tester", &id), 0u);
        ASSERT_TRUE(eventually([&] { return host_status(id) == 4; }, std::chrono::seconds(20)))
            << "status " << host_status(id);

        std::vector<uint64_t> channels(16);
        size_t count = 0;
        ASSERT_EQ(host_channel_list(id, channels.data(), channels.size(), &count), 0u);
        channels.resize(count);
        std::sort(channels.begin(), channels.end());
        EXPECT_EQ(channels, (std::vector<uint64_t>{1, 2, 3}));

        ASSERT_EQ(host_send_channel_text(id, "hello world|again", "rc-text"), 0u);
        EXPECT_EQ(receivedCommand(server, "sendtextmessage"),
                  "sendtextmessage targetmode=2 msg=hello\\sworld\\pagain return_code=rc-text");

        ASSERT_EQ(host_move_self(id, 3, "rc-move"), 0u);
        EXPECT_EQ(receivedCommand(server, "clientmove"), "clientmove cid=3 cpw clid=0 return_code=rc-move");
    }

    void stop(velmora_test::Voice_Server_Process& server, uint64_t id) {
        ASSERT_EQ(host_stop(id, "bye now"), 0u);
        EXPECT_EQ(receivedCommand(server, "clientdisconnect"), "clientdisconnect reasonid=8 reasonmsg=bye\\snow");
        EXPECT_TRUE(eventually([&] { return host_status(id) == 0; }, std::chrono::seconds(20)))
            << "status " << host_status(id);
    }
};

TEST_F(Clientlib_Connect_Test, AHostInCFollowsTheServerThroughItsCallbacks) {
    velmora_test::Voice_Server_Process server(serverOptions());
    ASSERT_EQ(host_init(1), 0u);
    uint64_t id = 0;
    runConnection(server, id);
    EXPECT_EQ(linesStartingWith("status "),
              (std::vector<std::string>{"status 1 0", "status 2 0", "status 3 0", "status 4 0"}));
    EXPECT_EQ(linesStartingWith("pv "), std::vector<std::string>{"pv 8"});
    auto entries = linesStartingWith("channel ");
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"channel 1 0", "channel 2 0", "channel 3 2"}));
    EXPECT_TRUE(journalHas("text 2 9 Other hi all|!"));
    EXPECT_TRUE(journalHas("error 0 rc-text ok <null>"));
    EXPECT_TRUE(journalHas("move 2 1 3 1 "));
    EXPECT_TRUE(journalHas("error 0 rc-move ok <null>"));

    stop(server, id);
    // The host hears of the state through its callback, which comes after the library's own state has changed.
    EXPECT_TRUE(eventually([] { return linesStartingWith("status ").back() == "status 0 0"; }, std::chrono::seconds(20)))
        << linesStartingWith("status ").back();
    EXPECT_EQ(linesStartingWith("status ").size(), 5u);
}

TEST_F(Clientlib_Connect_Test, AHostWithEveryMemberNullRunsTheSameWithoutACall) {
    velmora_test::Voice_Server_Process server(serverOptions());
    ASSERT_EQ(host_init(0), 0u);
    uint64_t id = 0;
    runConnection(server, id);
    stop(server, id);
    EXPECT_TRUE(journalLines().empty());
}

}  // namespace
