#include "updater/file_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "updater/errors.h"

namespace com::velmora::updater {
namespace {

// Fills 16 bytes from the first random device that opens; errno is left as the failure's.
bool random_block(unsigned char (&block)[16]) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) fd = ::open("/dev/random", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t have = 0;
    while (have < sizeof block) {
        const ssize_t got = ::read(fd, block + have, sizeof block - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            const int saved = got == 0 ? EIO : errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        have += static_cast<size_t>(got);
    }
    ::close(fd);
    return true;
}

}  // namespace

void write_file(const fs::path& path, const void* bytes, size_t count, std::error_code& error) {
    const fs::path absolute = fs::absolute(path, error);
    if (error) return;
    if (absolute.has_parent_path()) {
        fs::create_directories(absolute.parent_path(), error);
        if (error) return;
    }
    errno = 0;
    std::ofstream out(absolute, std::ios::binary | std::ios::trunc);
    if (out && count > 0) {
        // The whole size at once, so that a full disk shows before the content is written.
        out.seekp(static_cast<std::streamoff>(count - 1));
        out.put('\0');
        out.seekp(0);
        out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
        out.flush();
    }
    if (!out) {
        error = std::error_code(errno != 0 ? errno : EIO, std::system_category());
        return;
    }
    out.close();
    if (!out) {
        error = std::error_code(errno != 0 ? errno : EIO, std::system_category());
        return;
    }
    error.clear();
}

std::optional<std::string> read_file_up_to(const fs::path& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || static_cast<size_t>(in.gcount()) > limit) return std::nullopt;
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

void copy_file(const fs::path& source, const fs::path& destination, std::error_code& error) {
    if (destination.has_parent_path()) {
        fs::create_directories(destination.parent_path(), error);
        if (error) return;
    }
    std::error_code status_error;
    const fs::file_status status = fs::status(source, status_error);
    if (status_error || !fs::is_regular_file(status)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        error = std::make_error_code(std::errc::io_error);
        return;
    }
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = std::make_error_code(std::errc::io_error);
        return;
    }
    if (in.peek() != std::char_traits<char>::eof()) out << in.rdbuf();
    out.flush();
    if (in.bad() || !out) {
        error = std::make_error_code(std::errc::io_error);
        return;
    }
    out.close();
    if (!out) {
        error = std::make_error_code(std::errc::io_error);
        return;
    }
    error.clear();
}

void move_file(const fs::path& source, const fs::path& destination, std::error_code& error) {
    fs::rename(source, destination, error);
    if (!error || error != std::errc::cross_device_link) return;
    fs::copy_file(source, destination, error);
    if (error) return;
    fs::remove(source, error);
    if (error) {
        std::error_code ignored;
        fs::remove(destination, ignored);
    }
}

void remove_file(const fs::path& path, std::error_code& error) {
    fs::remove(path, error);
}

fs::path unique_path(const fs::path& model, std::error_code* error) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::u32string text = model.u32string();
    unsigned char block[16];
    unsigned used = 32;
    for (char32_t& c : text) {
        if (c != U'%') continue;
        if (used == 32) {
            if (!random_block(block)) {
                const int failure = errno;
                if (error) {
                    *error = std::error_code(failure, std::system_category());
                    return {};
                }
                throw std::system_error(failure, std::system_category(), "fs::unique_path");
            }
            used = 0;
        }
        const unsigned char byte = block[used / 2];
        c = static_cast<char32_t>(kDigits[used % 2 == 0 ? byte & 0x0F : byte >> 4]);
        ++used;
    }
    if (error) error->clear();
    return fs::path(text);
}

fs::path unique_temp_path(const fs::path& extension, std::error_code& error) {
    const fs::path directory = fs::temp_directory_path(error);
    if (error) return {};
    fs::path name = unique_path("%%%%-%%%%-%%%%-%%%%");
    if (!extension.empty()) name.replace_extension(extension);
    return directory / name;
}

File_Owner capture_owner(const fs::path& directory) {
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0) raise_access_error(directory);
    return File_Owner{info.st_uid, info.st_gid};
}

void apply_owner_and_mode(const File_Owner& owner, const fs::path& path, uint32_t mode) {
    int first_failure = 0;
    if (::chown(path.c_str(), owner.user, owner.group) != 0) first_failure = errno;
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0 && first_failure == 0) first_failure = errno;
    if (first_failure != 0) raise_access_error(path, first_failure);
}

void raise_access_error(const fs::path& path) { raise_access_error(path, errno); }

void raise_access_error(const fs::path& path, int error_number) {
    if (error_number == EACCES) throw Missing_Permissions_Error("could not access " + path.string());
    throw Patch_Error("could not access " + path.string() + ": " + std::strerror(error_number));
}

}  // namespace com::velmora::updater
