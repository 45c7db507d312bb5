// Calls per second through the RPC channel (a 100-byte request; 100-byte and 1 MiB replies) to an in-process
// cpp-httplib TLS server on loopback, trusting the system's anchors plus the test CA. The channel keeps its
// connection alive between calls, so in the same run, call by call, each of the others POSTs the same framed
// bytes over one kept-alive httplib::SSLClient made before the first call (its one verified handshake, like
// the channel's, in an untimed first call of all three):
// - reference: the library's usual set-up for the same trust, a store holding the test CA with the library's
//   own verification;
// - floor: the unavoidable work alone, the library verifying against the test CA file only, its connection
//   treated as the channel's client treats it (bench/kept_https_client.h).
// Also printed: what the trust store costs per exchange, and the peak memory of a 1 GiB put_stream above the
// start.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench_main.h"
#include "https_service_process.h"
#include "kept_https_client.h"
#include "io_thread.h"
#include "rpc_bench.pb.h"
#include "test_tools.h"
#include "velmprotobufrpc/http/http_client.h"
#include "velmprotobufrpc/http/trust_source.h"
#include "velmprotobufrpc/rpc/channel.h"

namespace {

using Clock = std::chrono::steady_clock;
using com::velmora::bench::BenchService_Stub;
using com::velmora::bench::Payload;

bool smoke()
{
    return std::getenv("VELMORA_BENCH_SMOKE") != nullptr;
}

// The TLS server: "/small" and "/large" answer the framed call with a 100-byte or 1 MiB reply; "/up" swallows a
// body of any size without keeping it.
class Server {
public:
    Server()
        : m_server(velmora_test::test_pki().leaf.cert.c_str(), velmora_test::test_pki().leaf.key.c_str())
    {
        m_small = reply_of(98);
        m_large = reply_of(1024 * 1024 - 5);
        m_server.Post("/small", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(m_small, "application/octet-stream");
        });
        m_server.Post("/large", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(m_large, "application/octet-stream");
        });
        m_server.Put("/up", [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
            read([this](const char*, size_t n) {
                m_received += n;
                return true;
            });
            res.set_content("stored", "text/plain");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server()
    {
        m_server.stop();
        m_thread.join();
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }
    int port() const { return m_port; }
    uint64_t received() const { return m_received.load(); }

private:
    static std::string reply_of(size_t bytes)
    {
        Payload payload;
        payload.set_data(std::string(bytes, 'r'));
        return payload.SerializeAsString();
    }

    httplib::SSLServer m_server;
    std::string m_small;
    std::string m_large;
    std::atomic<uint64_t> m_received{0};
    int m_port = 0;
    std::thread m_thread;
};

Server& server()
{
    static Server instance;
    return instance;
}

// Blocks until the call's closure has run.
class Wait_Closure final : public com::velmora::rpc::ClosureBase {
public:
    Wait_Closure(std::mutex& m, std::condition_variable& cv, bool& done, uint32_t& code)
        : m_m(m), m_cv(cv), m_done(done), m_code(code)
    {
    }
    void Run() override
    {
        std::lock_guard<std::mutex> lock(m_m);
        m_code = m_status_code;
        m_done = true;
        m_cv.notify_all();
    }

private:
    std::mutex& m_m;
    std::condition_variable& m_cv;
    bool& m_done;
    uint32_t& m_code;
};

// The framed body the channel sends for `request`.
std::string framed(const Payload& request)
{
    std::string body;
    body.push_back(static_cast<char>(4));
    body += "call";
    request.AppendToString(&body);
    return body;
}

void BM_RpcChannel(benchmark::State& state)
{
    const std::string path = state.range(0) == 0 ? "/small" : "/large";
    const std::string ca_file = velmora_test::test_pki().ca_file;
    velmora_test::Io_Thread owner;
    auto client = std::make_unique<com::velmora::rpc::detail::HttpClientImpl>(owner.io, 30);
    client->set_ca_file(ca_file);
    com::velmora::rpc::Channel channel({server().url(path)}, std::move(client));
    BenchService_Stub stub(&channel);
    Payload request;
    request.set_data(std::string(98, 'q'));  // 100 bytes serialized
    Payload reply;
    std::mutex m;
    std::condition_variable cv;
    const std::string body = framed(request);

    httplib::SSLClient usual("127.0.0.1", server().port());
    usual.enable_server_certificate_verification(true);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_load_file(store, ca_file.c_str());
    usual.set_ca_cert_store(store);
    usual.set_keep_alive(true);
    velmora_bench::Kept_Https_Client bare("127.0.0.1", server().port(), ca_file);
    const auto ours_call = [&] {
        bool done = false;
        uint32_t code = 0;
        stub.call(nullptr, &request, &reply, new Wait_Closure(m, cv, done, code));
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
        return code == 0 && reply.data().size() >= 98;
    };
    const auto posted = [&](httplib::SSLClient& client) {
        const auto result = client.Post(path.c_str(), body, "application/vl3cloud");
        return result && result->status == 200;
    };
    const auto posted_bare = [&] {
        const auto result = bare.post(path, body, "application/vl3cloud");
        return result && result->status == 200;
    };
    // Untimed: each side's connection and handshake.
    bool failed = !ours_call() || !posted(usual) || !posted_bare();
    double ours = 0, reference = 0, floor = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        failed = !ours_call() || failed;
        const auto t1 = Clock::now();
        failed = !posted(usual) || failed;
        const auto t2 = Clock::now();
        failed = !posted_bare() || failed;
        const auto t3 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        reference += std::chrono::duration<double>(t2 - t1).count();
        floor += std::chrono::duration<double>(t3 - t2).count();
        ++calls;
    }
    if (failed)
        state.SkipWithError("a call failed");
    state.counters["calls_per_s"] = static_cast<double>(calls) / ours;
    state.counters["reference_calls_per_s"] = static_cast<double>(calls) / reference;
    state.counters["floor_calls_per_s"] = static_cast<double>(calls) / floor;
    state.counters["ratio_to_floor"] = floor / ours;
}
BENCHMARK(BM_RpcChannel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the trust store costs each exchange (built once from the system bundle, then shared), beside a fresh
// store loaded from the bundle file as the library would load it.
void BM_TrustStorePerExchange(benchmark::State& state)
{
    com::velmora::http_v2::Trust_Source& trust = com::velmora::http_v2::trust_source();
    const std::string path = trust.ca_bundle_path();
    double ours = 0, file = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        X509_STORE_free(trust.shared_store({}));
        const auto t1 = Clock::now();
        X509_STORE* loaded = X509_STORE_new();
        X509_STORE_load_file(loaded, path.c_str());
        X509_STORE_free(loaded);
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        file += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["store_us"] = ours / n * 1e6;
    state.counters["file_load_us"] = file / n * 1e6;
}
BENCHMARK(BM_TrustStorePerExchange)->Unit(benchmark::kMicrosecond)->UseRealTime();

long rss_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// Peak memory of one put_stream of a 1 GiB file (64 MiB in the smoke run) above the memory at its start,
// sampled every 5 ms while it runs.
void BM_PutStreamPeakMemory(benchmark::State& state)
{
    const size_t size = smoke() ? (64u << 20) : (1u << 30);
    velmora_test::Temp_Dir dir;
    const std::string file = (dir.path() / "big.bin").string();
    {
        std::ofstream out(file, std::ios::binary);
        const std::string block(1 << 20, 'b');
        for (size_t written = 0; written < size; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    com::velmora::http_v2::Client_Settings settings;
    settings.timeout_seconds = 600;
    settings.ca_file = velmora_test::test_pki().ca_file;
    boost::asio::io_context owner;
    com::velmora::http_v2::Http_Client client(owner, settings);
    long before = 0, after = 0;
    bool ok = true;
    for (auto _ : state) {
        before = rss_kib();
        after = before;
        std::atomic<bool> running{true};
        std::thread sampler([&] {
            while (running.load()) {
                after = std::max(after, rss_kib());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        client.put_stream(server().url("/up"), {}, file, "application/octet-stream",
                          [&](const com::velmora::http_v2::Http_Reply& reply) {
                              std::lock_guard<std::mutex> lock(m);
                              ok = ok && reply.status_code() == 200;
                              done = true;
                              cv.notify_all();
                          });
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return done; });
        }
        running = false;
        sampler.join();
    }
    if (!ok)
        state.SkipWithError("the upload failed");
    state.counters["bytes"] = static_cast<double>(size);
    state.counters["peak_rss_above_start_mib"] = static_cast<double>(after - before) / 1024.0;
}
BENCHMARK(BM_PutStreamPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELMORA_BENCHMARK_MAIN();
