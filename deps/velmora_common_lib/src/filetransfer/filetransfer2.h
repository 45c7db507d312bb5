// One file transfer between a local file and a voice server's file transfer service. The file manager
// creates it, lets it open the local file, tells it when the server has accepted the transfer and hands it
// the connected transfer socket; from then on it moves the data by itself (file through the asynchronous file
// layer, socket, bandwidth leaf, rate history) and reports its end once through the status callback. The
// manager drives it from outside with a periodic tick (time limits) and with stop and cancel requests.
//
// Every operation except construction runs with the owner's mutex held (the manager's, shared by all of its
// transfers); every asynchronous completion takes that mutex first and checks the state again. The status and
// removal callbacks run with the mutex held. The transfer is always held by shared ownership, and every
// pending operation and deferred step holds a share of it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "velmora_common_lib/src/asyncfile/asyncfile.h"
#include "velmora_common_lib/src/filetransfer/bandwidth_limit.h"
#include "velmora_common_lib/src/filetransfer/file_transfer_info.h"
#include "velmora_common_lib/src/filetransfer/transfer_rate_history.h"

namespace com::velmora::commonlib {

// Monotonic nanoseconds; tests inject their own.
using Monotonic_Clock = std::function<int64_t()>;
int64_t monotonic_now_ns();

// The library's file error number for an error of the file layer (by condition: ENOENT is an invalid path,
// ENOSPC a full disk, ...); 2052 for anything else.
uint32_t file_error_code(const std::error_code& error);
// 2063 for a broken pipe, a network that is down or reset, or a connection reset by the peer; `fallback`
// for any other error.
uint32_t network_error_code(const boost::system::error_code& error, uint32_t fallback);

class File_Transfer : public std::enable_shared_from_this<File_Transfer> {
public:
    using Status_Callback = std::function<void(uint16_t transfer_id, uint32_t result)>;
    using Removal_Callback = std::function<void(uint16_t transfer_id)>;
    // Called once the local file is open, on the file layer's worker thread, without the owner's mutex.
    using Open_Completion =
        std::function<void(std::shared_ptr<const File_Transfer_Immutable_Info>, File_Transfer_Mutable_Info)>;
    using Deferred_Queue = std::vector<std::function<void()>>;
    using Socket = boost::asio::ip::tcp::socket;

    // Every file read, file write, socket receive and socket send goes through one buffer of this size.
    static constexpr size_t kBufferSize = 16384;
    // A limit set on a transfer is at least this many bytes per second.
    static constexpr uint64_t kLowestSpeedLimit = bandwidth::kLowestLimit;

    // State INITIALISING. `deferred` is the owner's queue of steps to run at its next tick (the owner runs
    // them with its mutex held). A null clock means the monotonic clock.
    File_Transfer(asyncfile::File_System& file_system, std::mutex& owner_mutex,
                  std::shared_ptr<const File_Transfer_Immutable_Info> immutable, Status_Callback status_callback,
                  Removal_Callback removal_callback, Deferred_Queue& deferred_queue, Monotonic_Clock clock = {});
    ~File_Transfer();
    File_Transfer(const File_Transfer&) = delete;
    File_Transfer& operator=(const File_Transfer&) = delete;

    // Opens the local path for reading, not creating it. Precondition: INITIALISING. A failed open ends the
    // transfer with the file error (logged, except 2050) and never calls the completion.
    void prepare_upload(Open_Completion completion);
    // Opens the local path for writing: resume continues an existing file in place (never creating it);
    // without either flag a new file is created (2050 when one exists, with its size as local_size).
    // Overwrite writes into a temporary file created exclusively in the same folder, which replaces the
    // target only when the transfer completes; any other end removes it and leaves the target as it was.
    // Overwrite together with resume is refused by the manager. Precondition: INITIALISING.
    void prepare_download(bool overwrite, bool resume, Open_Completion completion);

    // The server started the transfer. False (nothing changed) unless INITIALISING and of this direction.
    // A seek offset beyond the local file, or an announced size below it, ends the transfer with 2057.
    bool begin_upload(uint16_t remote_transfer_id, uint64_t seek_offset);
    bool begin_download(uint16_t remote_transfer_id, uint64_t announced_size);

    // Takes the connected socket over (only in TRANSFERRING: otherwise it stays with the caller and false is
    // returned), hangs the leaf below `bandwidth_parent` and the history below `history_parent`, and starts
    // moving data. Both parents must stay until the transfer finishes. The socket must belong to the owner's
    // I/O context, whose one thread runs every completion of the transfer.
    bool attach_connection(std::shared_ptr<Socket>& socket, bandwidth::Bandwidth_Limit_parent* bandwidth_parent,
                           Transfer_Rate_History* history_parent);

