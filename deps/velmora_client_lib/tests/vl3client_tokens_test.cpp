// Chat login tokens over a token service without a server connection: the signed handshake, the chat login
// token request, the one retry after a refused handshake, and the failures that end each exchange, on a
// recording stand-in for the HTTPS client's POST.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

#include "clientlib_fixture.h"
#include "python_ecdsa_verify.h"
#include "test_tools.h"
#include "velmcrypto/src/base64.h"
#include "velmora_client_lib/src/clientlib_loose_connection.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;

struct Posted {
    std::string url;
    std::string contentType;
    json body;
    std::function<void(const std::string&)> onReply;
};

// Queues every POST; the test answers them in order. `refuseFrom` refuses the POSTs from that index on.
class Recording_Post : public clientlib::I_Http_Post {
public:
    bool post(const std::string& url, const std::string& contentType, const std::string& body,
              std::function<void(const std::string&)> onReply) override {
        std::lock_guard guard(lock);
        if (count++ >= refuseFrom) return false;
        posted.push_back({url, contentType, json::parse(body), std::move(onReply)});
        return true;
    }
    // Answers the oldest queued POST with `body`; returns that POST.
    Posted answer(const std::string& body) {
        Posted next;
        {
            std::lock_guard guard(lock);
            EXPECT_FALSE(posted.empty());
            if (posted.empty()) return {};
            next = std::move(posted.front());
            posted.pop_front();
        }
        next.onReply(body);
        return next;
    }
    size_t queued() {
        std::lock_guard guard(lock);
        return posted.size();
    }
    std::mutex lock;
    std::deque<Posted> posted;
    size_t count = 0;
    size_t refuseFrom = SIZE_MAX;
};

struct Result {
    std::optional<std::string> chat;  // nullopt: a null pointer
    std::optional<std::string> auth;
};
std::vector<Result> g_results;
void* const kUserData = reinterpret_cast<void*>(0x51);

void onResult(const char* chat, int32_t chatLength, const char* auth, int32_t authLength, void* userData) {
    EXPECT_EQ(userData, kUserData);
    Result r;
    if (chat) r.chat = std::string(chat, static_cast<size_t>(chatLength));
    if (auth) r.auth = std::string(auth, static_cast<size_t>(authLength));
    g_results.push_back(r);
}

const char* const kUrl = "https://tokens.example/v1";

class Token_Test : public Library_Test {
protected:
    void SetUp() override {
        Library_Test::SetUp();
        g_results.clear();
        ASSERT_EQ(init(), 0u);
        identity = newIdentity();
        vl3client_destroyClientLib();  // the requests need no library
        clientlib::loose_connection::set_http_client(http);
    }
    void TearDown() override {
        clientlib::loose_connection::set_http_client(nullptr);
        Library_Test::TearDown();
    }
    uint32_t request(const char* authToken = nullptr, const char* url = kUrl) {
        const std::string uuid = "srv-uuid";
        return vl3client_looseConnectionRequestVlchatLoginToken(authToken, authToken ? int32_t(strlen(authToken)) : 0,
                                                                identity.c_str(), url, int32_t(strlen(url)),
                                                                uuid.c_str(), int32_t(uuid.size()), kUserData,
                                                                onResult);
    }
    std::shared_ptr<Recording_Post> http = std::make_shared<Recording_Post>();
    std::string identity;
};

const std::string kChallenge = velmcrypto::base64_encode_to_string({0, 1, 2, 250, 251, 252});

