// The account facade's small files: a local file uploaded to the account's file store, a stored file downloaded
// by its id, and every file that passed through kept in the cache folder "myvlft", from which the page loads it
// as "vlic://myvlft/<user>/<room folder>/<file>".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "myvelmora/account.h"
#include "myvelmora/account_reports.h"
#include "resources/resource_environment.h"
#include "shell/app_log.h"
#include "shell/utilities.h"
#include "velmora_common_lib/src/strings/url_encode.h"

namespace com::velmora::client::ui {
namespace {

namespace fs = std::filesystem;

constexpr char kUrlRoot[] = "vlic://myvlft";
constexpr char kStoreFailed[] = "failed to store file";

// One name inside a folder: never a way out of it (nor a byte the file system would cut the name at).
bool plain_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool plain_ids(const std::string& user_id, const std::string& file_id) {
  return plain_component(user_id) && plain_component(file_id);
}

// The folder of a room's files: the root, the user and the room folder (none for an empty room id).
fs::path room_folder(const std::string& user_id, const std::string& room_id) {
  fs::path folder = MyVelmora::Account::file_cache_root() / user_id;
  const std::string room = MyVelmora::Account::room_folder_name(room_id);
  return room.empty() ? folder : folder / room;
}

// Closes on scope exit.
struct Fd {
  explicit Fd(int fd) : value(fd) {}
  ~Fd() {
    if (value >= 0) ::close(value);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int value;
};

// The folder and each missing parent below the cache directory, readable by the user alone.
bool make_private_folders(const fs::path& root, const fs::path& folder) {
  std::vector<fs::path> levels{root};
  for (const auto& part : folder.lexically_relative(root)) levels.push_back(levels.back() / part);
  std::error_code error;
  for (const auto& at : levels) {
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (!fs::is_directory(at, error)) return false;
  }
  return true;
}

}  // namespace

fs::path MyVelmora::Account::file_cache_root() {
  auto environment = GetResourceEnvironment();
  return environment ? environment->GetCacheDirectory() / "myvlft" : fs::path();
}

std::string MyVelmora::Account::room_folder_name(const std::string& room_id) {
  std::string name = Base64Encode(room_id);
  while (!name.empty() && name.back() == '=') name.pop_back();
  for (char& c : name) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return name;
}

std::string MyVelmora::Account::cached_file_url(const std::string& user_id, const std::string& room_id,
                                                const std::string& file_id) {
  // Each id is one segment of the address, whatever it holds ("#", "?", "%"): the page loads that file.
  using ::com::velmora::strings::url_encode;
  const std::string room = room_folder_name(room_id);
  return std::string(kUrlRoot) + "/" + url_encode(user_id) + (room.empty() ? "" : "/" + room) + "/" + url_encode(file_id);
}

bool MyVelmora::Account::has_cached_file(const std::string& user_id, const std::string& room_id,
                                         const std::string& file_id) {
  const fs::path root = file_cache_root();
  if (!plain_ids(user_id, file_id) || root.empty()) return false;
  std::error_code error;
  return fs::is_regular_file(room_folder(user_id, room_id) / file_id, error);
}

bool MyVelmora::Account::store_cached_file(const std::string& user_id, const std::string& room_id,
                                           const std::string& file_id, const std::string& bytes) {
  const fs::path root = file_cache_root();
  if (!plain_ids(user_id, file_id) || root.empty()) return false;
  const fs::path folder = room_folder(user_id, room_id);
  if (!make_private_folders(root, folder)) {
    if (auto log = AppLogger()) log->warn("Failed to create {}", folder.string());
    return false;
  }
  const fs::path file = folder / file_id;
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat info {};
  if (fd.value < 0 || ::fstat(fd.value, &info) != 0 || !S_ISREG(info.st_mode) || ::ftruncate(fd.value, 0) != 0)
    return false;
  for (size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd.value, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Half a file would be answered as the whole one by the next download.
      ::unlink(file.c_str());
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

void MyVelmora::Account::file_transfer_upload_bytes(const std::string& path, const std::string& user_id,
                                                    const std::string& room_id, Upload_Done&& done) {
  std::string bytes;
  try {
    bytes = ReadRegularFileContents(path, kMaxTransferBytes);
  } catch (const std::exception& e) {
    done(false, std::string(), e.what(), 0);
    return;
  }
  auto answer = Answer_Once<bool, const std::string&, const std::string&, uint64_t>::make(
      std::move(done), false, std::string(), std::string(), 0);
  auto payload = context_with<5>(std::function<void(bool, const std::string&, const std::string&)>(
      [answer, user_id, room_id, kept = bytes](bool ok, const std::string& file_id, const std::string& error) {
        if (ok) store_cached_file(user_id, room_id, file_id, kept);
        (*answer)(ok, ok ? file_id : std::string(), error, ok ? kept.size() : 0);
      }));
  if (!impl().file_transfer_upload_bytes(std::move(bytes), user_id, room_id, std::move(payload)))
    (*answer)(false, std::string(), "internal structures not initialized", 0);
}

void MyVelmora::Account::file_transfer_download_bytes(const std::string& user_id, const std::string& room_id,
                                                      const std::string& file_id, Download_Done&& done) {
  if (!plain_ids(user_id, file_id)) {
    done(false, std::string(), std::string());
    return;
  }
  if (has_cached_file(user_id, room_id, file_id)) {
    done(true, cached_file_url(user_id, room_id, file_id), std::string());
    return;
  }
  auto answer = Answer_Once<bool, const std::string&, const std::string&>::make(std::move(done), false, std::string(),
                                                                                std::string());
  auto payload = context_with<6>(std::function<void(bool, std::string&&, const std::string&)>(
      [answer, user_id, room_id, file_id](bool ok, std::string&& bytes, const std::string& error) {
        if (!ok) {
          (*answer)(false, std::string(), error);
        } else if (!store_cached_file(user_id, room_id, file_id, bytes)) {
          // Nothing to load the file from: a URL would name nothing.
          (*answer)(false, std::string(), kStoreFailed);
        } else {
          (*answer)(true, cached_file_url(user_id, room_id, file_id), std::string());
        }
      }));
  if (!impl().file_transfer_download_bytes(user_id, room_id, file_id, std::move(payload)))
    (*answer)(false, std::string(), "internal structures not initialized");
}

void MyVelmora::Account::file_transfer_is_cached(const std::string& user_id, const std::string& room_id,
                                                 const std::string& /*message_id*/, const std::string& file_id,
                                                 Cached_Done&& done) {
  if (!has_cached_file(user_id, room_id, file_id)) {
    done(false, std::string(), std::string());
    return;
  }
  // The program keeps no table of downloaded chat files yet: no local copy to name.
  done(true, cached_file_url(user_id, room_id, file_id), std::string());
}

}  // namespace com::velmora::client::ui
