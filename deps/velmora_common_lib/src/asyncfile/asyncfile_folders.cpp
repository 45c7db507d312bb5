// The folder and path operations of the asynchronous file layer.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "velmora_common_lib/src/asyncfile/asyncfile.h"
#include "velmora_common_lib/src/strings/local_encoding.h"

namespace com::velmora::asyncfile {
namespace {

std::error_code errno_code(int value) { return {value, std::system_category()}; }
std::error_code success() { return {0, std::system_category()}; }

std::error_code unlink_path(const std::string& path) {
    std::error_code ec;
    const std::optional<std::string> local = strings::utf8_to_local_path(path, ec);
    if (!local) return ec;
    return ::unlink(local->c_str()) == 0 ? success() : errno_code(errno);
}

// Appends the items of an open folder; the error that ended the walk, or success at its end.
std::error_code read_entries(DIR* folder, const std::string& local_folder, std::vector<Folder_Item>& items) {
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(folder);
        if (entry == nullptr) return errno == 0 ? success() : errno_code(errno);
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::stat((local_folder + "/" + name).c_str(), &info) != 0) return errno_code(errno);
        std::error_code ec;
        const std::string utf8_name = strings::local_to_utf8(name.c_str(), ec);
        if (ec) return ec;
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) continue;
        items.push_back({utf8_name, static_cast<int64_t>(info.st_size), static_cast<int64_t>(info.st_mtim.tv_sec),
                         S_ISREG(info.st_mode) ? 1 : 0});
    }
}

}  // namespace

void File_System::folder_exists(const std::string& path, std::function<void(const std::error_code&, bool)> callback) {
    queue_work([this, path, callback = std::move(callback)]() mutable {
        std::error_code ec;
        bool is_folder = false;
        if (const std::optional<std::string> local = strings::utf8_to_local_path(path, ec)) {
            struct stat info {};
            if (::stat(local->c_str(), &info) == 0) {
                is_folder = S_ISDIR(info.st_mode);
            } else if (errno == ENOENT || errno == ENOTDIR) {
                ec = success();
            } else {
                ec = errno_code(errno);
            }
        }
        post_to_worker([callback = std::move(callback), ec, is_folder] { callback(ec, is_folder); });
    });
}

void File_System::create_folder(const std::string& path, Error_Callback callback) {
    queue_work([this, path, callback = std::move(callback)]() mutable {
        std::error_code ec;
        if (const std::optional<std::string> local = strings::utf8_to_local_path(path, ec)) {
            ec = ::mkdir(local->c_str(), 0775) == 0 ? success() : errno_code(errno);
        }
        post_to_worker([callback = std::move(callback), ec] { callback(ec); });
    });
}

void File_System::rename(const std::string& old_path, const std::string& new_path, Error_Callback callback) {
    queue_work([this, old_path, new_path, callback = std::move(callback)]() mutable {
        std::error_code ec;
        const std::optional<std::string> old_local = strings::utf8_to_local_path(old_path, ec);
        if (old_local) {
            const std::optional<std::string> new_local = strings::utf8_to_local_path(new_path, ec);
            if (new_local) ec = ::rename(old_local->c_str(), new_local->c_str()) == 0 ? success() : errno_code(errno);
        }
        post_to_worker([callback = std::move(callback), ec] { callback(ec); });
    });
}

void File_System::remove(const std::string& path, Error_Callback callback) {
    queue_work([this, path, callback = std::move(callback)]() mutable {
        const std::error_code ec = unlink_path(path);
        post_to_worker([callback = std::move(callback), ec] { callback(ec); });
    });
}

std::error_code File_System::remove_now(const std::string& path) { return unlink_path(path); }

void File_System::list_folder(const std::string& path,
                              std::function<void(const std::error_code&, Folder_Listing)> callback) {
    queue_work([this, path, callback = std::move(callback)]() mutable {
        auto listing = std::make_shared<std::vector<Folder_Item>>();
        std::error_code ec;
        if (const std::optional<std::string> local = strings::utf8_to_local_path(path, ec)) {
            if (DIR* folder = ::opendir(local->c_str())) {
                ec = read_entries(folder, *local, *listing);
                ::closedir(folder);
            } else {
                ec = errno_code(errno);
            }
        }
        post_to_worker([callback = std::move(callback), ec, listing] { callback(ec, listing); });
    });
}

}  // namespace com::velmora::asyncfile
