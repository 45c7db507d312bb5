// File system operations on UTF-8 paths, with the library's file error numbers.
#include "velmora_common_lib/src/customfilehelpers.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/strings/local_encoding.h"
#include "velmora_common_lib/src/strings/utf8.h"

namespace com::velmora::CustomFileHelpers {
namespace {

const char* const kLogChannel = "FileHelp";

void logError(const std::string& message) {
    logging::logMessage(message, logging::LogLevel_ERROR, kLogChannel, 0);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// An empty result means the text could not be converted and ec holds the reason. Callers test it
// before they touch the file system.
std::optional<std::string> toLocal(const std::string& path, std::error_code& ec) {
    return strings::utf8_to_local_path(path, ec);
}

// The error number of a failed path conversion: malformed text is an invalid name, anything else undefined.
int conversionError(const std::error_code& ec) {
    // Error values are unique only within their category, so the category is compared first: 3
    // from the UTF-8 category is an invalid name, while 3 from another category stays undefined.
    if (ec.category() == strings::utf8_error_category() && ec.value() >= 1 && ec.value() <= 5) {
        return ERROR_file_invalid_name;
    }
    return ERROR_undefined;
}

// Wrapping the number in the generic category sends errno texts through the same UTF-8 conversion
// as other error codes.
std::string errnoText(int errnoValue) { return errorMessageText(std::error_code(errnoValue, std::generic_category())); }

// stat follows symbolic links, so a link to a directory counts as a directory. On false, errno
// still holds the cause for the caller.
bool statPath(const std::string& local, struct stat& info) { return ::stat(local.c_str(), &info) == 0; }

}  // namespace

// The look before mkdir separates a directory that was there already, which is an error, from one
// made by somebody else in between, which counts as success.
int createDirectory(const std::string& path) {
    // A backslash is an ordinary name character to the system: without this step "logs\new" would
    // become one directory of that name instead of "new" inside "logs".
    const std::string slashed = toForwardSlashes(path);
    std::error_code ec;
    const std::optional<std::string> local = toLocal(slashed, ec);
    if (!local) {
        logError("CustomFileHelpers::createDirectory  dir: " + quoted(slashed) + " error: " +
                 quoted(errorMessageText(ec)));
        return ERROR_file_invalid_path;
    }
    struct stat info {};
    if (statPath(*local, info) && S_ISDIR(info.st_mode)) return ERROR_file_already_exists;
    // mkdir makes the last level only; a missing parent fails here and ends as
    // ERROR_file_io_error. The process umask can take further bits from 0700.
    if (::mkdir(local->c_str(), 0700) == 0) return 0;
    // Copied at once, because the stat below may overwrite errno.
    int failure = errno;
    if (failure == EEXIST) {
        // A directory that appeared in between is what the caller wanted; anything else in the way is not.
        if (statPath(*local, info) && S_ISDIR(info.st_mode)) return 0;
        // Logging "not a directory" tells more than "exists" when a file blocks the name.
        failure = ENOTDIR;
    }
    logError("CustomFileHelpers::createDirectory " + quoted(slashed) + " " + quoted(errnoText(failure)));
    return ERROR_file_io_error;
}

// The removal also takes an empty directory, and for a symbolic link it takes the link and not its
// target. A directory with contents fails and is logged.
bool deleteFile(const std::string& path) {
    std::error_code ec;
    const std::optional<std::string> local = toLocal(path, ec);
    if (!local) return false;
    bool removed = false;
    try {
        // A missing entry gives false with ec clear, so it passes the error check below without a
        // log line. The handler is still needed because this overload can throw when memory runs
        // out.
        removed = std::filesystem::remove(*local, ec);
    } catch (const std::exception& e) {
        logError("error during deleteFile for '" + path + "': " + e.what());
        return false;
    }
    if (ec) {
        logError("error during deleteFile for '" + path + "': " + errorMessageText(ec));
        return false;
    }
    return removed;
}

// Both paths are converted before the system call, so a bad target name leaves the source where it
// was. The system cannot rename across file systems; that gives false as well.
bool renameFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    const std::optional<std::string> localFrom = toLocal(from, ec);
    if (!localFrom) return false;
    const std::optional<std::string> localTo = toLocal(to, ec);
    if (!localTo) return false;
    return ::rename(localFrom->c_str(), localTo->c_str()) == 0;
}

bool isFile(const std::string& path) {
    std::error_code ec;
    const std::optional<std::string> local = toLocal(path, ec);
    struct stat info {};
    // The order matters: local is tested before it is dereferenced, and info is read only after
    // stat has filled it. A path that cannot be converted or does not exist reads as "not a file".
    return local && statPath(*local, info) && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path) {
    std::error_code ec;
    const std::optional<std::string> local = toLocal(path, ec);
    struct stat info {};
    return local && statPath(*local, info) && S_ISDIR(info.st_mode);
}

// The caller owns the returned descriptor and must close it. The mode has an effect only when the
// flags can create a file, and error is set on success too, to 0.
int openFile(const std::string& path, int flags, int mode, int& error) {
    std::error_code ec;
    const std::optional<std::string> local = toLocal(path, ec);
    if (!local) {
        error = conversionError(ec);
        return -1;
    }
    const int descriptor = ::open(local->c_str(), flags, static_cast<mode_t>(mode));
    if (descriptor < 0) {
        error = errorFromOpenErrno(errno);
        return -1;
    }
    error = 0;
    return descriptor;
}

// The size comes from the file's metadata, so the read position of the descriptor does not move.
uint64_t getOpenFileSize(int descriptor, int& error) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        logging::logMessage("Could not stat file", logging::LogLevel_WARNING, kLogChannel, 0);
        error = ERROR_file_io_error;
        return 0;
    }
    error = 0;
    return static_cast<uint64_t>(info.st_size);
}

