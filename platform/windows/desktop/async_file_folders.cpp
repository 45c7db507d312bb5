// The Windows body of the folder and path operations of the file transfer engine's asynchronous file layer,
// with the same answers as on Linux: queued on the layer's worker, their callbacks run there, and every
// failure is the system's error number.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "windows/desktop/wide_text.h"
#include "velmora_common_lib/src/asyncfile/asyncfile.h"

namespace com::velmora::asyncfile {
namespace {

std::error_code system_error_of(DWORD value) { return {static_cast<int>(value), std::system_category()}; }
std::error_code success() { return system_error_of(ERROR_SUCCESS); }
std::error_code not_utf8() { return system_error_of(ERROR_NO_UNICODE_TRANSLATION); }

// Whole seconds since 1970 of a file time (100 ns units since 1601).
int64_t unix_seconds(const FILETIME& time) {
    const int64_t units = (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    constexpr int64_t kUnitsFrom1601To1970 = 116444736000000000;
    return (units - kUnitsFrom1601To1970) / 10000000;
}

// Appends the files and folders of `folder`; the error that ended the walk, or success at its end.
std::error_code read_entries(const std::wstring& folder, std::vector<Folder_Item>& items) {
    WIN32_FIND_DATAW found{};
    HANDLE walk = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (walk == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A drive's root holds no "." entry: an empty one has nothing to find.
        return error == ERROR_FILE_NOT_FOUND ? success() : system_error_of(error);
    }
    std::error_code result = success();
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) continue;
        const std::string utf8 = windows_text::wideToUtf8(name.c_str(), static_cast<int>(name.size()));
        if (utf8.empty()) {
            result = not_utf8();
            break;
        }
        const bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const int64_t size = is_folder ? 0 : (static_cast<int64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        items.push_back({utf8, size, unix_seconds(found.ftLastWriteTime), is_folder ? 0 : 1});
    } while (FindNextFileW(walk, &found));
    if (!result && GetLastError() != ERROR_NO_MORE_FILES) result = system_error_of(GetLastError());
    FindClose(walk);
    return result;
}

}  // namespace

void File_System::folder_exists(const std::string& path, std::function<void(const std::error_code&, bool)> callback) {
    queue_work([this, path, callback = std::move(callback)]() mutable {
        std::error_code ec = not_utf8();
        bool is_folder = false;
        if (const std::optional<std::wstring> wide = windows_text::utf8ToWide(path)) {
            ec = success();
            const DWORD attributes = GetFileAttributesW(wide->c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES) {
                is_folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            } else if (const DWORD error = GetLastError();
                       error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_DIRECTORY) {
                // Missing, or below a file: not a folder, and no failure. Anything else is one.
                ec = system_error_of(error);
            }
        }
        post_to_worker([callback = std::move(callback), ec, is_folder] { callback(ec, is_folder); });
    });
}

void File_System::create_folder(const std::string& path, Error_Callback callback) {
    queue_work([this, path, callback = std::move(callback)]() mutable {
        std::error_code ec = not_utf8();
        if (const std::optional<std::wstring> wide = windows_text::utf8ToWide(path))
            ec = CreateDirectoryW(wide->c_str(), nullptr) ? success() : system_error_of(GetLastError());
        post_to_worker([callback = std::move(callback), ec] { callback(ec); });
    });
}

void File_System::rename(const std::string& old_path, const std::string& new_path, Error_Callback callback) {
    queue_work([this, old_path, new_path, callback = std::move(callback)]() mutable {
        std::error_code ec = not_utf8();
        const std::optional<std::wstring> from = windows_text::utf8ToWide(old_path);
        const std::optional<std::wstring> to = windows_text::utf8ToWide(new_path);
        // As on Linux, a file standing at the new path is replaced.
        if (from && to)
            ec = MoveFileExW(from->c_str(), to->c_str(), MOVEFILE_REPLACE_EXISTING) ? success()
                                                                                   : system_error_of(GetLastError());
        post_to_worker([callback = std::move(callback), ec] { callback(ec); });
    });
}

void File_System::remove(const std::string& path, Error_Callback callback) {
    queue_work([this, path, callback = std::move(callback)]() mutable {
        const std::error_code ec = remove_now(path);
        post_to_worker([callback = std::move(callback), ec] { callback(ec); });
    });
}

void File_System::list_folder(const std::string& path,
                              std::function<void(const std::error_code&, Folder_Listing)> callback) {
    queue_work([this, path, callback = std::move(callback)]() mutable {
        auto listing = std::make_shared<std::vector<Folder_Item>>();
        std::error_code ec = not_utf8();
        if (const std::optional<std::wstring> wide = windows_text::utf8ToWide(path)) {
            // A path that is a file is no folder to list (the walk would find the file itself).
            const DWORD attributes = GetFileAttributesW(wide->c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                ec = system_error_of(GetLastError());
            } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                ec = system_error_of(ERROR_DIRECTORY);
            } else {
                ec = read_entries(*wide, *listing);
            }
        }
        post_to_worker([callback = std::move(callback), ec, listing] { callback(ec, listing); });
    });
}

}  // namespace com::velmora::asyncfile