TEST_F(Token_Test, TheHandshakeSignsTheChallengeAndTheTokensReachTheCaller) {
    ASSERT_TRUE(velmora_test::python_has_modules({"cryptography"})) << "python3-cryptography missing";
    ASSERT_EQ(request(), 0u);
    const Posted init = http->answer(json{{"tb", kChallenge}}.dump());  // no "id" counts as 0
    EXPECT_EQ(init.url, kUrl);
    EXPECT_EQ(init.contentType, "application/json");
    EXPECT_EQ(init.body, (json{{"command", "handshake_init"}}));

    ASSERT_EQ(http->queued(), 1u);
    const json perform = http->posted.front().body;
    EXPECT_EQ(perform.at("command"), "handshake_perform");
    EXPECT_EQ(perform.at("tb"), kChallenge);
    EXPECT_EQ(perform.at("server_uuid"), "srv-uuid");
    const auto signature = velmcrypto::base64_decode_to_bytes(perform.at("signature").get<std::string>());
    const auto challenge = velmcrypto::base64_decode_to_bytes(kChallenge);
    auto hex = [](const std::vector<uint8_t>& bytes) {
        std::string out;
        char buffer[3];
        for (uint8_t b : bytes) {
            snprintf(buffer, sizeof buffer, "%02x", b);
            out += buffer;
        }
        return out;
    };
    const auto verdict = velmora_test::run_python(
        velmora_test::kPythonEcdsaVerify, {perform.at("public_key").get<std::string>(), hex(challenge), hex(signature)});
    EXPECT_EQ(verdict.out, "valid\n") << verdict.err;

    http->answer(json{{"id", 0}, {"token", "auth-1"}}.dump());
    const Posted chat = http->answer(json{{"chat_login_token", "chat-1"}}.dump());
    EXPECT_EQ(chat.body, (json{{"command", "request_chat_login_token"}, {"public_key", perform.at("public_key")},
                               {"server_uuid", "srv-uuid"}, {"token", "auth-1"}}));
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].chat, "chat-1");
    EXPECT_EQ(g_results[0].auth, "auth-1");
}

TEST_F(Token_Test, EachFailedStageEndsTheRequestWithEmptyTokens) {
    struct Case {
        const char* what;
        std::vector<std::string> answers;  // in order, to the queued POSTs
        size_t posts;                      // POSTs made in all
        std::optional<std::string> chat;
    };
    const std::string challenge = json{{"tb", kChallenge}}.dump();
    for (const Case& c : std::vector<Case>{
             {"refused start", {json{{"id", 5}, {"tb", kChallenge}}.dump()}, 1, std::nullopt},
             {"no challenge", {json{{"id", 0}}.dump()}, 1, std::nullopt},
             {"empty challenge", {json{{"tb", ""}}.dump()}, 1, std::nullopt},
             {"challenge not Base64", {json{{"tb", "not base64!"}}.dump()}, 1, std::nullopt},
             {"start not JSON", {"<html>"}, 1, std::nullopt},
             {"empty start body", {""}, 1, std::nullopt},
             {"completion an array", {challenge, "[1]"}, 2, std::nullopt},
             {"completion refused", {challenge, json{{"id", 3}, {"token", "t"}}.dump()}, 2, std::nullopt},
             {"chat token refused", {challenge, json{{"token", "t"}}.dump(), json{{"id", 7}}.dump()}, 3, ""},
         }) {
        g_results.clear();
        http->count = 0;
        ASSERT_EQ(request(), 0u) << c.what;
        for (const auto& answer : c.answers) http->answer(answer);
        EXPECT_EQ(http->count, c.posts) << c.what;
        EXPECT_EQ(http->queued(), 0u) << c.what;
        ASSERT_EQ(g_results.size(), 1u) << c.what;
        EXPECT_EQ(g_results[0].chat, c.chat) << c.what;
    }
}

TEST_F(Token_Test, ARefusedHandshakeFetchesAFreshAuthenticationTokenOnce) {
    ASSERT_EQ(request("stale"), 0u);
    EXPECT_EQ(http->posted.front().body.at("token"), "stale");
    http->answer(json{{"id", 1806}}.dump());
    // The retry starts with the handshake, from the request's own copies.
    EXPECT_EQ(http->posted.front().body, (json{{"command", "handshake_init"}}));
    http->answer(json{{"tb", kChallenge}}.dump());
    http->answer(json{{"token", "fresh"}}.dump());
    http->answer(json{{"id", 1806}}.dump());  // refused again: no third attempt
    EXPECT_EQ(http->queued(), 0u);
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].chat, std::nullopt);
}

