#include "updater/installation_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>

#include "updater/file_operations.h"
#include "updater/logger.h"
#include "updater/process_launch.h"
#include "updater/update_outcome.h"

namespace com::velmora::updater {
namespace {

// Opens of ".lock" that found a removed file before one found the file at the path.
constexpr int kLockAttempts = 16;

struct Lock_State {
    std::mutex mutex;
    fs::path path;
    int fd = -1;
};

Lock_State& lock_state() {
    static Lock_State state;
    return state;
}

}  // namespace

fs::path next_patch_path(const fs::path& config_directory) { return config_directory / kNextPatchName; }

bool has_pending_patch(const fs::path& config_directory) {
    std::error_code error;
    return fs::exists(fs::symlink_status(next_patch_path(config_directory), error)) && !error;
}

bool is_installation_locked(const fs::path& directory) {
    const fs::path file = directory / kLockFileName;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int result;
    do {
        result = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    const bool locked = result != 0 && errno == EWOULDBLOCK;
    if (result == 0) ::flock(fd, LOCK_UN);
    ::close(fd);
    return locked;
}

Lock_Result lock_installation(const fs::path& directory) {
    Lock_State& state = lock_state();
    std::lock_guard guard(state.mutex);
    if (state.fd >= 0) throw std::runtime_error("already locked an installation for updating");
    state.path = directory / kLockFileName;
    // The holder removes ".lock" before it lets go, so a file opened just before that removal may be locked
    // while a new ".lock" is held by the next updater: only a lock on the file still at the path counts.
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const int fd = ::open(state.path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return Lock_Result::failed;
        int result;
        do {
            result = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            ::close(fd);
            return Lock_Result::held_elsewhere;
        }
        struct stat locked {}, at_path {};
        if (::fstat(fd, &locked) == 0 && ::stat(state.path.c_str(), &at_path) == 0 && locked.st_dev == at_path.st_dev &&
            locked.st_ino == at_path.st_ino) {
            state.fd = fd;
            return Lock_Result::locked;
        }
        ::close(fd);
    }
    return Lock_Result::failed;
}

void unlock_installation() {
    Lock_State& state = lock_state();
    std::lock_guard guard(state.mutex);
    if (state.fd < 0) return;
    std::error_code ignored;
    fs::remove(state.path, ignored);
    ::flock(state.fd, LOCK_UN);
    ::close(state.fd);
    state.fd = -1;
}

bool start_patcher(const fs::path& config_directory, const fs::path& logs_directory,
                   const fs::path& installation_directory, const std::string& channel, bool no_elevate) {
    const fs::path program = installation_directory / kPatcherProgramName;
    const fs::path pending = next_patch_path(config_directory);
    // A missing patcher would leave the patch moved where nobody finds it: check it first.
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(program.c_str(), X_OK) != 0) {
        logger()->error("the patch program {} is missing or not executable", program.string());
        return false;
    }
    std::error_code error;
    fs::path handed_off;
    try {
        handed_off = unique_temp_path({}, error);
    } catch (const std::system_error& e) {
        error = e.code();
    }
    if (!error) move_file(pending, handed_off, error);
    if (error) {
        handed_off.clear();
        if (!no_elevate) {
            logger()->error("failed to move patch into temp: {}", error.message());
            return false;
        }
    }
    try {
        Argument_List arguments{
            from_utf8(program.string()),
            L"--start-after-patching",
            L"--log-file",
            from_utf8((logs_directory / kUpdateLogName).string()),
            from_utf8("--update-channel=" + channel),
            from_utf8("--outcome-file=" + update_outcome_path(config_directory).string()),
            from_utf8(installation_directory.string()),
            std::to_wstring(current_process_id()),
            from_utf8(handed_off.string()),
        };
        if (no_elevate) arguments.emplace_back(L"--do-no-elevate");
        const Argument_List own = own_command_line();
        if (own.size() >= 2) {
            arguments.emplace_back(L"--");
            arguments.insert(arguments.end(), own.begin() + 1, own.end());
        }
        const pid_t child = start_process(arguments);
        if (child > 0) return true;
    } catch (const std::exception& e) {
        logger()->error("the patch program cannot be started: {}", e.what());
    }
    // Nothing runs: the patch waits again where it was found.
    if (!handed_off.empty()) {
        std::error_code ignored;
        move_file(handed_off, pending, ignored);
    }
    return false;
}

bool is_writable_directory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error) && !error && ::access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace com::velmora::updater
