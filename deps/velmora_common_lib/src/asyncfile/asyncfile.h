// The asynchronous file layer of the file transfer engine: local files opened, read and written at explicit
// offsets, sized and closed without blocking the caller, plus folder and path operations. Reads and writes
// go through POSIX asynchronous I/O and are reaped by one watcher thread that posts their completions to the
// owner's I/O context; every other operation is a blocking call run on the layer's single worker thread,
// whose completions run there too. No completion is ever called from inside the call that started it. The
// Windows body (platform/windows/desktop) keeps these operations; its reads and writes are overlapped on a
// random-access handle and complete through the owner context's completion port, with no watcher thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "velmora_common_lib/src/asyncfile/asyncfile_errors.h"

namespace com::velmora::asyncfile {

#ifdef _WIN32
// The system's headers name two creation dispositions like two of the modes below.
#pragma push_macro("OPEN_EXISTING")
#pragma push_macro("CREATE_NEW")
#undef OPEN_EXISTING
#undef CREATE_NEW
#endif

// Access of an open. Any other value opens read-only.
enum Open_Mode : int32_t {
    READ_ONLY = 0,   // O_RDONLY
    WRITE_ONLY = 1,  // O_WRONLY
    READ_WRITE = 2,  // O_RDWR
};

// What an open does about a missing or existing file. Any other value adds no flag.
enum Create_Mode : int32_t {
    OPEN_EXISTING = 0,       // no flag
    OPEN_OR_CREATE = 1,      // O_CREAT
    CREATE_OR_TRUNCATE = 2,  // O_CREAT | O_TRUNC
    CREATE_NEW = 3,          // O_CREAT | O_EXCL
};

#ifdef _WIN32
#pragma pop_macro("OPEN_EXISTING")
#pragma pop_macro("CREATE_NEW")
#endif

using Error_Callback = std::function<void(const std::error_code&)>;
// (error, size or bytes transferred); a failure reports 0.
using Count_Callback = std::function<void(const std::error_code&, uint64_t)>;

#ifdef _WIN32
// The Windows body's handle: a random-access handle on the owner's I/O context (its completion port).
class File_Handle;
#else
// One file descriptor, -1 when closed; destroying an open handle closes it and ignores the result. The
// descriptor is written by open and close and read by reads and writes on other threads, so it is atomic.
class File_Handle {
public:
    File_Handle() = default;
    ~File_Handle();
    File_Handle(const File_Handle&) = delete;
    File_Handle& operator=(const File_Handle&) = delete;

    // Converts the path and opens it with the flags of the two modes and permission bits 0666 (narrowed by
    // the umask), without ever waiting for a peer. The descriptor becomes the result, -1 on failure (errno in
    // `ec`; EINVAL for a path that is no regular file, such as a pipe or a device); a path that cannot be
    // converted leaves the descriptor as it was and reports the conversion's error.
    void open(const std::string& path, Open_Mode open_mode, Create_Mode create_mode, std::error_code& ec);
    // Closes the descriptor; it is -1 afterwards whatever the result (errno in `ec` on failure, EBADF when it
    // already was -1).
    void close(std::error_code& ec);
    int descriptor() const { return m_descriptor.load(); }

private:
    std::atomic<int> m_descriptor{-1};
};
#endif

// One entry of a folder listing.
struct Folder_Item {
    std::string name;               // without the folder, UTF-8
    int64_t size = 0;               // bytes, after following a symbolic link
    int64_t modification_time = 0;  // whole seconds since 1970-01-01 00:00 UTC
    int32_t is_file = 0;            // 1 regular file, 0 folder
};
using Folder_Listing = std::shared_ptr<std::vector<Folder_Item>>;

class File_System;

// One local file of a File_System. Callers keep its operations in sequence: read and write only after the
// open's completion has run, and close or destroy it only when no read or write is outstanding. A File may
// be destroyed with open, size or close work still queued: that work holds its own share of the handle.
class File {
public:
    explicit File(File_System& file_system);
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Queued on the worker; the callback runs on the worker thread.
    void open(const std::string& path, Open_Mode open_mode, Create_Mode create_mode, Error_Callback callback);
    // As open, then reports the size: after a failed open the size of whatever file is at the path now (0
    // when that cannot be read), so a CREATE_NEW caller learns the size of the existing file.
    void open_and_get_size(const std::string& path, Open_Mode open_mode, Create_Mode create_mode,
                           Count_Callback callback);
    // Submitted at once from the calling thread; the callback runs on the owner context with the count the
    // system reports (short at the end of the file or on a filling disk; 0 on failure). The buffer stays
    // valid and untouched until then.
    void read(void* buffer, int64_t offset, uint64_t length, Count_Callback callback);
    void write(const void* buffer, int64_t offset, uint64_t length, Count_Callback callback);
    // Queued on the worker; EBADF when the file is not open.
    void close(Error_Callback callback);
    // Closes on the calling thread.
    std::error_code close_now();
    // Queued on the worker: fstat of the descriptor.
    void get_size(Count_Callback callback);
#ifdef _WIN32
    bool is_open() const;
#else
    bool is_open() const { return m_handle->descriptor() != -1; }
#endif
    File_System& file_system() { return m_file_system; }

private:
    File_System& m_file_system;
    std::shared_ptr<File_Handle> m_handle;
};

class File_System {
public:
    // Read and write completions are posted to `owner`. No thread runs until start().
    explicit File_System(boost::asio::io_context& owner);
    // Stops the threads when the owner forgot to.
    ~File_System();
    File_System(const File_System&) = delete;
    File_System& operator=(const File_System&) = delete;

