// The connection handshake against the test voice server's own handshake code (Python: python3-nacl and
// python3-cryptography), at the byte level: clientinitiv in, the server's answer through the handshake, the
// client's reply back to the server, and both sides' keys compared. Also the failure table and the key switch
// point after a fragmented answer.
#include "velmora_client_lib/src/servercon_handshake.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "test_tools.h"
#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmora_client_lib/src/servercon_clientinit.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/randomnumber.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/tests/connection/connection_fixture.h"

using namespace com::velmora;
using nlohmann::json;

namespace {

constexpr int64_t kNow = 1'800'000'000;
// The root scalar the test server issues its chains under (little-endian, below the group order).
const std::string kRootPrivateHex = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";

std::string hex_of(const uint8_t* p, size_t n) { return velmora_test::to_hex(p, n); }

// Runs the test server's byte-check tool on a list of requests.
json run_tool(const json& requests) {
    const auto result = velmora_test::run_process(
        {VELMORA_PYTHON, std::string(VELMORA_TOOLS_DIR) + "/voice_server/tool.py"}, requests.dump());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return json::parse(result.out);
}

// Makes the test root the trusted root of server chains (a process-wide setting), once.
void trust_test_root() {
    static const bool done = [] {
        const std::string scalar = velmora_test::from_hex(kRootPrivateHex);
        com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
        com::velmora3::vl3cert::public_from_private(anchors.root.data,
                                                    reinterpret_cast<const uint8_t*>(scalar.data()));
        com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);
        return true;
    }();
    (void)done;
}

// The server connection handler as the handshake sees it: a real connection, a recording send path and
// clientinit built from a small own-client property set.
class Recording_Host final : public I_Handshake_Host {
public:
    Recording_Host() : ownClient(clientPrototype()) {
        ownClient.setVariableAsString(CLIENT_NICKNAME, std::string("tester"));
        ownClient.setVariableAsString(CLIENT_VERSION, std::string("1.0 [Build: 1700000000]"));
    }
    uint64_t handshakeLogId() override { return 7; }
    void finishInit() override { ++finishCalls; }
    std::unique_lock<std::recursive_mutex> lockHandler() override { return std::unique_lock(mutex); }
    bool isConnecting() override { return connecting; }
    std::shared_ptr<Connection> serverConnection() override { return connection; }
    EccKeyPair* identity() override { return key; }
    uint32_t sendHandshakeCommand(const std::string& text) override {
        sent.push_back(text);
        return 0;
    }
    bool refusesServerIdentifier(const std::string& identifier) override {
        identifiers.push_back(identifier);
        return refuse;
    }
    uint32_t sendClientInit() override {
        std::string text;
        const uint32_t rc = build_clientinit(ownClient, "hw-1", account ? &*account : nullptr, connection.get(), text);
        if (rc == 0) sent.push_back(text);
        return rc;
    }

    std::recursive_mutex mutex;
    bool connecting = true;
    bool refuse = false;
    int finishCalls = 0;
    std::shared_ptr<Connection> connection;
    EccKeyPair* key = nullptr;
    Variables ownClient;
    std::optional<Account_Identity> account;
    std::vector<std::string> sent;
    std::vector<std::string> identifiers;
};

class Handshake : public ::testing::Test {
protected:
    void SetUp() override {
        register_crypto_descriptors();
        trust_test_root();
        RandomNumber generator;
        identity.create(generator);
        newConnection(AES_128);
        host.key = &identity;
    }

    void newConnection(int32_t cipher) {
        host.connection = std::make_shared<Connection>(1, nullptr, velmora_test::udp_endpoint("192.0.2.7", 9987));
        ASSERT_EQ(host.connection->selectCipher(cipher), 0);
        alpha = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10);
        ASSERT_TRUE(prepare_connection_alpha(*host.connection, alpha));
        clientinitiv = build_clientinitiv(velmcrypto::base64_encode_to_string(std::vector<uint8_t>(alpha.begin(),
                                                                                                   alpha.end())),
                                          identity.public_key_text(), "192.0.2.7") +
                       " c=" + std::to_string(cipher);
        this->cipher = cipher;
    }

    json request(json settings, const std::vector<std::string>& commands = {}) {
        settings["root_private_hex"] = kRootPrivateHex;
        if (!settings.contains("seed")) settings["seed"] = 5;
        return json{{"op", "handshake"}, {"settings", settings}, {"clientinitiv", clientinitiv},
                    {"now", kNow}, {"cipher", cipher}, {"commands", commands}};
    }

    // The answer's word and the handshake's result for it, at the given client clock.
    uint32_t feed(const std::string& reply, int64_t clock = kNow, Reply_Position at = {0, 0}) {
        Server_Connection_Handshake handshake(host, [clock] { return clock; });
        ParameterParser command;
        EXPECT_TRUE(command.parse(reply));
        const std::string word = reply.substr(0, reply.find(' '));
        if (word == "initivexpand2") return handshake.onInitivexpand2(command, at);
        if (word == "initivxalpha") return handshake.onInitivxalpha(command, at);
        return handshake.onInitivexpand(command);
    }

    EccKeyPair identity;
    Recording_Host host;
    std::string alpha;
    std::string clientinitiv;
    int32_t cipher = AES_128;
};

