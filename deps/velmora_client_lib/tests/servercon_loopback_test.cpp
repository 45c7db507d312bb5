// The whole server connection handler against the test voice server on loopback: connection in both handshake
// modes, the own client's updates answered by the server, and a server that falls silent.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "loopback_helpers.h"
#include "mock/recording_ui.h"
#include "test_tools.h"
#include "voice_server_process.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmora_client_lib/src/net/udpclient.h"
#include "velmora_client_lib/src/packet_handler_transport.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/crypto_registry.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/randomnumber.h"
#include "velmora_common_lib/src/time/customtime.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;

// The system's clocks with a monotonic offset the test can push forward, so time-outs come without waiting.
class Offset_Clock final : public I_Connection_Clock {
public:
    uint64_t now_ms() override { return System_Connection_Clock().now_ms() + m_offset.load(); }
    int64_t now_seconds() override { return System_Connection_Clock().now_seconds(); }
    void advance_ms(uint64_t ms) { m_offset += ms; }

private:
    std::atomic<uint64_t> m_offset{0};
};

velmora_test::Voice_Server_Process::Options server_options(int mode, json errors = json::object()) {
    velmora_test::Voice_Server_Process::Options options;
    options.max_seconds = 60;
    options.config = {{"init", {{"level", 50}}},
                      {"handshake", {{"mode", mode}, {"root_private_hex", kRootPrivateHex}, {"errors", errors}}}};
    return options;
}

class Loopback_Test : public ::testing::Test {
protected:
    void SetUp() override {
        register_crypto_descriptors();
        trust_test_root();
        UI_Journal::instance().clear();
        udp.start();
        PacketHandler::Options options;
        options.clocks.clock = clock;
        Server_Connection_Services services;
        services.transport = packet_handler_transport_factory(udp, options);
        handler = std::make_unique<ServerConnectionHandler>(11, &ui, &rare, nullptr, random, 0, forwarded,
                                                            services, result);
        ASSERT_EQ(result, 0u);
    }
    void TearDown() override {
        handler.reset();
        udp.stop();
    }

    void connect(velmora_test::Voice_Server_Process& server) {
        auto identity = std::make_unique<EccKeyPair>();
        identity->create(random.get());
        ASSERT_EQ(handler->startConnection(std::move(identity), 0, "127.0.0.1", server.port(), "tester", "", "", "",
                                           "hw", std::nullopt),
                  0u);
        // The status changes just before its report: wait for the report.
        ASSERT_TRUE(eventually([&] { return statusReports().size() >= 2; })) << "status " << handler->getConnectStatus();
        ASSERT_EQ(statusReports(), (std::vector<std::string>{"1/0", "2/0"}));
    }

    RandomNumberVLPWrapper random;
    UDPClient udp{2, nullptr, nullptr};
    std::shared_ptr<Offset_Clock> clock = std::make_shared<Offset_Clock>();
    ClientUIFunctions ui = recording_ui_functions();
    ClientUIFunctionsRare rare = recording_ui_functions_rare();
    std::set<std::string> forwarded;
    uint32_t result = 99;
    std::unique_ptr<ServerConnectionHandler> handler;
};

TEST_F(Loopback_Test, ConnectsInBothHandshakeModes) {
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        UI_Journal::instance().clear();
        velmora_test::Voice_Server_Process server(server_options(mode));
        connect(server);
        EXPECT_NE(handler->getClientID(), 0);
        const auto init = server.wait_for("clientinit");
        ASSERT_TRUE(init);
        EXPECT_EQ((*init)["keys"], true);
        EXPECT_EQ((*init)["nickname"], "tester");
        EXPECT_EQ(UI_Journal::instance().calls("ServerProtocolVersion").size(), 1u);
        handler->abortConnecting(0);
    }
}

