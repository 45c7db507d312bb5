// The file-system operations the updater writes, copies, moves, removes and names files with, and the owner
// and permission bits of installed files. Unless an operation says it throws, failures go to the error code
// (system category with errno, or the generic io_error / invalid_argument these operations report
// themselves); a success clears it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace com::velmora::updater {

namespace fs = std::filesystem;

// The owner and group installed files get.
struct File_Owner {
    uint32_t user = 0;
    uint32_t group = 0;
};

// Creates the missing parent directories, then writes `count` bytes to `path`, replacing its content (the
// file gets its full size first). A count of 0 leaves an empty file.
void write_file(const fs::path& path, const void* bytes, size_t count, std::error_code& error);

// The whole content of the file when it holds at most `limit` bytes; none when it cannot be read or is longer.
std::optional<std::string> read_file_up_to(const fs::path& path, size_t limit);

// Copies the content of the regular file `source` to `destination` (parents created; no attributes
// copied). A missing source, a directory or a special file gives invalid_argument and touches no
// destination; a stream failure gives io_error.
void copy_file(const fs::path& source, const fs::path& destination, std::error_code& error);

// Renames; across file systems copies and removes the source. When the source cannot be removed the copy is
// removed again and that error returned; an existing destination on the other file system fails the move.
void move_file(const fs::path& source, const fs::path& destination, std::error_code& error);

// Removes a file or an empty directory; a path that does not exist is no error. Never throws.
void remove_file(const fs::path& path, std::error_code& error);

// The model with every '%' replaced by a random lower-case hexadecimal digit (from "/dev/urandom", or
// "/dev/random" when that cannot be opened). When no random bytes can be had: with `error` given, it gets
// errno and the result is empty; without, a std::system_error "fs::unique_path" is thrown.
fs::path unique_path(const fs::path& model, std::error_code* error = nullptr);

// A fresh name in the system's temporary directory ("%%%%-%%%%-%%%%-%%%%" with `extension`, empty: none);
// the file is not created. A missing temporary directory goes to `error` (empty result); a random-source
// failure throws as unique_path does.
fs::path unique_temp_path(const fs::path& extension, std::error_code& error);

// The owner and group of the directory; throws as raise_access_error when it cannot be examined.
File_Owner capture_owner(const fs::path& directory);

// Gives the path the owner, group and permission bits. chmod is tried even after a failed chown; the first
// failure is thrown afterwards as raise_access_error does.
void apply_owner_and_mode(const File_Owner& owner, const fs::path& path, uint32_t mode);

// Throws for the current errno: Missing_Permissions_Error "could not access <path>" for EACCES, else
// Patch_Error "could not access <path>: <strerror>".
[[noreturn]] void raise_access_error(const fs::path& path);
// The same for a given errno value.
[[noreturn]] void raise_access_error(const fs::path& path, int error_number);

}  // namespace com::velmora::updater
