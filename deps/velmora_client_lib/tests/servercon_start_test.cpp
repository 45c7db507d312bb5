// Construction and connection start of the server connection handler.
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstdlib>
#include <fstream>

#include "servercon_fixture.h"
#include "test_tools.h"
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

TEST_F(Server_Connection_Test, LocalSocketIsTheOneOfTheServersAddressFamily) {
    struct Case {
        std::vector<int32_t> bound;
        const char* address;  // empty: before any start (the server address is IPv4 until set)
        int32_t family;       // 0: none
    };
    const Case cases[] = {{{2, 10}, "", 2},          {{2, 10}, "127.0.0.1", 2}, {{2, 10}, "[::1]", 10},
                          {{10, 2}, "127.0.0.1", 2}, {{2}, "[::1]", 0},         {{10}, "127.0.0.1", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " with " + std::to_string(c.bound.size()) + " sockets");
        makeHandler(c.bound);
        if (*c.address) start(c.address);
        const std::shared_ptr<GenericSocketData> socket = handler->findLocalSocket();
        EXPECT_EQ(socket ? socket->get_protocol() : 0, c.family);
    }
}

TEST_F(Server_Connection_Test, AliveTokensAreFlaggedBeforeAnyMemberGoes) {
    const auto token = handler->add();
    bool flaggedWhileTransportLived = false;
    record->onDestroy = [&] { flaggedWhileTransportLived = token->gone.load(); };
    EXPECT_FALSE(token->gone.load());
    handler.reset();
    EXPECT_TRUE(flaggedWhileTransportLived);
    EXPECT_TRUE(token->gone.load());
}

TEST_F(Server_Connection_Test, HostNameIsLookedUpOnceAndItsFirstAddressDialled) {
    // A name with an IPv6 and an IPv4 address: the system resolver answers ::1 first where IPv6 is configured
    // (it prefers it), and that is the address dialled, not the first IPv4 one. The names come from a hosts
    // file of the test's own, in a mount namespace of a child process, so the machine's files stay as they are.
    if (velmora_test::run_process({"unshare", "-m", "true"}).exit_code != 0) {
        GTEST_SKIP() << "no mount namespaces here";
    }
    velmora_test::Temp_Dir dir;
    const std::string hosts = (dir.path() / "hosts").string();
    std::ofstream(hosts) << "127.0.0.1 dualname.test\n::1 dualname.test\n";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
                std::_Exit(2);
            }
            // What the system resolver answers first for a UDP lookup of any family.
            addrinfo hints{};
            hints.ai_socktype = SOCK_DGRAM;
            hints.ai_protocol = IPPROTO_UDP;
            hints.ai_flags = AI_ADDRCONFIG;
            addrinfo* answers = nullptr;
            if (getaddrinfo("dualname.test", nullptr, &hints, &answers) != 0 || answers == nullptr) std::_Exit(3);
            const bool firstIsV6 = answers->ai_family == AF_INET6;
            freeaddrinfo(answers);
            makeHandler();
            const uint32_t rc = start("dualname.test");
            std::_Exit(rc == 0 && handler->serverAddress().isV6() == firstIsV6 &&
                               handler->serverAddress().getPort() == kServerPort
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Server_Connection_Test, BracketedIPv6AddressIsDialled) {
    ASSERT_EQ(start("[::1]"), 0u);
    EXPECT_TRUE(handler->serverAddress().isV6());
    EXPECT_EQ(handler->serverAddress().getPort(), kServerPort);
}

TEST_F(Server_Connection_Test, UnreadableAccountIdentityRefusesTheStartAndLeavesNothingHalfDone) {
    EXPECT_EQ(start("127.0.0.1", "AAAA"), static_cast<uint32_t>(ERROR_invalid_myvlid_data));
    // Nothing went out, no transport connection is left, the host heard of no attempt and no own property moved.
    EXPECT_TRUE(record->initCommands.empty());
    EXPECT_FALSE(record->connection);
    EXPECT_TRUE(statusCalls().empty());
    EXPECT_TRUE(calls("ClientSelfPropertyUpdated").empty());
    EXPECT_EQ(handler->getConnectStatus(), STATUS_DISCONNECTED);
    EXPECT_EQ(start(), 0u);
    EXPECT_EQ(record->initCommands.size(), 1u);
    EXPECT_EQ(statusCalls(), std::vector<std::string>{"1/0"});
}

// A start for a connection under way is refused before the account identity it carries is read, and changes
// nothing of the connection: its own properties stay as the first start set them, and the host hears nothing.
TEST_F(Server_Connection_Test, AStartForAConnectionUnderWayReadsNoAccountAndChangesNothing) {
    int reads = 0;
    readAccountIdentity = [&](const std::string&, Account_Identity&) {
        ++reads;
        return uint32_t{ERROR_invalid_myvlid_data};
    };
    makeHandler();
    ASSERT_EQ(start(), 0u);
    const size_t reports = UI_Journal::instance().calls().size();
    EXPECT_EQ(start("127.0.0.2", "an account identity", "other"),
              static_cast<uint32_t>(ERROR_failed_connection_initialisation));
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(UI_Journal::instance().calls().size(), reports);
    EXPECT_EQ(handler->clientSelfVariables().getVariableAsString(CLIENT_NICKNAME), "me");
    EXPECT_EQ(record->initCommands.size(), 1u);
    EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTING);
}

}  // namespace
}  // namespace com::velmora::client_test
