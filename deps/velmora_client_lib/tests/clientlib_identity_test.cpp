// Identities: texts that parse back to their key, level, unique identifier and letters against Python's
// hashlib, the texts that are refused, improvement and its stop across threads, the scramble setting, and
// that no identity text reaches the log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "clientlib_fixture.h"
#include "velmcrypto/src/base64.h"
#include "velmora_client_lib/src/clientlib_identity.h"
#include "velmora_common_lib/src/ecckeypair.h"
#include "test_tools.h"

namespace com::velmora::client_test {
namespace {

using clientlib::parse_identity;

std::string take(char* text) {
    std::string out = text ? text : "";
    freeMemory(text);
    return out;
}

// Level, unique identifier and letters of a public key text and counter, as Python computes them.
const char* const kPythonReference = R"(
import base64, hashlib, sys
public, counter = sys.argv[1], sys.argv[2]
digest = hashlib.sha1((public + counter).encode()).digest()
level = 0
for byte in digest:
    if byte == 0:
        level += 8
        continue
    while byte & 1 == 0:
        level += 1
        byte >>= 1
    break
uid = base64.b64encode(hashlib.sha1(public.encode()).digest()).decode()
letters = "".join(chr(97 + (b >> 4)) + chr(97 + (b & 15)) for b in base64.b64decode(uid))
print(level, uid, letters)
)";

class Identity_Test : public Library_Test {
protected:
    void SetUp() override {
        Library_Test::SetUp();
        ASSERT_EQ(init(), 0u);
    }
};

TEST_F(Identity_Test, CreatedIdentitiesParseBackAndAgreeWithPython) {
    for (int round = 0; round < 3; ++round) {
        const std::string identity = newIdentity();
        auto parsed = parse_identity(identity);
        ASSERT_TRUE(parsed);
        // The text holds the key itself: formatting it again gives the same text.
        EXPECT_EQ(clientlib::format_identity(parsed->key->private_key_text(), parsed->counter), identity);

        int32_t level = -1;
        ASSERT_EQ(vl3client_getIdentityQuality(identity.c_str(), &level), 0u);
        EXPECT_GE(level, 8);
        char* uid = nullptr;
        ASSERT_EQ(vl3client_identityToUniqueIdentifier(identity.c_str(), &uid), 0u);
        const std::string uniqueId = take(uid);
        EXPECT_EQ(uniqueId.size(), 28u);
        char* letters = nullptr;
        ASSERT_EQ(vl3client_uniqueIdentifierToLetters(uniqueId.c_str(), &letters), 0u);
        const std::string letterForm = take(letters);

        const auto python = velmora_test::run_python(
            kPythonReference, {parsed->key->public_key_text(), std::to_string(parsed->counter)});
        ASSERT_EQ(python.exit_code, 0) << python.err;
        EXPECT_EQ(python.out, std::to_string(level) + " " + uniqueId + " " + letterForm + "\n");
    }
}

TEST_F(Identity_Test, UnreadableIdentitiesAreRefused) {
    const std::string good = newIdentity();
    const std::string body = good.substr(good.find('V') + 1);
    const std::string notAKey(100, 'A');
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"no V", "12345"},
        {"a letter in the counter", "12a4V" + body},
        {"a signed counter", "-1V" + body},
        {"no counter", "V" + body},
        {"a counter beyond 64 bits", "18446744073709551616V" + body},
        {"invalid Base64", "5V" + body.substr(0, body.size() - 2) + "!="},
        {"no key after V", "5V"},
        {"more than 2048 bytes", "5V" + velmcrypto::base64_encode_to_string(std::vector<uint8_t>(2049, 'A'))},
        {"bytes that are no key", "5V" + velmcrypto::base64_encode_to_string(std::vector<uint8_t>(notAKey.begin(),
                                                                                                  notAKey.end()))},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parse_identity(text));
        int32_t level = -7;
        char* result = nullptr;
        EXPECT_EQ(vl3client_getIdentityQuality(text.c_str(), &level), 519u);
        EXPECT_EQ(vl3client_improveIdentity(text.c_str(), 8, &result), 519u);
        EXPECT_EQ(vl3client_identityToUniqueIdentifier(text.c_str(), &result), 519u);
        EXPECT_EQ(level, -7);
        EXPECT_EQ(result, nullptr);
    }
    int32_t level = 0;
    EXPECT_EQ(vl3client_getIdentityQuality(nullptr, &level), 519u);
}

