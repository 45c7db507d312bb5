// What the HTTPS file-transfer tests share: an I/O worker, a logger that keeps its lines, result boxes that
// wait for a transfer's end, and the test PKI's CA trusted by the transfer clients (OpenSSL's default
// certificate file is the one SSL_CERT_FILE names).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "decentral/filetransfer_session.h"
#include "https_service_process.h"
#include "test_tools.h"
#include "velmora_common_lib/src/io_context_worker.h"
#include "scoped_environment.h"

namespace decentral_test {

namespace fs = std::filesystem;
namespace dc = com::velmora::client::ui::decentral;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

// Keeps every line, "<level> <text>".
class Line_Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return m_lines;
  }
  bool has(const std::string& part) {
    for (const auto& line : lines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    m_lines.push_back(std::string(spdlog::level::to_string_view(message.level).data()) + " " +
                      std::string(message.payload.data(), message.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> m_lines;
};

inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Outcome {
  uint32_t code = 0;
  uint64_t bytes = 0;
  dc::TimePoint at{};
};

// The result of one transfer (its first, and so far only, end) and its progress reports.
class Result_Box {
 public:
  dc::TransferDoneCallback handler() {
    return [this](uint32_t code, dc::TimePoint at, uint64_t bytes) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_outcomes.push_back({code, bytes, at});
      m_changed.notify_all();
    };
  }
  dc::TransferProgressCallback progress() {
    return [this](uint64_t total, uint64_t done, dc::TimePoint, dc::TimePoint) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_progress.emplace_back(total, done);
    };
  }
  // The outcome once it came (bounded generously); nothing when it did not.
  std::optional<Outcome> wait(std::chrono::milliseconds bound = 60s) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, bound, [&] { return !m_outcomes.empty(); })) return std::nullopt;
    return m_outcomes.front();
  }
  uint32_t code(std::chrono::milliseconds bound = 60s) {
    const auto outcome = wait(bound);
    return outcome ? outcome->code : 0xFFFFFFFFu;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outcomes.size();
  }
  std::vector<std::pair<uint64_t, uint64_t>> reports() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Outcome> m_outcomes;
  std::vector<std::pair<uint64_t, uint64_t>> m_progress;
};

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The SHA-256 of the bytes as Debian's sha256sum gives it.
inline std::string sha256Hex(const std::string& bytes) {
  const auto r = velmora_test::run_process({"sha256sum"}, bytes, 120s);
  return r.out.substr(0, r.out.find(' '));
}

// Bytes that differ from block to block.
inline std::string patterned(size_t size) {
  std::string out(size, '\0');
  uint32_t state = 2463534242u;
  for (char& c : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return out;
}

class Transfer_Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The transfer clients load OpenSSL's default locations: here the test CA alone.
    velmora_test::set_environment_variable("SSL_CERT_FILE", velmora_test::test_pki().ca_file);
    sink = std::make_shared<Line_Sink>();
    logger = std::make_shared<spdlog::logger>("transfer-test", sink);
    logger->set_level(spdlog::level::trace);
  }

  // A client of `Client` for the URL (cut with splitUrl).
  template <class Client>
  std::shared_ptr<Client> client(http::verb verb, const std::string& url, const fs::path& file, Result_Box& box,
                                 uint64_t offset = 0, bool overwrite = false) {
    const auto parts = dc::splitUrl(url);
    EXPECT_TRUE(parts) << url;
    return std::make_shared<Client>(io.GetIoContext(), verb, parts->scheme, parts->hostHeader(), parts->target, file,
                                    overwrite, std::vector<dc::TransferDoneCallback>{box.handler()},
                                    std::vector<dc::TransferProgressCallback>{box.progress()}, offset, logger);
  }

  com::velmora::IoContextWorker io;
  std::shared_ptr<Line_Sink> sink;
  std::shared_ptr<spdlog::logger> logger;
  velmora_test::Temp_Dir local;
};

}  // namespace decentral_test