// A request under way does not keep the HTTPS client alive: once its owner lets it go, the client (with its
// worker thread) goes, and what it still held is dropped. Held by its own stages, the client used to outlive
// everything and still run at process exit.
TEST_F(Token_Test, ARequestUnderWayDoesNotKeepTheClientAlive) {
    for (const char* authToken : {static_cast<const char*>(nullptr), "stale"}) {
        SCOPED_TRACE(authToken ? "with a token" : "handshake first");
        auto own = std::make_shared<Recording_Post>();
        const std::weak_ptr<Recording_Post> watch = own;
        clientlib::loose_connection::set_http_client(own);
        ASSERT_EQ(request(authToken), 0u);
        ASSERT_EQ(own->queued(), 1u);
        if (!authToken) {
            own->answer(json{{"tb", kChallenge}}.dump());  // the next stage is queued from inside a reply
            ASSERT_EQ(own->queued(), 1u);
        }
        clientlib::loose_connection::set_http_client(nullptr);
        own.reset();
        EXPECT_TRUE(watch.expired());
        EXPECT_TRUE(g_results.empty());
    }
}

TEST_F(Token_Test, RequestsThatCannotStart) {
    EXPECT_EQ(vl3client_looseConnectionRequestVlchatLoginToken(nullptr, 0, nullptr, kUrl, 5, "u", 1, kUserData,
                                                               onResult),
              519u);
    EXPECT_EQ(vl3client_looseConnectionRequestVlchatLoginToken(nullptr, 0, "no identity", kUrl, 5, "u", 1, kUserData,
                                                               onResult),
              519u);
    EXPECT_EQ(request(nullptr, "http://tokens.example/v1"), 7u) << "tokens never travel without TLS";
    EXPECT_EQ(http->count, 0u);
    // A second POST that cannot be queued ends the request instead of leaving it waiting.
    http->refuseFrom = 1;
    ASSERT_EQ(request(), 0u);
    http->answer(json{{"tb", kChallenge}}.dump());
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].chat, std::nullopt);
    g_results.clear();
    http->count = 0;
    http->refuseFrom = 0;
    ASSERT_EQ(request("t"), 0u) << "with a token the request runs even when its POST is refused";
    EXPECT_EQ(g_results.size(), 1u);
    clientlib::loose_connection::set_http_client(nullptr);
    EXPECT_EQ(request(), 7u);
    EXPECT_TRUE(g_results.size() == 1u);
}

using Token_Command_Test = Library_Test;

TEST_F(Token_Command_Test, TokenAndHomeBaseCommands) {
    ASSERT_EQ(init(), 0u);
    uint64_t notConnected = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &notConnected), 0u);
    EXPECT_EQ(vl3client_chatLoginToken(notConnected), 1794u);
    const uint64_t id = connected();
    struct Case {
        std::function<uint32_t()> call;
        std::string sent;
    };
    for (const Case& c : std::vector<Case>{
             {[&] { return vl3client_chatLoginToken(id); }, "chatlogintoken"},
             {[&] { return vl3client_authenticationToken(id); }, "authenticationtoken"},
             {[&] { return vl3client_homebaseSet(id, 0, nullptr); }, "homebaseset"},
             {[&] { return vl3client_homebaseIsSet(id, 18446744073709551615ull, "q"); },
              "homebaseisset cldbid=18446744073709551615 return_code=q"},
             {[&] { return vl3client_homebaseDel(id, 7, "r"); }, "homebasedel cldbid=7 return_code=r"},
             {[&] { return vl3client_homebaseList(id, "s"); }, "homebaselist return_code=s"},
         }) {
        record->clearSent();
        EXPECT_EQ(c.call(), 0u) << c.sent;
        EXPECT_EQ(record->texts(), std::vector<std::string>{c.sent});
    }
    EXPECT_EQ(vl3client_homebaseList(id, "__own"), 1538u) << "codes with two underscores are the library's";
}

}  // namespace
}  // namespace com::velmora::client_test
