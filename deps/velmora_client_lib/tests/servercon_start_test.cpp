// Construction and connection start of the server connection handler.
#include "servercon_fixture.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

TEST_F(Server_Connection_Test, ConstructionRegistersWithTheFileManagerAndDestructionForgets) {
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(files.registered, std::vector<uint64_t>{kHandlerId});
    handler.reset();
    EXPECT_EQ(files.unregistered, std::vector<uint64_t>{kHandlerId});
    EXPECT_EQ(screenshare->forgotten, std::vector<uint64_t>{kHandlerId});
}

TEST_F(Server_Connection_Test, NoBoundSocketGives257) {
    makeHandler({});
    EXPECT_EQ(result, 257u);
}

TEST_F(Server_Connection_Test, StartSendsClientinitivThroughTheInitExchange) {
    ASSERT_EQ(start("127.0.0.1"), 0u);
    EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTING);
    EXPECT_EQ(statusCalls(), std::vector<std::string>{"1/0"});
    ASSERT_EQ(record->initCommands.size(), 1u);
    const std::string& text = record->initCommands[0];
    EXPECT_EQ(text.rfind("clientinitiv alpha=", 0), 0u) << text;
    EXPECT_NE(text.find(" ot=1 a=1 ip"), std::string::npos) << text;
    EXPECT_EQ(record->initCiphers, (std::vector<int32_t>{1, 0}));
    // The connection holds the alpha bytes and their digest.
    ASSERT_TRUE(record->connection);
    EXPECT_EQ(record->connection->getAlphaHash().size(), 32u);
    EXPECT_TRUE(record->texts().empty());

    const Variables self = handler->clientSelfVariables();
    EXPECT_EQ(self.getVariableAsString(CLIENT_NICKNAME), "me");
    EXPECT_EQ(self.getVariableAsString(CLIENT_UNIQUE_IDENTIFIER).size(), 28u);
    const auto changes = calls("ClientSelfPropertyUpdated");
    ASSERT_EQ(changes.size(), 2u);  // nickname and unique identifier; channel and meta data stay empty
    EXPECT_EQ(changes[0].args[0], std::to_string(CLIENT_NICKNAME));
    EXPECT_EQ(changes[1].args[0], std::to_string(CLIENT_UNIQUE_IDENTIFIER));

    EXPECT_EQ(start(), 1797u);  // not disconnected
}

TEST_F(Server_Connection_Test, CipherListFollowsTheOwnClientsSetting) {
    struct Case {
        const char* setting;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"AES-128", {0}}, {"AES-128, AES-256", {0, 1}}, {" AES-256 ", {1}}, {"aes-128", {1, 0}}, {"", {1, 0}},
    };
    for (const Case& c : cases) {
        makeHandler();
        handler->setClientSelfVariableAsString(CLIENT_ENCRYPTION_CIPHERS, c.setting);
        ASSERT_EQ(start(), 0u);
        EXPECT_EQ(record->initCiphers, c.expected) << c.setting;
    }
}

TEST_F(Server_Connection_Test, AddressesThatCannotBeUsed) {
    Log_Capture log;
    EXPECT_EQ(start("no.such.host.invalid"), 1797u);
    EXPECT_EQ(handler->getConnectStatus(), STATUS_DISCONNECTED);
    EXPECT_TRUE(log.contains("invalid ip address/hostname + port no.such.host.invalid 9987", logging::LogLevel_ERROR) ||
                log.contains("no (valid) dns records found for hostname", logging::LogLevel_ERROR));

    makeHandler({2});
    EXPECT_EQ(start("[::1]"), 1805u);
    EXPECT_TRUE(log.contains("could not find needed ip protocol locally"));
    EXPECT_EQ(handler->getConnectStatus(), STATUS_DISCONNECTED);
    EXPECT_TRUE(statusCalls().empty());
}

TEST_F(Server_Connection_Test, BracketedIPv6AddressIsDialled) {
    ASSERT_EQ(start("[::1]"), 0u);
    EXPECT_TRUE(handler->serverAddress().isV6());
    EXPECT_EQ(handler->serverAddress().getPort(), kServerPort);
}

TEST_F(Server_Connection_Test, AccountIdentityThatCannotBeReadRefusesTheStart) {
    handler->setClientSelfVariableAsString(CLIENT_MYVELMORA_ID, "AAAA");
    EXPECT_EQ(start(), 4608u);
    EXPECT_EQ(handler->getConnectStatus(), STATUS_DISCONNECTED);
    EXPECT_EQ(handler->clientSelfVariables().getVariableAsString(CLIENT_MYVELMORA_ID), "");
}

}  // namespace
}  // namespace com::velmora::client_test
