// Command receipt: status and sender checks, the command table, dynamic parsers, forwarding and failures.
#include <any>

#include "servercon_fixture.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

TEST_F(Server_Connection_Test, CommandsWhileDisconnectedAreDropped) {
    Log_Capture log;
    deliver("notifyserverupdated virtualserver_name=X");
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(log.contains("Got command data while disconnected, dropping"));
}

TEST_F(Server_Connection_Test, UnknownWordsAndOtherCaseAreLoggedAndIgnored) {
    connect();
    Log_Capture log;
    deliver("notifysomethingnew a=1");
    deliver("NOTIFYSERVERUPDATED virtualserver_name=X");
    EXPECT_TRUE(log.contains("Received unknown packet"));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTED);
}

TEST_F(Server_Connection_Test, EmptyCommandEndsTheConnectionWithInvalidParameter) {
    connect();
    Log_Capture log;
    deliver("");
    EXPECT_TRUE(log.contains("Invalid command packet structure"));
    EXPECT_EQ(statusCalls(), std::vector<std::string>{"0/1538"});
    EXPECT_EQ(record->stopCalls, 1);
}

TEST_F(Server_Connection_Test, FailingHandlerEndsTheConnectionWithItsCode) {
    connect();
    Log_Capture log;
    deliver("error msg=missing\\sid");  // id absent: the parser's 1539
    EXPECT_TRUE(log.contains("Error while parsing packet: parameter not found"));
    EXPECT_EQ(statusCalls(), std::vector<std::string>{"0/1539"});
    EXPECT_EQ(handler->getClientID(), 0);
}

TEST_F(Server_Connection_Test, BeforeTheKeysAreAgreedOnlyTheDialledServerCounts) {
    ASSERT_EQ(start(), 0u);
    Log_Capture log;
    deliver(kInitserver, endpoint("127.0.0.2"));  // right address family, wrong host
    deliver(kInitserver, endpoint("127.0.0.1", kServerPort + 1));
    EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTING);
    EXPECT_TRUE(log.contains("Got command data from unexpected IP/Port"));
    EXPECT_TRUE(log.contains("but received answer from: 127.0.0.2:9987"));
    deliver(kInitserver);
    EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTED);
    // Pseudo-commands come from the transport itself, whatever address they carry.
    deliver("dummy_connectionlost immediate=1", endpoint("127.0.0.2"));
    EXPECT_EQ(handler->getConnectStatus(), STATUS_DISCONNECTED);
}

TEST_F(Server_Connection_Test, OnceTheKeysAreAgreedCommandsCountWhereverTheyCameFrom) {
    // The transport opened them with the agreed keys and acknowledged them: a server that moved (its commands
    // still arriving from the old address, or already from the new one) loses none of them.
    ASSERT_EQ(start(), 0u);
    agreeKeys();
    ASSERT_EQ(static_cast<I_Handshake_Host&>(*handler).sendClientInit(), 0u);
    deliver(kInitserver, endpoint("127.0.0.2"));
    EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTED);
    UI_Journal::instance().clear();
    deliver("notifyserverupdated virtualserver_name=X", endpoint("127.0.0.1", kServerPort + 1));
    deliver("notifyserverupdated virtualserver_name=Y", endpoint("::1"));
    EXPECT_EQ(calls("ServerUpdated").size(), 2u);
    EXPECT_EQ(handler->serverVariables().getVariableAsString(VIRTUALSERVER_NAME), "Y");
}

TEST_F(Server_Connection_Test, ForwardedWordsReachTheHostBeforeTheirHandlerAlsoWhenItFails) {
    connect();
    deliver("error msg=no\\sid");
    const auto all = calls();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0].entry, "ForwardedCommand");
    EXPECT_EQ(all[0].args[0], "error msg=no\\sid");
    EXPECT_EQ(all[1].entry, "ConnectStatusChange");
    deliver("notifyserverupdated virtualserver_name=X");  // not forwarded, and dropped: disconnected now
    EXPECT_EQ(calls("ForwardedCommand").size(), 1u);
}

TEST_F(Server_Connection_Test, DynamicParsersServeOnlyWordsOutsideTheTable) {
    connect();
    int parsed = 0;
    std::string handledCode;
    EXPECT_TRUE(handler->registerCommandParser(
        "notifystreamstarted", [&](ParameterParser& command, uint64_t) -> video::Command_Parse_Result {
            ++parsed;
            uint64_t hint = 0;
            return video::Any_Successful_Parse_Result{std::any(command.getInt32("n", hint)), "rc"};
        }));
    EXPECT_FALSE(handler->registerCommandParser("notifystreamstarted", [](ParameterParser&, uint64_t) {
        return video::Command_Parse_Result(std::make_error_code(std::errc::invalid_argument));
    }));
    EXPECT_TRUE(handler->registerCommandParser("notifyserverupdated", [&](ParameterParser&, uint64_t) {
        ++parsed;
        return video::Command_Parse_Result(video::Any_Successful_Parse_Result{});
    }));
    EXPECT_TRUE(handler->registerPayloadHandler(std::type_index(typeid(int32_t)),
                                                [&](const std::any& payload, const std::string& code) {
                                                    handledCode = code + std::to_string(std::any_cast<int32_t>(payload));
                                                    return std::error_code();
                                                }));
    deliver("notifystreamstarted n=4");
    deliver("notifyserverupdated virtualserver_name=X");
    EXPECT_EQ(parsed, 1);
    EXPECT_EQ(handledCode, "rc4");
    EXPECT_EQ(calls("ServerUpdated").size(), 1u);
}

TEST_F(Server_Connection_Test, DynamicParserAndPayloadErrorsEndTheConnection) {
    connect();
    handler->registerCommandParser("notifybad", [](ParameterParser&, uint64_t) {
        return video::Command_Parse_Result(std::error_code(1540, std::generic_category()));
    });
    handler->registerCommandParser("notifyfails", [](ParameterParser&, uint64_t) {
        return video::Command_Parse_Result(video::Any_Successful_Parse_Result{std::any(std::string("x")), ""});
    });
    handler->registerPayloadHandler(std::type_index(typeid(std::string)), [](const std::any&, const std::string&) {
        return std::error_code(1538, std::generic_category());
    });
    Log_Capture log;
    deliver("notifyfails");
    EXPECT_TRUE(log.contains("Error while handling packet: "));
    EXPECT_EQ(statusCalls(), std::vector<std::string>{"0/1538"});

    connect();
    deliver("notifybad");
    EXPECT_EQ(statusCalls(), std::vector<std::string>{"0/1540"});
}

TEST_F(Server_Connection_Test, SetWhisperListIsAcceptedAndIgnored) {
    connect();
    deliver("setwhisperlist a=1");
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTED);
}

}  // namespace
}  // namespace com::velmora::client_test