std::string remove_param(const std::string& text, const std::string& key) {
    const size_t at = text.find(" " + key + "=");
    if (at == std::string::npos) return text;
    const size_t end = text.find(' ', at + 1);
    return text.substr(0, at) + (end == std::string::npos ? "" : text.substr(end));
}

}  // namespace

TEST_F(Handshake, BothModesAgreeOnKeysWithTheServerInBothCiphers) {
    struct Case {
        int mode;
        int32_t cipher;
        const char* reply_word;
    };
    for (const Case& c : {Case{2, AES_128, "clientek"}, Case{2, AES_256, "clientek"},
                          Case{3, AES_128, "clientivxalpha"}, Case{3, AES_256, "clientivxalpha"}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " cipher " + std::to_string(c.cipher));
        host.sent.clear();
        newConnection(c.cipher);
        const json first = run_tool(json::array({request({{"mode", c.mode}})}))[0];
        ASSERT_FALSE(first.contains("error")) << first.dump();
        ASSERT_EQ(feed(first["reply"]), 0u);
        ASSERT_EQ(host.sent.size(), 2u);
        EXPECT_EQ(host.sent[0].rfind(c.reply_word, 0), 0u) << host.sent[0];
        EXPECT_EQ(host.sent[1].rfind("clientinit ", 0), 0u);
        EXPECT_EQ(host.finishCalls > 0, true);
        ASSERT_TRUE(host.connection->isCryptoInitComplete());
        EXPECT_EQ(host.connection->getCryptoMode(), c.mode);

        const json second = run_tool(json::array({request({{"mode", c.mode}}, host.sent)}))[0];
        ASSERT_FALSE(second.contains("error")) << second.dump();
        const auto iv = host.connection->getIVBlock();
        const auto signature = host.connection->getDummySignature();
        EXPECT_EQ(second["iv_hex"], hex_of(iv.data(), iv.size()));
        EXPECT_EQ(second["signature_hex"], hex_of(signature.data(), signature.size()));
        ASSERT_GE(second["events"].size(), 2u);
        EXPECT_EQ(second["events"][0]["proof_ok"], true);
        EXPECT_EQ(second["events"][1]["event"], "clientinit");
        EXPECT_EQ(second["events"][1]["nickname"], "tester");
        EXPECT_EQ(second["events"][1]["hwid"], "hw-1");
        ASSERT_EQ(host.identifiers.size() > 0, true);
        EXPECT_EQ(host.identifiers.back(), second["server_identifier"]);
        // The server's keys open what the server sends from now on.
        EXPECT_EQ(host.connection->getServerPublicKey().empty(), false);
    }
}

TEST_F(Handshake, AccountIdentityProofVerifiesAtTheServer) {
    // A user key pair: the private key is a bare scalar.
    std::string scalar = velmora_test::from_hex("0b1c2d3e4f5a6b7c8d9eafb0c1d2e3f405162738495a6b7c8d9e0f1021324305");
    uint8_t publicKey[32];
    com::velmora3::vl3cert::public_from_private(publicKey, reinterpret_cast<const uint8_t*>(scalar.data()));
    Account_Identity account;
    ASSERT_EQ(Account_Identity::fromFields("account-42", 1600000000, std::string(reinterpret_cast<char*>(publicKey), 32),
                                           scalar, std::string(64, 's') + "certificate", account),
              0u);
    host.account = account;
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        host.sent.clear();
        newConnection(AES_256);
        const json first = run_tool(json::array({request({{"mode", mode}})}))[0];
        ASSERT_EQ(feed(first["reply"]), 0u);
        ASSERT_EQ(host.sent.size(), 2u);
        EXPECT_NE(host.sent[1].find(" authSign="), std::string::npos);
        EXPECT_NE(host.sent[1].find(" acTime=1600000000"), std::string::npos);
        const json second = run_tool(json::array({request({{"mode", mode}}, host.sent)}))[0];
        EXPECT_EQ(second["events"][1]["auth_sign_ok"], true) << second.dump();
        EXPECT_EQ(second["events"][1]["account_id"], "account-42");
    }
}

