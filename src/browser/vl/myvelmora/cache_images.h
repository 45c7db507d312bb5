// What the badge and integration image caches share: a download context (the cache directory and the HTTP
// client, whose owner context is the shared I/O worker), the checks on the names and addresses a downloaded
// list hands us, and one image download into a file of the cache.
//
// A list comes from the network, so nothing it names is trusted: only https addresses are fetched, every
// folder and file name must be one path component, a body over kMaxImageBytes is refused, and a file is
// written under a temporary name and renamed, so a failed write leaves no partial image behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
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

// The program's: the resource environment's cache directory and HTTP client (empty when none is installed).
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

}  // namespace com::velmora::client::ui::images
