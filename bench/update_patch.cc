// The updater on a 1 GiB patch (its size limit): a summary and a payload that fills the rest, signed by the
// test update root.
// - Peak memory of downloading the patch from a loopback HTTP server into a temporary file and verifying it
//   against an installation, as the update checker does ("peak_above_start_MiB", the target is under 64):
//   the body streams into its file, the signed range streams through the digest.
// - Time of the verification alone ("verify_s": header, certificate, SHA-512 of bytes 68 to the end, the
//   Ed25519 check, the summary and the installation's files) beside the floor, the unavoidable work alone:
//   OpenSSL's SHA-512 of the same signed bytes read in the same 64 KiB steps plus one Ed25519 check by
//   libsodium ("floor_s", "of_floor", the target is at most 1.2).
// The files lie in /dev/shm when there is one, so the disk does not set the pace.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "io_thread.h"
#include "test_tools.h"
#include "updater/apply_patch.h"
#include "updater/downloader.h"
#include "updater/tools/make_patch.h"
#include "updater/update_root.h"

namespace {

namespace fs = std::filesystem;
namespace up = com::velmora::updater;
namespace tools = com::velmora::updater::tools;
using Clock = std::chrono::steady_clock;

uint64_t PatchSize() { return std::getenv("VELMORA_BENCH_SMOKE") != nullptr ? (16u << 20) : up::kPatchMaximumSize; }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Resident set now and its peak since the last reset, in bytes (from /proc/self/status).
uint64_t StatusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size())) * 1024;
  }
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The patch, made once: a payload of the summary ("[]" fits every installation) and the build it brings,
// followed by pseudo-random bytes up to the patch's size.
struct Patch_Fixture {
  Patch_Fixture() {
    const std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string pattern = base + "/velmora-update-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    dir = pattern;
    fs::create_directories(dir / "installation");
    fs::create_directories(dir / "tmp");
    up::set_update_root_key(tools::root_key_hex(tools::kTestUpdateRootSeed));
    const tools::Bytes summary = tools::make_payload({{"summary.json", {'[', ']'}}, tools::build_member(1)});
    const tools::Bytes probe = tools::make_patch(summary);
    const uint64_t filler = PatchSize() - probe.size();
    {
      std::ofstream payload(dir / "payload", std::ios::binary);
      payload.write(reinterpret_cast<const char*>(summary.data()), static_cast<std::streamsize>(summary.size()));
      std::vector<uint64_t> block(1 << 17);
      uint64_t x = 0x9E3779B97F4A7C15ull;
      for (uint64_t left = filler; left > 0;) {
        for (auto& word : block) {   // xorshift64
          x ^= x << 13;
          x ^= x >> 7;
          x ^= x << 17;
          word = x;
        }
        const uint64_t step = std::min<uint64_t>(left, block.size() * 8);
        payload.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(step));
        left -= step;
      }
    }
    tools::write_patch_file(dir / "payload", dir / "patch");
    fs::remove(dir / "payload");
    if (fs::file_size(dir / "patch") != PatchSize()) throw std::runtime_error("the patch has the wrong size");
  }
  ~Patch_Fixture() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
};

Patch_Fixture& Fixture() {
  static Patch_Fixture fixture;
  return fixture;
}

// Serves one file to every GET on 127.0.0.1 (plain HTTP, one request a connection, sendfile).
class File_Server {
 public:
  explicit File_Server(fs::path file) : m_file(std::move(file)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen, 4) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the file server does not listen");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~File_Server() {
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen);
  }
  uint16_t port() const { return m_port; }

 private:
  void Serve() {
    for (;;) {
      const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
      }
      const uint64_t size = fs::file_size(m_file);
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
      ssize_t ignored = ::write(client, answer.data(), answer.size());
      (void)ignored;
      const int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
      off_t offset = 0;
      while (fd >= 0 && static_cast<uint64_t>(offset) < size) {
        if (::sendfile(client, fd, &offset, size - static_cast<uint64_t>(offset)) <= 0) break;
      }
      if (fd >= 0) ::close(fd);
      ::close(client);
    }
  }

  fs::path m_file;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
};

