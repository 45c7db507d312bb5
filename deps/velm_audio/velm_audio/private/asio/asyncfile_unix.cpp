#include "velm_audio/velm_audio/private/asio/asyncfile_unix.h"

#include <aio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/strings/local_encoding.h"

namespace com::velmora::audio {

using logging::LogLevel_ERROR;
using logging::logMessage;

namespace {
const char* const k_channel = "asyncfile";
}

// Shared between the file and the read in flight: whichever lets go last frees it.
struct AsyncFilePrivate {
    std::mutex state_lock;                 // pending, the control block, the handler and the destination
    std::recursive_mutex callback_lock;    // closing against completions; held while a handler runs
    bool pending = false;
    bool open = true;
    bool close_requested = false;
    int32_t handlers_running = 0;
    int fd = -1;
    aiocb control{};
    AsyncFile::Completion handler;
    std::shared_ptr<IAsyncBuffer> dest;

    // With the callback lock held. Closes the descriptor now, or leaves it to the completion that is due
    // (a running handler, or a read in flight, which is cancelled).
    void close_or_defer()
    {
        std::lock_guard<std::mutex> state(state_lock);
        if (handlers_running > 0) {
            close_requested = true;
            return;
        }
        if (pending) {
            open = false;
            handler = nullptr;
            ::aio_cancel(fd, &control);
            return;
        }
        close_descriptor();
    }

    void close_descriptor()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

namespace {

// The share of the state that a read in flight holds; handed to the notification thread and freed there.
struct Read_Token {
    std::shared_ptr<AsyncFilePrivate> state;
};

void read_completed(sigval value)
{
    std::unique_ptr<Read_Token> token(static_cast<Read_Token*>(value.sival_ptr));
    AsyncFilePrivate& s = *token->state;

    std::lock_guard<std::recursive_mutex> callbacks(s.callback_lock);
    const int error = ::aio_error(&s.control);
    const ssize_t result = ::aio_return(&s.control);
    const bool ok = error == 0 && result >= 0;
    const uint32_t bytes = ok ? static_cast<uint32_t>(result) : 0;

    if (!s.open) {
        // Closed while the read was in flight: finish the close, then drop what the read kept alive, so
        // whoever watches the destination go sees the descriptor already closed.
        std::lock_guard<std::mutex> state(s.state_lock);
        s.pending = false;
        s.close_descriptor();
        s.dest.reset();
        return;
    }

    AsyncFile::Completion handler;
    std::shared_ptr<IAsyncBuffer> dest;
    {
        std::lock_guard<std::mutex> state(s.state_lock);
        s.pending = false;
        handler = std::move(s.handler);
        s.handler = nullptr;
        dest = std::move(s.dest);
    }
    ++s.handlers_running;
    if (handler)
        handler(ok, bytes, dest);
    --s.handlers_running;
    if (s.handlers_running == 0 && s.close_requested) {
        s.close_requested = false;
        s.close_or_defer();
    }
}

}  // namespace

AsyncFile::AsyncFile(const std::string& path)
{
    std::error_code ec;
    const std::optional<std::string> local = strings::utf8_to_local_path(path, ec);
    if (!local)
        return;
    const int fd = ::open(local->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        logMessage("Could not open file " + path + " (error: " + std::strerror(error) + ")", LogLevel_ERROR,
                   k_channel, 0);
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        m_size = static_cast<uint64_t>(info.st_size);
    m_PrivData = std::make_shared<AsyncFilePrivate>();
    m_PrivData->fd = fd;
}

AsyncFile::~AsyncFile()
{
    if (!m_PrivData)
        return;
    std::lock_guard<std::recursive_mutex> callbacks(m_PrivData->callback_lock);
    m_PrivData->close_or_defer();
}

AsyncFile::IO_Result AsyncFile::read(uint64_t offset, int32_t bytes, std::shared_ptr<IAsyncBuffer> dest,
                                     Completion handler)
{
    VL_ASSERT(m_PrivData, k_channel);
    AsyncFilePrivate& s = *m_PrivData;
    std::lock_guard<std::mutex> state(s.state_lock);
    if (s.pending)
        return IO_WASBUSY;
    VL_ASSERT(dest && bytes >= 0 && bytes <= dest->size(), k_channel);

    auto token = std::make_unique<Read_Token>(Read_Token{m_PrivData});
    s.control = aiocb{};
    s.control.aio_fildes = s.fd;
    s.control.aio_buf = dest->data();
    s.control.aio_nbytes = static_cast<size_t>(bytes);
    s.control.aio_offset = static_cast<off_t>(offset);
    s.control.aio_sigevent.sigev_notify = SIGEV_THREAD;
    s.control.aio_sigevent.sigev_notify_function = read_completed;
    s.control.aio_sigevent.sigev_value.sival_ptr = token.get();
    s.handler = std::move(handler);
    s.dest = std::move(dest);
    s.pending = true;

    if (::aio_read(&s.control) != 0) {
        const int error = errno;
        logMessage(std::string("Could not schedule read file.(error ") + std::strerror(error) + ")", LogLevel_ERROR,
                   k_channel, 0);
        s.dest.reset();
        s.handler = nullptr;
        s.pending = false;
        return IO_ERROR;
    }
    token.release();  // the completion owns it now
    return IO_OK;
}

}  // namespace com::velmora::audio
