// The Windows body of the audio library's background file reader. Every file shares one I/O completion port
// and one completion thread, which runs every handler; data goes straight into the caller's buffer. A close
// never waits for a read in flight: it cancels the read and the completion thread finishes the close when the
// cancelled completion arrives.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>

#include "velm_audio/velm_audio/private/asio/asyncfile_unix.h"
#include "velmlog/src/lib/log.h"
#include "windows/desktop/wide_text.h"

namespace com::velmora::audio {

using logging::LogLevel_CRITICAL;
using logging::LogLevel_ERROR;
using logging::logMessage;

namespace {

const char* const k_channel = "asyncfile";
const ULONG_PTR k_stop_key = 1;

}  // namespace

// One open file. The completion key of its handle is this record's address.
struct AsyncFilePrivate {
    std::mutex state_lock;               // reading, the handle, the overlapped block, handler and destination
    std::recursive_mutex dispatch_lock;  // held while a completion is delivered and while the file is closed
    bool reading = false;
    bool active = true;                  // cleared when a close cancels the read in flight
    bool close_pending = false;          // a close arrived while a handler of this file ran
    int32_t callbacks_running = 0;
    HANDLE handle = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped{};
    AsyncFile::Completion handler;
    std::shared_ptr<IAsyncBuffer> dest;
    // The record keeps itself alive while a read is in flight: the file may be closed and dropped before the
    // completion that names it arrives.
    std::shared_ptr<AsyncFilePrivate> in_flight;

    void close_handle()
    {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
};

namespace {

class AsyncFileService {
public:
    static AsyncFileService& instance()
    {
        static AsyncFileService service;
        return service;
    }

    HANDLE port() const { return m_port; }

    void cancelled(AsyncFilePrivate* file)
    {
        std::unique_lock<std::shared_mutex> lock(m_cancelled_lock);
        m_cancelled.insert(file);
    }

    ~AsyncFileService()
    {
        if (!PostQueuedCompletionStatus(m_port, 0, k_stop_key, nullptr))
            logMessage("PostQueuedCompletionStatus failed (error " + std::to_string(GetLastError()) + ")",
                       LogLevel_CRITICAL, k_channel, 0);
        m_thread.join();
        CloseHandle(m_port);
    }

private:
    AsyncFileService()
    {
        m_port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 2);
        if (m_port == nullptr)
            logMessage("CreateIoCompletionPort failed (error " + std::to_string(GetLastError()) + ")",
                       LogLevel_CRITICAL, k_channel, 0);
        // std::thread raises the standard resource-unavailable error when no thread can be started.
        m_thread = std::thread([this] { run(); });
    }

    void run()
    {
        bool stop = false;
        for (;;) {
            DWORD bytes = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* overlapped = nullptr;
            // Once the end was asked for, a cancelled read that never completes must not hold up the exit.
            const BOOL ok = GetQueuedCompletionStatus(m_port, &bytes, &key, &overlapped, stop ? 5000 : INFINITE);
            if (!ok && overlapped == nullptr && stop && GetLastError() == WAIT_TIMEOUT) return;
            if (!ok && overlapped == nullptr) {
                logMessage("::GetQueuedCompletionStatus Failed hard(error " + std::to_string(GetLastError()) + ")",
                           LogLevel_ERROR, k_channel, 0);
                continue;
            }
            if (key == k_stop_key) {
                stop = true;
            } else {
                // A read past the end of the file fails with "end of file"; the reader's contract counts it as
                // a successful read of what was there.
                const bool success = ok || GetLastError() == ERROR_HANDLE_EOF;
                deliver(*reinterpret_cast<AsyncFilePrivate*>(key), success, success ? bytes : 0);
            }
            if (stop) {
                // Reads cancelled shortly before the end still complete here, so their records are freed.
                std::shared_lock<std::shared_mutex> lock(m_cancelled_lock);
                if (m_cancelled.empty()) return;
            }
        }
    }

    void deliver(AsyncFilePrivate& file, bool success, uint32_t bytes);

