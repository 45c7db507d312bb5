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

// A profile as the resources of the desktop user name it (the keyring's items, the running program's hand-over
// segment): each such resource is one per user, shared by all of the user's profiles, so each is keyed by the
// profile. NameProfile gives both names, so no resource resolves the folder on its own.
inline constexpr char kProfileIdFileName[] = "profile-id";
struct Profile_Name {
  // The configuration folder as the file system resolves it (links, "." and ".." and a trailing "/" resolved
  // where it exists, else made absolute as written): the profile's place, which names what a running program
  // serves (two folders, even copies of one, run as two programs).
  std::filesystem::path folder;
  // The profile's own id: 32 lower-case hexadecimal digits made once and kept in the file kProfileIdFileName in
  // the folder, beside "settings.db", so it goes with the folder when the folder moves (a renamed home, a
  // package's refresh that copies the folder elsewhere). It names what the profile keeps for later starts (its
  // keyring items). A copy of the folder carries the same id: the copy's items are the original's, which both
  // open and neither writes over while they are readable. The folder's text when no id can be read or made (a
  // folder that does not exist yet, or one that takes no file).
  std::string id;
  // The folder had no id of its own before this naming (a profile of a build before ids, a new one, or one whose
  // id file was lost): only such a profile can have kept secrets under another name (profile_secret.h).
  bool id_made = true;
};
// Names the profile whose configuration folder is `config_directory`, making its id when the folder has none
// (or holds a damaged one). Two callers at once agree on one id. Never throws.
Profile_Name NameProfile(const std::filesystem::path& config_directory);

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