    // 3 when the transfer has already ended; else ends it with `result` (deleting the local file when asked)
    // and returns 0.
    uint32_t stop(uint32_t result, bool delete_local_file);
    // The transfer then ends by the cancel grace limit (2066), or earlier through stop().
    void request_cancel();
    // An upload in TRANSFERRING takes the server's count as its remote size; otherwise nothing.
    void set_remote_size(uint64_t size);
    // The owner's tick: the open limit (2059), the stall limit (2063), the grace limits of a cancel (2066)
    // and of a finished data phase (2065; for an upload counted from the moment the socket's send queue has
    // emptied), and the linger limit after the end (then EXPIRED and the removal callback, which may drop the
    // last share of the transfer).
    void check_timeouts(int64_t now, uint64_t open_limit_s, uint64_t stall_limit_s, uint64_t linger_limit_s,
                        uint64_t grace_limit_ms);

    std::shared_ptr<const File_Transfer_Immutable_Info> get_immutable_info() const { return m_immutable; }
    File_Transfer_Mutable_Info get_mutable_info() const { return m_mutable; }
    File_Transfer_Statistics get_statistics(int64_t now);
    // The leaf's limit in the transfer's direction; all ones means unlimited.
    uint64_t get_speed_limit() const;
    // Replaces the limit in the transfer's direction (at least 5760), the other lane unchanged.
    void set_speed_limit(uint64_t bytes_per_second);

    // Shuts down the sending direction of a socket and closes it, on the thread of the socket's I/O context (at
    // once when called there): a socket is not safe for use from two threads. Pending operations that hold a
    // share of the socket then complete with an error.
    static void close_socket(std::shared_ptr<Socket> socket);

private:
    bool is_upload() const { return m_immutable->sending_side == Sending_Side::LOCAL_IS_SENDING; }
    uint64_t remaining() const { return m_mutable.total_size - (m_mutable.start_offset + m_mutable.transferred); }
    uint64_t data_position() const { return m_mutable.start_offset + m_mutable.transferred; }
    void open_local_file(const std::string& path, asyncfile::Open_Mode open_mode, asyncfile::Create_Mode create_mode,
                         Open_Completion completion);
    void on_opened(const std::error_code& error, uint64_t size, const Open_Completion& completion);

    void pump_download();
    void pump_upload();
    void final_read();
    void on_received(const boost::system::error_code& error, size_t bytes, bool final_read);
    void write_file(size_t buffer_offset, size_t length);
    void on_file_written(const std::error_code& error, uint64_t written, size_t buffer_offset, size_t requested);
    void on_file_read(const std::error_code& error, uint64_t bytes);
    void send_chunk(size_t chunk_length, size_t sent);
    void on_sent(const boost::system::error_code& error, size_t written, size_t chunk_length, size_t sent);
    // Queues a step for the owner's next tick; it runs only while the transfer is still moving data.
    void defer(std::function<void()> step);
    // A file operation (open, read or write) completed after the end: closes the file and cleans up.
    bool file_operation_done();
    // The start of a read or write completion: false when the transfer has ended meanwhile (see above) or the
    // operation failed (the transfer then ends with the file error).
    bool file_operation_succeeded(const std::error_code& error);

    // Ends the transfer once: FINISHED, out of the bandwidth tree, socket closed, local file released (now, or
    // by the file operation still in flight), status callback.
    void finish(uint32_t result, bool delete_local_file);
    // Closes the local file; removes it when asked. An overwriting download's temporary file replaces the target
    // on success and goes otherwise. Returns the result, which a failed replacement turns into its file error.
    uint32_t release_local_file(uint32_t result, bool delete_local_file);

    std::shared_ptr<const File_Transfer_Immutable_Info> m_immutable;
    File_Transfer_Mutable_Info m_mutable;
    bandwidth::Bandwidth_Limit_Leaf m_leaf;
    Monotonic_Clock m_clock;
    Transfer_Rate_History m_history;
    asyncfile::File m_file;
    // Shared only with the socket's own pending operations, which keep it alive until they have completed.
    std::shared_ptr<Socket> m_socket;
    int64_t m_last_activity;
    std::mutex& m_owner_mutex;
    Status_Callback m_status_callback;
    Removal_Callback m_removal_callback;
    Deferred_Queue& m_deferred_queue;
    bool m_cancel_requested = false;
    bool m_data_complete = false;
    bool m_open_pending = false;
    bool m_file_operation_pending = false;
    // What the finish that found a file operation in flight asked for, applied by that operation's completion.
    bool m_delete_when_closed = false;
    uint32_t m_finish_result = 0;
    // An overwriting download's temporary file; empty otherwise.
    std::string m_temp_path;
    // An upload's last reading of its socket's send queue after the data phase.
    uint64_t m_last_send_queue = 0;
    std::array<char, kBufferSize> m_buffer{};
};

}  // namespace com::velmora::commonlib
