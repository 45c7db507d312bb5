// The account file transfer of 5 MB through the fake account service and its object store on 127.0.0.1 (TLS),
// beside a reference and a floor in the same run, round by round:
//   ours:      File_Transfer::upload_bytes (or download_bytes) to its callback: the slot request (one RPC through
//              the cloud connection), then the PUT (or GET) of the bytes to the signed URL by the cloud's HTTP
//              client;
//   reference: the same two stages through the cloud connection's own calls (request_upload_file, then
//              upload_file; or request_download_file, then download_file), without the transfer around them;
//   floor:     a bare httplib::SSLClient POST of the same framed slot request (one RPC round trip, the reply
//              parsed for its URL), then its PUT (or GET) of the same bytes to that URL: one client for the
//              whole run, kept and treated as our HTTP client keeps and treats its own
//              (bench/kept_https_client.h).
// The service closes every connection after its answer, so each of the three pays the same TLS handshakes.
// Target: ours at most 1.2 times the floor.
//
// BM_ContactAvatars: the account manager's contacts' avatars for 150 contact ids against the same fake service
// (signed in once, untimed): request_contact_avatars to the owner's last report, the ids asked for in 10 batches
// of 15, every answered avatar's signature and its contact's key chain checked. Floor: the 10 bare RPC round
// trips of the same batch requests (cpp-httplib, verified TLS) plus 150 Ed25519 verifications of the same signed
// bytes with libsodium. Target: ours at most 1.3 times the floor.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "bench_main.h"
#include "kept_https_client.h"
#include "account_service_process.h"
#include "bench_timing.h"
#include "io_thread.h"
#include "velmcloud_common/myvelmora_avatar_common.pb.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"
#include "velmcloud_sync_client_lib/src/lib/signed_data.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "velmcloud_sync_lib/src/lib/account_file_transfer.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"
#include "velmcloud_sync_lib/tests/mock/quiet_account_owner.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmcrypto/src/keychain/key_chain_holder.h"
#include "velmprotobufrpc/http/http_values.h"

namespace {

using com::velmora::account::encode_room_id;
using com::velmora::account::File_Transfer;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;
using com::velmora::myvelmora::sync::Cloud_Sync_Impl;
using com::velmora::myvelmora::sync::Cloud_Transport_Options;
namespace user_pb = com::velmora::myvelmora::proto::user;
using Clock = std::chrono::steady_clock;

constexpr const char* kSession = "bench-session";
constexpr const char* kUser = "bench";
constexpr const char* kRoom = "AAEC";

size_t file_bytes() { return std::getenv("VELMORA_BENCH_SMOKE") ? 64 * 1024 : 5 * 1000 * 1000; }

class Bench_Account final : public com::velmora::account::IAccount_Interface {
public:
    void renew_session(std::function<void()>&&) override {}
    com::velmora::sync::UUID get_request_generation() override { return {}; }
    std::string get_session() override { return kSession; }
    com::velmora::account::Account_Status get_status() override { return {}; }
};

// One waited result at a time.
class Done {
public:
    void set(bool ok)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_ok = ok;
        m_changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done; });
        m_done = false;
        return m_ok;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_ok = false;
};

template <class Work>
double seconds_of(Work&& work)
{
    const auto start = Clock::now();
    work();
    return seconds_since(start);
}

struct Setup {
    Setup() : bytes(file_bytes(), 'v')
    {
        velmora_test::Account_Service_Config config;
        config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
        config.accounts = nlohmann::json::array({{{"uuid", "6a0e0d0c-0b0a-0908-0706-050403020100"},
                                                  {"email", "bench@example.test"},
                                                  {"session", kSession}}});
        config.max_seconds = 3600;
        service = std::make_unique<velmora_test::Account_Service_Process>(config);
        Cloud_Service_Urls urls;
        urls.user = {service->url("/user")};
        cloud = std::make_shared<Cloud_Sync_Impl>(&io.io, urls, 30, Cloud_Transport_Options{service->ca_file(), {}});
        transfer = std::make_unique<File_Transfer>(cloud, &account);
        floor_client = std::make_unique<velmora_bench::Kept_Https_Client>("127.0.0.1", service->port(),
                                                                           service->ca_file());
    }
    ~Setup()
    {
        transfer.reset();
        cloud->shutdown();
        io.run([this] { cloud.reset(); });
    }