    std::thread m_thread;
    HANDLE m_port = nullptr;
    std::shared_mutex m_cancelled_lock;
    std::set<AsyncFilePrivate*> m_cancelled;
};

// With the dispatch lock held. Closes now, or leaves the close to the completion that is due: a running
// handler's end, or the cancelled read's completion.
void close_or_defer(AsyncFilePrivate& file)
{
    std::lock_guard<std::mutex> state(file.state_lock);
    if (file.callbacks_running > 0) {
        file.close_pending = true;
        return;
    }
    if (file.reading) {
        file.active = false;
        file.handler = nullptr;
        AsyncFileService::instance().cancelled(&file);
        // CancelIo would cancel only what this thread started; the read may have come from any thread.
        CancelIoEx(file.handle, &file.overlapped);
        return;
    }
    file.close_handle();
}

void AsyncFileService::deliver(AsyncFilePrivate& file, bool success, uint32_t bytes)
{
    std::shared_ptr<AsyncFilePrivate> keep;
    {
        std::lock_guard<std::recursive_mutex> dispatch(file.dispatch_lock);
        AsyncFile::Completion handler;
        std::shared_ptr<IAsyncBuffer> dest;
        {
            std::lock_guard<std::mutex> state(file.state_lock);
            file.reading = false;
            keep = std::move(file.in_flight);
            handler = std::move(file.handler);
            file.handler = nullptr;
            dest = std::move(file.dest);
        }
        if (!file.active) {
            // Closed while the read was in flight: the handler was dropped by the close.
            std::lock_guard<std::mutex> state(file.state_lock);
            file.close_handle();
            std::unique_lock<std::shared_mutex> lock(m_cancelled_lock);
            m_cancelled.erase(&file);
        } else {
            ++file.callbacks_running;
            if (handler) handler(success, bytes, dest);
            --file.callbacks_running;
            if (file.callbacks_running == 0 && file.close_pending) {
                file.close_pending = false;
                close_or_defer(file);
            }
        }
        // What the read kept alive goes before the record can, and after the handle was closed.
        dest.reset();
    }
    keep.reset();
}

}  // namespace

AsyncFile::AsyncFile(const std::string& path)
{
    AsyncFileService& service = AsyncFileService::instance();
    const auto wide = windows_text::utf8ToWide(path);
    if (!wide) return;
    HANDLE handle = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        logMessage("Could not open file " + path + " (error " + std::to_string(GetLastError()) + ")", LogLevel_ERROR,
                   k_channel, 0);
        return;
    }
    auto file = std::make_shared<AsyncFilePrivate>();
    file->handle = handle;
    if (CreateIoCompletionPort(handle, service.port(), reinterpret_cast<ULONG_PTR>(file.get()), 0) == nullptr) {
        logMessage("Could not add file to completionport (error " + std::to_string(GetLastError()) + ")",
                   LogLevel_ERROR, k_channel, 0);
        file->close_handle();
        return;
    }
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handle, &size) && size.QuadPart > 0) m_size = static_cast<uint64_t>(size.QuadPart);
    m_PrivData = std::move(file);
}

AsyncFile::~AsyncFile()
{
    if (!m_PrivData) return;
    std::lock_guard<std::recursive_mutex> dispatch(m_PrivData->dispatch_lock);
    close_or_defer(*m_PrivData);
}

AsyncFile::IO_Result AsyncFile::read(uint64_t offset, int32_t bytes, std::shared_ptr<IAsyncBuffer> dest,
                                     Completion handler)
{
    VL_ASSERT(m_PrivData, k_channel);
    AsyncFilePrivate& file = *m_PrivData;
    std::lock_guard<std::mutex> state(file.state_lock);
    if (file.reading) return IO_WASBUSY;
    VL_ASSERT(dest && bytes >= 0 && bytes <= dest->size(), k_channel);

    file.overlapped = OVERLAPPED{};
    file.overlapped.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    file.overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    uint8_t* const target = dest->data();
    file.handler = std::move(handler);
    file.dest = std::move(dest);
    file.in_flight = m_PrivData;
    file.reading = true;

    // Success at once or pending: either way the completion is queued to the port.
    const BOOL result = ReadFile(file.handle, target, static_cast<DWORD>(bytes), nullptr, &file.overlapped);
    const DWORD error = result ? ERROR_SUCCESS : GetLastError();
    if (result || error == ERROR_IO_PENDING) return IO_OK;
    // The end of the file reported at once queues nothing; the reader's contract makes it a read of 0 bytes,
    // delivered like any other completion.
    if (error == ERROR_HANDLE_EOF &&
        PostQueuedCompletionStatus(AsyncFileService::instance().port(), 0, reinterpret_cast<ULONG_PTR>(&file),
                                   &file.overlapped))
        return IO_OK;

    logMessage("Could not read file.(error " + std::to_string(error) + ", res:" + std::to_string(result) + ")",
               LogLevel_ERROR, k_channel, 0);
    file.dest.reset();
    file.handler = nullptr;
    file.in_flight.reset();
    file.reading = false;
    return IO_ERROR;
}

}  // namespace com::velmora::audio
