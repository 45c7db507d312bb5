// The account manager's sign-in, each beside a reference doing the same work and a floor in the same run:
// (a) setup_account to `connected` against an in-process TLS server answering prebuilt replies: the JSON login
//     answers the account's LoginSession (its current ed key, a session, the nine limits, no identity data), so
//     the manager derives the login and encryption keys, posts the login, opens the item master key, asks for a
//     new identity with one setNewUserPublicKey call (which the server refuses with a prebuilt reply) and reports
//     `connected`. A round ends when the owner has `connected` and the identity answer was handled. Every round
//     runs on a manager made for it (made and destroyed untimed), so its two TLS connections are new, as at a
//     start of the program. Reference: the same two PBKDF2-HMAC-SHA512 derivations with OpenSSL's
//     PKCS5_PBKDF2_HMAC (same passwords, salts, rounds and key lengths), then one TLS POST of the JSON login's
//     request bytes and one RPC round trip of the identity request's bytes, each with cpp-httplib's client on a
//     new verified connection; the bytes are what our first round (untimed, it also reads the trust anchors
//     once) sent. Floor: the same two requests, but the derivations as the bare SHA512_Transform calls they are
//     made of (two per round and key, one output block each). Target: at most 1.3 times the reference
//     ("of_reference").
// (b) derive_login_key alone against OpenSSL's PBKDF2 over the same salt (login_key_line.h).
#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench_main.h"
#include "bench_timing.h"
#include "https_service_process.h"
#include "login_key_line.h"
#include "loopback_https_server.h"
#include "velmcloud_common/myvelmora_user.pb.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"
#include "velmcloud_sync_lib/tests/mock/quiet_account_owner.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmlog/src/lib/logbase.h"

namespace {

using namespace com::velmora::account;
using com::velmora::interfaces::Const_String;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;
using com::velmora::myvelmora::sync::Cloud_Sync_Impl;
using com::velmora::myvelmora::sync::Cloud_Transport_Options;
namespace encryption = com::velmora::sync::encryption;
namespace mpb = com::velmora::myvelmora::proto;

using Clock = std::chrono::steady_clock;

const std::string kEmail = "bench@example.org";  // lower case: the salts below are the library's
const std::string kPassword = "correct horse battery staple";
const std::string kUuid = "0f0e0d0c-0b0a-0908-0706-050403020100";
// What the identity answer's handling logs once it has run.
const std::string kIdentityAnswered = "set_new_myvelmora_id returned internal error";

std::string login_reply()
{
    mpb::LoginSession session;
    session.set_error(mpb::ERROR_LOGIN_OK);
    session.set_uuid(kUuid);
    session.set_session("bench-session");
    session.set_username("bench");
    session.set_push_token("bench-push");
    encryption::Encryption maker;
    session.set_key(maker.create_wrapped_password(encryption::derive_login_key(kPassword, kEmail),
                                                  encryption::derive_encryption_key(kPassword, kEmail), kUuid));
    for (int limit = 0; limit <= 8; ++limit) {
        auto* entry = session.add_limits();
        entry->set_limitid(limit);
        entry->set_value(100);
    }
    std::string json;
    if (!google::protobuf::util::MessageToJsonString(session, &json).ok())
        std::abort();
    return json;
}

// The web API's login and the user service: prebuilt answers; the first request bodies of each are kept for
// the reference and the floor.
class Login_Server {
public:
    Login_Server() : m_login_reply(login_reply())
    {
        mpb::user::NewUserPublicKeyDataResponse refused;
        refused.set_error(mpb::user::ERROR_DATABASE);
        m_identity_reply = refused.SerializeAsString();
        m_server.routes().Post("/api/client/login", [this](const httplib::Request& request, httplib::Response& response) {
            keep(m_login_request, request.body);
            response.set_content(m_login_reply, "application/json");
        });
        m_server.routes().Post("/user", [this](const httplib::Request& request, httplib::Response& response) {
            keep(m_identity_request, request.body);
            response.set_content(m_identity_reply, "application/octet-stream");
        });
        m_server.start(true);
    }
    int port() const { return m_server.port(); }
    std::string url(const std::string& path) const { return m_server.url(path); }
    std::string login_request() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_login_request;
    }
    std::string identity_request() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_identity_request;
    }

private:
    void keep(std::string& kept, const std::string& body)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (kept.empty())
            kept = body;
    }

    const std::string m_login_reply;
    std::string m_identity_reply;
    mutable std::mutex m_mutex;
    std::string m_login_request, m_identity_request;
    Loopback_Https_Server m_server;  // last: stops before what its routes use goes
};

// The end of a round: the owner has `connected` and the identity answer's line was logged.
class Round_End final : public velmora_test::Quiet_Account_Owner, public com::velmora::logging::LogBase {
public:
    Round_End() { attach(); }
    ~Round_End() override { detach(); }

