// CustomFileHelpers: the voice library's file system operations (directories, file tests, sizes, times,
// renames, deletions, directory-tree sizes) on UTF-8 paths, and the pure path-text helpers beside them.
// Paths are converted to the local file-name encoding just before each system call; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace com::velmora::CustomFileHelpers {

// Creates one directory level with permissions 0700 ("\\" in the path counts as "/"). Returns 0 (created, or
// it appeared meanwhile), ERROR_file_already_exists (a directory is there already), ERROR_file_io_error
// (something else is in the way, or the system refused; logged) or ERROR_file_invalid_path (the path cannot
// be converted; logged).
int createDirectory(const std::string& path);
// True when a file system entry was removed; false when nothing was there or the removal failed (logged).
bool deleteFile(const std::string& path);
// True when the rename succeeded (an existing target is replaced as the system does).
bool renameFile(const std::string& from, const std::string& to);
// The path names a regular file / a directory (symbolic links followed).
bool isFile(const std::string& path);
bool isDirectory(const std::string& path);
// Size of the file in bytes; 0 with ERROR_file_not_found when it cannot be opened for reading.
uint64_t getFileSize(const std::string& path, int& error);
// open(2) with the flags and mode; -1 with an error from errorFromOpenErrno (or the conversion rule).
int openFile(const std::string& path, int flags, int mode, int& error);
// Size of an open file; 0 with ERROR_file_io_error (logged at warning) when it cannot be examined.
uint64_t getOpenFileSize(int descriptor, int& error);
// Last modification time in nanoseconds since the Unix epoch. Errors: ERROR_file_invalid_path (conversion),
// ERROR_file_not_found (missing), ERROR_file_invalid_name (not a regular file), ERROR_file_io_error (logged).
int64_t getFileDateTime(const std::string& path, int& error);
// Total size of all files below the directory; 0 with ERROR_file_not_found when the path cannot be
// examined, or with ERROR_file_io_error when the walk fails (logged).
uint64_t getDirectorySize(const std::string& path, int& error);
// The walk of getDirectorySize on a path already in the local encoding. A subdirectory whose walk fails is
// logged and counts 0 without stopping its parent.
uint64_t getRecursiveDirectorySize(const std::string& localPath, int& error);
// The message of a standard error code, converted from the local encoding to UTF-8; empty when that fails.
std::string errorMessageText(const std::error_code& code);

// 0, or ERROR_file_invalid_path when the path is not absolute, holds "\\", a zero byte, "/./", "/../" or
// "//", or ends in "/." or "/..".
int validatePath(const std::string& path);
// Not empty and without "/", "\\" or a zero byte.
bool isValidFileName(const std::string& name);
// The text after the last "/" (the whole text without one).
std::string getFileNamePart(const std::string& path);
// The text up to and including the last "/" (empty without one).
std::string getDirectoryPart(const std::string& path);
// POSIX basename(3) and dirname(3) of the path.
std::string getBaseName(const std::string& path);
std::string getDirName(const std::string& path);
// Removes one trailing "/" or "\\".
std::string removeTrailingSeparator(const std::string& path);
// Every "\\" replaced by "/".
std::string toForwardSlashes(const std::string& path);
inline char pathSeparator() { return '/'; }

// ENOENT gives ERROR_file_not_found, EACCES ERROR_file_invalid_permissions, EEXIST ERROR_file_already_exists,
// anything else ERROR_file_io_error.
int errorFromOpenErrno(int errnoValue);
// ENOSPC gives ERROR_file_no_space_left_on_device, EFBIG ERROR_file_exceeds_file_system_maximum_size,
// anything else ERROR_file_io_error.
int errorFromWriteErrno(int errnoValue);
// Always ERROR_file_io_error.
int lastFileError();

}  // namespace com::velmora::CustomFileHelpers
