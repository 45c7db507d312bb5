// Text messages, pokes, tokens and connection figures from the server: what reaches the host, what is stored,
// what a malformed notification does, and how the connection figures read back.
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "servercon_fixture.h"
#include "test_tools.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/packet/packet_types.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

using Handler_Method = uint32_t (ServerConnectionHandler::*)(ParameterParser&);

class Messages_Test : public Server_Connection_Test {
protected:
    // Runs one handler directly on `text`, without the dispatcher (so a failure does not end the connection).
    uint32_t run(Handler_Method method, const std::string& text) {
        bool parsed = false;
        ParameterParser command(text, parsed);
        EXPECT_TRUE(parsed);
        return (handler.get()->*method)(command);
    }
    std::vector<std::string> args(const std::string& entry) {
        const auto found = calls(entry);
        return found.empty() ? std::vector<std::string>{"<none>"} : found.back().args;
    }
};

TEST_F(Messages_Test, TextMessagesReachTheHostWithTheirTargetAndInvoker) {
    connect();
    struct Case {
        const char* text;
        std::vector<std::string> reported;  // target mode, target, invoker id, name, unique id, message
    };
    const Case cases[] = {
        {"notifytextmessage targetmode=1 msg=hi target=5 invokerid=7 invokername=Bob invokeruid=bob=",
         {"1", "5", "7", "Bob", "bob=", "hi"}},
        // Only a private message names its target.
        {"notifytextmessage targetmode=2 msg=all target=9 invokerid=7 invokername=Bob invokeruid=bob=",
         {"2", "0", "7", "Bob", "bob=", "all"}},
        // The server itself has no unique id.
        {"notifytextmessage targetmode=3 msg=server\\sspeaking invokerid=0 invokername=Server",
         {"3", "0", "0", "Server", "", "server speaking"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UI_Journal::instance().clear();
        deliver(c.text);
        EXPECT_EQ(args("TextMessage"), c.reported);
    }
    EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTED);
}

TEST_F(Messages_Test, PokesAndTokensReachTheHostAndTokensAreNeverLogged) {
    Log_Capture log;
    connect();
    deliver("notifyclientpoke invokerid=7 invokername=Bob invokeruid=bob= msg=wake\\sup");
    EXPECT_EQ(args("ClientPoke"), (std::vector<std::string>{"7", "Bob", "bob=", "wake up"}));

    // Tokens need an established connection.
    EXPECT_EQ(run(&ServerConnectionHandler::onNotifyChatLoginToken, "notifychatlogintoken token=early"), 1794u);
    EXPECT_TRUE(calls("ChatLoginToken").empty());

    establish();
    deliver("notifychatlogintoken token=chat-s3cret");
    deliver("notifyauthenticationtoken token=auth-s3cret");
    EXPECT_EQ(args("ChatLoginToken"), (std::vector<std::string>{"chat-s3cret"}));
    EXPECT_EQ(args("AuthenticationToken"), (std::vector<std::string>{"auth-s3cret"}));
    EXPECT_FALSE(log.contains("s3cret"));
}

// Every required parameter that is missing or malformed ends the connection with the parser's code, and the
// figures stored before stay as they were.
TEST_F(Messages_Test, MalformedNotificationsAnswerTheParsersCodeAndStoreNothing) {
    struct Case {
        Handler_Method method;
        const char* text;
        uint32_t code;
    };
    const Case cases[] = {
        {&ServerConnectionHandler::onNotifyTextMessage, "notifytextmessage msg=x invokerid=0 invokername=S", 1539},
        {&ServerConnectionHandler::onNotifyTextMessage, "notifytextmessage targetmode=x msg=x invokerid=0 invokername=S", 1540},
        {&ServerConnectionHandler::onNotifyTextMessage, "notifytextmessage targetmode=2 invokerid=0 invokername=S", 1539},
        {&ServerConnectionHandler::onNotifyTextMessage, "notifytextmessage targetmode=1 msg=x invokerid=0 invokername=S", 1539},
        {&ServerConnectionHandler::onNotifyTextMessage, "notifytextmessage targetmode=1 msg=x target=-3 invokerid=0 invokername=S", 1540},
        {&ServerConnectionHandler::onNotifyTextMessage, "notifytextmessage targetmode=2 msg=x invokername=S", 1539},
        {&ServerConnectionHandler::onNotifyTextMessage, "notifytextmessage targetmode=2 msg=x invokerid=7 invokername=Bob", 1539},
        // A notice carries its values once, in the first group: a later group supplies nothing.
        {&ServerConnectionHandler::onNotifyTextMessage, "notifytextmessage targetmode=2|msg=x invokerid=0 invokername=S", 1539},
        {&ServerConnectionHandler::onNotifyClientPoke, "notifyclientpoke invokerid=7 invokername=Bob invokeruid=b=|msg=x", 1539},
        {&ServerConnectionHandler::onNotifyChatLoginToken, "notifychatlogintoken x=1|token=t", 1539},
        {&ServerConnectionHandler::onNotifyClientPoke, "notifyclientpoke invokerid=7 invokername=Bob invokeruid=b=", 1539},
        {&ServerConnectionHandler::onNotifyClientPoke, "notifyclientpoke invokerid=70000 invokername=Bob msg=x", 1540},
        {&ServerConnectionHandler::onNotifyConnectionInfo, "notifyconnectioninfo connection_ping=3", 1539},
        {&ServerConnectionHandler::onNotifyConnectionInfo, "notifyconnectioninfo clid=seven connection_ping=3", 1540},
        // The own client's figures need the server's whole report about us.
        {&ServerConnectionHandler::onNotifyConnectionInfo, "notifyconnectioninfo clid=5 connection_client_ip=1.2.3.4", 1539},
        {&ServerConnectionHandler::onNotifyConnectionInfo,
         "notifyconnectioninfo clid=5 connection_client_ip=1.2.3.4 connection_client_port=port", 1540},
        {&ServerConnectionHandler::onNotifyAuthenticationToken, "notifyauthenticationtoken", 1539},
        {&ServerConnectionHandler::onNotifyChatLoginToken, "notifychatlogintoken tok=x", 1539},
    };
    establish();
    deliver("notifyconnectioninfo clid=7 connection_packets_sent_speech=10");
    deliver("notifyserverconnectioninfo connection_packets_sent_control=4");
    UI_Journal::instance().clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run(c.method, c.text), c.code);
        uint64_t value = 0;
        EXPECT_EQ(handler->getConnectionVariableAsUInt64(7, CONNECTION_PACKETS_SENT_SPEECH, value), 0u);
        EXPECT_EQ(value, 10u);
        EXPECT_EQ(handler->getServerConnectionVariableAsUInt64(CONNECTION_PACKETS_SENT_CONTROL, value), 0u);
        EXPECT_EQ(value, 4u);
    }
    EXPECT_TRUE(calls().empty());

    // Through the dispatcher, such a notification ends the connection with its code, and the cached figures of
    // the other clients go with it.
    deliver("notifytextmessage targetmode=1 msg=x invokerid=0 invokername=S");
    EXPECT_EQ(statusCalls(), (std::vector<std::string>{"0/1539"}));
    establish();
    uint64_t value = 0;
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(7, CONNECTION_PACKETS_SENT_SPEECH, value), 1795u);
}

