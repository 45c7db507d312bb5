/*
 * Takes regular-file work off the calling thread, close_now aside. Opens, closes and size queries
 * run one after another on a worker thread, which also runs their callbacks. Reads and writes are
 * handed to POSIX AIO at once; a watcher thread waits for them and posts their callbacks to the
 * owner's io_context. The two paths meet in the shared File_Handle, whose descriptor a transfer
 * reads when it is submitted, so a transfer must wait for the open's callback. Work needs
 * File_System::start first, and stop lets queued work and running transfers finish.
 */
#include "velmora_common_lib/src/asyncfile/asyncfile.h"

#include <aio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/post.hpp>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"
#include "velmora_common_lib/src/strings/local_encoding.h"

namespace com::velmora::asyncfile {

static_assert(sizeof(off_t) == 8, "file offsets need 64 bits");

namespace {

std::error_code system_error_of(int value) { return {value, std::system_category()}; }

// The access mode replaces the default O_RDONLY, then the create flags are added: READ_WRITE with
// CREATE_NEW gives O_RDWR | O_CREAT | O_EXCL, which fails with EEXIST when the path exists. Any
// other create mode opens just what is there.
int open_flags(Open_Mode open_mode, Create_Mode create_mode) {
    int flags = O_RDONLY;
    if (open_mode == WRITE_ONLY) flags = O_WRONLY;
    if (open_mode == READ_WRITE) flags = O_RDWR;
    if (create_mode == OPEN_OR_CREATE) flags |= O_CREAT;
    if (create_mode == CREATE_OR_TRUNCATE) flags |= O_CREAT | O_TRUNC;
    if (create_mode == CREATE_NEW) flags |= O_CREAT | O_EXCL;
    return flags;
}

// A broken promise of the system's asynchronous I/O: nothing sensible can follow.
[[noreturn]] void fatal(const std::string& what, int error) {
    logging::logMessage("Asynchronous file layer: " + what + " failed: " + std::strerror(error),
                        logging::LogLevel_CRITICAL, "", 0);
    std::abort();  // not reached: a critical entry ends the process
}

// fstat of a descriptor: (success, size) or (errno, 0).
std::pair<std::error_code, uint64_t> size_of(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return {system_error_of(errno), 0};
    return {std::error_code(0, std::system_category()), static_cast<uint64_t>(info.st_size)};
}

}  // namespace

// ---- File_Handle ---------------------------------------------------------------------------------------------

File_Handle::~File_Handle() {
    // The exchange hands the descriptor to one caller, so a handle already closed is not closed
    // twice and can't hit a number reused elsewhere.
    const int descriptor = m_descriptor.exchange(-1);
    if (descriptor != -1) ::close(descriptor);
}

void File_Handle::open(const std::string& path, Open_Mode open_mode, Create_Mode create_mode, std::error_code& ec) {
    const std::optional<std::string> local = strings::utf8_to_local_path(path, ec);
    if (!local) return;
    // Only regular files are transferred. A pipe or device would block the layer's one worker in open or in
    // its reads (every other open waiting behind it), so nothing here may wait for a peer: a path that is no
    // regular file is refused before the open, and the open itself does not block should one appear there
    // meanwhile.
    struct stat info {};
    // A failing stat is not an error yet: the file may be about to be created, and otherwise the
    // open reports the reason.
    if (::stat(local->c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        ec = system_error_of(EINVAL);
        m_descriptor.store(-1);
        return;
    }
    int descriptor = ::open(local->c_str(), open_flags(open_mode, create_mode) | O_NONBLOCK, 0666);
    if (descriptor == -1) {
        ec = system_error_of(errno);
        m_descriptor.store(-1);
        return;
    }
    // Asked of the descriptor, which stays with the opened file, while the path can change between
    // stat and open.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        ec = system_error_of(EINVAL);
        m_descriptor.store(-1);
        return;
    }
    // O_NONBLOCK was wanted for the open alone; the transfers get a descriptor without it.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags != -1) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    ec = system_error_of(0);
    m_descriptor.store(descriptor);
}

void File_Handle::close(std::error_code& ec) {
    const int descriptor = m_descriptor.exchange(-1);
    ec = system_error_of(::close(descriptor) == -1 ? errno : 0);
}

// ---- File ----------------------------------------------------------------------------------------------------

File::File(File_System& file_system) : m_file_system(file_system), m_handle(std::make_shared<File_Handle>()) {}

// The task holds the handle by shared_ptr, so the File may go before it runs, but the File_System
// by plain pointer, so that must outlive it. The callback is posted instead of called, which puts
// it behind work already queued.
void File::open(const std::string& path, Open_Mode open_mode, Create_Mode create_mode, Error_Callback callback) {
    m_file_system.queue_work([fs = &m_file_system, handle = m_handle, path, open_mode, create_mode,
                              callback = std::move(callback)]() mutable {
        std::error_code ec;
        handle->open(path, open_mode, create_mode, ec);
        fs->post_to_worker([callback = std::move(callback), ec] { callback(ec); });
    });
}

void File::open_and_get_size(const std::string& path, Open_Mode open_mode, Create_Mode create_mode,
                             Count_Callback callback) {
    m_file_system.queue_work([fs = &m_file_system, handle = m_handle, path, open_mode, create_mode,
                              callback = std::move(callback)]() mutable {
        std::error_code ec;
        handle->open(path, open_mode, create_mode, ec);
        uint64_t size = 0;
        if (handle->descriptor() == -1) {
            // Whatever file is at the path now: a CREATE_NEW caller learns the size of the one in its way. Asked
            // without opening it, which could wait for a pipe's other end.
            std::error_code ignored;
            // The error of this lookup is dropped so the caller still gets the one from the open:
            // a 500-byte file in the way of CREATE_NEW gives EEXIST with 500, an absent path a
            // size of 0.
            const std::optional<std::string> local = strings::utf8_to_local_path(path, ignored);
            struct stat info {};
            if (local && ::stat(local->c_str(), &info) == 0) size = static_cast<uint64_t>(info.st_size);
        } else {
            std::tie(ec, size) = size_of(handle->descriptor());
        }
        fs->post_to_worker([callback = std::move(callback), ec, size] { callback(ec, size); });
    });
}

// The buffer must stay valid until the callback, which runs on the owner's loop, not on the
// worker. The descriptor is taken now, so a later open does not affect this transfer.
void File::read(void* buffer, int64_t offset, uint64_t length, Count_Callback callback) {
    m_file_system.submit(false, m_handle->descriptor(), buffer, offset, length, std::move(callback));
}

void File::write(const void* buffer, int64_t offset, uint64_t length, Count_Callback callback) {
    m_file_system.submit(true, m_handle->descriptor(), const_cast<void*>(buffer), offset, length, std::move(callback));
}

void File::close(Error_Callback callback) {
    m_file_system.queue_work([fs = &m_file_system, handle = m_handle, callback = std::move(callback)]() mutable {
        std::error_code ec;
        handle->close(ec);
        fs->post_to_worker([callback = std::move(callback), ec] { callback(ec); });
    });
}

// Closes on the calling thread, ahead of any opens or closes still queued.
std::error_code File::close_now() {
    std::error_code ec;
    m_handle->close(ec);
    return ec;
}

void File::get_size(Count_Callback callback) {
    m_file_system.queue_work([fs = &m_file_system, handle = m_handle, callback = std::move(callback)]() mutable {
        const auto [ec, size] = size_of(handle->descriptor());
        fs->post_to_worker([callback = std::move(callback), ec = ec, size = size] { callback(ec, size); });
    });
}

// ---- File_System ---------------------------------------------------------------------------------------------

// One read or write in flight: its control block (zero but for descriptor, buffer, length and offset, so no
// signal is delivered: only the watcher's wait finds the completion) and its callback.
struct File_System::Aio_Request {
    struct aiocb block {};
    Count_Callback callback;
};

File_System::File_System(boost::asio::io_context& owner) : m_owner(owner) {}

File_System::~File_System() {
    if (m_watcher_thread.joinable() || m_worker_thread.joinable()) stop();
}

void File_System::start() {
    // After a stop the context has run dry and run() would return at once, so it needs restart().
    // The guard must be there before the thread, or run() would end on the empty queue.
    m_worker_guard.reset();
    m_worker_context.restart();
    m_worker_guard.emplace(m_worker_context.get_executor());
    m_worker_thread = std::thread([this] {
        const Library_Thread_Scope libraryThread;
        set_current_thread_name("vl-file-io");
        m_worker_context.run();
    });

    // Only "not implemented" counts as missing support; a count of -1 is refused by any working system.
    const struct aiocb* const no_list[1] = {nullptr};
    if (::aio_suspend(no_list, -1, nullptr) == -1 && errno == ENOSYS) {
        logging::logMessage(
            "aio* functions seem to be unsupported. Please fix your kernel/libc. Filetransfer will not work properly",
            logging::LogLevel_ERROR, "", 0);
    }
    m_watcher_thread = std::thread([this] {
        const Library_Thread_Scope libraryThread;
        set_current_thread_name("vl-file-watch");
        watch();
    });
}

// The watcher goes first: it ends only when no transfer is in flight, so stop waits for them all.
// m_stop is cleared afterwards so the next start gets a watcher that stays.
void File_System::stop() {
    {
        std::lock_guard lock(m_watcher_mutex);
        m_stop = true;
        m_watcher_wake.notify_one();
    }
    if (m_watcher_thread.joinable()) m_watcher_thread.join();
    {
        std::lock_guard lock(m_watcher_mutex);
        m_stop = false;
    }
    // Without its guard the worker still runs everything queued, callbacks included, before run()
    // returns.
    m_worker_guard.reset();
    if (m_worker_thread.joinable()) m_worker_thread.join();
}

void File_System::queue_work(std::function<void()> work) { boost::asio::post(m_worker_context, std::move(work)); }

void File_System::post_to_worker(std::function<void()> completion) {
    boost::asio::post(m_worker_context, std::move(completion));
}

void File_System::submit(bool write, int descriptor, void* buffer, int64_t offset, uint64_t length,
                         Count_Callback callback) {
    // On the heap because the system keeps the control block's address until completion; passing
    // the unique_ptr from m_pending to the watcher's list leaves the block where it is.
    auto request = std::make_unique<Aio_Request>();
    request->block.aio_fildes = descriptor;
    request->block.aio_buf = buffer;
    request->block.aio_nbytes = static_cast<size_t>(length);
    request->block.aio_offset = static_cast<off_t>(offset);
    request->block.aio_sigevent.sigev_notify = SIGEV_SIGNAL;  // 0, with signal number 0: nothing is delivered
    request->callback = std::move(callback);
    const int submitted = write ? ::aio_write(&request->block) : ::aio_read(&request->block);
    if (submitted == -1) {
        const std::error_code ec = system_error_of(errno);
        boost::asio::post(m_owner, [callback = std::move(request->callback), ec] { callback(ec, 0); });
        return;
    }
    std::lock_guard lock(m_watcher_mutex);
    m_pending.push_back(std::move(request));
    m_watcher_wake.notify_one();
}

// The active list belongs to this thread alone and m_pending is shared under the mutex, which is
// released before aio_suspend, so submit never waits for a transfer.
void File_System::watch() {
    std::vector<std::unique_ptr<Aio_Request>> active;
    std::vector<const struct aiocb*> blocks;
    for (;;) {
        {
            std::unique_lock lock(m_watcher_mutex);
            for (;;) {
                for (auto& request : m_pending) active.push_back(std::move(request));
                m_pending.clear();
                if (m_stop && active.empty()) return;
                if (!active.empty()) break;
                m_watcher_wake.wait(lock);
            }
        }
        blocks.clear();
        for (const auto& request : active) blocks.push_back(&request->block);
        // Returns once at least one listed request is done. Requests submitted meanwhile join at
        // the next pass.
        if (::aio_suspend(blocks.data(), static_cast<int>(blocks.size()), nullptr) != 0) {
            if (errno == EINTR) continue;
            fatal("aio_suspend", errno);
        }
        // Newest first: completions found in one pass are posted from the most recently watched request.
        for (size_t i = active.size(); i-- > 0;) {
            // A positive status is the errno of that transfer and goes to its callback with a
            // count of 0; -1 means the query itself failed.
            const int status = ::aio_error(&active[i]->block);
            if (status == EINPROGRESS) continue;
            if (status == -1) fatal("aio_error", errno);
            uint64_t transferred = 0;
            if (status == 0) {
                // The count may be smaller than asked: reading 100 bytes at offset 50 of an
                // 80-byte file gives 30. POSIX allows one aio_return per finished request.
                const ssize_t result = ::aio_return(&active[i]->block);
                if (result == -1) fatal("aio_return", errno);
                transferred = static_cast<uint64_t>(result);
            }
            boost::asio::post(m_owner, [callback = std::move(active[i]->callback), ec = system_error_of(status),
                                        transferred] { callback(ec, transferred); });
            // Frees the control block. Going down through the indexes, the erase moves only
            // entries already looked at.
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

}  // namespace com::velmora::asyncfile
