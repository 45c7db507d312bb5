// The Windows body of the file transfer engine's asynchronous file layer. Opens, sizes and closes queued by
// the engine run on the layer's one worker thread, as on Linux; reads and writes are overlapped on a Boost.Asio
// random-access handle registered with the owner context's completion port, so their completions run on the
// owner's thread and no thread waits on a single file. Every failure reaches the caller as a system error
// number; nothing is logged.
#include <atomic>

#include <boost/asio/post.hpp>
#include <boost/asio/windows/random_access_handle.hpp>

#include "velmora_common_lib/src/asyncfile/asyncfile.h"
#include "windows/desktop/wide_text.h"

// The system's creation dispositions are spelled by number below; these two names are the layer's modes.
#undef OPEN_EXISTING
#undef CREATE_NEW

namespace com::velmora::asyncfile {

// One file: an overlapped handle bound to the owner's I/O context once an open has succeeded. Whether it is open
// is asked from other threads than the worker that opens it, so that is kept apart, atomic.
class File_Handle {
public:
    explicit File_Handle(boost::asio::io_context& owner) : m_handle(owner) {}
    boost::asio::windows::random_access_handle& handle() { return m_handle; }
    bool is_open() const { return m_open.load(); }
    void set_open(bool open) { m_open.store(open); }

private:
    boost::asio::windows::random_access_handle m_handle;
    std::atomic<bool> m_open{false};
};

namespace {

std::error_code system_error_of(DWORD value) { return {static_cast<int>(value), std::system_category()}; }
std::error_code last_error() { return system_error_of(GetLastError()); }

struct Create_Arguments {
    DWORD access = 0;
    DWORD share = 0;
    DWORD disposition = 0;
};

// The CreateFileW arguments of the two modes; nothing for a create mode the layer does not know. A reader
// shares only reading at first, so that it does not open a file another program is still writing.
std::optional<Create_Arguments> create_arguments(Open_Mode open_mode, Create_Mode create_mode) {
    Create_Arguments out;
    if (open_mode == WRITE_ONLY) {
        out.access = GENERIC_WRITE;
        out.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    } else if (open_mode == READ_WRITE) {
        out.access = GENERIC_READ | GENERIC_WRITE;
        out.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    } else {
        out.access = GENERIC_READ;
        out.share = FILE_SHARE_READ;
    }
    switch (create_mode) {
    case OPEN_EXISTING: out.disposition = 3; break;       // OPEN_EXISTING
    case OPEN_OR_CREATE: out.disposition = 4; break;      // OPEN_ALWAYS
    case CREATE_OR_TRUNCATE: out.disposition = 2; break;  // CREATE_ALWAYS
    case CREATE_NEW: out.disposition = 1; break;          // CREATE_NEW
    default: return std::nullopt;
    }
    return out;
}

// Opens the path and attaches it to the handle; the open's error (success when the handle is open now).
std::error_code open_handle(File_Handle& file, const std::string& path, Open_Mode open_mode, Create_Mode create_mode) {
    const std::optional<std::wstring> wide = windows_text::utf8ToWide(path);
    if (!wide) return system_error_of(ERROR_NO_UNICODE_TRANSLATION);
    // An unknown create mode is the caller's error, reported like any other; it must not end the worker.
    const std::optional<Create_Arguments> args = create_arguments(open_mode, create_mode);
    if (!args) return system_error_of(ERROR_INVALID_PARAMETER);
    HANDLE native = CreateFileW(wide->c_str(), args->access, args->share, nullptr, args->disposition,
                                FILE_FLAG_OVERLAPPED, nullptr);
    // A file that another program writes and shares for writing: a reader accepts that rather than failing.
    if (native == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION && open_mode != WRITE_ONLY) {
        native = CreateFileW(wide->c_str(), args->access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             args->disposition, FILE_FLAG_OVERLAPPED, nullptr);
    }
    if (native == INVALID_HANDLE_VALUE) return last_error();
    boost::system::error_code attached;
    if (!file.handle().is_open()) file.handle().assign(native, attached);
    if (file.handle().native_handle() != native) {
        // Already open, or the completion port refused it: the new handle is not kept.
        CloseHandle(native);
        return std::error_code(EBADF, std::generic_category());
    }
    file.set_open(true);
    return std::error_code(0, std::system_category());
}

// The size of the open handle, or of whatever file is at the path after a failed open (0 when neither can be
// read), so a CREATE_NEW caller learns the size of the file in its way.
std::pair<std::error_code, uint64_t> size_after_open(File_Handle& file, const std::string& path, std::error_code ec) {
    LARGE_INTEGER size{};
    if (!file.handle().is_open()) {
        WIN32_FILE_ATTRIBUTE_DATA info{};
        const std::optional<std::wstring> wide = windows_text::utf8ToWide(path);
        if (wide && GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &info) &&
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return {ec, (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
        return {ec, 0};
    }
    if (!GetFileSizeEx(file.handle().native_handle(), &size)) return {last_error(), 0};
    return {ec, static_cast<uint64_t>(size.QuadPart)};
}

// Closes the handle if it is open. Reads and writes still in flight end with "operation aborted" (995) on the
// owner's thread: they are cancelled first, since a bare close lets some handles (a pipe's) fail them with
// another error instead.
void close_handle(File_Handle& file) {
    boost::system::error_code ignored;
    file.set_open(false);
    if (file.handle().is_open()) file.handle().cancel(ignored);
    file.handle().close(ignored);
}

// The completion of a read or write as the layer reports it: the system's number in the system category. The
// end of the file is not an error: like the Linux layer, a read there succeeds with the bytes it got.
std::error_code transfer_error(const boost::system::error_code& ec) {
    if (!ec || ec == boost::asio::error::eof) return std::error_code(0, std::system_category());
    return std::error_code(ec.value(), std::system_category());
}

}  // namespace

// ---- File ----------------------------------------------------------------------------------------------------

File::File(File_System& file_system)
    : m_file_system(file_system), m_handle(std::make_shared<File_Handle>(file_system.m_owner)) {}

bool File::is_open() const { return m_handle->is_open(); }

void File::open(const std::string& path, Open_Mode open_mode, Create_Mode create_mode, Error_Callback callback) {
    m_file_system.queue_work([fs = &m_file_system, handle = m_handle, path, open_mode, create_mode,
                              callback = std::move(callback)]() mutable {
        const std::error_code ec = open_handle(*handle, path, open_mode, create_mode);
        fs->post_to_worker([callback = std::move(callback), ec] { callback(ec); });
    });
}

void File::open_and_get_size(const std::string& path, Open_Mode open_mode, Create_Mode create_mode,
                             Count_Callback callback) {
    m_file_system.queue_work([fs = &m_file_system, handle = m_handle, path, open_mode, create_mode,
                              callback = std::move(callback)]() mutable {
        const auto [ec, size] = size_after_open(*handle, path, open_handle(*handle, path, open_mode, create_mode));
        fs->post_to_worker([callback = std::move(callback), ec = ec, size = size] { callback(ec, size); });
    });
}

void File::read(void* buffer, int64_t offset, uint64_t length, Count_Callback callback) {
    m_handle->handle().async_read_some_at(
        static_cast<uint64_t>(offset), boost::asio::buffer(buffer, static_cast<size_t>(length)),
        [handle = m_handle, callback = std::move(callback)](const boost::system::error_code& ec, size_t bytes) {
            callback(transfer_error(ec), ec && ec != boost::asio::error::eof ? 0 : bytes);
        });
}

void File::write(const void* buffer, int64_t offset, uint64_t length, Count_Callback callback) {
    m_handle->handle().async_write_some_at(
        static_cast<uint64_t>(offset), boost::asio::buffer(buffer, static_cast<size_t>(length)),
        [handle = m_handle, callback = std::move(callback)](const boost::system::error_code& ec, size_t bytes) {
            callback(transfer_error(ec), ec ? 0 : bytes);
        });
}

void File::close(Error_Callback callback) {
    m_file_system.queue_work([fs = &m_file_system, handle = m_handle, callback = std::move(callback)]() mutable {
        close_handle(*handle);
        fs->post_to_worker([callback = std::move(callback)] { callback(std::error_code(0, std::system_category())); });
    });
}

std::error_code File::close_now() {
    close_handle(*m_handle);
    return std::error_code(0, std::system_category());
}

void File::get_size(Count_Callback callback) {
    m_file_system.queue_work([fs = &m_file_system, handle = m_handle, callback = std::move(callback)]() mutable {
        LARGE_INTEGER size{};
        std::pair<std::error_code, uint64_t> result{std::error_code(0, std::system_category()), 0};
        if (!GetFileSizeEx(handle->handle().native_handle(), &size)) result = {last_error(), 0};
        else result.second = static_cast<uint64_t>(size.QuadPart);
        fs->post_to_worker([callback = std::move(callback), result] { callback(result.first, result.second); });
    });
}

// ---- File_System ---------------------------------------------------------------------------------------------

File_System::File_System(boost::asio::io_context& owner) : m_owner(owner) {}

File_System::~File_System() {
    if (m_worker_thread.joinable()) stop();
}

void File_System::start() {
    m_worker_guard.reset();
    m_worker_context.restart();
    m_worker_guard.emplace(m_worker_context.get_executor());
    m_worker_thread = std::thread([this] { m_worker_context.run(); });
}

void File_System::stop() {
    m_worker_guard.reset();
    if (m_worker_thread.joinable()) m_worker_thread.join();
}

void File_System::queue_work(std::function<void()> work) { boost::asio::post(m_worker_context, std::move(work)); }

void File_System::post_to_worker(std::function<void()> completion) {
    boost::asio::post(m_worker_context, std::move(completion));
}

std::error_code File_System::remove_now(const std::string& path) {
    const std::optional<std::wstring> wide = windows_text::utf8ToWide(path);
    if (!wide) return system_error_of(ERROR_NO_UNICODE_TRANSLATION);
    if (!DeleteFileW(wide->c_str())) return last_error();
    return std::error_code(0, std::system_category());
}

}  // namespace com::velmora::asyncfile