uint64_t getFileSize(const std::string& path, int& error) {
    // Opening the file, rather than only looking at it, makes read permission part of the answer.
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int descriptor = openFile(path, O_RDONLY | O_CLOEXEC, 0, error);
    if (descriptor < 0) {
        // This replaces the finer error from openFile: a file that exists but may not be read is
        // also reported as not found.
        error = ERROR_file_not_found;
        return 0;
    }
    // Size and open refer to the same descriptor, so a file swapped in under the path meanwhile
    // cannot change the answer.
    const uint64_t size = getOpenFileSize(descriptor, error);
    ::close(descriptor);
    return size;
}

int64_t getFileDateTime(const std::string& path, int& error) {
    std::error_code ec;
    const std::optional<std::string> local = toLocal(path, ec);
    if (!local) {
        error = ERROR_file_invalid_path;
        return 0;
    }
    struct stat info {};
    if (!statPath(*local, info)) {
        // Saved before the log text is built, since the calls that build it may change errno.
        // ENOTDIR counts as missing: in "/a/file.txt/b" a plain file stands where a directory is
        // needed, so b cannot exist.
        const int failure = errno;
        if (failure == ENOENT || failure == ENOTDIR) {
            error = ERROR_file_not_found;
        } else {
            logError("Error getting FileDateTime " + errnoText(failure));
            error = ERROR_file_io_error;
        }
        return 0;
    }
    if (!S_ISREG(info.st_mode)) {
        error = ERROR_file_invalid_name;
        return 0;
    }
    error = 0;
    // The cast makes the product 64 bits wide whatever the size of time_t: 2 s and 5 ns give
    // 2000000005. The range lasts until the year 2262.
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

uint64_t getDirectorySize(const std::string& path, int& error) {
    std::error_code ec;
    const std::optional<std::string> local = toLocal(path, ec);
    if (!local) {
        error = conversionError(ec);
        return 0;
    }
    struct stat info {};
    // Checked ahead of the walk so that a missing path gets its own error. A path to a plain file
    // passes here and then fails in the walk as ERROR_file_io_error.
    if (!statPath(*local, info)) {
        error = ERROR_file_not_found;
        return 0;
    }
    return getRecursiveDirectorySize(*local, error);
}

// Depth-first sum in which each level sets error itself at its end. That is why a failed
// subdirectory does not reach the top: files of 100 and 50 bytes beside an unreadable directory
// give 150 with error 0.
uint64_t getRecursiveDirectorySize(const std::string& localPath, int& error) {
    namespace fs = std::filesystem;
    uint64_t sum = 0;
    std::error_code ec;
    std::string failure;
    try {
        fs::directory_iterator listing(localPath, ec);
        const fs::directory_iterator end;
        // A listing that could not be opened has ec set, so the loop is skipped and the failure is
        // handled below.
        while (!ec && listing != end) {
            const fs::directory_entry& entry = *listing;
            const bool directory = entry.is_directory(ec);  // follows symbolic links
            if (ec) break;
            if (directory) {
                sum += getRecursiveDirectorySize(entry.path().string(), error);
            } else {
                const uintmax_t size = entry.file_size(ec);
                // On failure file_size returns the largest possible value, so the loop must end
                // before it is added.
                if (ec) break;
                sum += size;
            }
            // Unlike ++, this form reports a read failure through ec, which the loop condition
            // then sees.
            listing.increment(ec);
        }
        if (ec) failure = errorMessageText(ec);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // ec is tested as well because errorMessageText may return an empty text for a real error. The
    // partial sum is dropped.
    if (!failure.empty() || ec) {
        logError("caught error getting recursive directory size for '" + localPath + "': " + failure);
        error = ERROR_file_io_error;
        return 0;
    }
    error = 0;
    return sum;
}

std::string errorMessageText(const std::error_code& code) {
    const std::string message = code.message();
    std::error_code ec;
    std::string utf8 = strings::local_to_utf8(message.c_str(), ec);
    return ec ? std::string() : utf8;
}

// Works on the text alone; the path need not exist. A trailing slash is accepted, as in "/a/".
int validatePath(const std::string& path) {
    if (path.empty() || path[0] != '/') return ERROR_file_invalid_path;
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return ERROR_file_invalid_path;
    for (const char* bad : {"/./", "/../", "//"}) {
        if (path.find(bad) != std::string::npos) return ERROR_file_invalid_path;
    }
    // The patterns above need a slash on both sides, so "/a/.." slips through them and is caught
    // by its last part. A name such as "..b" is allowed.
    const std::string name = getFileNamePart(path);
    if (name == "." || name == "..") return ERROR_file_invalid_path;
    return 0;
}

bool isValidFileName(const std::string& name) {
    // The explicit length 3 keeps the zero byte in the set; built from the plain literal, the
    // string would end before it.
    return !name.empty() && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string getFileNamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Joined with getFileNamePart this gives the path back: "/a/b.txt" splits into "/a/" and "b.txt".
std::string getDirectoryPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// basename may write into its argument, hence the private copy with its own terminator. It ignores
// trailing slashes: "/a/b/" gives "b", where getFileNamePart gives an empty text.
std::string getBaseName(const std::string& path) {
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    return ::basename(copy.data());
}

// Differs from getDirectoryPart: "/a/b" gives "/a" without the slash, and a bare "b" gives ".".
std::string getDirName(const std::string& path) {
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    return ::dirname(copy.data());
}

// One separator at most is cut, so "/a//" becomes "/a/" and the root "/" becomes empty.
std::string removeTrailingSeparator(const std::string& path) {
    if (!path.empty() && (path.back() == '/' || path.back() == '\\')) return path.substr(0, path.size() - 1);
    return path;
}

std::string toForwardSlashes(const std::string& path) {
    std::string result = path;
    // Going byte by byte is correct for UTF-8, where the backslash value never occurs inside a
    // longer character.
    for (char& c : result) {
        if (c == '\\') c = '/';
    }
    return result;
}

int errorFromOpenErrno(int errnoValue) {
    switch (errnoValue) {
        case ENOENT: return ERROR_file_not_found;
        case EACCES: return ERROR_file_invalid_permissions;
        case EEXIST: return ERROR_file_already_exists;
        default: return ERROR_file_io_error;
    }
}

int errorFromWriteErrno(int errnoValue) {
    switch (errnoValue) {
        case ENOSPC: return ERROR_file_no_space_left_on_device;
        case EFBIG: return ERROR_file_exceeds_file_system_maximum_size;
        default: return ERROR_file_io_error;
    }
}

int lastFileError() { return ERROR_file_io_error; }

}  // namespace com::velmora::CustomFileHelpers