TEST_F(Messages_Test, OtherClientsFiguresAreCachedWithTotalsAndCombinedLoss) {
    establish();
    deliver("notifyconnectioninfo clid=7 connection_packets_sent_speech=10 connection_packets_sent_keepalive=2 "
            "connection_packets_sent_control=3 connection_server2client_packetloss_total=0.1 "
            "connection_client2server_packetloss_total=0.2 connection_client_ip=10.0.0.9");
    EXPECT_EQ(args("ConnectionInfo"), (std::vector<std::string>{"7"}));
    uint64_t count = 0;
    double value = 0;
    std::string text;
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(7, CONNECTION_PACKETS_SENT_TOTAL, count), 0u);
    EXPECT_EQ(count, 15u);
    // Received losses are single-precision values; they are combined in double precision.
    EXPECT_EQ(handler->getConnectionVariableAsDouble(7, CONNECTION_PACKETLOSS_TOTAL, value), 0u);
    EXPECT_NEAR(value, 0.28, 1e-7);
    EXPECT_EQ(handler->getConnectionVariableAsString(7, CONNECTION_CLIENT_IP, text), 0u);
    EXPECT_EQ(text, "10.0.0.9");
    // Never sent: not known.
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(7, CONNECTION_IDLE_TIME, count), 1796u);

    // A later report updates the same entry.
    deliver("notifyconnectioninfo clid=7 connection_packets_sent_control=5");
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(7, CONNECTION_PACKETS_SENT_TOTAL, count), 0u);
    EXPECT_EQ(count, 17u);

    EXPECT_EQ(handler->cleanupConnectionInfo(7), 0u);
    EXPECT_EQ(handler->cleanupConnectionInfo(7), 512u);
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(7, CONNECTION_PACKETS_SENT_TOTAL, count), 1795u);
}

