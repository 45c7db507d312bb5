// The account file transfer of 5 MB through the fake account service and its object store on 127.0.0.1 (TLS),
// beside a reference and a floor in the same run, round by round:
//   ours:      File_Transfer::upload_bytes (or download_bytes) to its callback: the slot request (one RPC through
//              the cloud connection), then the PUT (or GET) of the bytes to the signed URL by the cloud's HTTP
//              client;
//   reference: the same two stages through the cloud connection's own calls (request_upload_file, then
//              upload_file; or request_download_file, then download_file), without the transfer around them;
//   floor:     a bare httplib::SSLClient POST of the same framed slot request (one RPC round trip, the reply
//              parsed for its URL), then a bare httplib::SSLClient PUT (or GET) of the same bytes to that URL.
// The service closes every connection after its answer, so each of the three pays the same TLS handshakes.
// Target: ours at most 1.2 times the floor.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "account_service_process.h"
#include "bench_timing.h"
#include "io_thread.h"
#include "velmcloud_sync_lib/src/lib/account_file_transfer.h"
#include "velmcloud_sync_lib/src/lib/cloud_sync_impl.h"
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

    // A bare client for the service, verifying it as ours does; one connection each, as the service closes it.
    std::unique_ptr<httplib::SSLClient> bare_client() const
    {
        auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", service->port());
        client->set_ca_cert_path(service->ca_file().c_str());
        client->enable_server_certificate_verification(true);
        return client;
    }
    // The floor's slot: one bare RPC round trip, the request framed as the channel frames it (the length of the
    // method's name, the name, the serialised request); the signed URL's target, empty when refused.
    template <class Request>
    std::string bare_slot(const char* method, const Request& request) const
    {
        std::string body(1, static_cast<char>(std::char_traits<char>::length(method)));
        body += method;
        request.AppendToString(&body);
        const auto answer = bare_client()->Post("/user", body, "application/vl3cloud");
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
        const auto answer = bare_client()->Put(target, bytes, "text/plain");
        return answer && answer->status == 200;
    }
    bool floor_download(const std::string& file_id) const
    {
        const std::string target =
            bare_slot("requestDownloadFile", *slot_request<user_pb::DownloadFileRequest>(file_id));
        if (target.empty())
            return false;
        const auto answer = bare_client()->Get(target);
        return answer && answer->status == 200 && answer->body.size() == bytes.size();
    }

    const std::string bytes;
    velmora_test::Io_Thread io;
    Bench_Account account;
    std::unique_ptr<velmora_test::Account_Service_Process> service;
    std::shared_ptr<Cloud_Sync_Impl> cloud;
    std::unique_ptr<File_Transfer> transfer;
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

}  // namespace

BENCHMARK_MAIN();