    void on_status_Ptr(Account_Status status) override
    {
        if (status == Account_Status::connected)
            mark(m_connected);
    }
    void writeLine(const std::string& message, int32_t, const std::string&, uint64_t, const std::string&,
                   const std::string&) override
    {
        if (message == kIdentityAnswered)
            mark(m_answered);
    }
    // False when the round did not end within 30 s.
    bool wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool ended =
            m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_connected && m_answered; });
        m_connected = m_answered = false;
        return ended;
    }

    void flush() override {}
    void notify(void*) override {}

private:
    void mark(bool& flag)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        flag = true;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_connected = false, m_answered = false;
};

std::unique_ptr<Account_Manager_Impl> new_manager(const Login_Server& server, Round_End& end)
{
    auto io = std::make_unique<boost::asio::io_context>();
    Cloud_Service_Urls urls;
    urls.user = {server.url("/user")};
    const std::string& ca_file = velmora_test::test_pki().ca_file;
    auto cloud = std::make_shared<Cloud_Sync_Impl>(io.get(), urls, 30, Cloud_Transport_Options{ca_file, {}});
    Account_Manager_Options options;
    options.ca_file = ca_file;
    IAccount_Manager::WebInfo web;
    web.web_api_url = server.url("/api/");
    return std::make_unique<Account_Manager_Impl>(&end, std::move(cloud), std::move(io), 0, web, options);
}

// One sign-in on a new manager: the seconds from setup_account to the round's end (negative when it failed).
double our_round(const Login_Server& server, Round_End& end)
{
    auto manager = new_manager(server, end);
    const auto start = Clock::now();
    const bool started = manager->setup_account(Const_String(kEmail), Const_String(kPassword),
                                                Const_String(std::string()),
                                                std::make_shared<com::velmora::common::Payload>()) ==
                         Account_Error::no_error;
    const bool ended = started && end.wait();
    const double seconds = seconds_since(start);
    manager->shutdown();
    return ended ? seconds : -1;
}

// A POST of `body` on a new verified TLS connection; false unless it was answered 200.
bool bare_post(int port, const std::string& path, const std::string& body, const char* type)
{
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(velmora_test::test_pki().ca_file.c_str());
    client.enable_server_certificate_verification(true);
    // As our client does: the body goes out without waiting for the head's acknowledgement.
    client.set_tcp_nodelay(true);
    const auto answer = client.Post(path.c_str(), body, type);
    return answer && answer->status == 200 && !answer->body.empty();
}

// The bare parts of a sign-in, timed apart: the two derivations with OpenSSL, the compressions they are made of,
// and the two requests.
struct Bare_Round {
    double derivations = 0, compressions = 0, requests = 0;
};

// False when a request was not answered.
bool bare_round(const Login_Server& server, const std::string& login_body, const std::string& identity_body,
                Bare_Round& round)
{
    auto start = Clock::now();
    benchmark::DoNotOptimize(openssl_pbkdf2_sha512(kPassword, kEmail + "qz7Entry" + kPassword, 48));
    benchmark::DoNotOptimize(openssl_pbkdf2_sha512(kPassword, kEmail + "qz7Wrapperlbl" + kPassword, 32));
    round.derivations += seconds_since(start);
    start = Clock::now();
    sha512_transforms(2 * 20000);
    round.compressions += seconds_since(start);
    start = Clock::now();
    const bool answered = bare_post(server.port(), "/api/client/login", login_body, "application/json") &&
                          bare_post(server.port(), "/user", identity_body, "application/octet-stream");
    round.requests += seconds_since(start);
    return answered;
}

void BM_SetupAccountToConnected(benchmark::State& state)
{
    com::velmora3::vl3cert::init();
    Login_Server server;
    Round_End end;
    if (our_round(server, end) < 0 || server.login_request().empty() || server.identity_request().empty()) {
        state.SkipWithError("the first sign-in did not end");
        return;
    }
    const std::string login_body = server.login_request(), identity_body = server.identity_request();
    double ours_s = 0;
    Bare_Round bare;
    int64_t rounds = 0;
    for (auto _ : state) {
        const double ours = our_round(server, end);
        if (ours < 0 || !bare_round(server, login_body, identity_body, bare)) {
            state.SkipWithError("a round did not end");
            return;
        }
        state.SetIterationTime(ours);
        ours_s += ours;
        ++rounds;
    }
    write_against_reference_and_floor(state, ours_s, bare.derivations + bare.requests,
                                      bare.compressions + bare.requests, rounds);
}
BENCHMARK(BM_SetupAccountToConnected)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LoginKey)->Unit(benchmark::kMillisecond);

}  // namespace

VELMORA_BENCHMARK_MAIN();