// The totals and combined losses of random reports, checked by Python's integers and floats.
TEST_F(Messages_Test, TotalsAndCombinedLossAgreeWithPython) {
    establish();
    std::mt19937_64 random(1234);
    std::uniform_real_distribution<float> loss(0.0f, 1.0f);
    const char* kinds[] = {"speech", "keepalive", "control", "total"};
    std::ostringstream lines;
    const auto exact = [](double v, int digits) {
        char buffer[40];
        std::snprintf(buffer, sizeof(buffer), "%.*g", digits, v);
        return std::string(buffer);
    };
    for (int round = 0; round < 200; ++round) {
        CommandBuilder report("notifyconnectioninfo");
        report.addParam("clid", static_cast<uint16_t>(7));
        std::vector<std::string> parts;
        for (const char* group : {"packets_sent", "bytes_received", "bandwidth_sent_last_minute"}) {
            for (int k = 0; k < 3; ++k) {
                // Small values most of the time, near the top now and then, so the sums wrap.
                const uint64_t v = round % 3 == 0 ? random() : random() % 100000;
                report.addParam(std::string("connection_") + group + "_" + kinds[k], v);
                parts.push_back(std::to_string(v));
            }
        }
        std::vector<std::string> losses;
        for (int k = 0; k < 4; ++k) {
            const std::string a = exact(loss(random), 9), b = exact(loss(random), 9);
            report.addParam(std::string("connection_server2client_packetloss_") + kinds[k], a, false);
            report.addParam(std::string("connection_client2server_packetloss_") + kinds[k], b, false);
            losses.push_back(a + " " + b);
        }
        deliver(report.toString());
        uint64_t total = 0;
        lines << "T";
        for (size_t first : {CONNECTION_PACKETS_SENT_SPEECH, CONNECTION_BYTES_RECEIVED_SPEECH,
                             CONNECTION_BANDWIDTH_SENT_LAST_MINUTE_SPEECH}) {
            ASSERT_EQ(handler->getConnectionVariableAsUInt64(7, first + 3, total), 0u);
            lines << " " << total;
        }
        for (const std::string& p : parts) lines << " " << p;
        lines << "\n";
        // The two directions as they were stored (read with the library's number parser), and their combination.
        for (size_t k = 0; k < 4; ++k) {
            double a = 0, b = 0, combined = 0;
            ASSERT_EQ(handler->getConnectionVariableAsDouble(7, CONNECTION_SERVER2CLIENT_PACKETLOSS_SPEECH + k, a), 0u);
            ASSERT_EQ(handler->getConnectionVariableAsDouble(7, CONNECTION_CLIENT2SERVER_PACKETLOSS_SPEECH + k, b), 0u);
            ASSERT_EQ(handler->getConnectionVariableAsDouble(7, CONNECTION_PACKETLOSS_SPEECH + k, combined), 0u);
            EXPECT_NEAR(a, std::stod(losses[k].substr(0, losses[k].find(' '))), 1e-6);
            lines << "L " << exact(a, 17) << " " << exact(b, 17) << " " << exact(combined, 17) << "\n";
        }
    }
    const auto result = velmora_test::run_python(R"(
import sys
bad = 0
for line in sys.stdin:
    f = line.split()
    if f[0] == "T":
        got, parts = [int(x) for x in f[1:4]], [int(x) for x in f[4:]]
        want = [sum(parts[i:i + 3]) % 2**64 for i in (0, 3, 6)]
    else:
        a, b, got = float(f[1]), float(f[2]), [float(f[3])]
        want = [a + b - a * b]
    if got != want:
        bad += 1
        print(line.strip(), want)
print("mismatches", bad)
)",
                                                 {}, lines.str());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("mismatches 0"), std::string::npos) << result.out << result.err;
}

