// The HTTPS transfer client: 256 MiB downloaded through `Downloader` into a file from an in-process OpenSSL TLS
// 1.2 server on loopback, beside the same bytes fetched by Debian's curl (--insecure -o) and, as the floor, a bare
// OpenSSL client reading them with SSL_read (reading ahead from the socket) and writing them to a file in 64 KiB
// steps. All three read the same answer from the same server thread (TLS 1.2, the same cipher the server picks)
// into a file in the same folder, and each removes the last round's file before its clock starts. Printed as
// rates and as ratios to the floor (target: ours >= 0.8 x floor). Then the rate limits: one transfer at 5, 20 and
// 80 MB/s and three at once sharing them (each a third), with the achieved rate, its deviation from the limit and
// the limiter's bucket. Figures mean something in the optimised build only.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "bench_timing.h"
#include "decentral/filetransfer_session.h"
#include "https_service_process.h"
#include "tcp_peer.h"
#include "test_tools.h"
#include "tls_loopback.h"
#include "velmora_common_lib/src/io_context_worker.h"

namespace {

namespace dc = com::velmora::client::ui::decentral;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool smoke_run() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr; }
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The answering end: every connection's request header is read and answered 200 with `size` bytes of one
// 64 KiB block repeated.
class Tls_Server {
 public:
  Tls_Server() : m_block(65536, 'x'), m_server([this](SSL* ssl) { serve(ssl); }) {
    for (size_t i = 0; i < m_block.size(); ++i) m_block[i] = static_cast<char>(i * 7);
  }
  uint16_t port() const { return m_server.port(); }
  void set_size(uint64_t size) { m_size = size; }

 private:
  void serve(SSL* ssl) {
    bench_tls::read_request_header(ssl);
    const uint64_t size = m_size;
    bench_tls::send_answer(ssl, m_block, size);
  }

  std::string m_block;
  std::atomic<uint64_t> m_size{0};
  bench_tls::Server m_server;  // last: its connection threads use the members above
};

struct Shared {
  Shared() {
    setenv("SSL_CERT_FILE", velmora_test::loopback_certificate().cert_file.c_str(), 1);
    SSL_library_init();
  }
  velmora_test::Temp_Dir folder;
  Tls_Server server;
  com::velmora::IoContextWorker io;
  std::string url() const { return "https://127.0.0.1:" + std::to_string(server.port()) + "/file"; }
};

std::unique_ptr<Shared> g_shared;

Shared& shared() {
  if (!g_shared) g_shared = std::make_unique<Shared>();
  return *g_shared;
}

// One download through the client into `file`; its seconds (negative on a failure).
double through_downloader(const fs::path& file, uint64_t readLimit = 0) {
  Shared& s = shared();
  fs::remove(file);
  std::promise<uint32_t> done;
  const auto parts = dc::splitUrl(s.url());
  auto client = std::make_shared<dc::DownloadClient>(
      s.io.GetIoContext(), boost::beast::http::verb::get, parts->scheme, parts->hostHeader(), parts->target, file,
      false,
      std::vector<dc::TransferDoneCallback>{[&](uint32_t code, dc::TimePoint, uint64_t) { done.set_value(code); }},
      std::vector<dc::TransferProgressCallback>{}, 0, nullptr);
  client->set_rate_limits(0, readLimit);
  const auto start = Clock::now();
  client->run();
  const uint32_t code = done.get_future().get();
  return code == 0 ? seconds_since(start) : -1;
}

// The floor: connect, handshake, the request, then SSL_read and write(2) in 64 KiB steps, with OpenSSL reading
// ahead (two read(2) calls per record would be more than the client must pay).
double through_bare_openssl(const fs::path& file, uint64_t size) {
  Shared& s = shared();
  // As for the others, the last round's file goes before the clock starts (truncating it is no part of a download).
  fs::remove(file);
  const auto start = Clock::now();
  bench_tls::Client client(s.server.port(), bench_tls::Read_Ahead::On);
  bench_tls::send_text(client.ssl, "GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const uint64_t body = bench_tls::read_answer_into_file(client.ssl, file.c_str(), size);
  const double seconds = seconds_since(start);
  return body == size ? seconds : -1;
}

double through_curl(const fs::path& file) {
  fs::remove(file);
  const auto start = Clock::now();
  const auto r = velmora_test::run_process({"curl", "--insecure", "-s", "-o", file.string(), shared().url()}, {},
                                           std::chrono::seconds(600));
  return r.exit_code == 0 ? seconds_since(start) : -1;
}

void BM_Download(benchmark::State& state) {
  Shared& s = shared();
  const uint64_t size = smoke_run() ? uint64_t{8} << 20 : uint64_t{256} << 20;
  s.server.set_size(size);
  double ours = 0, floor = 0, curl = 0;
  int rounds = 0;
  for (auto _ : state) {
    const double a = through_downloader(s.folder.path() / "ours.bin");
    const double b = through_bare_openssl(s.folder.path() / "floor.bin", size);
    const double c = through_curl(s.folder.path() / "curl.bin");
    if (a < 0 || b < 0 || c < 0) {
      state.SkipWithError("a download failed");
      return;
    }
    ours += a;
    floor += b;
    curl += c;
    ++rounds;
  }
  const double mb = static_cast<double>(size) / 1e6;
  state.counters["ours_MBps"] = mb * rounds / ours;
  state.counters["curl_MBps"] = mb * rounds / curl;
  state.counters["floor_MBps"] = mb * rounds / floor;
  state.counters["of_floor"] = floor / ours;  // target >= 0.8
  state.counters["curl_of_floor"] = floor / curl;
}
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Transfers at one limit shared among `count` of them: their total rate and its deviation from the limit.
void BM_RateLimit(benchmark::State& state) {
  Shared& s = shared();
  const uint64_t limit = static_cast<uint64_t>(state.range(0)) * 1000;  // the argument in kB/s
  const int count = static_cast<int>(state.range(1));
  const double seconds = smoke_run() ? 0.5 : 4.0;
  const uint64_t each = static_cast<uint64_t>(static_cast<double>(limit) * seconds / count);
  s.server.set_size(each);
  double achieved = 0;
  for (auto _ : state) {
    std::vector<std::future<double>> runs;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      runs.push_back(std::async(std::launch::async, [&, i] {
        return through_downloader(s.folder.path() / ("limited" + std::to_string(i)), limit / count);
      }));
    }
    bool ok = true;
    for (auto& r : runs) ok = r.get() >= 0 && ok;
    if (!ok) {
      state.SkipWithError("a limited download failed");
      return;
    }
    achieved = static_cast<double>(each) * count / seconds_since(start);
  }
  dc::RateBucket bucket;
  bucket.setLimit(limit / count);
  state.counters["limit_MBps"] = static_cast<double>(limit) / 1e6;
  state.counters["achieved_MBps"] = achieved / 1e6;
  state.counters["deviation"] = achieved / static_cast<double>(limit) - 1.0;  // tolerance +-0.10
  state.counters["bucket_KiB"] = static_cast<double>(bucket.bucketBytes()) / 1024.0;
}
BENCHMARK(BM_RateLimit)
    ->ArgNames({"kBps", "at_once"})
    ->Args({200, 1})->Args({5000, 1})->Args({20000, 1})->Args({80000, 1})
    ->Args({5000, 3})->Args({20000, 3})->Args({80000, 3})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return velmora_bench::run_benchmarks(argc, argv, [] { g_shared.reset(); });
}
