// Connection start through the plain interface: the default channel path each form of the call makes, the
// port, texts that are null, and the refusals before the connection is touched.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clientlib_fixture.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

struct Path_Case {
    const char* name;
    std::function<uint32_t(uint64_t id, const std::string& identity)> start;
    const char* path;
    uint16_t port;
};

const char* kLobbyAB[] = {"Lobby", "A/B", "", "ignored"};
const char* kSpaced[] = {"Sub Channel", ""};
const char* kEmptyFirst[] = {"", "Lobby", ""};
const char* kNullEnded[] = {"Lobby", nullptr};

const std::vector<Path_Case>& pathCases() {
    static const std::vector<Path_Case> cases = {
        {"names", [](uint64_t id, const std::string& identity) {
             return vl3client_startConnectionByChannelNames(id, identity.c_str(), "127.0.0.1", 9987, "n", kLobbyAB, "",
                                                            "");
         }, "Lobby/A\\/B", 9987},
        {"an id path", [](uint64_t id, const std::string& identity) {
             return vl3client_startConnection(id, identity.c_str(), "127.0.0.1", 9987, "n", kLobbyAB, 1, "", "", "");
         }, "Lobby/A/B", 9987},
        {"a blank in a name", [](uint64_t id, const std::string& identity) {
             return vl3client_startConnection(id, identity.c_str(), "127.0.0.1", 9987, "n", kSpaced, 0, "", "", "");
         }, "Sub\\sChannel", 9987},
        {"an empty first element", [](uint64_t id, const std::string& identity) {
             return vl3client_startConnection(id, identity.c_str(), "127.0.0.1", 9987, "n", kEmptyFirst, 0, "", "", "");
         }, "", 9987},
        {"no array", [](uint64_t id, const std::string& identity) {
             return vl3client_startConnection(id, identity.c_str(), "127.0.0.1", 9987, "n", nullptr, 0, "", "", "");
         }, "", 9987},
        {"a null end", [](uint64_t id, const std::string& identity) {
             return vl3client_startConnection(id, identity.c_str(), "127.0.0.1", 9987, "n", kNullEnded, 0, "", "", "");
         }, "Lobby", 9987},
        {"channel 42", [](uint64_t id, const std::string& identity) {
             return vl3client_startConnectionByChannelId(id, identity.c_str(), "127.0.0.1", 9987, "n", 42, "", "");
         }, "/42", 9987},
        {"channel 0", [](uint64_t id, const std::string& identity) {
             return vl3client_startConnectionByChannelId(id, identity.c_str(), "127.0.0.1", 9987, "n", 0, "", "");
         }, "/0", 9987},
        {"port 75535", [](uint64_t id, const std::string& identity) {
             return vl3client_startConnection(id, identity.c_str(), "[::1]", 75535, "n", nullptr, 0, "", "", "");
         }, "", 9999},
    };
    return cases;
}

class Connect_Test : public Library_Test {};

TEST_F(Connect_Test, EachFormGivesItsDefaultChannelPathAndPort) {
    ASSERT_EQ(init(), 0u);
    const std::string identity = newIdentity();
    for (const Path_Case& c : pathCases()) {
        SCOPED_TRACE(c.name);
        uint64_t id = 0;
        ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
        ASSERT_EQ(c.start(id, identity), 0u);
        const auto connection = handler(id);
        EXPECT_EQ(connection->getConnectStatus(), STATUS_CONNECTING);
        EXPECT_EQ(connection->clientSelfVariables().getVariableAsString(CLIENT_DEFAULT_CHANNEL), c.path);
        EXPECT_EQ(connection->serverAddress().getPort(), c.port);
    }
}

TEST_F(Connect_Test, NullTextsArriveEmptyAndPasswordsInTheirSentForm) {
    ASSERT_EQ(init(), 0u);
    uint64_t id = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    ASSERT_EQ(vl3client_startConnection(id, newIdentity().c_str(), "127.0.0.1", 9987, nullptr, nullptr, 0, nullptr,
                                        "secret", nullptr),
              0u);
    const Variables self = handler(id)->clientSelfVariables();
    EXPECT_EQ(self.getVariableAsString(CLIENT_NICKNAME), "");
    EXPECT_EQ(self.getVariableAsString(CLIENT_DEFAULT_CHANNEL_PASSWORD), "");
    EXPECT_EQ(self.getVariableAsString(CLIENT_SERVER_PASSWORD), "5en6G6MezRroT3XKqkdPOmY/BfQ=");
    ASSERT_EQ(record->initCommands.size(), 1u);
    EXPECT_NE(record->initCommands[0].find("clientinitiv "), std::string::npos);
}

TEST_F(Connect_Test, RefusalsLeaveTheConnectionUntouched) {
    ASSERT_EQ(init(), 0u);
    uint64_t id = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    const std::string identity = newIdentity();
    EXPECT_EQ(vl3client_startConnection(id, "", "127.0.0.1", 9987, "n", nullptr, 0, "", "", ""), 519u);
    EXPECT_EQ(vl3client_startConnection(id, nullptr, "127.0.0.1", 9987, "n", nullptr, 0, "", "", ""), 519u);
    EXPECT_EQ(vl3client_startConnection(id + 1, identity.c_str(), "127.0.0.1", 9987, "n", nullptr, 0, "", "", ""),
              1799u);
    EXPECT_EQ(handler(id)->getConnectStatus(), STATUS_DISCONNECTED);
    EXPECT_TRUE(record->initCommands.empty());
    ASSERT_EQ(vl3client_startConnection(id, identity.c_str(), "127.0.0.1", 9987, "n", nullptr, 0, "", "", ""), 0u);
    EXPECT_EQ(vl3client_startConnection(id, identity.c_str(), "127.0.0.1", 9987, "n", nullptr, 0, "", "", ""),
              1797u);
}

}  // namespace
}  // namespace com::velmora::client_test
