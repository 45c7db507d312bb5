// The object-store transfers: 64 MiB downloaded and uploaded through `S3FileTransfer_Impl`, whose presigned-URL
// requests a stand-in of the voice library answers at once through a real return-code registry (and so its
// upload-done notices), against an in-process OpenSSL TLS 1.2 object store on loopback; beside the same transfers
// through `Downloader` alone with the same headers (the reference) and, as the floor, a bare OpenSSL client that
// reads the answer into a file or sends the file as the body in 64 KiB steps. Printed as rates and as the share
// of the reference and of the floor, each path's best of seven rounds (targets: ours >= 0.95 x reference and
// >= 0.8 x the floor, "floor_share"). Then three downloads at
// once under one 30 MB/s download limit: each one's rate and the sum, with their deviations from 10 MB/s and
// 30 MB/s (tolerance +-10 %); and one transfer each way at the page's 200,000 bytes per second. Figures mean
// something in the optimised build only.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "bench_main.h"
#include "bench_timing.h"
#include "binding/api_return_codes.h"
#include "decentral/filetransfer_session.h"
#include "decentral/s3_file_transfer_impl.h"
#include "test_tools.h"
#include "tls_loopback.h"
#include "transfer_files.h"
#include "velmora_common_lib/src/io_context_worker.h"

namespace {

namespace dc = com::velmora::client::ui::decentral;
namespace s3 = com::velmora::client::ui::s3;
namespace fs = std::filesystem;
using com::velmora::client::ui::ApiReturnCodeManager;
using com::velmora::client::ui::PropertyMap;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

bool smoke_run() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr; }
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// An object store that takes any URL, one request per connection: GET answers `size` bytes (one 64 KiB block
// repeated); PUT answers "100 Continue" when asked, reads the body and answers 200.
class Object_Store_Server {
 public:
  Object_Store_Server() : m_tls([this](SSL* ssl) { serve(ssl); }) {
    m_block.resize(65536);
    for (size_t i = 0; i < m_block.size(); ++i) m_block[i] = static_cast<char>(i * 13);
  }
  uint16_t port() const { return m_tls.port(); }
  void set_size(uint64_t size) { m_size = size; }
  // Seconds from the first to the last byte of the last PUT body, as the store saw them arrive.
  double last_put_seconds() const { return m_putSeconds; }