TEST_F(Messages_Test, OwnFiguresGoToTheConnectionAndTheRequestIsAnsweredOnceConnected) {
    ASSERT_EQ(start(), 0u);
    record->clearSent();
    deliver("notifyconnectioninforequest");
    EXPECT_TRUE(record->commands().empty());
    handler->abortConnection();

    connect();
    deliver("notifyconnectioninfo clid=5 connection_client_ip=192.0.2.4 connection_client_port=50123 "
            "connection_client2server_packetloss_speech=0 connection_client2server_packetloss_keepalive=0 "
            "connection_client2server_packetloss_control=0.5 connection_client2server_packetloss_total=0.25 "
            "connection_idle_time=1500");
    EXPECT_EQ(args("ConnectionInfo"), (std::vector<std::string>{"5"}));
    std::string ip;
    uint64_t count = 0;
    double value = 0;
    EXPECT_EQ(handler->getConnectionVariableAsString(0, CONNECTION_CLIENT_IP, ip), 0u);
    EXPECT_EQ(ip, "192.0.2.4");
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(5, CONNECTION_CLIENT_PORT, count), 0u);
    EXPECT_EQ(count, 50123u);
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(0, CONNECTION_IDLE_TIME, count), 0u);
    EXPECT_EQ(count, 1500u);
    EXPECT_EQ(handler->getConnectionVariableAsDouble(0, CONNECTION_CLIENT2SERVER_PACKETLOSS_CONTROL, value), 0u);
    EXPECT_EQ(value, 0.5);
    // Nothing of ours is lost on the way here yet: the combined loss is the server's figure alone.
    EXPECT_EQ(handler->getConnectionVariableAsDouble(0, CONNECTION_PACKETLOSS_TOTAL, value), 0u);
    EXPECT_EQ(value, 0.25);

    deliver("notifyconnectioninforequest");
    const auto sent = record->commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text.rfind("setconnectioninfo connection_packets_sent_speech=", 0), 0u) << sent[0].text;
    EXPECT_NE(sent[0].text.find(" connection_bandwidth_received_last_minute_control="), std::string::npos);
}

TEST_F(Messages_Test, ServerFiguresAreKeptUntilTheConnectionEnds) {
    float value = 0;
    uint64_t count = 0;
    EXPECT_EQ(handler->getServerConnectionVariableAsFloat(CONNECTION_PING, value), 1794u);
    connect();
    deliver("notifyserverconnectioninfo connection_ping=12.5 connection_packets_received_total=900");
    EXPECT_EQ(calls("ServerConnectionInfo").size(), 1u);
    EXPECT_EQ(handler->getServerConnectionVariableAsFloat(CONNECTION_PING, value), 0u);
    EXPECT_FLOAT_EQ(value, 12.5f);
    EXPECT_EQ(handler->getServerConnectionVariableAsUInt64(CONNECTION_PACKETS_RECEIVED_TOTAL, count), 0u);
    EXPECT_EQ(count, 900u);
    EXPECT_EQ(handler->getServerConnectionVariableAsUInt64(CONNECTION_ENDMARKER, count), 1538u);
    handler->abortConnection();
    connect();
    EXPECT_EQ(handler->getServerConnectionVariableAsUInt64(CONNECTION_PACKETS_RECEIVED_TOTAL, count), 0u);
    EXPECT_EQ(count, 0u);
}

