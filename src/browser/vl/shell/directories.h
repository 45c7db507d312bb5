// Where the Linux client keeps its per-user files (configuration, cache, logs, downloads) and its program
// files: XDG base directories with the home directory as fallback, a product folder and a profile folder.
// Every call reads the environment and the command line again; none keeps state.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "cef/command_line.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

// The folder below the base directories that holds everything of the client.
inline constexpr char kProductDirectoryName[] = "Velmora";

// The value of the switch "cpa" when given with a value, else "Default".
std::wstring GetProfileName(const cef::Command_Line& command_line);

// HOME when set (whatever its value), else the password database's home of the real user.
std::filesystem::path GetHomeDirectory();

// XDG_CACHE_HOME when set and not empty, else home / ".cache". Not created.
std::filesystem::path GetCacheRoot();
// cache root / "Velmora" / profile, created when missing.
std::filesystem::path GetCacheDirectory(const cef::Command_Line& command_line);
// cache root / "Velmora" / profile / "logs", created when missing.
std::filesystem::path GetLogsDirectory(const cef::Command_Line& command_line);
// cache root / "Velmora" / "User Data" / profile, created when missing.
std::filesystem::path GetUserDataDirectory(const cef::Command_Line& command_line);
// (XDG_CONFIG_HOME when set and not empty, else home / ".config") / "Velmora". Not created. It holds the
// profiles' configuration directories, "desktop_file_version" and the set-up lock (VelmoraFolderLock).
std::filesystem::path GetProductConfigDirectory();
// GetProductConfigDirectory() / profile, created when missing. The first call that finds no "settings.db"
// there while the older layout (home / ".vl5client", or SNAP_USER_DATA, with "_" + profile appended for a
// named profile) has one moves the older layout in, under VelmoraFolderLock. Throws
// std::filesystem::filesystem_error when walking the older layout or creating a folder of it fails; a move
// that fails leaves that entry where it was.
std::filesystem::path GetConfigDirectory(const cef::Command_Line& command_line);
// SNAP_USER_DATA itself when set and not empty, else home / "Downloads"; created when missing.
std::filesystem::path GetDownloadsDirectory();
// The folder of this program ("/proc/self/exe"), the working directory when that link cannot be read.
std::filesystem::path GetExecutableDirectory();
// The current working directory (empty when it cannot be read).
std::filesystem::path GetWorkingDirectory();

// The browser process's command line once the engine has started, else an empty one (profile "Default").
cef::Ref_Ptr<cef::Command_Line> ProcessCommandLine();

// The advisory lock of the one-time set-up steps in the product folder (moving the older configuration
// layout in, rewriting the desktop entry): an exclusive lock on the file "setup.lock" there, so two
// processes starting at once do these steps one after the other. Within one process the lock is recursive
// for its holding thread and excludes other threads. Construction waits for the lock; when the lock file
// cannot be made (the folder is missing or read-only) the steps go on with the in-process exclusion only.
class VelmoraFolderLock {
 public:
  explicit VelmoraFolderLock(const std::filesystem::path& product_directory);
  ~VelmoraFolderLock();
  VelmoraFolderLock(const VelmoraFolderLock&) = delete;
  VelmoraFolderLock& operator=(const VelmoraFolderLock&) = delete;

  // True when this process holds the file lock (not only the in-process exclusion).
  bool HoldsFileLock() const;
};

}  // namespace com::velmora::client::ui