    // Starts the worker thread, probes for asynchronous I/O (logging an error line when the system lacks it;
    // reads and writes then fail at submission) and starts the watcher thread. Throws std::system_error when
    // a thread cannot be created.
    void start();
    // Stops the watcher once every read and write handed to it has completed (their completions are posted
    // to the owner context, which runs them later), then lets the worker run out of work and joins it. No
    // read or write may be issued afterwards.
    void stop();

    // Folder and path operations, queued on the worker; their callbacks run on the worker thread.
    // (success, true) only for a folder; a missing path or one below a file is (success, false).
    void folder_exists(const std::string& path, std::function<void(const std::error_code&, bool)> callback);
    // mkdir with 0775 (narrowed by the umask); missing parents are not created.
    void create_folder(const std::string& path, Error_Callback callback);
    void rename(const std::string& old_path, const std::string& new_path, Error_Callback callback);
    // unlink: a folder is refused by the system.
    void remove(const std::string& path, Error_Callback callback);
    // Regular files and folders in the system's order ("." and ".." and other kinds left out). An entry whose
    // status or name cannot be read ends the listing with that error; the items before it are delivered.
    void list_folder(const std::string& path, std::function<void(const std::error_code&, Folder_Listing)> callback);
    // unlink on the calling thread.
    std::error_code remove_now(const std::string& path);

private:
    friend class File;
#ifndef _WIN32
    // Tests hand the watcher descriptors that no open of this layer gives (a pipe whose read stays in flight).
    friend struct File_System_Test_Access;
    struct Aio_Request;
#endif

    // Queues one work item on the worker.
    void queue_work(std::function<void()> work);
    // Posts a completion to the worker's context, behind the work already waiting there.
    void post_to_worker(std::function<void()> completion);
#ifndef _WIN32
    // Builds and submits one request; hands it to the watcher, or posts the failure to the owner context.
    void submit(bool write, int descriptor, void* buffer, int64_t offset, uint64_t length, Count_Callback callback);
    void watch();
#endif

    boost::asio::io_context& m_owner;

    // The worker.
    boost::asio::io_context m_worker_context;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_worker_guard;
    std::thread m_worker_thread;

#ifndef _WIN32
    // The watcher. The mutex guards the pending list and the stop flag.
    std::mutex m_watcher_mutex;
    std::condition_variable m_watcher_wake;
    std::vector<std::unique_ptr<Aio_Request>> m_pending;
    bool m_stop = false;
    std::thread m_watcher_thread;
#endif
};

}  // namespace com::velmora::asyncfile
