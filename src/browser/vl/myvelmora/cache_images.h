// What the badge and integration image caches share: a download context (the cache directory and the HTTP
// client, whose owner context is the shared I/O worker), the checks on the names and addresses a downloaded
// list hands us, one image download into a file of the cache, and a pass of such downloads.
//
// The program's pictures download through a client of their own (the resource environment's image client):
// a picture host that never answers holds no avatar, token request or transfer behind it. Within one pass a
// host that gave no answer (a time-out, a refused or cut connection) is not asked again.
//
// A list comes from the network, so nothing it names is trusted: only https addresses are fetched, every
// folder and file name must be one path component, a body over kMaxImageBytes is refused, and a file is
// written under a temporary name and renamed, so a failed write leaves no partial image behind.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace com::velmora::http_v2 {
class Http_Client;
}

namespace com::velmora::client::ui::images {

inline constexpr size_t kMaxImageBytes = 1024 * 1024;

struct Download_Context {
  std::filesystem::path cache_directory;
  http_v2::Http_Client* http = nullptr;  // not owned; its owner context runs the caching passes
};

// The program's: the resource environment's cache directory and image HTTP client (empty when none is
// installed).
Download_Context program_context();

// Not empty, not "." or "..", and free of "/", "\" and NUL.
bool is_single_component(const std::string& name);
// Starts with "https://" (any case of the scheme).
bool is_https_address(const std::string& url);

// Makes the folder with its missing parents; false (the warning "Failed to create <folder>" logged) when it
// is not there afterwards.
bool ensure_directory(const std::filesystem::path& directory);

// Writes `body` to `file` through a temporary file in the same folder and a rename; false (the reason in
// `error`) when that fails, with no temporary file left.
bool write_file_atomically(const std::filesystem::path& file, const std::string& body, std::string& error);

// GETs `url` and, for a 200 reply of at most kMaxImageBytes, writes the body to `file` (the folder created
// when missing). `done(true)` once the file is written, `done(false)` for every other outcome (logged when
// the body is too large or cannot be written); on the HTTP client's thread. False (nothing started, `done`
// not called) when the client refuses the request.
bool download_image(http_v2::Http_Client& http, const std::string& url, std::filesystem::path file,
                    std::function<void(bool)> done);

// The downloads of one caching pass, one after the other on the client: a host that answered one of them not
// at all is skipped for the rest of the pass (their `done(false)` at once). A cancelled pass starts nothing
// more. Made and held by shared pointer; any thread.
class Download_Pass : public std::enable_shared_from_this<Download_Pass> {
 public:
  explicit Download_Pass(http_v2::Http_Client& http) : m_http(http) {}
  // Queues one download_image; the first queued starts at once.
  void add(const std::string& url, std::filesystem::path file, std::function<void(bool)> done);
  // Drops what has not started (its `done` is not called); the running download ends as it would.
  void cancel();

 private:
  struct Job {
    std::string url;
    std::filesystem::path file;
    std::function<void(bool)> done;
  };
  void start_next();

  http_v2::Http_Client& m_http;
  std::mutex m_mutex;
  std::deque<Job> m_jobs;           // under m_mutex
  std::set<std::string> m_silent;   // under m_mutex: "scheme://host:port" of the hosts that did not answer
  bool m_running = false;           // under m_mutex
  bool m_cancelled = false;         // under m_mutex
};

}  // namespace com::velmora::client::ui::images
