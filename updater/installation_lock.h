// The pending patch ("next.patch" in the configuration directory), the installation's advisory lock
// (".lock" in the installation directory, held by whoever updates it), and the hand-off of the pending patch
// to the patch program "patcher" beside the client.
#pragma once

#include <filesystem>
#include <string>

namespace com::velmora::updater {

namespace fs = std::filesystem;

inline constexpr char kNextPatchName[] = "next.patch";
inline constexpr char kLockFileName[] = ".lock";
inline constexpr char kPatcherProgramName[] = "patcher";
inline constexpr char kUpdateLogName[] = "update.log";

fs::path next_patch_path(const fs::path& config_directory);

// True when "next.patch" exists, whatever kind of file it is; a failed status query counts as absent.
bool has_pending_patch(const fs::path& config_directory);

// True when another open of directory / ".lock" holds an exclusive lock on it. Never creates the file;
// a file that cannot be opened counts as unlocked.
bool is_installation_locked(const fs::path& directory);

enum class Lock_Result { locked = 0, held_elsewhere = 1, failed = 2 };

// Takes the exclusive lock on directory / ".lock" (created with mode 0644) without waiting. The descriptor
// stays open and holds the lock until unlock_installation or the process ends; it is not inherited by
// programs this process starts. Throws std::runtime_error "already locked an installation for updating"
// when this process holds one already.
Lock_Result lock_installation(const fs::path& directory);

// Removes the lock file and releases the lock; nothing when no lock is held.
void unlock_installation();

// Hands "next.patch" to installation_directory / "patcher": moves it to a fresh temporary file (across file
// systems too), then starts the patcher with "--start-after-patching", "--log-file", logs / "update.log",
// "--update-channel=<channel>" (the channel the client follows: the patcher refuses a patch of another),
// "--outcome-file=" the configuration directory's "update_outcome.json", the installation directory, this
// process's id, the moved patch (or an empty argument), "--do-no-elevate" when no_elevate is set, and "--"
// followed by this process's own arguments when it has any. Without a patch to move nothing starts unless
// no_elevate is set. A patcher that is not an executable regular file starts nothing and leaves the patch in
// place. True when the patcher process was made; it is not waited for.
bool start_patcher(const fs::path& config_directory, const fs::path& logs_directory,
                   const fs::path& installation_directory, const std::string& channel, bool no_elevate);

// True when the path is an existing directory this process may write and search.
bool is_writable_directory(const fs::path& path);

}  // namespace com::velmora::updater
