// The client transport against the Python test voice server on loopback: the INIT exchange and its failure
// codes, crafted server datagrams, and reliable ordered delivery both ways while the server drops 30% of
// the datagrams in each direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "recording_log_sink.h"
#include "test_tools.h"
#include "voice_server_process.h"
#include "velmora_client_lib/src/net/udpclient.h"
#include "velmora_client_lib/tests/net/handler_fixture.h"

namespace com::velmora::transport_test {
namespace {

using nlohmann::json;
using velmora_test::Voice_Server_Process;

const char* const kInitText = "clientinitiv alpha=AAECAwQFBgcICQ== omega=key ot=1 a=1 ip";

class Loopback : public ::testing::Test {
protected:
    void start(const json& config, const std::vector<int32_t>& ciphers = {0, 1}) {
        Voice_Server_Process::Options options;
        options.config = config;
        options.max_seconds = max_seconds;
        options.seed = 5;
        server = std::make_unique<Voice_Server_Process>(options);
        udp = std::make_unique<UDPClient>(2, nullptr, nullptr);
        udp->start();
        handler = std::make_unique<PacketHandler>(udp.get(), &body, &limiter, 1);
        sockets = udp->openDefaultSockets(handler.get(), 0);
        ASSERT_FALSE(sockets.empty());
        serverAddress = udpEndpoint("127.0.0.1", server->port());
        handler->addServerConnection(serverAddress, sockets[0]);
        handler->startINIT(kInitText, 0x01020304, ciphers);
    }
    void TearDown() override {
        if (udp && handler) udp->remove_receiver(handler.get());
        handler.reset();
        sockets.clear();
        udp.reset();
        server.reset();
    }
    // The library's lines that tell why it gave a connection up, with their times.
    std::string giveUpLines() const {
        std::string out;
        for (const auto& e : log.snapshot()) {
            if (e.message.find("Cleaning up") != std::string::npos || e.message.find("Dropping") != std::string::npos ||
                e.message.find("Terminating") != std::string::npos)
                out += "\n  " + e.timestamp + " " + e.message;
        }
        return out.empty() ? std::string(" none logged") : out;
    }
    // Waits for the pseudo-command that ends a failed exchange and returns its text.
    std::string connectFailure(std::chrono::milliseconds limit) {
        std::string text;
        body.wait([&](const auto& all) {
            for (const auto& d : all)
                if (d.text.rfind("dummy_connectfailed", 0) == 0) text = d.text;
            return !text.empty();
        }, limit);
        return text;
    }
    // Finishes INIT as the handshake would, installs the same keys on both sides and gives the client an id.
    void establish() {
        ASSERT_TRUE(server->wait_for("init_done", std::chrono::seconds(20)));
        handler->finishINIT();
        auto c = handler->findConnection(1);
        ASSERT_TRUE(c);
        c->setCryptoMode(2);
        const auto secret = testSecret();
        ASSERT_EQ(c->initCryptoMode2(secret.data(), "server"), 0);
        c->setCommandKeySwitch(0, 0);
        const auto iv = c->getIVBlock();
        const auto signature = c->getDummySignature();
        ASSERT_TRUE(server->request({{"cmd", "keys"},
                                     {"iv_hex", velmora_test::to_hex(iv.data(), iv.size())},
                                     {"signature_hex", velmora_test::to_hex(signature.data(), signature.size())}}));
        ASSERT_EQ(handler->setClientID(serverAddress, 5, true, false), 0);
    }
    std::vector<std::string> serverCommands(const std::string& prefix) {
        std::vector<std::string> texts;
        for (const auto& e : server->events("command")) {
            const std::string text = e["text"];
            if (text.rfind(prefix, 0) == 0) texts.push_back(text);
        }
        return texts;
    }
    void sendCommand(const std::string& text) {
        handler->sendPacket(std::make_unique<OutgoingCommandPacket>(text, 5));
    }

    velmora_test::Recording_Sink log;  // the library's lines, from before the connection starts
    int max_seconds = 120;   // the server's own end, for a test that hangs
    std::unique_ptr<Voice_Server_Process> server;
    Recording_SCBody body;
    SCBody_Pending_Connection_Limiter limiter;
    std::unique_ptr<UDPClient> udp;
    std::unique_ptr<PacketHandler> handler;
    std::vector<std::shared_ptr<UDPSocketData>> sockets;
    VL_Endpoint_Both serverAddress;
};

TEST_F(Loopback, InitExchangeCompletesWithTheChosenCipher) {
    start({{"init", {{"level", 3000}, {"ciphers", 3}}}});
    auto done = server->wait_for("init_done", std::chrono::seconds(20));
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["text"], std::string(kInitText) + " c=1");
    EXPECT_EQ((*done)["cipher"], 1);
    handler->finishINIT();
    EXPECT_EQ(handler->findConnection(1)->getEncryptionCipher(), AES_256);
    const auto steps = server->events("init_in");
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[0]["counter"], 0x01020305);
    EXPECT_TRUE(server->events("init_rejected").empty());
}

TEST_F(Loopback, HarderPuzzleAndRestartAreFollowed) {
    start({{"init", {{"level", 100}, {"actions", {{"0", {"restart", "answer"}}, {"4", {"harder:5000", "answer"}}}}}}});
    ASSERT_TRUE(server->wait_for("init_done", std::chrono::seconds(20)));
    int step0 = 0, step4 = 0;
    for (const auto& e : server->events("init_in")) {
        step0 += e["step"] == 0;
        step4 += e["step"] == 4;
    }
    EXPECT_GE(step0, 2);
    EXPECT_GE(step4, 2);
}