// The answers of the connection queries for the own connection and other clients.
TEST_F(Messages_Test, ConnectionQueriesAnswerTheirCodes) {
    uint64_t count = 7;
    double value = 7;
    std::string text;
    int32_t status = -1;
    EXPECT_EQ(handler->getConnectionStatus(status), 0u);
    EXPECT_EQ(status, STATUS_DISCONNECTED);
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(0, CONNECTION_PING, count), 1794u);
    EXPECT_EQ(handler->getConnectionVariableAsString(0, CONNECTION_SERVER_IP, text), 1794u);
    establish();
    {
        // What the transport counted so far.
        record->connection->countSent(VOICE, 100, 2);
        record->connection->countSent(PING, 30, 3);
    }
    struct Case {
        uint16_t client;
        size_t property;
        bool doubleQuery;
        uint32_t code;
        double expected;
    };
    const Case cases[] = {
        {0, CONNECTION_PACKETS_SENT_KEEPALIVE, false, 0, 3},
        {5, CONNECTION_PACKETS_SENT_SPEECH, false, 0, 2},
        {0, CONNECTION_PACKETS_SENT_KEEPALIVE, true, 1538, 0},  // counts of one kind: unsigned only
        {0, CONNECTION_BYTES_SENT_TOTAL, true, 0, 130},
        {0, CONNECTION_PING, false, 1796, 0},                    // no round trips measured yet
        {0, CONNECTION_PING_DEVIATION, false, 1538, 0},
        {0, CONNECTION_CONNECTED_TIME, true, 1538, 0},
        {0, CONNECTION_CLIENT_IP, false, 1538, 0},               // a text
        {0, CONNECTION_RESERVED_52, true, 1538, 0},
        {0, CONNECTION_ENDMARKER, false, 1538, 0},               // no property at all
        {0, 5000, true, 1538, 0},
        {0, CONNECTION_SERVER_PORT, false, 0, kServerPort},
        {0, CONNECTION_CLIENT2SERVER_PACKETLOSS_TOTAL, true, 1796, 0},  // the server has not reported yet
        {0, CONNECTION_SERVER2CLIENT_PACKETLOSS_TOTAL, false, 1538, 0},
        {9, CONNECTION_PING, false, 1795, 0},
        {9, CONNECTION_PING_DEVIATION, true, 1795, 0},           // no such client in the tree either
        {7, CONNECTION_PING_DEVIATION, true, 1796, 0},           // no deviation byte from its voice yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.client) + " " + std::to_string(c.property) + (c.doubleQuery ? " double" : ""));
        count = 99;
        value = 99;
        if (c.doubleQuery) {
            EXPECT_EQ(handler->getConnectionVariableAsDouble(c.client, c.property, value), c.code);
            EXPECT_EQ(value, c.expected);
        } else {
            EXPECT_EQ(handler->getConnectionVariableAsUInt64(c.client, c.property, count), c.code);
            EXPECT_EQ(count, static_cast<uint64_t>(c.expected));
        }
    }
    {
        auto lock = handler->lockModel();
        handler->model().chanClients()->find_client(7).get()->setPingDeviation(12);
    }
    EXPECT_EQ(handler->getConnectionVariableAsDouble(7, CONNECTION_PING_DEVIATION, value), 0u);
    EXPECT_EQ(value, 4.0);

    // The same figure from both numeric queries.
    uint64_t minute = 1;
    EXPECT_EQ(handler->getConnectionVariableAsDouble(0, CONNECTION_BANDWIDTH_RECEIVED_LAST_MINUTE_TOTAL, value), 0u);
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(0, CONNECTION_BANDWIDTH_RECEIVED_LAST_MINUTE_TOTAL, minute), 0u);
    EXPECT_EQ(value, static_cast<double>(minute));

    EXPECT_EQ(handler->getConnectionVariableAsString(0, CONNECTION_SERVER_IP, text), 0u);
    EXPECT_EQ(text, "127.0.0.1");
    EXPECT_EQ(handler->getConnectionVariableAsString(0, CONNECTION_PACKETS_SENT_TOTAL, text), 1538u);
    EXPECT_EQ(handler->getConnectionVariableAsString(7, CONNECTION_CLIENT_IP, text), 1795u);
}

TEST_F(Messages_Test, AnIpv6ServerAddressIsAnsweredInBrackets) {
    connect(kInitserver, "::1");
    std::string text;
    EXPECT_EQ(handler->getConnectionVariableAsString(0, CONNECTION_SERVER_IP, text), 0u);
    EXPECT_EQ(text, "[::1]");
}

// Indexes 62-65 of the own connection come from the file manager's statistics of this connection.
TEST_F(Messages_Test, FileTransferFiguresComeFromTheFileManager) {
    connect();
    files.statistics.recent_rate = {2.5, 1.4};
    files.statistics.totals = {1000, 2000};
    struct Case {
        size_t property;
        uint64_t count;
        double value;
    };
    const Case cases[] = {
        {CONNECTION_FILETRANSFER_BANDWIDTH_SENT, 3, 2.5},  // the nearest integer, halves away from zero
        {CONNECTION_FILETRANSFER_BANDWIDTH_RECEIVED, 1, 1.4},
        {CONNECTION_FILETRANSFER_BYTES_RECEIVED_TOTAL, 2000, 2000},
        {CONNECTION_FILETRANSFER_BYTES_SENT_TOTAL, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        uint64_t count = 0;
        double value = 0;
        EXPECT_EQ(handler->getConnectionVariableAsUInt64(0, c.property, count), 0u);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(handler->getConnectionVariableAsDouble(0, c.property, value), 0u);
        EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(files.statisticsQueries, std::vector<uint64_t>(8, kHandlerId));

    // A history too young for a rate, and a manager that does not know the connection.
    uint64_t count = 9;
    files.statistics.recent_rate = {std::nan(""), std::nan("")};
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(0, CONNECTION_FILETRANSFER_BANDWIDTH_SENT, count), 0u);
    EXPECT_EQ(count, 0u);
    files.statisticsError = 1799;
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(0, CONNECTION_FILETRANSFER_BYTES_SENT_TOTAL, count), 1799u);

    fileManager = nullptr;
    makeHandler();
    connect();
    EXPECT_EQ(handler->getConnectionVariableAsUInt64(0, CONNECTION_FILETRANSFER_BYTES_SENT_TOTAL, count), 1796u);
}

}  // namespace
}  // namespace com::velmora::client_test