    template <class Request>
    static std::shared_ptr<Request> slot_request(const std::string& file_id)
    {
        auto request = std::make_shared<Request>();
        request->set_session(kSession);
        request->set_user_id(kUser);
        request->set_room_id(encode_room_id(kRoom));
        if constexpr (std::is_same_v<Request, user_pb::DownloadFileRequest>)
            request->set_file_id(file_id);
        return request;
    }

    // The reference's two stages: the slot through the cloud connection, then its own signed-URL transfer.
    bool reference_upload()
    {
        auto reply = std::make_shared<user_pb::FileInfo>();
        Done done;
        cloud->request_upload_file(slot_request<user_pb::UploadFileRequest>({}), reply,
                                   [&](unsigned, const std::string&) { done.set(reply->success()); });
        if (!done.wait() || !cloud->upload_file(bytes, reply->signed_url(), [&](bool ok) { done.set(ok); }))
            return false;
        return done.wait();
    }
    bool reference_download(const std::string& file_id)
    {
        auto reply = std::make_shared<user_pb::FileInfo>();
        Done done;
        cloud->request_download_file(slot_request<user_pb::DownloadFileRequest>(file_id), reply,
                                     [&](unsigned, const std::string&) { done.set(reply->success()); });
        if (!done.wait())
            return false;
        size_t length = 0;
        if (!cloud->download_file(reply->signed_url(), [&](bool ok, std::string&& body) {
                length = body.size();
                done.set(ok);
            }))
            return false;
        return done.wait() && length == bytes.size();
    }

    // The floor's slot: one bare RPC round trip, the request framed as the channel frames it (the length of the
    // method's name, the name, the serialised request); the signed URL's target, empty when refused.
    template <class Request>
    std::string bare_slot(const char* method, const Request& request) const
    {
        std::string body(1, static_cast<char>(std::char_traits<char>::length(method)));
        body += method;
        request.AppendToString(&body);
        const auto answer = floor_client->post("/user", body, "application/vl3cloud");
        user_pb::FileInfo reply;
        if (!answer || answer->status != 200 || !reply.ParseFromString(answer->body) || !reply.success())
            return {};
        const auto parsed = com::velmora::http_v2::url_from_text(reply.signed_url());
        return parsed.path + (parsed.query.empty() ? "" : "?" + parsed.query);
    }
    bool floor_upload() const
    {
        const std::string target = bare_slot("requestUploadFile", *slot_request<user_pb::UploadFileRequest>({}));
        if (target.empty())
            return false;
        const auto answer = floor_client->put(target, bytes, "text/plain");
        return answer && answer->status == 200;
    }
    bool floor_download(const std::string& file_id) const
    {
        const std::string target =
            bare_slot("requestDownloadFile", *slot_request<user_pb::DownloadFileRequest>(file_id));
        if (target.empty())
            return false;
        const auto answer = floor_client->get(target);
        return answer && answer->status == 200 && answer->body.size() == bytes.size();
    }

    const std::string bytes;
    velmora_test::Io_Thread io;
    Bench_Account account;
    std::unique_ptr<velmora_test::Account_Service_Process> service;
    std::shared_ptr<Cloud_Sync_Impl> cloud;
    std::unique_ptr<File_Transfer> transfer;
    // The floor's one client for the service and its object store (one origin), kept as ours keeps its own:
    // the service closes each connection after its answer, so both pay a handshake per request.
    std::unique_ptr<velmora_bench::Kept_Https_Client> floor_client;
};

