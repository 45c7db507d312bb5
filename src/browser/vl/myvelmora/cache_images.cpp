/*
 * Downloads images into cache files and supplies the name, address and directory checks for them.
 * Both download_image and Download_Pass go through fetch_into, which accepts only a 200 reply of
 * at most kMaxImageBytes and stores it with write_file_atomically. A pass runs one download at a
 * time: start_next hands a job to the client and returns, and that job's completion calls it
 * again. Hosts that gave no response are remembered, and their later jobs in the pass fail without
 * a request.
 */
#include "myvelmora/cache_images.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <system_error>

#include <spdlog/spdlog.h>

#include "resources/resource_environment.h"
#include "velmprotobufrpc/http/http_client.h"
#include "velmprotobufrpc/http/http_values.h"

namespace com::velmora::client::ui::images {

namespace fs = std::filesystem;

Download_Context program_context() {
  Download_Context context;
  if (auto environment = GetResourceEnvironment()) {
    context.cache_directory = environment->GetCacheDirectory();
    context.http = environment->GetImageHttpClient();
  }
  return context;
}

bool is_single_component(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 keeps the null character in the set; without it the string would end there, and a
  // name with an embedded null would pass and be cut short by the file system.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool is_https_address(const std::string& url) {
  static constexpr char kScheme[] = "https://";
  if (url.size() < sizeof(kScheme) - 1) return false;
  for (size_t i = 0; i + 1 < sizeof(kScheme); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

bool ensure_directory(const fs::path& directory) {
  std::error_code ec;
  if (fs::is_directory(directory, ec)) return true;
  if (!fs::create_directories(directory, ec) || ec) {
    ResourceLogger()->warn("Failed to create {}", directory.string());
    return false;
  }
  return true;
}

bool write_file_atomically(const fs::path& file, const std::string& body, std::string& error) {
  static std::atomic<uint64_t> counter{0};
  fs::path temporary = file;
  // The process id and the counter keep writers of the same file apart, for example
  // "a.png.part-4711-0" and "a.png.part-4711-1". The name stays in the target's directory, so the
  // rename does not cross file systems.
  temporary += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out) out.write(body.data(), static_cast<std::streamsize>(body.size()));
    // Flushed before the check, so that a full disk shows up here and not after the rename has
    // replaced a good file.
    if (out) out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      error = "cannot write " + temporary.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temporary, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    error = "cannot rename to " + file.string() + ": " + ec.message();
    return false;
  }
  return true;
}

namespace {

// The download of `url` into `file`; `replied(true)` when a response came, whatever its status.
bool fetch_into(http_v2::Http_Client& http, const std::string& url, fs::path file, std::function<void(bool)> done,
                std::function<void(bool)> replied) {
  auto on_reply = [url, file = std::move(file), done, replied](const http_v2::Http_Reply& reply) {
    // Comes before any `done`: in a pass, `done` starts the next job, which must already find a
    // silent host recorded.
    if (replied) replied(reply.succeeded());
    if (!reply.succeeded() || reply.status_code() != 200) {
      done(false);
      return;
    }
    const std::string body = reply.body();
    if (body.size() > kMaxImageBytes) {
      ResourceLogger()->warn("Image {} refused: {} bytes is above the limit", url, body.size());
      done(false);
      return;
    }
    std::error_code ec;
    // An error here is not reported by itself; the write below then fails and gives the reason.
    if (!fs::is_directory(file.parent_path(), ec)) fs::create_directories(file.parent_path(), ec);
    std::string error;
    if (!write_file_atomically(file, body, error)) {
      ResourceLogger()->warn("Image {} not stored: {}", url, error);
      done(false);
      return;
    }
    done(true);
  };
  return http.get(url, {}, std::move(on_reply));
}

// The key for remembering silent hosts, in lower case so that spellings of one host match. An
// address that does not parse is its own key.
std::string host_of(const std::string& url) {
  const http_v2::URL parsed = http_v2::url_from_text(url);
  if (!parsed.valid) return url;
  std::string host = http_v2::base_address(parsed);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

}  // namespace

bool download_image(http_v2::Http_Client& http, const std::string& url, fs::path file, std::function<void(bool)> done) {
  return fetch_into(http, url, std::move(file), std::move(done), nullptr);
}

void Download_Pass::add(const std::string& url, fs::path file, std::function<void(bool)> done) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cancelled) return;
    m_jobs.push_back(Job{url, std::move(file), std::move(done)});
    // A running chain will reach the new job by itself; a second start would break the
    // one-at-a-time rule.
    if (m_running) return;
    m_running = true;
  }
  start_next();
}

// Queued jobs go without their `done` being called. A download already under way still finishes
// and reports, and start_next then stops.
void Download_Pass::cancel() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cancelled = true;
  m_jobs.clear();
}

void Download_Pass::start_next() {
  for (;;) {
    Job job;
    std::string host;
    bool skipped = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_cancelled || m_jobs.empty()) {
        // Cleared under the same lock as the empty check, so an add at that moment either has its
        // job seen here or starts a new chain itself.
        m_running = false;
        return;
      }
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
      host = host_of(job.url);
      // Asked in this pass already, and it did not answer: another request would wait out the deadline again.
      skipped = m_silent.count(host) != 0;
    }
    if (skipped) {
      // Outside the lock: a `done` may queue or cancel on this pass.
      if (job.done) job.done(false);
      continue;
    }
    // Keeps the pass alive until the reply comes, so a pass must be owned by a shared_ptr.
    auto self = shared_from_this();
    auto replied = [self, host](bool answered) {
      if (answered) return;
      std::lock_guard<std::mutex> lock(self->m_mutex);
      self->m_silent.insert(host);
    };
    // Each next download starts once the one before has ended (from its reply, on the client's thread).
    auto done = [self, finish = job.done](bool written) {
      if (finish) finish(written);
      self->start_next();
    };
    if (fetch_into(m_http, job.url, std::move(job.file), std::move(done), std::move(replied))) return;
    if (job.done) job.done(false);  // refused by the client (a stopped client, an address it cannot send)
  }
}

}  // namespace com::velmora::client::ui::images
