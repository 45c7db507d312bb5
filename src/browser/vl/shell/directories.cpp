#include "shell/directories.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <mutex>
#include <string_view>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include <openssl/rand.h>

#include "shell/app_log.h"
#include "shell/utilities.h"
#include "velmora_common_lib/src/strings/utf8.h"

namespace com::velmora::client::ui {

namespace fs = std::filesystem;

namespace {

constexpr char kProfileSwitch[] = "cpa";
constexpr char kDefaultProfile[] = "Default";
constexpr char kSettingsFileName[] = "settings.db";
constexpr char kSetupLockFileName[] = "setup.lock";

// A variable that is set and not empty, else null.
const char* NonEmptyVariable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::string ProfileNameUtf8(const cef::Command_Line& command_line) {
  std::string value = command_line.switch_value(kProfileSwitch);
  return value.empty() ? std::string(kDefaultProfile) : value;
}

// Creates a missing folder with its parents; a failure is a warning on the application log (when there is
// one yet) and the path is returned anyway: its user finds out when it uses it.
fs::path EnsureDirectory(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(fs::status(path, ec))) return path;
  ec.clear();
  const bool created = fs::create_directories(path, ec);
  if (!created || ec) {
    if (auto logger = AppLogger()) logger->warn("Failed to create {}", path.string());
  }
  return path;
}

fs::path ConfigHome() {
  if (const char* xdg = NonEmptyVariable("XDG_CONFIG_HOME")) return xdg;
  return GetHomeDirectory() / ".config";
}

// The configuration folder of the layout before the XDG one.
fs::path LegacyConfigDirectory(const cef::Command_Line& command_line) {
  std::string legacy;
  if (const char* snap = NonEmptyVariable("SNAP_USER_DATA")) {
    legacy = snap;
  } else {
    legacy = (GetHomeDirectory() / ".vl5client").string();
  }
  const std::string profile = command_line.switch_value(kProfileSwitch);
  if (!profile.empty()) {
    // The suffix goes on the last component, also when the variable ends in a slash.
    while (legacy.size() > 1 && legacy.back() == '/') legacy.pop_back();
    legacy += "_" + profile;
  }
  return legacy;
}

bool ExistsAt(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool NeedsMigration(const fs::path& legacy, const fs::path& config) {
  return !ExistsAt(config / kSettingsFileName) && ExistsAt(legacy / kSettingsFileName);
}

// The folders the move must never walk into: the configuration folder it fills and the product's cache folder,
// with every folder that holds either of them. Where the older folder is HOME itself (a sandbox that keeps its
// data there), both lie inside it; walking into them would move the configuration into itself, one level deeper
// each round. Kept by device and inode, so another spelling of a path is the same folder.
class Protected_Folders {
 public:
  void Add(const fs::path& folder) {
    fs::path path = fs::absolute(folder).lexically_normal();
    for (;;) {
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0) m_ids.emplace_back(info.st_dev, info.st_ino);
      if (!path.has_relative_path()) break;
      path = path.parent_path();
    }
  }
  bool Holds(const fs::path& folder) const {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    for (const auto& [device, inode] : m_ids) {
      if (device == info.st_dev && inode == info.st_ino) return true;
    }
    return false;
  }

 private:
  std::vector<std::pair<dev_t, ino_t>> m_ids;
};

// Moves the older layout into the configuration folder; the caller holds the set-up lock. "settings.db" goes
// last: it marks the move as done, so a move that ends early (an error, a crash) is taken up again at the
// next start rather than leaving the rest behind.
void MigrateLegacyConfig(const fs::path& legacy, const fs::path& config) {
  if (!NeedsMigration(legacy, config)) return;
  Protected_Folders protected_folders;
  protected_folders.Add(config);
  protected_folders.Add(GetCacheRoot() / kProductDirectoryName);
  std::error_code ec;
  fs::recursive_directory_iterator it(legacy, fs::directory_options::none, ec);
  if (ec) return;  // a walk that cannot start moves nothing
  const fs::path settings = legacy / kSettingsFileName;
  for (const fs::recursive_directory_iterator end; it != end;) {
    const fs::path source = it->path();
    // The walk names entries below the older folder's own path, so the relative part never leaves it
    // (a link is moved as a link, never resolved).
    const fs::path target = config / source.lexically_relative(legacy);
    const fs::file_status status = it->symlink_status();
    if (fs::is_directory(status)) {
      if (protected_folders.Holds(source)) {
        it.disable_recursion_pending();
      } else {
        fs::create_directories(target);  // an error here ends the move with it
      }
    } else if (source != settings) {
      std::error_code rename_error;
      fs::rename(source, target, rename_error);  // a failed move leaves the entry where it was
    }
    it.increment(ec);
    if (ec) throw fs::filesystem_error("walking the older configuration folder", legacy, ec);
  }
  fs::rename(settings, config / kSettingsFileName, ec);
  // Logs and cache live below the cache root now.
  fs::remove_all(config / "logs", ec);
  fs::remove_all(config / "cache", ec);
}

// The in-process half of the set-up lock: a recursive mutex and the lock file's descriptor while held.
struct Setup_Lock_State {
  std::recursive_mutex mutex;
  int depth = 0;
  int fd = -1;
};

Setup_Lock_State& SetupLockState() {
  static Setup_Lock_State state;
  return state;
}

constexpr size_t kProfileIdBytes = 16;

// The id a profile's file holds: its first line, when that is one.
std::optional<std::string> ReadProfileId(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[2 * kProfileIdBytes + 2] = {};
  const ssize_t length = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (length < static_cast<ssize_t>(2 * kProfileIdBytes)) return std::nullopt;
  std::string id(buffer, 2 * kProfileIdBytes);
  const bool hex = std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  const std::string_view rest(buffer + id.size(), static_cast<size_t>(length) - id.size());
  if (!hex || !(rest.empty() || rest == "\n")) return std::nullopt;
  return id;
}

// Makes the folder's id: written whole into a file of its own, then linked into place, so that a caller at the
// same moment either links first or finds the other's; a damaged file is replaced.
void MakeProfileId(const fs::path& folder) {
  uint8_t bytes[kProfileIdBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return;
  const std::string text = HexEncode(bytes, sizeof bytes) + "\n";
  const fs::path file = folder / kProfileIdFileName;
  fs::path made = file;
  made += "." + HexEncode(bytes, 4) + ".new";
  const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (written && ::link(made.c_str(), file.c_str()) != 0 && errno == EEXIST && !ReadProfileId(file))
    ::rename(made.c_str(), file.c_str());
  ::unlink(made.c_str());
}

}  // namespace

Profile_Name NameProfile(const fs::path& config_directory) {
  Profile_Name name;
  std::error_code error;
  name.folder = fs::weakly_canonical(config_directory, error);
  if (error || name.folder.empty()) name.folder = fs::absolute(config_directory, error).lexically_normal();
  name.id = name.folder.string();
  const fs::path file = name.folder / kProfileIdFileName;
  // The folders whose id this process found missing: every naming of the run says so, the keyring's lookups of
  // the seal and of the vault alike, whichever named it first.
  static std::mutex made_mutex;
  static std::set<std::string> made;
  std::optional<std::string> id = ReadProfileId(file);
  {
    std::lock_guard lock(made_mutex);
    if (!id) made.insert(name.folder.string());
    name.id_made = made.count(name.folder.string()) > 0;
  }
  if (!id && fs::is_directory(name.folder, error)) {
    MakeProfileId(name.folder);
    id = ReadProfileId(file);
  }
  if (id) name.id = *id;
  return name;
}

std::wstring GetProfileName(const cef::Command_Line& command_line) {
  const std::string utf8 = ProfileNameUtf8(command_line);
  size_t multi_byte = 0;
  std::error_code ec;
  const std::vector<uint32_t> code_points = strings::utf8_to_code_points(utf8, multi_byte, ec);
  std::wstring wide;
  wide.reserve(code_points.size());
  for (uint32_t c : code_points) wide.push_back(static_cast<wchar_t>(c));
  return wide;
}

fs::path GetHomeDirectory() {
  if (const char* home = std::getenv("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

fs::path GetCacheRoot() {
  if (const char* xdg = NonEmptyVariable("XDG_CACHE_HOME")) return xdg;
  return GetHomeDirectory() / ".cache";
}

fs::path GetCacheDirectory(const cef::Command_Line& command_line) {
  return EnsureDirectory(GetCacheRoot() / kProductDirectoryName / ProfileNameUtf8(command_line));
}

fs::path GetLogsDirectory(const cef::Command_Line& command_line) {
  return EnsureDirectory(GetCacheRoot() / kProductDirectoryName / ProfileNameUtf8(command_line) / "logs");
}

fs::path GetUserDataDirectory(const cef::Command_Line& command_line) {
  return EnsureDirectory(GetCacheRoot() / kProductDirectoryName / "User Data" / ProfileNameUtf8(command_line));
}

fs::path GetProductConfigDirectory() { return ConfigHome() / kProductDirectoryName; }

fs::path GetConfigDirectory(const cef::Command_Line& command_line) {
  const fs::path legacy = LegacyConfigDirectory(command_line);
  const fs::path config = EnsureDirectory(GetProductConfigDirectory() / ProfileNameUtf8(command_line));
  if (NeedsMigration(legacy, config)) {
    // A second process starting at the same moment waits here and then finds "settings.db" moved.
    VelmoraFolderLock lock(config.parent_path());
    MigrateLegacyConfig(legacy, config);
  }
  return config;
}

fs::path GetDownloadsDirectory() {
  if (const char* snap = NonEmptyVariable("SNAP_USER_DATA")) return EnsureDirectory(snap);
  return EnsureDirectory(GetHomeDirectory() / "Downloads");
}

fs::path GetExecutableDirectory() {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (length < 0) return GetWorkingDirectory();
  return fs::path(std::string(buffer, static_cast<size_t>(length))).parent_path();
}

fs::path GetWorkingDirectory() {
  char buffer[4096];
  if (!getcwd(buffer, sizeof(buffer))) return {};
  return buffer;
}

cef::Ref_Ptr<cef::Command_Line> ProcessCommandLine() {
  if (auto global = cef::Command_Line::global()) return global;
  return cef::Command_Line::create();
}

VelmoraFolderLock::VelmoraFolderLock(const fs::path& product_directory) {
  Setup_Lock_State& state = SetupLockState();
  state.mutex.lock();
  if (state.depth++ > 0) return;
  const fs::path file = product_directory / kSetupLockFileName;
  state.fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (state.fd < 0) return;
  while (::flock(state.fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(state.fd);
      state.fd = -1;
      return;
    }
  }
}

VelmoraFolderLock::~VelmoraFolderLock() {
  Setup_Lock_State& state = SetupLockState();
  if (--state.depth == 0 && state.fd >= 0) {
    ::close(state.fd);  // closing the only descriptor of the file releases the lock
    state.fd = -1;
  }
  state.mutex.unlock();
}

bool VelmoraFolderLock::HoldsFileLock() const { return SetupLockState().fd >= 0; }

}  // namespace com::velmora::client::ui
