// Puts an installation back when applying a patch fails. Every path an operation is about to write or remove
// is first moved into a hidden backup directory (".rollback-xxxx-xxxx-xxxx-xxxx") inside the destination, and
// every path it is about to create is noted, as are the permission bits it changes in place; the destructor undoes all of it unless commit() made the
// changes permanent. The backup directory keeps a journal of each backup and each created path, written and
// synced before the change, so that an application cut short (the process killed) is undone by
// recover_interrupted_updates on the next start.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace com::velmora::updater {

namespace fs = std::filesystem;

inline constexpr char kRollbackPrefix[] = ".rollback-";

class Rollback {
public:
    // One backup directory with its record and journal.
    struct Files;

    // Makes the first backup directory in the destination root (made absolute; a failure throws the
    // file-system error). Throws Missing_Permissions_Error "unable to create <dir>" when it cannot be made.
    explicit Rollback(const fs::path& destination_root);
    // Restores everything still recorded (never throws; failures are logged), then removes the directory.
    ~Rollback();
    Rollback(const Rollback&) = delete;
    Rollback& operator=(const Rollback&) = delete;

    // Called before `path` is changed or removed, from any worker: an existing path is moved into the backup
    // directory, a missing one noted to be removed again. Throws Missing_Permissions_Error "unable to access
    // <path>: <message>" when the path cannot be examined or moved (nothing recorded then).
    void remember(const fs::path& path);

    // Called before the permission bits of an existing `path` are changed in place: they are put back on
    // failure. Throws Missing_Permissions_Error as remember does.
    void remember_mode(const fs::path& path);

    // Makes the changes so far permanent: the backups are dropped with their directory, and a fresh one
    // records what follows. Only while no operation runs.
    void commit();

private:
    std::atomic<std::shared_ptr<Files>> m_files;
    fs::path m_directory;
};

// Undoes what applications cut short left in `root`: each backup directory's journal is played back in its
// order (backups moved back, created paths removed), then the directory is removed; a directory whose
// application was committed is only removed. The number of directories whose journal was played back.
// Call while holding the installation's lock.
size_t recover_interrupted_updates(const fs::path& root);

// True when `root` holds a backup directory.
bool has_interrupted_update(const fs::path& root);

}  // namespace com::velmora::updater
