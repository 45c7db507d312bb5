// The client library's owner of all file transfers to and from voice servers: every running or recently
// ended transfer under a 16-bit id of this side ("clientftfid"), the bandwidth tree's root with one node and
// one rate history per server connection, the asynchronous file layer, and a worker thread whose I/O context
// runs every network completion, the 62 ms tick and every report to the host.
//
// One transfer: the host starts it (start_upload / start_download), the transfer opens the local file and the
// start completion sends the start command; the server's start notification (on_start_upload /
// on_start_download) names a key, an address and a port; the manager connects, writes the key and hands the
// socket to the transfer, which moves the bytes; the end is reported to the host once, on the worker thread;
// 30 s later the transfer is removed and its id becomes free again.
//
// One mutex guards everything and is the owner mutex of every transfer. The host's status callback and the
// start completions run without it, so they may call into the manager.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "velmora_client_lib/src/servercon_neighbours.h"
#include "velmora_common_lib/src/asyncfile/asyncfile.h"
#include "velmora_common_lib/src/filetransfer/bandwidth_limit.h"
#include "velmora_common_lib/src/filetransfer/filetransfer2.h"
#include "velmora_common_lib/src/filetransfer/transfer_rate_history.h"

namespace com::velmora::clientlib {

// The host's report of a transfer's end: (transfer id, status, the library's static message for the status,
// the transfer's remote size when it ended, server connection id). Success is 2065.
using File_Transfer_Status_Callback =
    std::function<void(uint16_t transfer_id, uint32_t status, const char* message, uint64_t remote_size,
                       uint64_t server_id)>;
// Called once the local file is open, on the file layer's worker thread, without the manager's mutex: the
// caller sends the start command from here.
using Start_Completion = I_File_Manager::Start_Completion;

class FileManager final : public I_File_Manager {
public:
    // Time limits of the transfers, checked at every tick.
    static constexpr uint64_t kOpenLimitSeconds = 15;
    static constexpr uint64_t kStallLimitSeconds = 10;
    static constexpr uint64_t kLingerLimitSeconds = 30;
    static constexpr uint64_t kGraceLimitMilliseconds = 500;
    static constexpr int kTickMilliseconds = 62;
    static constexpr uint16_t kTransferIds = 4096;

    struct Options {
        // Monotonic nanoseconds for the transfers and the ticks; empty means the monotonic clock.
        commonlib::Monotonic_Clock clock;
        // For tests: no timer; every tick comes from run_tick().
        bool manual_ticks = false;
    };

    // Starts the file layer and the worker thread and runs the first tick, which arms the timer.
    explicit FileManager(File_Transfer_Status_Callback status_callback);
    FileManager(File_Transfer_Status_Callback status_callback, Options options);
    // Shuts down first when the owner has not.
    ~FileManager() override;
    FileManager(const FileManager&) = delete;
    FileManager& operator=(const FileManager&) = delete;

    // Ends every running transfer with 2067 (each reports once), stops the file layer and the tick, and joins
    // the worker thread once every report has been delivered. Only the destructor (or another shutdown, which
    // does nothing) may follow.
    void shutdown();

    // ---- Server connections ----------------------------------------------------------------------------------
    // Registering an id twice, or removing one that is not registered, is a broken invariant (ends the process).
    void add_server(uint64_t server_id) override;
    void remove_server(uint64_t server_id) override;

    // ---- Transfers -------------------------------------------------------------------------------------------
    // Folders end in "/"; the file name has no folder. 0 and the new id in `transfer_id`, or: 2048 for the
    // names "", "." and "..", 1796 when all 4096 ids are taken, 1799 for an unregistered connection (no id is
    // taken then). The completion runs once the local file is open; a failed open ends the transfer (reported
    // to the host) without it.
    uint32_t start_upload(const std::string& local_folder, const std::string& file_name,
                          const std::string& remote_folder, uint64_t server_id, uint16_t& transfer_id,
                          Start_Completion completion) override;
    // As start_upload; 2056 when both overwrite and resume are asked for. Overwrite leaves the existing file
    // untouched until the new one is complete; resume continues it in place.
    uint32_t start_download(const std::string& local_folder, const std::string& file_name,
                            const std::string& remote_folder, uint64_t server_id, bool overwrite, bool resume,
                            uint16_t& transfer_id, Start_Completion completion) override;
    // The host's stop: (0, the server's id of the transfer (0 while the server has not started it), true, the
    // delete flag, the stored return code); 2053 for an unknown id, 2066 for a second stop. The caller sends
    // "ftstop" when the server's id is known; otherwise the start notification answers the stop.
    Transfer_Stop_Info cancel_transfer(uint16_t transfer_id, bool delete_file,
                                       const std::optional<std::string>& return_code) override;
    uint32_t fail_transfer(uint64_t server_id, uint16_t transfer_id, bool delete_file, uint32_t code) override;

    // ---- Server notifications --------------------------------------------------------------------------------
    // Each is answered 2053 for a transfer of another server connection than `server_id`.
    Transfer_Stop_Info on_start_upload(uint64_t server_id, uint16_t transfer_id, uint64_t seek_offset,
                                       uint16_t remote_transfer_id, const std::string& key, const std::string& address,
                                       uint32_t port) override;
    Transfer_Stop_Info on_start_download(uint64_t server_id, uint16_t transfer_id, uint64_t announced_size,
                                         uint16_t remote_transfer_id, const std::string& key,
                                         const std::string& address, uint32_t port) override;
    uint32_t on_transfer_status(uint64_t server_id, uint16_t transfer_id, uint64_t size, uint32_t status) override;