TEST_F(Handshake, FailureTable) {
    struct Case {
        const char* name;
        int mode;
        json settings;     // for the server's answer
        int64_t clock;     // the client's clock
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"clock 43200 s behind the server passes", 2, {{"time_offset", 43200}}, kNow, 0},
        {"clock 43200 s ahead of the server passes", 3, {{"time_offset", -43200}}, kNow, 0},
        {"clock 43201 s behind", 2, {{"time_offset", 43201}}, kNow, 1039},
        {"clock 43201 s ahead", 3, {{"time_offset", -43201}}, kNow, 1039},
        {"time not a number", 3, {{"breaks", {"time"}}}, kNow, 1039},
        {"key type not 1", 2, {{"breaks", {"ot"}}}, kNow, 1797},
        {"beta of 53 bytes", 2, {{"beta_length", 53}}, kNow, 1797},
        {"beta of 55 bytes", 2, {{"beta_length", 55}}, kNow, 1797},
        {"beta of 31 bytes", 3, {{"beta_length", 31}}, kNow, 1797},
        {"beta of 33 bytes", 3, {{"beta_length", 33}}, kNow, 1797},
        {"proof over other data (mode 2)", 2, {{"breaks", {"proof"}}}, kNow, 1797},
        {"omega not a key (mode 2)", 2, {{"breaks", {"omega"}}}, kNow, 1797},
        {"epsilon signature over other data", 3, {{"breaks", {"proof"}}}, kNow, 1024},
        {"epsilon not 32 bytes", 3, {{"breaks", {"epsilon"}}}, kNow, 1024},
        {"chain from another root", 3, {{"breaks", {"chain"}}}, kNow, 1024},
        {"old exchange", 2, {{"word", "initivexpand"}}, kNow, 1037},
    };
    json requests = json::array();
    for (const Case& c : cases) {
        json s = c.settings;
        s["mode"] = c.mode;
        requests.push_back(request(s));
    }
    const json replies = run_tool(requests);
    ASSERT_EQ(replies.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        newConnection(AES_128);
        host.sent.clear();
        EXPECT_EQ(feed(replies[i]["reply"], cases[i].clock), cases[i].expected);
        if (cases[i].expected != 0) {
            EXPECT_TRUE(host.sent.empty());
            EXPECT_FALSE(host.connection->isCryptoInitComplete());
        }
    }
}

TEST_F(Handshake, UnreadableChainDataEndsTheHandshakeWithTheKeyChainsNumber) {
    // Chain data that cannot be read ends both modes with the library's number for the key-chain status,
    // before the server's other proofs are looked at.
    struct Case {
        const char* name;
        const char* chain;  // Base64 of the chain data
        uint32_t expected;
    };
    const Case cases[] = {
        {"no data", "", 0x1306},                   // read beyond the end
        {"unknown format version", "AAAA", 0x1308},  // version
        {"a version byte and no block", "AQ==", 0x1309},  // invalid: no key to agree on
    };
    const json replies = run_tool(json::array({request({{"mode", 2}}), request({{"mode", 3}})}));
    for (const json& reply : replies) {
        const std::string text = reply["reply"];
        for (const Case& c : cases) {
            SCOPED_TRACE(text.substr(0, 14) + c.name);
            newConnection(AES_128);
            host.sent.clear();
            std::string changed = remove_param(text, "l");
            // None of the chain texts holds a character that command text escapes.
            changed.insert(changed.find(' '), std::string(" l=") + c.chain);
            EXPECT_EQ(feed(changed), c.expected);
            EXPECT_TRUE(host.sent.empty());
            EXPECT_FALSE(host.connection->isCryptoInitComplete());
        }
    }
}

TEST_F(Handshake, HostRefusesTheServerIdentifier) {
    host.refuse = true;
    const json replies = run_tool(json::array({request({{"mode", 2}}), request({{"mode", 3}})}));
    for (const json& reply : replies) {
        newConnection(AES_128);
        host.sent.clear();
        EXPECT_EQ(feed(reply["reply"]), 1024u);
        EXPECT_TRUE(host.sent.empty());
        EXPECT_EQ(host.identifiers.back(), reply["server_identifier"]);
    }
}