bool Verify(const fs::path& patch, const fs::path& installation) {
  std::ifstream in(patch, std::ios::binary);
  return up::patch_misfit(in, installation, up::installed_build(0, "latest")).empty();
}

void BM_DownloadAndVerifyPeakMemory(benchmark::State& state) {
  Patch_Fixture& fixture = Fixture();
  File_Server server(fixture.dir / "patch");
  ::setenv("TMPDIR", (fixture.dir / "tmp").c_str(), 1);
  double peak_mib = 0, seconds = 0;
  for (auto _ : state) {
    velmora_test::Io_Thread io;
    ResetPeak();
    const uint64_t start = StatusBytes("VmRSS:");
    const auto began = Clock::now();
    up::Update_Server_Config config{"http", "127.0.0.1:" + std::to_string(server.port()), "/", std::nullopt, "latest"};
    std::shared_ptr<up::Downloader> downloader;
    io.run([&] { downloader = up::start_download(io.io, up::make_patch_request(config, 1, 0, 1)); });
    downloader->result().wait();
    const up::Download_Result result = up::take_download_result(downloader);
    if (!std::holds_alternative<up::Download_Success>(result)) {
      state.SkipWithError(("download failed: " + std::get<up::Download_Failed>(result).reason).c_str());
      break;
    }
    const fs::path file = std::get<up::Download_Success>(result).path;
    if (!Verify(file, fixture.dir / "installation")) {
      state.SkipWithError("the patch does not verify");
      break;
    }
    seconds = Seconds(Clock::now() - began);
    peak_mib = static_cast<double>(StatusBytes("VmHWM:") - start) / (1 << 20);
    fs::remove(file);
  }
  state.counters["patch_MiB"] = static_cast<double>(PatchSize()) / (1 << 20);
  state.counters["peak_above_start_MiB"] = peak_mib;
  state.counters["download_and_verify_s"] = seconds;
}
BENCHMARK(BM_DownloadAndVerifyPeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

void BM_VerifyBesideFloor(benchmark::State& state) {
  Patch_Fixture& fixture = Fixture();
  const fs::path patch = fixture.dir / "patch";
  if (sodium_init() < 0) {
    state.SkipWithError("libsodium does not start");
    return;
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[64];
  crypto_sign_keypair(pk, sk);
  double ours = 0, floor = 0;
  for (auto _ : state) {
    auto began = Clock::now();
    if (!Verify(patch, fixture.dir / "installation")) {
      state.SkipWithError("the patch does not verify");
      return;
    }
    ours = Seconds(Clock::now() - began);
    state.SetIterationTime(ours);

    began = Clock::now();
    std::ifstream in(patch, std::ios::binary);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha512(), nullptr);
    std::vector<char> block(1 << 16);
    in.seekg(up::kSignedRangeStart);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
      EVP_DigestUpdate(context, block.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char digest[64];
    unsigned int digest_size = 0;
    EVP_DigestFinal_ex(context, digest, &digest_size);
    EVP_MD_CTX_free(context);
    const double hashed = Seconds(Clock::now() - began);
    // A signature over the digest just made (untimed): its check is the floor's one Ed25519 verification.
    crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
    began = Clock::now();
    const bool checked = crypto_sign_verify_detached(sig, digest, sizeof digest, pk) == 0;
    floor = hashed + Seconds(Clock::now() - began);
    if (!checked || digest_size != 64) {
      state.SkipWithError("the floor failed");
      return;
    }
  }
  state.counters["verify_s"] = ours;
  state.counters["floor_s"] = floor;
  state.counters["of_floor"] = floor > 0 ? ours / floor : 0;
}
BENCHMARK(BM_VerifyBesideFloor)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

VELMORA_BENCHMARK_MAIN();