// The own client's update leaves with its internal code, after the caller's code when there is one; the
// server echoes the last code, which carries both. Its answer (accepted or refused) settles the property sets
// once and completes the caller's code once; a code on a later command completes its callback once.
TEST_F(Loopback_Test, ClientUpdateAnswersSettleOnce) {
    struct Case {
        uint32_t error;
        const char* callerCode;
        const char* sent;
        uint32_t nextFlush;  // what a flush right after the answer gives
        size_t reports;      // onServerErrorEvent calls for the update
    };
    const Case cases[] = {
        {0, nullptr, "clientupdate client_away=1 return_code=__1_", 3, 0},
        {2568, nullptr, "clientupdate client_away=1 return_code=__1_", 0, 1},
        {0, "mine", "clientupdate client_away=1 return_code=mine return_code=__1_mine", 3, 1},
        {2568, "mine", "clientupdate client_away=1 return_code=mine return_code=__1_mine", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.error) + (c.callerCode ? " with caller's code" : ""));
        json errors = json::object();
        if (c.error) errors = {{"clientupdate", {{"id", c.error}, {"msg", "insufficient permissions"}}}};
        velmora_test::Voice_Server_Process server(server_options(3, errors));
        UI_Journal::instance().clear();
        connect(server);

        std::atomic<int> afterCompletions{0};
        std::atomic<int> mineCompletions{0};
        std::atomic<unsigned> mineAnswer{99};
        handler->getReturnCodeManager().add(
            [&](unsigned, const std::string&, const nlohmann::json&) { ++afterCompletions; }, "after");
        if (c.callerCode) {
            handler->getReturnCodeManager().add(
                [&](unsigned error, const std::string&, const nlohmann::json&) {
                    mineAnswer = error;
                    ++mineCompletions;
                },
                c.callerCode);
        }
        handler->setClientSelfVariableAsInt(CLIENT_AWAY, 1);
        ASSERT_EQ(handler->flushClientSelfUpdates(c.callerCode), 0u);
        const auto sent = server.wait_for("command", std::chrono::seconds(10), [](const json& e) {
            return e["text"].get<std::string>().rfind("clientupdate", 0) == 0;
        });
        ASSERT_TRUE(sent);
        EXPECT_EQ((*sent)["text"], c.sent);

        // Commands are answered in order: once "after" is answered, the update's answer was handled.
        ASSERT_EQ(handler->sendCommand(CommandBuilder("channelsubscribeall"), "after", nullptr, false, false), 0u);
        ASSERT_TRUE(eventually([&] { return afterCompletions.load() == 1; }));
        if (c.callerCode) {
            EXPECT_EQ(mineCompletions.load(), 1);
            EXPECT_EQ(mineAnswer.load(), c.error);
        }
        EXPECT_TRUE(handler->pendingSelfUpdates().empty());
        EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTED);
        const std::string reportedCode = c.callerCode ? c.callerCode : "<null>";
        size_t updateReports = 0;
        for (const auto& r : UI_Journal::instance().calls("ServerError")) {
            updateReports += r.args[1] == std::to_string(c.error) && r.args[2] == reportedCode;
        }
        EXPECT_EQ(updateReports, c.reports);
        EXPECT_EQ(handler->flushClientSelfUpdates(nullptr), c.nextFlush);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(afterCompletions.load(), 1);
        EXPECT_EQ(mineCompletions.load(), c.callerCode ? 1 : 0);
        handler->abortConnecting(0);
    }
}

TEST_F(Loopback_Test, ServerSilenceEndsTheConnectionAsLost) {
    velmora_test::Voice_Server_Process server(server_options(2));
    connect(server);
    ASSERT_TRUE(server.request({{"cmd", "faults"},
                                {"rules", json::array({{{"action", "drop"}, {"direction", "out"}}})}}));
    // A packet the server sent before its rule took effect can still reach the client after the jump and count as
    // a sign of life; the clock goes on moving while the client waits, so the silence always grows past the limit.
    clock->advance_ms(20'001);
    ASSERT_TRUE(eventually([&] {
        if (statusReports().size() >= 3) return true;
        clock->advance_ms(500);
        return false;
    }, std::chrono::seconds(30)));
    EXPECT_EQ(statusReports().size(), 3u);
    EXPECT_EQ(statusReports().back(), "0/1793");
    EXPECT_EQ(handler->getConnectStatus(), STATUS_DISCONNECTED);
}

}  // namespace
}  // namespace com::velmora::client_test
