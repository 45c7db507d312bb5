// A host written in C against the plain interface alone: it trusts the test voice server through the library's
// settings, and its callbacks call back into the library from every thread they run on, creating a connection,
// destroying the one they report about and destroying another, without hanging or ending the process.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "clientlib_host.h"
#include "host_journal.h"
#include "test_tools.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/tests/loopback_helpers.h"
#include "voice_server_process.h"

namespace {

using com::velmora::client_test::eventually;
using com::velmora::client_test::kRootPrivateHex;
using nlohmann::json;

const std::string kVersionSeedHex = "5a5b5c5d5e5f606162636465666768696a6b6c6d6e6f70717273747576777879";

// The public key (hex) of the chain root the test voice server signs with.
std::string test_root_key_hex() {
    const std::string scalar = velmora_test::from_hex(kRootPrivateHex);
    uint8_t key[32] = {};
    com::velmora3::vl3cert::public_from_private(key, reinterpret_cast<const uint8_t*>(scalar.data()));
    return velmora_test::to_hex(key, 32);
}

// The public key (hex) of the Ed25519 seed the server signs its version with.
std::string version_key_hex() {
    const std::string seed = velmora_test::from_hex(kVersionSeedHex);
    uint8_t key[32] = {}, secret[32] = {};
    com::velmora3::vl3cert::key_pair_from_seed(key, secret, reinterpret_cast<const uint8_t*>(seed.data()));
    return velmora_test::to_hex(key, 32);
}

velmora_test::Voice_Server_Process::Options serverOptions(bool signVersion) {
    velmora_test::Voice_Server_Process::Options options;
    options.max_seconds = 150;
    json handshake = {{"mode", 3},
                      {"root_private_hex", kRootPrivateHex},
                      {"after_initserver",
                       json::array({"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 "
                                    "channel_flag_default=1",
                                    "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester "
                                    "client_unique_identifier=me=",
                                    "channellistfinished"})}};
    if (signVersion) handshake["version_signing_seed_hex"] = kVersionSeedHex;
    options.config = {{"init", {{"level", 50}}}, {"handshake", handshake}};
    return options;
}

bool journalHas(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return eventually(
        [&] {
            const auto lines = journalLines();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        limit);
}

// The id of the connection a callback made ("created 0 <id>"), 0 when none.
uint64_t createdId() {
    static const std::regex created("created 0 ([0-9]+)");
    for (const auto& line : journalLines()) {
        std::smatch m;
        if (std::regex_match(line, m, created)) return std::stoull(m[1]);
    }
    return 0;
}

// A UDP port on 127.0.0.1 that takes datagrams and never answers them.
class Silent_Port {
public:
    Silent_Port() : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~Silent_Port() { ::close(m_fd); }
    uint16_t port() const { return m_port; }

private:
    int m_fd;
    uint16_t m_port = 0;
};

class Clientlib_Callbacks_Test : public ::testing::Test {
protected:
    void SetUp() override {
        host_clear_journal();
        ASSERT_EQ(host_init(1), 0u);
        ASSERT_EQ(host_set_config("trust_root_key", test_root_key_hex().c_str()), 0u);
    }
    void TearDown() override {
        host_set_config("version_signing_key", "");
        host_finish();
    }
    uint64_t created() {
        uint64_t id = 0;
        EXPECT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
        return id;
    }
    // After a row: the connection the callback made is there and is the only one, and the library still
    // answers and still connects.
    void onlyTheMadeOneIsLeft(velmora_test::Voice_Server_Process& server) {
        const uint64_t made = createdId();
        ASSERT_NE(made, 0u);
        EXPECT_EQ(vl3client_destroyServerConnectionHandler(made), 0u);
        EXPECT_EQ(host_connection_count(), 0u);
        stillWorks(server);
    }
    // The library still answers and still connects.
    void stillWorks(velmora_test::Voice_Server_Process& server) {
        const uint64_t id = created();
        ASSERT_EQ(host_start(id, server.port(), "tester"), 0u);
        EXPECT_TRUE(eventually([&] { return host_status(id) == 4; })) << "status " << host_status(id);
        EXPECT_EQ(vl3client_destroyServerConnectionHandler(id), 0u);
    }
};

TEST_F(Clientlib_Callbacks_Test, TheServerIsTrustedThroughTheLibrarySettings) {
    velmora_test::Voice_Server_Process server(serverOptions(true));
    // The server's version signature is not the build's: refused until the host names the key.
    uint64_t first = created();
    ASSERT_EQ(host_start(first, server.port(), "tester"), 0u);
    ASSERT_TRUE(journalHas("status 0 525")) << ::testing::PrintToString(journalLines());
    EXPECT_EQ(vl3client_destroyServerConnectionHandler(first), 0u);
    EXPECT_EQ(host_set_config("version_signing_key", version_key_hex().c_str()), 0u);
    first = created();
    ASSERT_EQ(host_start(first, server.port(), "tester"), 0u);
    EXPECT_TRUE(eventually([&] { return host_status(first) == 4; })) << ::testing::PrintToString(journalLines());

    // Values that are no key, and a root changed under a running connection, are refused.
    EXPECT_EQ(host_set_config("trust_root_key", "00ff"), 1538u);
    EXPECT_EQ(host_set_config("version_signing_key", std::string(64, 'g').c_str()), 1538u);
    EXPECT_EQ(host_set_config("trust_root_key", test_root_key_hex().c_str()), 1796u);
    EXPECT_EQ(vl3client_destroyServerConnectionHandler(first), 0u);
    // With the shipped root again nothing the test server signs is trusted.
    EXPECT_EQ(host_set_config("trust_root_key", ""), 0u);
    host_clear_journal();
    const uint64_t second = created();
    ASSERT_EQ(host_start(second, server.port(), "tester"), 0u);
    EXPECT_TRUE(eventually([] {
        for (const auto& line : journalLines())
            if (line.rfind("status 0 ", 0) == 0) return true;
        return false;
    })) << ::testing::PrintToString(journalLines());
    EXPECT_NE(host_status(second), 4);
}

TEST_F(Clientlib_Callbacks_Test, CallbacksCreateAndDestroyConnectionsFromEveryThread) {
    velmora_test::Voice_Server_Process server(serverOptions(false));
    const int all = HOST_CREATE | HOST_DESTROY_SELF | HOST_DESTROY_OTHER;

    {
        SCOPED_TRACE("a receive thread: status 4");
        const uint64_t other = created();
        host_set_other(other);
        const uint64_t self = created();
        host_on_status_do(4, all);
        ASSERT_EQ(host_start(self, server.port(), "tester"), 0u);
        ASSERT_TRUE(journalHas("destroyed self 0")) << ::testing::PrintToString(journalLines());
        EXPECT_TRUE(journalHas("destroyed other 0"));
        EXPECT_TRUE(journalHas("thread status 4 library"));
        // Both ids are gone at once; the new one is there.
        EXPECT_EQ(host_status(self), -1);
        EXPECT_EQ(host_status(other), -1);
        EXPECT_EQ(host_status(createdId()), 0);
        onlyTheMadeOneIsLeft(server);
    }
    host_clear_journal();
    {
        SCOPED_TRACE("the host's own thread: status 1 inside the start");
        const uint64_t self = created();
        host_on_status_do(1, HOST_CREATE | HOST_DESTROY_SELF);
        EXPECT_EQ(host_start(self, server.port(), "tester"), 0u);
        EXPECT_TRUE(journalHas("destroyed self 0"));
        EXPECT_TRUE(journalHas("thread status 1 host"));
        EXPECT_EQ(host_status(self), -1);
        onlyTheMadeOneIsLeft(server);
    }
    host_clear_journal();
    {
        SCOPED_TRACE("a timer thread: status 0 when nobody answers");
        Silent_Port silent;
        ASSERT_NE(silent.port(), 0);
        const uint64_t other = created();
        host_set_other(other);
        const uint64_t self = created();
        host_on_status_do(0, all);
        ASSERT_EQ(host_start(self, silent.port(), "tester"), 0u);
        ASSERT_TRUE(journalHas("destroyed self 0", std::chrono::seconds(30))) << ::testing::PrintToString(journalLines());
        EXPECT_TRUE(journalHas("destroyed other 0"));
        EXPECT_TRUE(journalHas("thread status 0 library"));
        onlyTheMadeOneIsLeft(server);
    }
    host_clear_journal();
    {
        SCOPED_TRACE("the file layer's thread: a transfer's end");
        velmora_test::Temp_Dir folder;
        const uint64_t other = created();
        host_set_other(other);
        const uint64_t self = created();
        host_on_transfer_do(all);
        uint16_t transfer = 0;
        ASSERT_EQ(host_send_missing_file(self, folder.path().string().c_str(), &transfer), 0u);
        ASSERT_TRUE(journalHas("destroyed self 0")) << ::testing::PrintToString(journalLines());
        EXPECT_TRUE(journalHas("destroyed other 0"));
        EXPECT_TRUE(journalHas("thread transfer library"));
        onlyTheMadeOneIsLeft(server);
    }
}

TEST_F(Clientlib_Callbacks_Test, StatusesOfAConnectionComeOnTheThreadsTheHeaderNames) {
    velmora_test::Voice_Server_Process server(serverOptions(false));
    const uint64_t id = created();
    ASSERT_EQ(host_start(id, server.port(), "tester"), 0u);
    // Status 1 is reported inside the start, on the caller's thread; the server's answers on library threads.
    EXPECT_TRUE(journalHas("thread status 1 host"));
    ASSERT_TRUE(eventually([&] { return host_status(id) == 4; }));
    for (const int status : {2, 3, 4}) EXPECT_TRUE(journalHas("thread status " + std::to_string(status) + " library"));
    // The host's own stop while connecting ends the attempt inside the call.
    host_clear_journal();
    Silent_Port silent;
    const uint64_t attempt = created();
    ASSERT_EQ(host_start(attempt, silent.port(), "tester"), 0u);
    ASSERT_EQ(host_stop(attempt, ""), 0u);
    EXPECT_TRUE(journalHas("thread status 0 host"));
}

}  // namespace
