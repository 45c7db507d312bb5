/*
 * Carries one file between disk and socket as a chain of asynchronous steps sharing one buffer,
 * each step started by the completion of the one before. A download loops from receive to file
 * write, an upload from file read to one or more sends, and each loop works out its position from
 * the start offset plus the bytes transferred. When the bandwidth leaf grants nothing, the step is
 * queued for the owner's next tick. Once no bytes remain, a last one-byte read waits for the peer
 * to close. Failures, stops and time limits meet in one ending routine, which reports the result
 * and releases socket and file, leaving the file to any operation still using it.
 */
#include "velmora_common_lib/src/filetransfer/filetransfer2.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/strings/local_encoding.h"

namespace com::velmora::commonlib {
namespace {

using asyncfile::Errc;

// The name of an overwriting download's temporary file in the target's folder: hidden and unlikely to meet
// an existing name (it is created exclusively all the same).
std::string temporary_name() {
    // The text needs 12 + 8 + 8 + 5 = 33 characters and a terminator, so it fits the 40-byte
    // array.
    std::random_device device;
    char text[40];
    std::snprintf(text, sizeof text, ".vltransfer-%08x%08x.part", device(), device());
    return text;
}

// rename(2) on UTF-8 paths: the errno of the failure in the system category, or success.
std::error_code rename_now(const std::string& from, const std::string& to) {
    // A path that cannot be converted to the local encoding is returned as the conversion's own
    // error, before anything on disk is touched.
    std::error_code ec;
    const std::optional<std::string> local_from = strings::utf8_to_local_path(from, ec);
    if (!local_from) return ec;
    const std::optional<std::string> local_to = strings::utf8_to_local_path(to, ec);
    if (!local_to) return ec;
    // The temporary file lies in the target's folder, so the rename normally stays within one file
    // system, where it replaces the target in a single step.
    if (::rename(local_from->c_str(), local_to->c_str()) != 0) return {errno, std::system_category()};
    return {};
}

}  // namespace

// The steady clock does not follow changes of the wall clock, so only differences between two
// readings mean anything.
int64_t monotonic_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Callers ask only when an error is set; success has no row of its own here.
uint32_t file_error_code(const std::error_code& error) {
    struct Row {
        Errc condition;
        uint32_t code;
    };
    static const Row kRows[] = {
        {Errc::file_invalid_name, ERROR_file_invalid_name},
        {Errc::file_invalid_permissions, ERROR_file_invalid_permissions},
        {Errc::file_already_exists, ERROR_file_already_exists},
        {Errc::file_not_found, ERROR_file_not_found},
        {Errc::file_io_error, ERROR_file_io_error},
        {Errc::file_invalid_path, ERROR_file_invalid_path},
        {Errc::file_invalid_size, ERROR_file_invalid_size},
        {Errc::file_already_in_use, ERROR_file_already_in_use},
        {Errc::file_no_space_left_on_device, ERROR_file_no_space_left_on_device},
        {Errc::file_exceeds_file_system_maximum_size, ERROR_file_exceeds_file_system_maximum_size},
        {Errc::file_canceled, ERROR_file_transfer_canceled},
    };
    // The first matching row wins, so order matters if an error could ever match two conditions.
    for (const Row& row : kRows) {
        if (error == row.condition) return row.code;
    }
    return ERROR_file_io_error;
}

// Compares only the numeric value, using Linux errno numbers. A value of 0, as when the final read
// brings data instead of the end of the stream, gives the fallback.
uint32_t network_error_code(const boost::system::error_code& error, uint32_t fallback) {
    switch (error.value()) {
        case 32:   // broken pipe
        case 100:  // network is down
        case 102:  // network dropped the connection on reset
        case 104:  // connection reset by peer
            return ERROR_file_connection_lost;
        default:
            return fallback;
    }
}

// Members are initialised in the order the class declares them, not the order of this list:
// m_clock must stay declared before m_history and m_last_activity, which both call it. The mutex
// and the deferred queue are kept by reference and must outlive the transfer.
File_Transfer::File_Transfer(asyncfile::File_System& file_system, std::mutex& owner_mutex,
                             std::shared_ptr<const File_Transfer_Immutable_Info> immutable,
                             Status_Callback status_callback, Removal_Callback removal_callback,
                             Deferred_Queue& deferred_queue, Monotonic_Clock clock)
    : m_immutable(std::move(immutable)),
      m_clock(clock ? std::move(clock) : Monotonic_Clock(monotonic_now_ns)),
      m_history(m_clock()),
      m_file(file_system),
      m_last_activity(m_clock()),
      m_owner_mutex(owner_mutex),
      m_status_callback(std::move(status_callback)),
      m_removal_callback(std::move(removal_callback)),
      m_deferred_queue(deferred_queue) {}

// Finds a socket only when the transfer goes away without having finished, since finish() moves
// the socket out. Pending socket operations hold a share of the transfer, so none can still be
// running on it here.
File_Transfer::~File_Transfer() {
    if (m_socket) {
        boost::system::error_code ignored;
        m_socket->close(ignored);
    }
}

// ---- Opening -------------------------------------------------------------------------------------------------

void File_Transfer::prepare_upload(Open_Completion completion) {
    VL_ASSERT(m_mutable.state == File_Transfer_State::INITIALISING, "");
    // The size found by this open becomes total_size in on_opened, and begin_upload checks the
    // seek offset against it.
    open_local_file(m_immutable->local_path(), asyncfile::READ_ONLY, asyncfile::OPEN_EXISTING, std::move(completion));
}

void File_Transfer::prepare_download(bool overwrite, bool resume, Open_Completion completion) {
    VL_ASSERT(m_mutable.state == File_Transfer_State::INITIALISING, "");
    if (overwrite) {
        // The user's file stays untouched until the new one is complete.
        m_temp_path = m_immutable->local_folder + temporary_name();
        open_local_file(m_temp_path, asyncfile::WRITE_ONLY, asyncfile::CREATE_NEW, std::move(completion));
    } else {
        // When resuming, the size of the existing file becomes the start offset: with 4000 bytes
        // on disk and 10000 announced, writing begins at position 4000 and 6000 bytes remain.
        open_local_file(m_immutable->local_path(), asyncfile::WRITE_ONLY,
                        resume ? asyncfile::OPEN_EXISTING : asyncfile::CREATE_NEW, std::move(completion));
    }
}

void File_Transfer::open_local_file(const std::string& path, asyncfile::Open_Mode open_mode,
                                    asyncfile::Create_Mode create_mode, Open_Completion completion) {
    // Set before the operation starts, so that a finish() in the meantime leaves the file to
    // on_opened. The completion must not run inside this call, because on_opened locks the mutex
    // that the caller already holds.
    m_open_pending = true;
    m_file.open_and_get_size(path, open_mode, create_mode,
                             [self = shared_from_this(), completion = std::move(completion)](
                                 const std::error_code& error, uint64_t size) { self->on_opened(error, size, completion); });
}

void File_Transfer::on_opened(const std::error_code& error, uint64_t size, const Open_Completion& completion) {
    std::unique_lock lock(m_owner_mutex);
    // Cleared before any finish() below, which would otherwise wait for an open that has already
    // completed.
    m_open_pending = false;
    // The transfer was ended while the open was under way: the file is closed and cleaned up as
    // that ending asked, and the completion is not called.
    if (m_mutable.state != File_Transfer_State::INITIALISING) {
        file_operation_done();
        return;
    }
    if (error) {
        if (m_file.is_open()) {
            // Opened, but its size cannot be read: a temporary file made for nothing goes again.
            m_file.close_now();
            if (!m_temp_path.empty()) m_file.file_system().remove_now(m_temp_path);
        }
        m_temp_path.clear();
        const uint32_t code = file_error_code(error);
        // For this error the size argument is that of the file already on disk. It is stored
        // before finish(), because the status callback runs inside that call.
        if (code == ERROR_file_already_exists) m_mutable.local_size = size;
        finish(code, false);
        const std::string path = m_immutable->local_path();
        // Logging happens without the mutex, so it does not hold up the owner's other transfers.
        lock.unlock();
        if (code != ERROR_file_already_exists) {
            logging::logMessage("Error opening file \"" + path + "\": " + error.message(), logging::LogLevel_INFO, "",
                                0);
        }
        return;
    }
    m_mutable.local_size = size;
    if (is_upload()) m_mutable.total_size = size;
    // Both values are taken under the mutex, because the completion runs after the unlock. It may
    // then lock the mutex itself, which would deadlock if it were still held here.
    const auto immutable = m_immutable;
    const File_Transfer_Mutable_Info copy = m_mutable;
    lock.unlock();
    completion(immutable, copy);
}

// ---- Beginning -----------------------------------------------------------------------------------------------

bool File_Transfer::begin_upload(uint16_t remote_transfer_id, uint64_t seek_offset) {
    if (m_mutable.state != File_Transfer_State::INITIALISING || !is_upload()) return false;
    // Keeps remaining() from wrapping below zero, as it subtracts unsigned numbers. An offset
    // equal to the size is allowed: nothing remains, and the upload goes straight to its closing
    // phase.
    if (seek_offset > m_mutable.total_size) {
        finish(ERROR_file_invalid_size, false);
        return false;
    }
    // With 10000 bytes in the file and an offset of 4000, reading starts at position 4000 and 6000
    // bytes remain.
    m_mutable.remote_size = m_mutable.start_offset = seek_offset;
    m_mutable.remote_transfer_id = remote_transfer_id;
    m_mutable.state = File_Transfer_State::TRANSFERRING;
    // From here the stall limit applies instead of the open limit, so its time starts afresh.
    m_last_activity = m_clock();
    return true;
}

bool File_Transfer::begin_download(uint16_t remote_transfer_id, uint64_t announced_size) {
    if (m_mutable.state != File_Transfer_State::INITIALISING || is_upload()) return false;
    // A local file longer than the announced size would make remaining() wrap: 800 - 1000 is a
    // huge unsigned number. Equal sizes pass and leave only the wait for the end of the stream.
    if (announced_size < m_mutable.local_size) {
        finish(ERROR_file_invalid_size, false);
        return false;
    }
    m_mutable.remote_size = m_mutable.total_size = announced_size;
    m_mutable.start_offset = m_mutable.local_size;
    m_mutable.remote_transfer_id = remote_transfer_id;
    m_mutable.state = File_Transfer_State::TRANSFERRING;
    m_last_activity = m_clock();
    return true;
}

bool File_Transfer::attach_connection(std::shared_ptr<Socket>& socket,
                                      bandwidth::Bandwidth_Limit_parent* bandwidth_parent,
                                      Transfer_Rate_History* history_parent) {
    if (m_mutable.state != File_Transfer_State::TRANSFERRING) return false;
    if (m_socket) close_socket(std::move(m_socket));
    // Empties the caller's pointer, which is how ownership passes; on the false return above the
    // caller's pointer is left as it was.
    m_socket = std::move(socket);
    m_leaf.set_parent(bandwidth_parent);
    m_history.set_history_parent(history_parent);
    if (is_upload()) {
        pump_upload();
    } else {
        pump_download();
    }
    return true;
}

// ---- Moving data ---------------------------------------------------------------------------------------------

void File_Transfer::defer(std::function<void()> step) {
    // The step itself captures a bare this, so the share stored beside it is what keeps that
    // pointer valid until the tick. State and socket are checked again because the transfer may
    // have ended since the step was queued.
    m_deferred_queue.push_back([self = shared_from_this(), step = std::move(step)] {
        if (self->m_mutable.state == File_Transfer_State::TRANSFERRING && self->m_socket) step();
    });
}

// Asks for one byte only to learn how the stream ends: an end of stream means success, while a
// byte that really arrives is an error. The buffer is free at this point, as all data has been
// written or sent.
void File_Transfer::final_read() {
    m_socket->async_read_some(boost::asio::buffer(m_buffer.data(), 1),
                              [self = shared_from_this(), socket = m_socket](const boost::system::error_code& error,
                                                                             size_t bytes) {
                                  self->on_received(error, bytes, true);
                              });
}

void File_Transfer::pump_download() {
    const uint64_t left = remaining();
    if (left == 0) {
        m_last_activity = m_clock();
        m_data_complete = true;
        final_read();
        return;
    }
    // The leaf lowers the wish in place to what may be received now. With 20000 bytes left the
    // first wish is 16384; if all of that arrives and is written, the next is 3616.
    bandwidth::Bandwidth_Pair wanted{0, std::min<uint64_t>(left, kBufferSize)};
    m_leaf.request(wanted);
    if (wanted.received == 0) {
        defer([this] { pump_download(); });
        return;
    }
    m_last_activity = m_clock();
    const size_t length = static_cast<size_t>(std::min<uint64_t>(wanted.received, kBufferSize));
    // May deliver fewer bytes than asked for, which needs no special care: the next round works
    // out the rest from what was written. The handler holds the socket as well, because finish()
    // moves m_socket away while the read may be pending.
    m_socket->async_read_some(boost::asio::buffer(m_buffer.data(), length),
                              [self = shared_from_this(), socket = m_socket](const boost::system::error_code& error,
                                                                             size_t bytes) {
                                  self->on_received(error, bytes, false);
                              });
}

void File_Transfer::on_received(const boost::system::error_code& error, size_t bytes, bool final_read) {
    std::lock_guard lock(m_owner_mutex);
    if (m_mutable.state != File_Transfer_State::TRANSFERRING) return;
    if (!final_read && bytes > 0 && !error) {
        // The rate history counts bytes on arrival, whereas transferred grows only once they are
        // in the file.
        m_history.add_bytes(m_clock(), {0, bytes});
        write_file(0, bytes);
        return;
    }
    if (m_cancel_requested) return;  // the stop or the grace limit ends it
    // The same end of stream has two meanings: after the last byte it confirms the transfer,
    // before that it means the connection was lost.
    if (error == boost::asio::error::eof) {
        finish(final_read ? ERROR_file_transfer_complete : ERROR_file_connection_lost, false);
        return;
    }
    // Another error, or data where the end of the stream was due.
    finish(network_error_code(error, ERROR_file_io_error), false);
}

void File_Transfer::write_file(size_t buffer_offset, size_t length) {
    // While this is set, finish() does not close the file but leaves that to on_file_written.
    m_file_operation_pending = true;
    m_file.write(m_buffer.data() + buffer_offset, static_cast<int64_t>(data_position()), length,
                 [self = shared_from_this(), buffer_offset, length](const std::error_code& error, uint64_t written) {
                     self->on_file_written(error, written, buffer_offset, length);
                 });
}

void File_Transfer::on_file_written(const std::error_code& error, uint64_t written, size_t buffer_offset,
                                    size_t requested) {
    std::lock_guard lock(m_owner_mutex);
    if (!file_operation_succeeded(error)) return;
    // Without this check a write that makes no progress would be repeated for ever by the
    // short-write branch below.
    if (written == 0 && requested > 0) {
        logging::logMessage("No error was reported during the file write, but not enough bytes were written" +
                                std::to_string(written) + " / " + std::to_string(requested),
                            logging::LogLevel_ERROR, "", 0);
        finish(ERROR_file_io_error, false);
        return;
    }
    // Must come before the follow-up write, which takes its file position from transferred. If
    // 10000 of 16384 bytes were written, the next write takes 6384 bytes from buffer offset 10000
    // at a file position 10000 further on.
    m_mutable.local_size += written;
    m_mutable.transferred += written;
    if (written < requested) {
        // A filling disk writes short without an error: write the rest, and let the next error decide.
        write_file(buffer_offset + written, requested - written);
        return;
    }
    // The next receive starts only now, since it overwrites the buffer.
    pump_download();
}

void File_Transfer::pump_upload() {
    m_last_activity = m_clock();
    const uint64_t left = remaining();
    if (left == 0) {
        m_data_complete = true;
        boost::system::error_code ignored;
        // Closes only the sending direction, so the peer sees the end of the data while this side
        // can still read the peer's own close.
        m_socket->shutdown(Socket::shutdown_send, ignored);
        final_read();
        return;
    }
    m_file_operation_pending = true;
    // The next read is issued only after the whole chunk has been sent, because it reuses the same
    // buffer.
    m_file.read(m_buffer.data(), static_cast<int64_t>(data_position()), std::min<uint64_t>(left, kBufferSize),
                [self = shared_from_this()](const std::error_code& error, uint64_t bytes) {
                    self->on_file_read(error, bytes);
                });
}

void File_Transfer::on_file_read(const std::error_code& error, uint64_t bytes) {
    std::lock_guard lock(m_owner_mutex);
    if (!file_operation_succeeded(error)) return;
    send_chunk(static_cast<size_t>(bytes), 0);
}

// Sends one chunk in as many pieces as the bandwidth leaf allows. With a chunk of 16384 and a
// grant of 5000, on_sent calls back with sent = 5000 and the next wish is 11384.
void File_Transfer::send_chunk(size_t chunk_length, size_t sent) {
    bandwidth::Bandwidth_Pair wanted{chunk_length - sent, 0};
    m_leaf.request(wanted);
    if (wanted.sent == 0) {
        defer([this, chunk_length, sent] { send_chunk(chunk_length, sent); });
        return;
    }
    m_last_activity = m_clock();
    // async_write completes after the whole granted piece or with an error, so without an error
    // written equals the grant.
    boost::asio::async_write(*m_socket, boost::asio::buffer(m_buffer.data() + sent, static_cast<size_t>(wanted.sent)),
                             [self = shared_from_this(), socket = m_socket, chunk_length, sent](
                                 const boost::system::error_code& error, size_t written) {
                                 self->on_sent(error, written, chunk_length, sent);
                             });
}

void File_Transfer::on_sent(const boost::system::error_code& error, size_t written, size_t chunk_length, size_t sent) {
    std::lock_guard lock(m_owner_mutex);
    if (m_mutable.state != File_Transfer_State::TRANSFERRING) return;
    if (m_cancel_requested) return;  // nothing more is sent or counted
    if (error) {
        finish(network_error_code(error, ERROR_file_io_error), false);
        return;
    }
    // Counts bytes the socket has accepted, which the peer need not have received yet;
    // check_timeouts therefore looks at the send queue before it ends an upload.
    m_mutable.remote_size += written;
    m_mutable.transferred += written;
    m_history.add_bytes(m_clock(), {written, 0});
    if (sent + written == chunk_length) {
        pump_upload();
    } else {
        send_chunk(chunk_length, sent + written);
    }
}

bool File_Transfer::file_operation_succeeded(const std::error_code& error) {
    // Cleared first, so that a finish() for the error below releases the file at once instead of
    // waiting for this same operation.
    m_file_operation_pending = false;
    if (file_operation_done()) return false;
    if (error) {
        finish(file_error_code(error), false);
        return false;
    }
    return true;
}

// Returns false while the transfer is still alive, which tells the caller to carry on. The open
// check keeps the file from being released twice.
bool File_Transfer::file_operation_done() {
    if (m_mutable.state == File_Transfer_State::INITIALISING || m_mutable.state == File_Transfer_State::TRANSFERRING) {
        return false;
    }
    if (m_file.is_open()) {
        const uint32_t result = release_local_file(m_finish_result, m_delete_when_closed);
        // The status callback has already run with the earlier result, so a failed replacement can
        // only be logged here.
        if (result != m_finish_result) {
            logging::logMessage("Could not put the received file in place of \"" + m_immutable->local_path() + "\"",
                                logging::LogLevel_ERROR, "", 0);
        }
    }
    return true;
}

// ---- Ending --------------------------------------------------------------------------------------------------

void File_Transfer::finish(uint32_t result, bool delete_local_file) {
    // This check makes the status callback run at most once, whichever of completion, stop or time
    // limit comes first.
    if (m_mutable.state == File_Transfer_State::FINISHED || m_mutable.state == File_Transfer_State::EXPIRED) return;
    m_mutable.state = File_Transfer_State::FINISHED;
    // The linger limit counts from this moment.
    m_last_activity = m_clock();
    // The leaf and the history leave their parents here, so the parents need to last only until
    // the transfer finishes.
    m_leaf.set_parent(nullptr);
    m_history.set_history_parent(nullptr);
    // Pending socket operations complete with an error and find the transfer finished.
    if (m_socket) close_socket(std::move(m_socket));
    if (m_open_pending || m_file_operation_pending) {
        // A file is never closed under an operation in flight: its completion releases it.
        m_finish_result = result;
        m_delete_when_closed = delete_local_file;
    } else if (m_file.is_open()) {
        // Done before the callback because the result may change: a complete download whose
        // temporary file cannot replace the target is reported with the file error.
        result = release_local_file(result, delete_local_file);
    }
    // Runs with the owner's mutex held, so the callback must not lock it again.
    m_status_callback(m_immutable->transfer_id, result);
}

void File_Transfer::close_socket(std::shared_ptr<Socket> socket) {
    // A host's stop or the server's status may end a transfer on their own thread while the worker is between
    // two pieces of a write on this socket.
    boost::asio::dispatch(socket->get_executor(), [socket] {
        // Errors are ignored because shutting down a socket that is no longer connected fails, and
        // the close must follow all the same.
        boost::system::error_code ignored;
        socket->shutdown(Socket::shutdown_send, ignored);
        socket->close(ignored);
    });
}

uint32_t File_Transfer::release_local_file(uint32_t result, bool delete_local_file) {
    // The file is closed before it is renamed or removed, so the target name never refers to a
    // file this transfer still has open.
    m_file.close_now();
    asyncfile::File_System& file_system = m_file.file_system();
    // Uploads, resumed downloads and plain new downloads work on the real path, so the file stays,
    // even when incomplete, unless deletion was asked for.
    if (m_temp_path.empty()) {
        if (delete_local_file) file_system.remove_now(m_immutable->local_path());
        return result;
    }
    if (result == ERROR_file_transfer_complete && !delete_local_file) {
        // rename(2) replaces a symbolic link at the target, never the file it points to.
        const std::error_code error = rename_now(m_temp_path, m_immutable->local_path());
        if (!error) return result;
        // A failed rename falls through to the removal: the old target stays, the temporary file
        // goes, and the caller gets the file error.
        result = file_error_code(error);
    }
    file_system.remove_now(m_temp_path);
    return result;
}

// The status callback runs inside this call, before 0 is returned. The local file may be released
// later, if an operation on it is still in flight.
uint32_t File_Transfer::stop(uint32_t result, bool delete_local_file) {
    if (m_mutable.state == File_Transfer_State::FINISHED || m_mutable.state == File_Transfer_State::EXPIRED) return 3;
    finish(result, delete_local_file);
    return 0;
}

// Does not restart the activity time, so the grace limit counts from the last activity, not from
// the request. The flag has no effect before the transfer reaches TRANSFERRING.
void File_Transfer::request_cancel() { m_cancel_requested = true; }

// Changes only the reported size; the position in the file follows transferred and is not
// affected.
void File_Transfer::set_remote_size(uint64_t size) {
    if (m_mutable.state == File_Transfer_State::TRANSFERRING && is_upload()) m_mutable.remote_size = size;
}

void File_Transfer::check_timeouts(int64_t now, uint64_t open_limit_s, uint64_t stall_limit_s,
                                   uint64_t linger_limit_s, uint64_t grace_limit_ms) {
    // The caller's time may have been read just before an operation refreshed the activity time.
    // The negative difference would become a huge unsigned number and trip every limit, so this
    // tick only realigns the two.
    if (now < m_last_activity) {
        m_last_activity = now;
        return;
    }
    // Whole milliseconds, rounded down, and the limits are strict: with a limit of 10 s, 10000 ms
    // still passes and 10001 ms ends the transfer.
    const uint64_t elapsed_ms = static_cast<uint64_t>(now - m_last_activity) / 1'000'000;
    switch (m_mutable.state) {
        case File_Transfer_State::INITIALISING:
            if (elapsed_ms > open_limit_s * 1000) finish(ERROR_file_could_not_open_connection, false);
            return;
        case File_Transfer_State::TRANSFERRING:
            // Checked before the data phase, so a cancelled transfer ends here as cancelled even
            // when all its bytes have been moved.
            if (m_cancel_requested) {
                if (elapsed_ms > grace_limit_ms) finish(ERROR_file_transfer_canceled, false);
                return;
            }
            if (m_data_complete) {
                if (is_upload() && m_socket) {
                    // Bytes still queued for a slow reader are progress, not the end: the grace starts once
                    // every byte has left this side.
                    int queued = 0;
                    if (::ioctl(m_socket->native_handle(), SIOCOUTQ, &queued) == 0 && queued > 0) {
                        // Any change counts as progress: 9000 and then 6000 queued bytes restart
                        // the time, while 6000 read again lets the stall limit run on.
                        if (static_cast<uint64_t>(queued) != m_last_send_queue) {
                            m_last_send_queue = static_cast<uint64_t>(queued);
                            m_last_activity = now;
                        } else if (elapsed_ms > stall_limit_s * 1000) {
                            finish(ERROR_file_connection_lost, false);
                        }
                        return;
                    }
                    // First empty reading after a filled queue: the grace time starts now, and the
                    // zero stored here lets later ticks pass on to the grace check.
                    if (m_last_send_queue != 0) {
                        m_last_send_queue = 0;
                        m_last_activity = now;
                        return;
                    }
                }
                // The peer did not close in time, but all bytes have been moved, so the transfer
                // counts as complete.
                if (elapsed_ms > grace_limit_ms) finish(ERROR_file_transfer_complete, false);
                return;
            }
            if (elapsed_ms > stall_limit_s * 1000) finish(ERROR_file_connection_lost, false);
            return;
        case File_Transfer_State::FINISHED:
            if (elapsed_ms > linger_limit_s * 1000) {
                // Set before the callback, so that a later tick does not ask for the removal
                // again.
                m_mutable.state = File_Transfer_State::EXPIRED;
                m_removal_callback(m_immutable->transfer_id);  // may drop the last share of this transfer
            }
            // No member may be used after the callback, since this object may already be gone.
            return;
        case File_Transfer_State::EXPIRED:
            return;
    }
}

File_Transfer_Statistics File_Transfer::get_statistics(int64_t now) {
    // The time must come from the same clock as m_clock, which stamps the bytes added to the
    // history.
    return {m_immutable->sending_side, m_history.snapshot(now)};
}

uint64_t File_Transfer::get_speed_limit() const {
    // Uploads request only the sent lane and downloads only the received one, so this is the limit
    // that slows the transfer.
    return is_upload() ? m_leaf.limits.sent : m_leaf.limits.received;
}

void File_Transfer::set_speed_limit(uint64_t bytes_per_second) {
    // Works on a copy of both lanes because set_limits takes the pair; the lane not in use goes
    // back unchanged.
    bandwidth::Bandwidth_Pair limits = m_leaf.limits;
    (is_upload() ? limits.sent : limits.received) = bytes_per_second;
    m_leaf.set_limits(limits);
}

}  // namespace com::velmora::commonlib