    // ---- Queries and limits ----------------------------------------------------------------------------------
    // `error` is 0, 2053 for an unknown transfer id or 1799 for an unregistered connection; the value is then
    // empty or zero. Times are monotonic nanoseconds. Limits are bytes per second, all ones for unlimited.
    std::shared_ptr<const commonlib::File_Transfer_Immutable_Info> get_transfer_info(uint16_t transfer_id,
                                                                                     uint32_t& error) override;
    commonlib::File_Transfer_Mutable_Info get_transfer_progress(uint16_t transfer_id, uint32_t& error) override;
    commonlib::File_Transfer_Statistics get_transfer_statistics(uint16_t transfer_id, int64_t now, uint32_t& error);
    // At the manager's clock.
    commonlib::File_Transfer_Statistics get_transfer_statistics(uint16_t transfer_id, uint32_t& error) override;
    // The server connection's form (it shares the seam with the connection's figures): the error is returned
    // and `statistics` filled, all zero for 1799.
    uint32_t get_server_statistics(uint64_t server_id, int64_t now,
                                   commonlib::Transfer_Rate_Statistics& statistics) override;
    uint64_t get_transfer_speed_limit(uint16_t transfer_id, uint32_t& error) override;
    uint32_t set_transfer_speed_limit(uint16_t transfer_id, uint64_t bytes_per_second) override;
    bandwidth::Bandwidth_Pair get_server_limits(uint64_t server_id, uint32_t& error) override;
    uint32_t set_server_limits(uint64_t server_id, bandwidth::Bandwidth_Pair limits) override;
    bandwidth::Bandwidth_Pair get_total_limits() override;
    uint32_t set_total_limits(bandwidth::Bandwidth_Pair limits) override;

    // With manual ticks: runs one tick on the worker thread and returns when it is done. Never call it from
    // the worker thread (a status callback).
    void run_tick();

private:
    struct Server_Entry {
        explicit Server_Entry(int64_t now) : history(now) {}
        bandwidth::Bandwidth_Limit_Node node;
        commonlib::Transfer_Rate_History history;
    };
    struct Transfer_Entry {
        // Shared only with the connection's own pending completions, which keep it alive until they have run.
        std::shared_ptr<boost::asio::ip::tcp::socket> pending_connection;
        std::shared_ptr<commonlib::File_Transfer> transfer;
        uint64_t server_id = 0;
        bool stop_requested = false;
        bool delete_file = false;
        std::optional<std::string> return_code;
    };

    uint32_t start_transfer(const std::string& local_folder, const std::string& file_name,
                            const std::string& remote_folder, uint64_t server_id, bool overwrite, bool resume,
                            commonlib::Sending_Side side, uint16_t& transfer_id, Start_Completion completion);
    Transfer_Entry* find_transfer(uint16_t transfer_id);
    // The transfer when it belongs to that server connection, else null.
    Transfer_Entry* find_transfer_of(uint64_t server_id, uint16_t transfer_id);
    Server_Entry* find_server(uint64_t server_id);
    // Closes and lets go of the entry's pending connection (the close runs on the worker thread).
    static void close_pending_connection(Transfer_Entry& entry);
    // The transfers' callbacks, with the mutex held.
    void report_status(uint16_t transfer_id, uint32_t status);
    void remove_transfer(uint16_t transfer_id);

    void on_tick(const boost::system::error_code& error);
    // Starts the periodic tick if it is not running (with the mutex held): it runs while there are transfers
    // and stops when the last one is gone, so an idle client does not wake sixteen times a second.
    void start_ticking_locked();
    // Steps of a tick under the mutex: root tick, time limits, deferred steps. False once shutdown has begun.
    bool tick_locked(int64_t now);

    // The transfer connection (the server's start notification to the hand-over of the socket).
    Transfer_Stop_Info on_start(uint64_t server_id, uint16_t transfer_id, uint64_t offset_or_size,
                                uint16_t remote_transfer_id, const std::string& key, const std::string& address,
                                uint32_t port, bool upload);
    void open_transfer_connection(Transfer_Entry& entry, uint16_t transfer_id, const std::string& key,
                                  const std::string& address, uint32_t port);
    // The entry of a transfer still connecting after a connect or key write; an error ends the transfer.
    Transfer_Entry* connecting_entry(uint16_t transfer_id, const boost::system::error_code& error);
    void on_transfer_connected(uint16_t transfer_id, const std::shared_ptr<const std::string>& key,
                               const boost::system::error_code& error);
    void on_transfer_key_sent(uint16_t transfer_id, const boost::system::error_code& error);

    File_Transfer_Status_Callback m_status_callback;
    commonlib::Monotonic_Clock m_clock;
    bool m_manual_ticks;
    std::mutex m_mutex;
    bandwidth::Bandwidth_Limit_Root m_root;
    std::map<uint64_t, std::unique_ptr<Server_Entry>> m_bandwidth_limit_servers;
    std::map<uint16_t, Transfer_Entry> m_transfers;
    std::vector<uint16_t> m_free_transfer_ids;
    boost::asio::io_context m_io;
    boost::asio::steady_timer m_timer;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work_guard;
    asyncfile::File_System m_file_system;
    std::thread m_worker;
    commonlib::File_Transfer::Deferred_Queue m_deferred_queue;
    bool m_shut_down = false;
    bool m_ticking = false;
};

}  // namespace com::velmora::clientlib