TEST_F(Identity_Test, ImprovementKeepsTheKeyAndAReachedLevelKeepsItsCounter) {
    const std::string identity = newIdentity();
    char* same = nullptr;
    ASSERT_EQ(vl3client_improveIdentity(identity.c_str(), 8, &same), 0u);
    EXPECT_EQ(take(same), identity);

    char* better = nullptr;
    ASSERT_EQ(vl3client_improveIdentity(identity.c_str(), 14, &better), 0u);
    const std::string improved = take(better);
    int32_t level = 0;
    ASSERT_EQ(vl3client_getIdentityQuality(improved.c_str(), &level), 0u);
    EXPECT_GE(level, 14);
    EXPECT_EQ(parse_identity(improved)->key->private_key_text(), parse_identity(identity)->key->private_key_text());
    char* a = nullptr;
    char* b = nullptr;
    ASSERT_EQ(vl3client_identityToUniqueIdentifier(identity.c_str(), &a), 0u);
    ASSERT_EQ(vl3client_identityToUniqueIdentifier(improved.c_str(), &b), 0u);
    EXPECT_EQ(take(a), take(b));  // the counter does not enter the unique identifier
}

// A stop request ends a running improvement with an identity that still parses, but never cuts short the
// level-8 search of identities being created at the same time.
TEST_F(Identity_Test, AStopEndsImprovementsButNotCreation) {
    const std::string identity = newIdentity();
    std::atomic<bool> improving{false};
    std::string stopped;
    uint32_t stoppedResult = 99;
    std::thread improver([&] {
        improving = true;
        char* out = nullptr;
        stoppedResult = vl3client_improveIdentity(identity.c_str(), 60, &out);
        stopped = take(out);
    });
    std::atomic<bool> creating{true};
    std::vector<std::string> created;
    std::thread creator([&] {
        while (creating) created.push_back(newIdentity());
    });
    while (!improving) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The improvement may clear a request made just before its search began: ask until it returns.
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (!done) {
            EXPECT_EQ(vl3client_abortImproveIdentity(), 0u);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    improver.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    creating = false;
    creator.join();
    done = true;
    stopper.join();

    ASSERT_EQ(stoppedResult, 0u);
    ASSERT_TRUE(parse_identity(stopped));
    int32_t level = 0;
    ASSERT_EQ(vl3client_getIdentityQuality(stopped.c_str(), &level), 0u);
    EXPECT_LT(level, 60);
    ASSERT_FALSE(created.empty());
    for (const std::string& text : created) {
        ASSERT_EQ(vl3client_getIdentityQuality(text.c_str(), &level), 0u);
        EXPECT_GE(level, 8);
    }
}

TEST_F(Identity_Test, LetterFormsOfUniqueIdentifiers) {
    char* letters = nullptr;
    ASSERT_EQ(vl3client_uniqueIdentifierToLetters("2jmj7l5rSw0yVb/vlWAYkK/YBwk=", &letters), 0u);
    EXPECT_EQ(take(letters), "nkdjkdoofoglelandcfflpopjfgabijakpniahaj");
    EXPECT_EQ(vl3client_uniqueIdentifierToLetters("AAAAAAAAAAAAAAAAAAAAAA==", &letters), 1540u);  // 16 bytes
    EXPECT_EQ(vl3client_uniqueIdentifierToLetters("", &letters), 1540u);
    EXPECT_EQ(vl3client_uniqueIdentifierToLetters(nullptr, &letters), 1540u);
}

TEST_F(Identity_Test, TheScrambleIsASettingThatIdentitiesDependOn) {
    const std::string identity = newIdentity();
    clientlib::Identity_Settings bad;
    bad.scramble = std::string(128, 'G');
    EXPECT_FALSE(clientlib::apply_identity_settings(bad));
    bad.scramble = std::string(127, 'a');
    EXPECT_FALSE(clientlib::apply_identity_settings(bad));
    ASSERT_TRUE(parse_identity(identity));

    clientlib::Identity_Settings other;
    other.scramble = std::string(128, '7');
    ASSERT_TRUE(clientlib::apply_identity_settings(other));
    EXPECT_FALSE(parse_identity(identity));
    const std::string underOther = newIdentity();
    EXPECT_TRUE(parse_identity(underOther));

    ASSERT_TRUE(clientlib::apply_identity_settings(clientlib::Identity_Settings{}));
    EXPECT_TRUE(parse_identity(identity));
}

TEST_F(Identity_Test, IdentityTextsNeverReachTheLog) {
    velmora_test::Recording_Sink sink;
    const std::string identity = newIdentity();
    char* out = nullptr;
    ASSERT_EQ(vl3client_improveIdentity(identity.c_str(), 9, &out), 0u);
    const std::string improved = take(out);
    uint64_t id = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    ASSERT_EQ(vl3client_startConnection(id, improved.c_str(), "127.0.0.1", 9987, "n", nullptr, 0, "", "", ""), 0u);
    const std::string keyPart = improved.substr(improved.find('V') + 1, 40);
    for (const auto& entry : sink.snapshot()) {
        EXPECT_EQ(entry.fullLine.find(keyPart), std::string::npos) << entry.fullLine;
    }
}

}  // namespace
}  // namespace com::velmora::client_test
