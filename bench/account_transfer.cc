// The account file transfer of 5 MB through the fake account service and its object store on 127.0.0.1 (TLS),
// beside its floor in the same run, round by round:
//   ours:  File_Transfer::upload_bytes (or download_bytes) to its callback: the slot request (one RPC through
//          the cloud connection), then the PUT (or GET) of the bytes to the signed URL by the cloud's HTTP client;
//   floor: the same slot request through the same cloud connection, then a bare httplib::SSLClient PUT (or GET)
//          of the same bytes to the URL it handed out, with a fresh TLS connection as ours makes.
// Both move the same bytes through the same service. Target: ours at most 1.2 times the floor.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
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

using com::velmora::account::File_Transfer;
using com::velmora::myvelmora::sync::Cloud_Service_Urls;
using com::velmora::myvelmora::sync::Cloud_Sync_Impl;
using com::velmora::myvelmora::sync::Cloud_Transport_Options;
namespace user_pb = com::velmora::myvelmora::proto::user;
using Clock = std::chrono::steady_clock;

constexpr const char* kSession = "bench-session";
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

    // The floor's slot request: the signed URL the service hands out, through the same cloud connection.
    template <class Request>
    std::string slot(void (Cloud_Sync_Impl::*call)(std::shared_ptr<Request>, std::shared_ptr<user_pb::FileInfo>,
                                                   com::velmora::myvelmora::sync::Cloud_Callback&&),
                     const std::string& file_id)
    {
        auto request = std::make_shared<Request>();
        request->set_session(kSession);
        request->set_user_id("bench");
        request->set_room_id(com::velmora::account::encode_room_id(kRoom));
        if constexpr (std::is_same_v<Request, user_pb::DownloadFileRequest>)
            request->set_file_id(file_id);
        auto reply = std::make_shared<user_pb::FileInfo>();
        Done done;
        (cloud.get()->*call)(request, reply, [&](unsigned code, const std::string&) { done.set(code == 0); });
        done.wait();
        return reply->signed_url();
    }

    // A bare client for the URL's host, verifying the service as ours does.
    std::unique_ptr<httplib::SSLClient> bare_client() const
    {
        auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", service->port());
        client->set_ca_cert_path(service->ca_file().c_str());
        client->enable_server_certificate_verification(true);
        return client;
    }
    static std::string target_of(const std::string& url)
    {
        const auto parsed = com::velmora::http_v2::url_from_text(url);
        return parsed.path + (parsed.query.empty() ? "" : "?" + parsed.query);
    }

    const std::string bytes;
    velmora_test::Io_Thread io;
    Bench_Account account;
    std::unique_ptr<velmora_test::Account_Service_Process> service;
    std::shared_ptr<Cloud_Sync_Impl> cloud;
    std::unique_ptr<File_Transfer> transfer;
};

template <class Work>
double seconds_of(Work&& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_UploadBytes(benchmark::State& state)
{
    Setup setup;
    Paired_Seconds paired;
    Done done;
    bool ok = true;
    for (auto _ : state) {
        std::string given = setup.bytes;  // handed over by move, as the caller does
        const double ours = seconds_of([&] {
            setup.transfer->upload_bytes(std::move(given), "bench", kRoom,
                                         [&](bool stored, const std::string&, const std::string&) { done.set(stored); });
            ok = done.wait() && ok;
        });
        const double floor = seconds_of([&] {
            const std::string url = setup.slot(&Cloud_Sync_Impl::request_upload_file, {});
            const auto reply = setup.bare_client()->Put(Setup::target_of(url).c_str(), setup.bytes, "text/plain");
            ok = reply && reply->status == 200 && ok;
        });
        paired.add(ours, floor);
    }
    if (!ok)
        state.SkipWithError("an upload failed");
    paired.write(state, "floor", "ours_over_floor");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * setup.bytes.size()));
}
BENCHMARK(BM_UploadBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadBytes(benchmark::State& state)
{
    Setup setup;
    Done done;
    std::string file_id;
    std::string given = setup.bytes;
    setup.transfer->upload_bytes(std::move(given), "bench", kRoom,
                                 [&](bool stored, const std::string& id, const std::string&) {
                                     file_id = id;
                                     done.set(stored);
                                 });
    if (!done.wait()) {
        state.SkipWithError("the upload failed");
        return;
    }
    Paired_Seconds paired;
    bool ok = true;
    for (auto _ : state) {
        size_t ours_length = 0;
        const double ours = seconds_of([&] {
            setup.transfer->download_bytes("bench", kRoom, file_id,
                                           [&](bool fetched, std::string&& body, const std::string&) {
                                               ours_length = body.size();
                                               done.set(fetched);
                                           });
            ok = done.wait() && ok;
        });
        size_t floor_length = 0;
        const double floor = seconds_of([&] {
            const std::string url = setup.slot(&Cloud_Sync_Impl::request_download_file, file_id);
            const auto reply = setup.bare_client()->Get(Setup::target_of(url).c_str());
            ok = reply && reply->status == 200 && ok;
            floor_length = reply ? reply->body.size() : 0;
        });
        ok = ok && ours_length == setup.bytes.size() && floor_length == setup.bytes.size();
        paired.add(ours, floor);
    }
    if (!ok)
        state.SkipWithError("a download failed");
    paired.write(state, "floor", "ours_over_floor");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * setup.bytes.size()));
}
BENCHMARK(BM_DownloadBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