 private:
  static std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  }
  static uint64_t content_length(const std::string& fields) {
    const auto at = fields.find("content-length:");
    return at == std::string::npos ? 0 : std::strtoull(fields.c_str() + at + 15, nullptr, 10);
  }

  void serve(SSL* ssl) {
    const std::string header = bench_tls::read_request_header(ssl);
    const std::string fields = lower(header);
    if (header.rfind("PUT ", 0) == 0) {
      if (fields.find("expect: 100-continue") != std::string::npos) {
        bench_tls::send_text(ssl, "HTTP/1.1 100 Continue\r\n\r\n");
      }
      std::vector<char> buffer(65536);
      std::optional<Clock::time_point> first;
      for (uint64_t left = content_length(fields); left > 0;) {
        const int n = SSL_read(ssl, buffer.data(), static_cast<int>(std::min<uint64_t>(left, buffer.size())));
        if (n <= 0) break;
        if (!first) first = Clock::now();
        left -= static_cast<uint64_t>(n);
      }
      if (first) m_putSeconds = seconds_since(*first);
      bench_tls::send_text(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const uint64_t size = m_size;
    bench_tls::send_answer(ssl, m_block, size);
  }

  std::string m_block;
  std::atomic<uint64_t> m_size{0};
  std::atomic<double> m_putSeconds{0};
  bench_tls::Server m_tls;
};

// The manager with the voice library's side played at once: a URL request is answered with the store's URL
// for the object, an upload-done notice with success, each through the registry from another thread.
struct Shared {
  Shared() {
    setenv("SSL_CERT_FILE", velmora_test::loopback_certificate().cert_file.c_str(), 1);
    SSL_library_init();
    manager = std::make_shared<s3::S3FileTransfer_Impl>(
        io.GetIoContext(), nullptr, [this](const std::string& message, const std::string& code) {
          boost::asio::post(library.GetIoContext(), [this, message, code] { answer(json::parse(message), code); });
          return 0u;
        });
    manager->setReturnCodeManager(&codes);
  }
  ~Shared() { manager.reset(); }

  void answer(const json& message, const std::string& code) {
    json reply = {{"cmd", message["cmd"]}, {"returnCode", code}};
    if (message["cmd"] == "s3GetPresignedUrls") {
      const std::string key = message["payload"]["objectRequests"][0]["objectKey"];
      reply["payload"] = json::array({{{"key", key}, {"url", url(key)}}});
    } else {
      reply["payload"] = json::object();
    }
    codes.complete(code, 0, std::string(), reply.get<PropertyMap>());
  }
  std::string url(const std::string& key) const {
    return "https://127.0.0.1:" + std::to_string(server.port()) + "/objects/1/" + key + "?X-Signature=bench";
  }

  velmora_test::Temp_Dir folder;
  Object_Store_Server server;
  com::velmora::IoContextWorker io;
  com::velmora::IoContextWorker library;
  ApiReturnCodeManager codes;
  std::shared_ptr<s3::S3FileTransfer_Impl> manager;
};

std::unique_ptr<Shared> g_shared;

Shared& shared() {
  if (!g_shared) g_shared = std::make_unique<Shared>();
  return *g_shared;
}

// Waits for a transfer's code; false on a failure.
bool succeeded(std::promise<uint32_t>& done) { return done.get_future().get() == 0; }

double through_manager(bool upload, const fs::path& file) {
  Shared& s = shared();
  std::promise<uint32_t> done;
  const auto finished = [&](uint32_t code, s3::S3FileTransfer::TimePoint, uint64_t) { done.set_value(code); };
  const auto start = Clock::now();
  if (upload) {
    s.manager->upload(1, "1", "", file.string(), "up.bin", finished, nullptr);
  } else {
    s.manager->download(1, "1", "", file.string(), "down.bin", 0, finished, nullptr);
  }
  return succeeded(done) ? seconds_since(start) : -1;
}

// The reference: the same request through the transfer client alone, with the manager's headers.
double through_downloader(bool upload, const fs::path& file, uint64_t size, uint64_t readLimit = 0) {
  Shared& s = shared();
  std::promise<uint32_t> done;
  const std::vector<dc::TransferDoneCallback> finished{
      [&](uint32_t code, dc::TimePoint, uint64_t) { done.set_value(code); }};
  const auto parts = dc::splitUrl(s.url(upload ? "up.bin" : "down.bin"));
  const auto start = Clock::now();
  if (upload) {
    auto client = std::make_shared<dc::UploadClient>(s.io.GetIoContext(), boost::beast::http::verb::put,
                                                     parts->scheme, parts->hostHeader(), parts->target, file, false,
                                                     finished, std::vector<dc::TransferProgressCallback>{}, 0, nullptr);
    client->set_header("Content-Length", std::to_string(size));
    client->set_header("Expect", "100-Continue");
    client->run();
  } else {
    auto client = std::make_shared<dc::DownloadClient>(s.io.GetIoContext(), boost::beast::http::verb::get,
                                                       parts->scheme, parts->hostHeader(), parts->target, file, true,
                                                       finished, std::vector<dc::TransferProgressCallback>{}, 0,
                                                       nullptr);
    client->set_rate_limits(0, readLimit);
    client->run();
  }
  return succeeded(done) ? seconds_since(start) : -1;
}

// The floor: connect, handshake, the request, then the body with SSL_read and write(2) (a download) or read(2)
// and SSL_write (an upload) in 64 KiB steps.
double through_bare_openssl(bool upload, const fs::path& file, uint64_t size) {
  const auto start = Clock::now();
  bench_tls::Client client(shared().server.port());
  SSL* ssl = client.ssl;
  std::vector<char> buffer(65536);
  uint64_t body = 0;
  if (upload) {
    bench_tls::send_text(ssl, "PUT /objects/1/up.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                  std::to_string(size) + "\r\n\r\n");
    const int in = open(file.c_str(), O_RDONLY);
    while (body < size) {
      const ssize_t n = read(in, buffer.data(), buffer.size());
      if (n <= 0 || SSL_write(ssl, buffer.data(), static_cast<int>(n)) <= 0) break;
      body += static_cast<uint64_t>(n);
    }
    close(in);
    // The body's end pushed out at once, as ours is: no wait for the store's delayed acknowledgement.
    const int on = 1;
    setsockopt(SSL_get_fd(ssl), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    // The store's answer.
    SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
  } else {
    bench_tls::send_text(ssl, "GET /objects/1/down.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    body = bench_tls::read_answer_into_file(ssl, file.c_str(), size);
  }
  const double seconds = seconds_since(start);
  return body == size ? seconds : -1;
}

// range(0): 0 download, 1 upload.
void BM_Transfer(benchmark::State& state) {
  Shared& s = shared();
  const bool upload = state.range(0) == 1;
  const uint64_t size = smoke_run() ? uint64_t{4} << 20 : uint64_t{64} << 20;
  s.server.set_size(size);
  const fs::path source = s.folder.path() / "source.bin";
  if (upload) velmora_test::write_file(source, velmora_test::random_bytes(size, 7));
  // Each path's best round: the machine is shared, and a round can only be slowed by others' work.
  double ours = 1e9, reference = 1e9, floor = 1e9;
  for (auto _ : state) {
    const double a = through_manager(upload, upload ? source : s.folder.path() / "ours.bin");
    const double b = through_downloader(upload, upload ? source : s.folder.path() / "reference.bin", size);
    const double c = through_bare_openssl(upload, upload ? source : s.folder.path() / "floor.bin", size);
    if (a < 0 || b < 0 || c < 0) {
      state.SkipWithError("a transfer failed");
      return;
    }
    ours = std::min(ours, a);
    reference = std::min(reference, b);
    floor = std::min(floor, c);
  }
  const double mb = static_cast<double>(size) / 1e6;
  state.counters["ours_MBps"] = mb / ours;
  state.counters["reference_MBps"] = mb / reference;
  state.counters["floor_MBps"] = mb / floor;
  state.counters["share"] = reference / ours;  // target >= 0.95
  state.counters["floor_share"] = floor / ours;  // target >= 0.8
  state.counters["reference_of_floor"] = floor / reference;
}
BENCHMARK(BM_Transfer)->ArgName("upload")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

// Three downloads through the manager under one 30 MB/s download limit, beside three through the transfer
// client each limited to 10 MB/s (the reference); no floor beyond the limit itself.
void BM_SharedLimit(benchmark::State& state) {
  Shared& s = shared();
  constexpr uint64_t kLimit = 30000000;
  constexpr int kCount = 3;
  const double seconds = smoke_run() ? 0.5 : 4.0;
  const uint64_t each = static_cast<uint64_t>(static_cast<double>(kLimit) * seconds / kCount);
  s.server.set_size(each);
  s.manager->setTransferLimits(0, kLimit);
  std::vector<double> rates(kCount, 0.0);
  double sum = 0, reference = 0;
  for (auto _ : state) {
    std::vector<std::future<double>> runs;
    const auto start = Clock::now();
    for (int i = 0; i < kCount; ++i) {
      runs.push_back(std::async(std::launch::async, [&, i] {
        std::promise<uint32_t> done;
        const auto began = Clock::now();
        s.manager->download(1, "1", "", (s.folder.path() / ("shared" + std::to_string(i))).string(),
                            "shared" + std::to_string(i), 0,
                            [&](uint32_t code, s3::S3FileTransfer::TimePoint, uint64_t) { done.set_value(code); },
                            nullptr);
        return succeeded(done) ? seconds_since(began) : -1.0;
      }));
    }
    bool ok = true;
    for (int i = 0; i < kCount; ++i) {
      const double t = runs[i].get();
      ok = ok && t > 0;
      rates[i] = t > 0 ? static_cast<double>(each) / t : 0;
    }
    sum = static_cast<double>(each) * kCount / seconds_since(start);
    std::vector<std::future<double>> alone;
    const auto referenceStart = Clock::now();
    for (int i = 0; i < kCount; ++i) {
      alone.push_back(std::async(std::launch::async, [&, i] {
        return through_downloader(false, s.folder.path() / ("alone" + std::to_string(i)), each, kLimit / kCount);
      }));
    }
    for (auto& r : alone) ok = r.get() > 0 && ok;
    reference = static_cast<double>(each) * kCount / seconds_since(referenceStart);
    if (!ok) {
      state.SkipWithError("a limited download failed");
      break;
    }
  }
  s.manager->setTransferLimits(0, 0);
  const double share = static_cast<double>(kLimit) / kCount;
  for (int i = 0; i < kCount; ++i) {
    state.counters["t" + std::to_string(i) + "_MBps"] = rates[i] / 1e6;
    state.counters["t" + std::to_string(i) + "_deviation"] = rates[i] / share - 1.0;  // tolerance +-0.10
  }
  state.counters["sum_MBps"] = sum / 1e6;
  state.counters["sum_deviation"] = sum / static_cast<double>(kLimit) - 1.0;
  state.counters["reference_sum_MBps"] = reference / 1e6;
}
BENCHMARK(BM_SharedLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The page's limit of 200,000 bytes per second both ways on one object-store transfer: a download's rate as the
// manager delivers it, an upload's as the store receives it, each with its deviation (tolerance +-10 %).
void BM_PageLimit(benchmark::State& state) {
  Shared& s = shared();
  constexpr uint64_t kLimit = 200000;
  const bool upload = state.range(0) == 1;
  const uint64_t size = static_cast<uint64_t>(static_cast<double>(kLimit) * (smoke_run() ? 0.5 : 3.0));
  s.server.set_size(size);
  const fs::path file = s.folder.path() / "limited.bin";
  if (upload) velmora_test::write_file(file, velmora_test::random_bytes(size, 11));
  s.manager->setTransferLimits(kLimit, kLimit);
  double rate = 0;
  for (auto _ : state) {
    const double seconds = through_manager(upload, file);
    if (seconds < 0) {
      state.SkipWithError("a limited transfer failed");
      break;
    }
    rate = static_cast<double>(size) / (upload ? s.server.last_put_seconds() : seconds);
  }
  s.manager->setTransferLimits(0, 0);
  state.counters["limit_Bps"] = static_cast<double>(kLimit);
  state.counters["achieved_Bps"] = rate;
  state.counters["deviation"] = rate / static_cast<double>(kLimit) - 1.0;  // tolerance +-0.10
}
BENCHMARK(BM_PageLimit)->ArgName("upload")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return velmora_bench::run_benchmarks(argc, argv, [] { g_shared.reset(); });
}
