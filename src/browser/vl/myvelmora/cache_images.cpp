#include "myvelmora/cache_images.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <system_error>

#include <spdlog/spdlog.h>

#include "resources/resource_environment.h"
#include "velmprotobufrpc/http/http_client.h"

namespace com::velmora::client::ui::images {

namespace fs = std::filesystem;

Download_Context program_context() {
  Download_Context context;
  if (auto environment = GetResourceEnvironment()) {
    context.cache_directory = environment->GetCacheDirectory();
    context.http = environment->GetHttpClient();
  }
  return context;
}

bool is_single_component(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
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
  temporary += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out) out.write(body.data(), static_cast<std::streamsize>(body.size()));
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

bool download_image(http_v2::Http_Client& http, const std::string& url, fs::path file, std::function<void(bool)> done) {
  auto on_reply = [url, file = std::move(file), done](const http_v2::Http_Reply& reply) {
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

}  // namespace com::velmora::client::ui::images
