// Reads a file in the background so that audio threads never wait for the disk. A read goes to the system's
// asynchronous I/O; its completion runs on a notification thread with the result and the destination. One
// read at a time per file. Destroying the file while a read is in flight, or from inside its own completion,
// is safe: the close is finished by that completion.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "velm_audio/velm_audio/private/asio/async_buffer.h"

namespace com::velmora::audio {

struct AsyncFilePrivate;

class AsyncFile {
public:
    enum IO_Result : int32_t {
        IO_OK = 0,       // scheduled: the handler will be called once
        IO_WASBUSY = 1,  // a read is still in flight; nothing was done
        IO_ERROR = 2,    // the system refused to schedule the read (logged); the file stays usable
    };

    // (ok, bytes read, destination). A read at or past the end succeeds with fewer bytes (0 past the end); a
    // failed or cancelled read reports (false, 0). Never called after the file was closed.
    using Completion = std::function<void(bool ok, uint32_t bytes, const std::shared_ptr<IAsyncBuffer>& dest)>;

    // Opens the UTF-8 path read-only. A path that cannot be converted to the locale's encoding, or cannot be
    // opened (logged on "asyncfile"), leaves the file not open.
    explicit AsyncFile(const std::string& path);
    // Closes at once, or with a read in flight when its completion arrives (its handler is not called).
    ~AsyncFile();
    AsyncFile(const AsyncFile&) = delete;
    AsyncFile& operator=(const AsyncFile&) = delete;

    bool isOpen() const { return m_PrivData != nullptr; }
    // The file's size in bytes when it was opened (0 when not open): lets a reader believe no more of a
    // header's length fields than the file can hold.
    uint64_t fileSize() const { return m_size; }

    // Reads `bytes` at `offset` into `dest` and calls `handler` on a notification thread, never from inside
    // this call. Reading a file that is not open, or more bytes than `dest` holds, is a programming error that
    // ends the process. The handler may start the next read or destroy this file.
    IO_Result read(uint64_t offset, int32_t bytes, std::shared_ptr<IAsyncBuffer> dest, Completion handler);

private:
    std::shared_ptr<AsyncFilePrivate> m_PrivData;
    uint64_t m_size = 0;
};

}  // namespace com::velmora::audio
