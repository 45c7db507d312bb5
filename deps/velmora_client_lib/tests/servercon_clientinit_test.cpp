// clientinit's account identity record and the checks and values of initserver: required parameters, the
// version signature (signed by python3-nacl), the build number, the quota translation for old servers and the
// server's unique identifier.
#include "velmora_client_lib/src/servercon_clientinit.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_tools.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/randomnumber.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/tests/connection/connection_fixture.h"

using namespace com::velmora;

namespace {

const std::string kSigningSeedHex = "5d1f0a4e7c3b2a19080706050403020100112233445566778899aabbccddeeff";
const std::string kPlatform = "Linux";

// Runs a Python script that prints one result per line.
std::vector<std::string> python_lines(const std::string& script) {
    const auto result = velmora_test::run_python(script);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::array<uint8_t, 32> key_of(const std::string& hex) {
    const std::string bytes = velmora_test::from_hex(hex);
    std::array<uint8_t, 32> key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

class Initserver : public ::testing::Test {
protected:
    void SetUp() override {
        register_crypto_descriptors();
        RandomNumber generator;
        serverIdentity.create(generator);
        connection = std::make_shared<Connection>(1, nullptr, velmora_test::udp_endpoint("192.0.2.7", 9987));
        connection->setCryptoMode(3);
        ASSERT_TRUE(connection->setBetaHash(std::string(32, 'b')));
        ASSERT_EQ(connection->initCryptoMode3(std::vector<uint8_t>(32, 7), serverIdentity.public_key_text()), 0);
    }

    uint32_t read(const std::string& text, Server_Acceptance& out, Variables& server,
                  const std::array<uint8_t, 32>& key = default_version_signing_key()) {
        ParameterParser command;
        EXPECT_TRUE(command.parse(text));
        return read_initserver(command, *connection, server, key, out);
    }

    EccKeyPair serverIdentity;
    std::shared_ptr<Connection> connection;
};

const std::string kAccepted =
    "initserver virtualserver_name=Test virtualserver_platform=Linux "
    "virtualserver_version=3.13.7\\s[Build:\\s1573118010] virtualserver_download_quota=1048576 acn=alice aclid=5 "
    "pv=8 client_talk_power=75 virtualserver_capability_extensions=X integrationrequestdata=req";

}  // namespace

TEST_F(Initserver, AcceptedServerGivesItsValues) {
    Server_Acceptance out;
    Variables server(virtualServerPrototype());
    ASSERT_EQ(read(kAccepted, out, server), 0u);
    EXPECT_EQ(out.acceptedNickname, "alice");
    EXPECT_EQ(out.clientId, 5);
    EXPECT_EQ(out.protocolVersion, 8);
    EXPECT_EQ(out.talkPower, 75);
    EXPECT_EQ(out.serverBuild, 1573118010u);
    EXPECT_EQ(out.integrationRequestData, "req");
    EXPECT_TRUE(out.keepsVoiceTrailer());
    EXPECT_TRUE(out.compressesCommands());
    EXPECT_EQ(server.getVariableAsString(VIRTUALSERVER_NAME), "Test");
    EXPECT_EQ(server.getVariableAsString(VIRTUALSERVER_CAPABILITY_EXTENSIONS), "X");
    // The identifier shown for the server: Base64 of SHA-1 over its key text in normal form.
    const auto lines = python_lines("import hashlib, base64\nprint(base64.b64encode(hashlib.sha1(b'" +
                                    connection->getServerPublicKey() + "').digest()).decode())\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(server.getVariableAsString(VIRTUALSERVER_UNIQUE_IDENTIFIER), lines[0]);
}

TEST_F(Initserver, RequiredParametersAndBuildNumbers) {
    struct Case {
        const char* name;
        std::string from;
        std::string to;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"no aclid", "aclid=5", "x=5", 1539},
        {"aclid not a number", "aclid=5", "aclid=five", 1540},
        {"pv beyond 16 bits", "pv=8", "pv=70000", 1540},
        {"no acn", "acn=alice", "", 1539},
        {"lowest build", "1573118010]", "1573118010]", 0},
        {"build one below", "1573118010]", "1573118009]", 1037},
        {"build not a number", "1573118010]", "abc]", 1037},
        {"no build number", "virtualserver_version=3.13.7\\s[Build:\\s1573118010]", "virtualserver_version=3.13.7",
         1037},
        {"no version", "virtualserver_version=3.13.7\\s[Build:\\s1573118010]", "", 1037},
        {"build without a bracket", "virtualserver_version=3.13.7\\s[Build:\\s1573118010]",
         "virtualserver_version=v:\\s1700000000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kAccepted;
        text.replace(text.find(c.from), c.from.size(), c.to);
        Server_Acceptance out;
        Variables server(virtualServerPrototype());
        EXPECT_EQ(read(text, out, server), c.expected);
    }
}

TEST_F(Initserver, VersionSignature) {
    const std::string version = "3.13.7 [Build: 1700000000]";
    const auto lines = python_lines(
        "import nacl.signing, base64\n"
        "k = nacl.signing.SigningKey(bytes.fromhex('" + kSigningSeedHex + "'))\n"
        "print(bytes(k.verify_key).hex())\n"
        "s = k.sign(b'" + kPlatform + version + "').signature\n"
        "print(base64.b64encode(s).decode())\n"
        "print(base64.b64encode(k.sign(b'Windows" + version + "').signature).decode())\n"
        "print(base64.b64encode(s + b'x').decode())\n");
    ASSERT_EQ(lines.size(), 4u);
    const auto key = key_of(lines[0]);
    struct Case {
        const char* name;
        std::string sign;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"valid", lines[1], 0},
        {"valid in the b'...' form", "b'" + lines[1] + "'", 0},
        {"other platform", lines[2], 525},
        {"65 bytes", lines[3], 525},
        {"not Base64", "%%%", 525},
        {"absent: not checked", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "initserver acn=a aclid=1 pv=8 client_talk_power=1 virtualserver_platform=" + kPlatform +
                           " virtualserver_version=3.13.7\\s[Build:\\s1700000000]";
        if (!c.sign.empty()) text += " virtualserver_version_sign=" + c.sign;
        Server_Acceptance out;
        Variables server(virtualServerPrototype());
        EXPECT_EQ(read(text, out, server, key), c.expected);
    }
    // The built-in key is not the test key.
    Server_Acceptance out;
    Variables server(virtualServerPrototype());
    EXPECT_EQ(read("initserver acn=a aclid=1 pv=8 client_talk_power=1 virtualserver_platform=Linux "
                   "virtualserver_version=3.13.7\\s[Build:\\s1700000000] virtualserver_version_sign=" + lines[1],
                   out, server),
              525u);
}

TEST_F(Initserver, QuotasOfOldServersBecomeMebibytes) {
    struct Case {
        int pv;
        std::string quota;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {7, "18446744073709551615", "4294967295"}, {7, "1048576", "1"},
        {7, "4503599626321920", "4294967294"},     {7, "4503599626321919", "4294967294"},
        {7, "9007199254740992", "4294967294"},
        {8, "1048576", "1048576"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quota + " pv " + std::to_string(c.pv));
        Server_Acceptance out;
        Variables server(virtualServerPrototype());
        const std::string text = "initserver acn=a aclid=1 pv=" + std::to_string(c.pv) +
                                 " client_talk_power=1 virtualserver_version=3\\s[Build:\\s1700000000]"
                                 " virtualserver_download_quota=" + c.quota + " virtualserver_upload_quota=" + c.quota;
        ASSERT_EQ(read(text, out, server), 0u);
        EXPECT_EQ(server.getVariableAsString(VIRTUALSERVER_DOWNLOAD_QUOTA), c.stored);
        EXPECT_EQ(server.getVariableAsString(VIRTUALSERVER_UPLOAD_QUOTA), c.stored);
    }
}

TEST(AccountIdentity, RecordValidity) {
    const std::string key(32, 'k');
    const std::string signature = std::string(64, 's') + "chain";
    struct Case {
        const char* name;
        std::string id;
        uint64_t time;
        std::string pub;
        std::string priv;
        std::string sig;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"valid", "id", 1, key, key, signature, 0},
        {"no account id", "", 1, key, key, signature, 4608},
        {"no creation time", "id", 0, key, key, signature, 4608},
        {"short public key", "id", 1, key.substr(1), key, signature, 4608},
        {"long private key", "id", 1, key, key + "k", signature, 4608},
        {"signature of exactly 64 bytes", "id", 1, key, key, std::string(64, 's'), 4608},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Account_Identity out;
        EXPECT_EQ(Account_Identity::fromFields(c.id, c.time, c.pub, c.priv, c.sig, out), c.expected);
        EXPECT_EQ(out.isValid(), c.expected == 0);
    }
    Account_Identity out;
    ASSERT_EQ(Account_Identity::fromFields("id", 1, key, key, signature, out), 0u);
    EXPECT_EQ(out.publicSignature, std::string(64, 's'));
    EXPECT_EQ(out.signatureCertificate, "chain");
}

TEST(AccountIdentity, ClientinitNeedsAConnectionForTheProof) {
    register_crypto_descriptors();
    Variables self(clientPrototype());
    self.setVariableAsString(CLIENT_NICKNAME, std::string("me"));
    Account_Identity identity;
    ASSERT_EQ(Account_Identity::fromFields("id", 1, std::string(32, 'k'), std::string(32, 'k'),
                                           std::string(65, 's'), identity),
              0u);
    std::string text;
    EXPECT_EQ(build_clientinit(self, "hw", &identity, nullptr, text), 4608u);
    // A connection whose keys are not agreed yet: clientinit goes without the identity.
    Connection connection(1, nullptr, velmora_test::udp_endpoint("192.0.2.7", 9987));
    ASSERT_EQ(build_clientinit(self, "hw", &identity, &connection, text), 0u);
    EXPECT_EQ(text, "clientinit client_nickname=me hwid=hw");
}