void BM_UploadBytes(benchmark::State& state)
{
    Setup setup;
    double ours_s = 0, reference_s = 0, floor_s = 0;
    int64_t rounds = 0;
    Done done;
    bool ok = true;
    for (auto _ : state) {
        std::string given = setup.bytes;  // handed over by move, as the caller does
        const double ours = seconds_of([&] {
            setup.transfer->upload_bytes(std::move(given), kUser, kRoom,
                                         [&](bool stored, const std::string&, const std::string&) { done.set(stored); });
            ok = done.wait() && ok;
        });
        const double reference = seconds_of([&] { ok = setup.reference_upload() && ok; });
        const double floor = seconds_of([&] { ok = setup.floor_upload() && ok; });
        ours_s += ours;
        reference_s += reference;
        floor_s += floor;
        ++rounds;
    }
    if (!ok)
        state.SkipWithError("an upload failed");
    write_against_reference_and_floor(state, ours_s, reference_s, floor_s, rounds);  // of_floor target <= 1.2
}
BENCHMARK(BM_UploadBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadBytes(benchmark::State& state)
{
    Setup setup;
    Done done;
    std::string file_id;
    std::string given = setup.bytes;
    setup.transfer->upload_bytes(std::move(given), kUser, kRoom,
                                 [&](bool stored, const std::string& id, const std::string&) {
                                     file_id = id;
                                     done.set(stored);
                                 });
    if (!done.wait()) {
        state.SkipWithError("the upload failed");
        return;
    }
    double ours_s = 0, reference_s = 0, floor_s = 0;
    int64_t rounds = 0;
    bool ok = true;
    for (auto _ : state) {
        const double ours = seconds_of([&] {
            size_t length = 0;
            setup.transfer->download_bytes(kUser, kRoom, file_id,
                                           [&](bool fetched, std::string&& body, const std::string&) {
                                               length = body.size();
                                               done.set(fetched);
                                           });
            ok = done.wait() && length == setup.bytes.size() && ok;
        });
        const double reference = seconds_of([&] { ok = setup.reference_download(file_id) && ok; });
        const double floor = seconds_of([&] { ok = setup.floor_download(file_id) && ok; });
        ours_s += ours;
        reference_s += reference;
        floor_s += floor;
        ++rounds;
    }
    if (!ok)
        state.SkipWithError("a download failed");
    write_against_reference_and_floor(state, ours_s, reference_s, floor_s, rounds);  // of_floor target <= 1.2
}
BENCHMARK(BM_DownloadBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace vl3cert = com::velmora3::vl3cert;
namespace account = com::velmora::account;
namespace mpb = com::velmora::myvelmora::proto;

constexpr int kContacts = 150;
constexpr int kBatch = 15;
constexpr uint64_t kAvatarTime = 1600000000;
const std::string kEmail = "avatars@example.test";
const std::string kPassword = "correct horse battery";

std::string bytes_of(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// The fake's signing side: a new root and one avatar-signing block under it, valid from a day ago for 30 days.
struct Avatar_Signer {
    Avatar_Signer()
    {
        vl3cert::Public_Key root_public;
        vl3cert::Private_Key root_private;
        vl3cert::generate_key_pair(root_public, root_private);
        vl3cert::Key_Chain_Holder holder;
        vl3cert::Certificate definition;
        definition.type = vl3cert::MYVLID_SIGN;
        const auto now = static_cast<uint64_t>(std::time(nullptr));
        definition.not_before = now - 86400;
        definition.not_after = now + 30 * 86400;
        vl3cert::Key_Chain_Holder block;
        uint8_t buffer[2048];
        uint32_t size = sizeof buffer;
        ok = vl3cert::Key_Chain_Holder::create_root(root_private, root_public, holder) == 0 &&
             holder.issue(definition, block) == 0 && block.serialize(buffer, size) == 0 &&
             root.set_public_key(root_public) == 0;
        chain = bytes_of(buffer, size);
        signer_public = bytes_of(block.public_key().key.data, 32);
        signer_private = bytes_of(block.private_key().key.data, 32);
    }
    bool ok = false;
    vl3cert::Key_Pair_Ptr root = vl3cert::make_key_pair();
    std::string chain, signer_public, signer_private;
};

std::string contact_id(int n) { return std::string(1, '\x01') + std::string(31, '\x05') + std::string(1, static_cast<char>(n)); }

// The contact's signed avatar and the bytes its signature covers.
struct Signed_Avatar {
    std::string data, message, sign;
};
Signed_Avatar avatar_of(const Avatar_Signer& signer, int n)
{
    mpb::AvatarData data;
    data.mutable_info()->add_map()->set_name("image-" + std::to_string(n));
    data.set_timestamp(kAvatarTime);
    Signed_Avatar made;
    made.message = data.info().SerializeAsString() + contact_id(n) + account::to_be_bytes(kAvatarTime);
    made.sign = account::ed25519_sign(made.message, signer.signer_public, signer.signer_private);
    data.set_sign(made.sign);
    mpb::OptionalAvatarDataContactInfo contact;
    contact.set_myvlid(contact_id(n));
    contact.set_user_cert(signer.chain);
    data.mutable_optional()->PackFrom(contact);
    made.data = data.SerializeAsString();
    return made;
}

std::string hex_of(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The owner: signals each login_ok and the avatar report that carries the request's payload (the last).
class Avatar_Owner final : public velmora_test::Quiet_Account_Owner {
public:
    void on_error_Ptr(Error_Common error, Payload_Ptr) override
    {
        if (error == Error_Common::login_ok)
            signed_in.set(true);
    }
    void on_contact_avatar_Ptr(Management_Error result, const std::string& avatars, Payload_Ptr payload) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            last_avatars = avatars;
        }
        // Every answered batch reports 22; the last one carries the request's payload, a failure ends the run.
        if (payload || result != Management_Error::unknown)
            last_report.set(result == Management_Error::unknown);
    }
    Done signed_in, last_report;
    std::mutex mutex;
    std::string last_avatars;  // of the last report
};

void BM_ContactAvatars(benchmark::State& state)
{
    Avatar_Signer signer;
    if (!signer.ok || sodium_init() < 0) {
        state.SkipWithError("no signing chain");
        return;
    }
    velmora_test::Account_Service_Config config;
    config.pb_dir = VELMCLOUD_PB_PYTHON_DIR;
    const std::string uuid = "0f0e0d0c-0b0a-0908-0706-050403020100";
    config.accounts = nlohmann::json::array(
        {{{"uuid", uuid},
          {"email", kEmail},
          {"login_key", com::velmora::sync::encryption::derive_login_key(kPassword, kEmail)},
          {"key_hex", "02a1b2"}}});
    config.max_seconds = 3600;
    velmora_test::Account_Service_Process service(config);
    std::vector<Signed_Avatar> avatars;
    nlohmann::json known = nlohmann::json::object();
    for (int n = 0; n < kContacts; ++n) {
        avatars.push_back(avatar_of(signer, n));
        known[hex_of(contact_id(n))] = hex_of(avatars.back().data);
    }
    service.control({{"op", "account"}, {"uuid", uuid}, {"contact_avatars", known}});

    auto io = std::make_unique<boost::asio::io_context>();
    Cloud_Service_Urls urls;
    urls.authentication = {service.url("/authentication")};
    urls.user = {service.url("/user")};
    urls.management = {service.url("/management")};
    auto cloud = std::make_shared<Cloud_Sync_Impl>(io.get(), urls, 30, Cloud_Transport_Options{service.ca_file(), {}});
    account::Account_Manager_Options options;
    options.ca_file = service.ca_file();
    options.identity_root = &signer.root;
    account::IAccount_Manager::WebInfo web;
    web.web_api_url = service.url("/api/");
    Avatar_Owner owner;
    auto manager = std::make_unique<account::Account_Manager_Impl>(&owner, std::move(cloud), std::move(io), 0, web,
                                                                   options);
    using com::velmora::interfaces::Const_String;
    if (manager->setup_account(Const_String(kEmail), Const_String(kPassword), Const_String(std::string()),
                               nullptr) != account::Account_Error::no_error ||
        !owner.signed_in.wait()) {
        state.SkipWithError("the sign-in failed");
        return;
    }

    // The ten batch requests as the manager sends them, framed for the bare client.
    std::vector<std::string> batches;
    for (int first = 0; first < kContacts; first += kBatch) {
        user_pb::RequestContactsAvatarInfoRequest request;
        request.set_session(manager->get_session());
        for (int n = first; n < first + kBatch; ++n) {
            user_pb::AvatarRequestID::MYVLKey key;
            key.set_id(contact_id(n));
            request.add_id()->mutable_key()->PackFrom(key);
        }
        const std::string method = "requestContactsAvatar";
        std::string body(1, static_cast<char>(method.size()));
        body += method;
        request.AppendToString(&body);
        batches.push_back(std::move(body));
    }
    user_pb::RequestContactsAvatarInfoRequest all;
    for (int n = 0; n < kContacts; ++n) {
        user_pb::AvatarRequestID::MYVLKey key;
        key.set_id(contact_id(n));
        all.add_id()->mutable_key()->PackFrom(key);
    }
    const std::string request = all.SerializeAsString();
    const auto floor_round = [&] {
        bool ok = true;
        for (const auto& body : batches) {
            httplib::SSLClient client("127.0.0.1", service.port());
            client.set_ca_cert_path(service.ca_file().c_str());
            client.enable_server_certificate_verification(true);
            const auto answer = client.Post("/user", body, "application/vl3cloud");
            user_pb::RequestContactsAvatarInfoResponse reply;
            ok = answer && answer->status == 200 && reply.ParseFromString(answer->body) &&
                 reply.data_size() == kBatch && ok;
        }
        for (const auto& avatar : avatars)
            ok = crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(avatar.sign.data()),
                                             reinterpret_cast<const unsigned char*>(avatar.message.data()),
                                             avatar.message.size(),
                                             reinterpret_cast<const unsigned char*>(signer.signer_public.data())) ==
                     0 &&
                 ok;
        return ok;
    };

    double ours_s = 0, floor_s = 0;
    int64_t rounds = 0;
    bool ok = true;
    for (auto _ : state) {
        const double ours = seconds_of([&] {
            ok = manager->request_contact_avatars(request, std::make_shared<com::velmora::common::Payload>()) ==
                         account::Account_Error::no_error &&
                 owner.last_report.wait() && ok;
        });
        const double floor = seconds_of([&] { ok = floor_round() && ok; });
        ours_s += ours;
        floor_s += floor;
        ++rounds;
    }
    manager->shutdown();
    // Every avatar of the last batch verified and reported with its data, so nothing was skipped.
    user_pb::RequestContactsAvatarInfoResponse last;
    {
        std::lock_guard<std::mutex> lock(owner.mutex);
        ok = last.ParseFromString(owner.last_avatars) && last.data_size() == kBatch && ok;
    }
    for (const auto& entry : last.data())
        ok = entry.has_info() && ok;
    if (!ok)
        state.SkipWithError("a round failed");
    if (rounds > 0) {
        state.counters["ours_ms"] = 1e3 * ours_s / static_cast<double>(rounds);
        state.counters["floor_ms"] = 1e3 * floor_s / static_cast<double>(rounds);
        state.counters["of_floor"] = ours_s / floor_s;  // target <= 1.3
    }
}
BENCHMARK(BM_ContactAvatars)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