TEST_F(Handshake, StateAndParameterFailures) {
    const json replies = run_tool(json::array({request({{"mode", 2}}), request({{"mode", 3}})}));
    for (const json& reply : replies) {
        const std::string text = reply["reply"];
        SCOPED_TRACE(text.substr(0, 14));
        newConnection(AES_128);
        EXPECT_EQ(feed(remove_param(text, "beta")), 1539u);
        EXPECT_EQ(feed(remove_param(text, "time")), 1539u);
        std::string badType = text;
        badType.replace(badType.find(" ot=1"), 5, " ot=x");
        EXPECT_EQ(feed(badType), 1540u);

        host.connecting = false;  // after initserver
        EXPECT_EQ(feed(text), 1u);
        host.connecting = true;

        const auto keep = host.connection;
        host.connection = nullptr;
        EXPECT_EQ(feed(text), 1797u);
        host.connection = keep;
        EXPECT_TRUE(host.sent.empty());
    }
}

TEST_F(Handshake, SecondAnswerLeavesTheInstalledKeys) {
    for (int mode : {2, 3}) {
        newConnection(AES_128);
        host.sent.clear();
        const json replies = run_tool(json::array({request({{"mode", mode}}), request({{"mode", mode}, {"seed", 9}})}));
        ASSERT_EQ(feed(replies[0]["reply"]), 0u);
        const auto iv = host.connection->getIVBlock();
        EXPECT_EQ(feed(replies[1]["reply"]), 0u);
        EXPECT_EQ(host.connection->getIVBlock(), iv);
        EXPECT_EQ(host.sent.size(), 2u);  // nothing more was sent
    }
}

TEST_F(Handshake, KeySwitchFollowsTheLastFragmentOfTheAnswer) {
    // The answer arrives as a run of three fragments with ids 4..6 (first and last carry the fragment flag).
    Connection& c = *host.connection;
    for (uint16_t id = 0; id < 4; ++id) {
        ASSERT_TRUE(c.insertSortedPacket(velmora_test::make_packet(COMMAND, id, "x"), COMMAND, id));
        ASSERT_NE(c.getNextOrderedPacket(COMMAND), nullptr);
        c.releaseCommandInProcess(COMMAND);
    }
    ASSERT_TRUE(c.insertSortedPacket(velmora_test::make_packet(COMMAND, 4, "init", PACKET_FLAG_FRAGMENTED), COMMAND, 4));
    ASSERT_TRUE(c.insertSortedPacket(velmora_test::make_packet(COMMAND, 5, "ivx"), COMMAND, 5));
    ASSERT_TRUE(c.insertSortedPacket(velmora_test::make_packet(COMMAND, 6, "alpha", PACKET_FLAG_FRAGMENTED), COMMAND, 6));
    auto joined = c.getNextOrderedPacket(COMMAND);
    ASSERT_NE(joined, nullptr);
    joined->setGeneration(0);
    const Reply_Position at = reply_position(*joined, c);
    EXPECT_EQ(at.lastPacketId, 6);
    EXPECT_EQ(at.generation, 0u);

    const json reply = run_tool(json::array({request({{"mode", 3}})}))[0];
    ASSERT_EQ(feed(reply["reply"], kNow, at), 0u);
    // A fragment resent because its acknowledgement was lost still opens with the pre-handshake pair; the
    // server's next command opens with the agreed keys.
    for (uint16_t id : {4, 5, 6}) EXPECT_EQ(c.getIncomingKeyNonce(0, id, COMMAND, 0).kind, 1) << id;
    EXPECT_EQ(c.getIncomingKeyNonce(0, 7, COMMAND, 0).kind, 2);
}

TEST(HandshakePositions, SwitchPointWrapsIntoTheNextGeneration) {
    EXPECT_EQ(key_switch_after({65535, 3}).lastPacketId, 0);
    EXPECT_EQ(key_switch_after({65535, 3}).generation, 4u);
    EXPECT_EQ(key_switch_after({10, 3}).lastPacketId, 11);
    EXPECT_EQ(key_switch_after({10, 3}).generation, 3u);
}

TEST(HandshakeClientinitiv, IpIsLeftOutForLocalAddresses) {
    const std::map<std::string, std::string> cases = {
        {"10.0.0.5", ""},          {"fe80::1", ""},          {"FE80::1", ""},       {"192.168.1.1", ""},
        {"127.0.0.1", ""},         {"::1", ""},              {"172.16.0.5", "172.16.0.5"},
        {"127.0.0.2", "127.0.0.2"}, {"[::1]", "[::1]"},       {"voice.example", "voice.example"},
    };
    for (const auto& [address, ip] : cases) EXPECT_EQ(clientinitiv_ip(address), ip) << address;
    const std::string text = build_clientinitiv("AQIDBAUGBwgJCg==", "b21lZ2E=", "10.0.0.5");
    EXPECT_EQ(text, "clientinitiv alpha=AQIDBAUGBwgJCg== omega=b21lZ2E= ot=1 a=1 ip");
}