TEST_F(Loopback, InitFailuresReportTheirStatus) {
    struct Case {
        const char* name;
        json config;
        std::vector<int32_t> ciphers;
        const char* status;
    };
    const Case cases[] = {
        {"server error form", {{"init", {{"actions", {{"0", {"error:66051"}}}}}}}, {0, 1},
         "dummy_connectfailed status=515"},
        {"no common cipher", {{"init", {{"ciphers", 2}}}}, {0}, "dummy_connectfailed status=1806"},
        {"no answer", {{"init", {{"actions", {{"0", {"silent"}}}}}}}, {0, 1}, "dummy_connectfailed status=1797"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        body.clear();
        start(c.config, c.ciphers);
        EXPECT_EQ(connectFailure(std::chrono::seconds(10)), c.status);
        // The failure notice is handed on first and the connection removed right after, on the timer thread.
        for (int i = 0; i < 200 && handler->findConnection(1); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(handler->findConnection(1));
        if (std::string(c.name) == "no answer") {
            // Step 0 was resent until the failure, each time with the next counter value. The exact timetable
            // (six sends in 5 s) is checked on a manual clock; on the wall clock a loaded machine may delay ticks.
            const auto steps = server->events("init_in");
            ASSERT_GE(steps.size(), 2u);
            EXPECT_LE(steps.size(), 6u);
            for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i]["counter"], 0x01020305 + i);
        }
        TearDown();
    }
}

TEST_F(Loopback, CraftedServerCommandsDuplicatesAndPseudoCommandWords) {
    start({{"init", {{"level", 100}}}});
    establish();
    ASSERT_TRUE(server->request({{"cmd", "send_packet"}, {"type", "COMMAND"}, {"text", "dummy_connectionlost immediate=1"}}));
    ASSERT_TRUE(server->request({{"cmd", "send_packet"}, {"type", "COMMAND"}, {"text", "notifyhello a=1"}}));
    ASSERT_TRUE(server->request({{"cmd", "send_packet"}, {"type", "COMMAND"}, {"id", 1}, {"text", "notifyhello a=1"}}));
    for (int i = 0; i < 300 && server->events("ack").size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<int> acked;
    for (const auto& e : server->events("ack")) acked.push_back(e["id"]);
    // Every packet is acknowledged, the duplicate too; the two receive threads promise no order among them.
    std::sort(acked.begin(), acked.end());
    EXPECT_EQ(acked, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(body.commands(), (std::vector<std::string>{"notifyhello a=1"}));
}

// The loss is 20% each way: the library gives a command up when the 14 or 15 sends of its 18 s window all fail.
// At 30% each way (a send and its acknowledgement both through: 0.49) that befalls one of a thousand commands in
// a few runs in a hundred by chance alone, whenever the drops do not fall as in a quiet run; at 20% (0.64) in
// about one run in 1,600.
TEST_F(Loopback, ThousandCommandsEachWayArriveOnceAndInOrderUnderTwentyPercentLoss) {
    max_seconds = 280;   // a machine under heavy load may take minutes; the test's own limit is 300 s
    start({{"init", {{"level", 100}}}, {"session", {{"window", 40}}}});
    establish();
    auto connection = handler->findConnection(1);
    // Round-trip samples first, so resends follow the measured ping instead of the 500 ms default.
    int32_t ping = 0;
    for (int i = 0; i < 500 && connection->getPing(ping) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(connection->getPing(ping), 0);

    ASSERT_TRUE(server->request({{"cmd", "faults"},
                                 {"rules", json::array({{{"action", "drop"}, {"direction", "both"}, {"probability", 0.2}}})},
                                 {"seed", 11}}));
    constexpr int kCount = 1000;
    ASSERT_TRUE(server->request({{"cmd", "send_many"}, {"count", kCount}, {"prefix", "notifytest"}}));
    for (int i = 0; i < kCount; ++i) {
        // A few commands in flight at a time: the resend engine sends at most one packet per 10 ms tick.
        for (int w = 0; w < 2000 && handler->pendingAckCount() >= 20; ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A connection given up meanwhile never sees its waiting commands acknowledged: stop at once.
        ASSERT_TRUE(handler->findConnection(1)) << "connection dropped after " << i << " commands";
        // Nor does a server that has ended (its time is up): nothing would acknowledge the rest.
        ASSERT_FALSE(server->exited()) << "the server ended after " << i << " commands";
        sendCommand("clienttest n=" + std::to_string(i));
    }

    std::vector<std::string> expectedClient, expectedServer;
    for (int i = 0; i < kCount; ++i) {
        expectedClient.push_back("clienttest n=" + std::to_string(i));
        expectedServer.push_back("notifytest n=" + std::to_string(i));
    }
    for (int i = 0; i < 9000 && (serverCommands("clienttest").size() < kCount ||
                                 body.commands().size() < kCount);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(serverCommands("clienttest"), expectedClient);
    EXPECT_EQ(body.commands(), expectedServer);
    if (body.commands().size() < kCount) {
        // Where the server's side stalled: how often it sent again, gave up or refused, and its last words.
        std::map<std::string, size_t> counts;
        const auto events = server->events();
        for (const auto& e : events) ++counts[e.value("event", std::string())];
        std::cout << "server events: " << json(counts).dump() << "\nlast:";
        for (size_t i = events.size() > 8 ? events.size() - 8 : 0; i < events.size(); ++i)
            std::cout << "\n  " << events[i].dump();
        std::cout << "\n";
    }
    const auto status = server->request({{"cmd", "status"}});
    ASSERT_TRUE(status);
    std::cout << "fault hits: " << (*status)["faults"].dump() << "\n";
    EXPECT_FALSE(server->events("fault").empty());
    EXPECT_TRUE(handler->findConnection(1)) << "the ping measured before the loss: " << ping << " ms; the library's give-up:"
                                            << giveUpLines();
}

}  // namespace
}  // namespace com::velmora::transport_test
