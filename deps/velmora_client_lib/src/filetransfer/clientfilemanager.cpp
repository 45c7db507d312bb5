/*
 * Keeps the table of file transfers and drives them from one worker thread. Starting a transfer
 * takes an id from the free list, builds a File_Transfer around the manager's mutex and deferred
 * queue, and wakes the tick if it is idle. The transfer reaches back through two callbacks: one
 * posts a status report to the worker, the other erases the entry and frees its id. The private
 * helpers expect m_mutex to be held already. A server has to be added before transfers can start
 * for it.
 */
#include "velmora_client_lib/src/filetransfer/clientfilemanager.h"

#include <future>

#include <boost/asio/post.hpp>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"

namespace com::velmora::clientlib {

using commonlib::File_Transfer;
using commonlib::File_Transfer_Immutable_Info;
using commonlib::File_Transfer_Mutable_Info;
using commonlib::Sending_Side;

namespace {

// 0 when the entry was found, else the error for a missing one.
uint32_t found_or(const void* entry, uint32_t missing) { return entry != nullptr ? 0 : missing; }

}  // namespace

FileManager::FileManager(File_Transfer_Status_Callback status_callback)
    : FileManager(std::move(status_callback), Options{}) {}

// The timer and the file layer are built on m_io. The worker starts last, when everything its
// handlers touch has been constructed.
FileManager::FileManager(File_Transfer_Status_Callback status_callback, Options options)
    : m_status_callback(std::move(status_callback)),
      m_clock(options.clock ? std::move(options.clock) : commonlib::Monotonic_Clock(commonlib::monotonic_now_ns)),
      m_manual_ticks(options.manual_ticks),
      m_timer(m_io),
      m_file_system(m_io) {
    m_free_transfer_ids.reserve(kTransferIds);
    // Ids are taken from the back, so a fresh manager hands out 4096 first, then 4095. Id 0 is not
    // in the list.
    for (uint16_t id = 1; id <= kTransferIds; ++id) m_free_transfer_ids.push_back(id);
    // Without the guard, run() would return as soon as the context had no work. The guard also
    // serves as the sign that shutdown has not begun: tick_locked and start_ticking_locked test
    // it.
    m_work_guard.emplace(m_io.get_executor());
    m_file_system.start();
    m_worker = std::thread([this] {
        const Library_Thread_Scope libraryThread;
        set_current_thread_name("vl-ft-worker");
        m_io.run();
    });
}

FileManager::~FileManager() {
    if (!m_shut_down) shutdown();
    // Children of the bandwidth tree go before their parents.
    m_transfers.clear();
    m_bandwidth_limit_servers.clear();
    m_deferred_queue.clear();
}

// Joins the worker, so it must not be called from a status callback, which runs on that very
// thread.
void FileManager::shutdown() {
    if (m_shut_down) return;
    {
        std::lock_guard lock(m_mutex);
        // Transfers are stopped in place, so stop() must not erase entries during this loop:
        // remove_transfer would invalidate the iterator.
        for (auto& [id, entry] : m_transfers) {
            close_pending_connection(entry);
            entry.transfer->stop(ERROR_file_transfer_interrupted, false);
        }
    }
    // The mutex is free here because a start completion on the file layer's thread may be calling
    // into the manager and waiting for it.
    m_file_system.stop();
    {
        std::lock_guard lock(m_mutex);
        // Done under the mutex because on_tick tests the guard and arms the timer under it. A tick
        // therefore either finishes arming before the cancel, or finds the guard gone and does not
        // arm again.
        m_work_guard.reset();
        m_timer.cancel();
    }
    // run() returns once the handlers already posted have run, which is how the last status
    // reports still get out. The mutex must be free, as a tick among them locks it.
    if (m_worker.joinable()) m_worker.join();
    m_shut_down = true;
}

// ---- Server connections --------------------------------------------------------------------------------------

void FileManager::add_server(uint64_t server_id) {
    std::lock_guard lock(m_mutex);
    VL_ASSERT(m_bandwidth_limit_servers.find(server_id) == m_bandwidth_limit_servers.end(), "");
    auto entry = std::make_unique<Server_Entry>(m_clock());
    entry->node.set_parent(&m_root);
    m_bandwidth_limit_servers.emplace(server_id, std::move(entry));
}

// The server's transfers are stopped but not erased here. They keep their ids until
// remove_transfer runs for them, while find_server no longer knows the connection.
void FileManager::remove_server(uint64_t server_id) {
    std::lock_guard lock(m_mutex);
    const auto it = m_bandwidth_limit_servers.find(server_id);
    VL_ASSERT(it != m_bandwidth_limit_servers.end(), "");
    for (auto& [id, entry] : m_transfers) {
        if (entry.server_id != server_id) continue;
        close_pending_connection(entry);
        entry.transfer->stop(ERROR_file_transfer_interrupted, false);
    }
    // The node leaves the tree while it still exists, since the erase below destroys it.
    it->second->node.set_parent(nullptr);
    m_bandwidth_limit_servers.erase(it);
}

// ---- Transfers -----------------------------------------------------------------------------------------------

uint32_t FileManager::start_upload(const std::string& local_folder, const std::string& file_name,
                                   const std::string& remote_folder, uint64_t server_id, uint16_t& transfer_id,
                                   Start_Completion completion) {
    // An upload passes false for overwrite and resume; prepare_upload does not take them.
    return start_transfer(local_folder, file_name, remote_folder, server_id, false, false,
                          Sending_Side::LOCAL_IS_SENDING, transfer_id, std::move(completion));
}

uint32_t FileManager::start_download(const std::string& local_folder, const std::string& file_name,
                                     const std::string& remote_folder, uint64_t server_id, bool overwrite,
                                     bool resume, uint16_t& transfer_id, Start_Completion completion) {
    if (overwrite && resume) return ERROR_file_overwrite_excludes_resume;
    return start_transfer(local_folder, file_name, remote_folder, server_id, overwrite, resume,
                          Sending_Side::REMOTE_IS_SENDING, transfer_id, std::move(completion));
}

uint32_t FileManager::start_transfer(const std::string& local_folder, const std::string& file_name,
                                     const std::string& remote_folder, uint64_t server_id, bool overwrite,
                                     bool resume, Sending_Side side, uint16_t& transfer_id,
                                     Start_Completion completion) {
    // These names would open the folder itself or its parent.
    if (file_name.empty() || file_name == "." || file_name == "..") return ERROR_file_invalid_name;
    std::lock_guard lock(m_mutex);
    // Both refusals come before the pop, so a failed start cannot lose an id.
    if (m_free_transfer_ids.empty()) return ERROR_currently_not_possible;
    if (find_server(server_id) == nullptr) return ERROR_invalid_server_connection_handler_id;
    // The most recently freed id is reused first.
    transfer_id = m_free_transfer_ids.back();
    m_free_transfer_ids.pop_back();

    auto info = std::make_shared<File_Transfer_Immutable_Info>();
    info->transfer_id = transfer_id;
    info->file_name = file_name;
    info->local_folder = local_folder;
    info->remote_folder = remote_folder;
    info->overwrite = overwrite;
    info->resume = resume;
    info->sending_side = side;
    // The transfer holds references to the manager's members and callbacks that capture `this`, so
    // it must not be used after the manager is gone. Both callbacks work on m_transfers without
    // locking, so the transfer has to call them with m_mutex held.
    auto transfer = std::make_shared<File_Transfer>(
        m_file_system, m_mutex, std::move(info), [this](uint16_t id, uint32_t status) { report_status(id, status); },
        [this](uint16_t id) { remove_transfer(id); }, m_deferred_queue, m_clock);
    // The id cannot still be in the map, because remove_transfer erases the entry before freeing
    // the id. This therefore creates a new entry with stop_requested false.
    Transfer_Entry& entry = m_transfers[transfer_id];
    entry.transfer = transfer;
    entry.server_id = server_id;
    // The posted tick has to wait for the mutex held here, so it finds the new transfer in the
    // map.
    start_ticking_locked();
    if (side == Sending_Side::LOCAL_IS_SENDING) {
        transfer->prepare_upload(std::move(completion));
    } else {
        transfer->prepare_download(overwrite, resume, std::move(completion));
    }
    return ERROR_ok;
}

Transfer_Stop_Info FileManager::cancel_transfer(uint16_t transfer_id, bool delete_file,
                                                const std::optional<std::string>& return_code) {
    std::lock_guard lock(m_mutex);
    Transfer_Entry* entry = find_transfer(transfer_id);
    if (entry == nullptr) return {ERROR_file_invalid_transfer_id, 0, false, false, std::nullopt};
    if (entry->stop_requested) return {ERROR_file_transfer_canceled, 0, false, false, std::nullopt};
    entry->transfer->request_cancel();
    // From here on a repeated stop is answered with ERROR_file_transfer_canceled, and the delete
    // flag and return code of the first one stand.
    entry->stop_requested = true;
    entry->delete_file = delete_file;
    if (return_code) entry->return_code = return_code;
    return {ERROR_ok, entry->transfer->get_mutable_info().remote_transfer_id, true, entry->delete_file,
            entry->return_code};
}

uint32_t FileManager::fail_transfer(uint64_t server_id, uint16_t transfer_id, bool delete_file, uint32_t code) {
    std::lock_guard lock(m_mutex);
    Transfer_Entry* entry = find_transfer_of(server_id, transfer_id);
    if (entry == nullptr) return ERROR_file_invalid_transfer_id;
    // Closed before the stop, so that a connection attempt does not carry on for a transfer that
    // has ended.
    close_pending_connection(*entry);
    return entry->transfer->stop(code, delete_file);
}

// The pointer is good while the mutex is held: other inserts leave map entries in place, but
// remove_transfer destroys the entry. Locking in here would deadlock, as the callers already hold
// the non-recursive mutex.
FileManager::Transfer_Entry* FileManager::find_transfer(uint16_t transfer_id) {
    const auto it = m_transfers.find(transfer_id);
    return it == m_transfers.end() ? nullptr : &it->second;
}

// A transfer of another connection looks the same as an unknown id, so one server cannot act on
// the transfers of another.
FileManager::Transfer_Entry* FileManager::find_transfer_of(uint64_t server_id, uint16_t transfer_id) {
    Transfer_Entry* entry = find_transfer(transfer_id);
    return entry != nullptr && entry->server_id == server_id ? entry : nullptr;
}

FileManager::Server_Entry* FileManager::find_server(uint64_t server_id) {
    const auto it = m_bandwidth_limit_servers.find(server_id);
    return it == m_bandwidth_limit_servers.end() ? nullptr : it->second.get();
}

void FileManager::close_pending_connection(Transfer_Entry& entry) {
    // The null check makes this a no-op for transfers without a connection in progress.
    if (entry.pending_connection) File_Transfer::close_socket(std::move(entry.pending_connection));
}

void FileManager::report_status(uint16_t transfer_id, uint32_t status) {
    Transfer_Entry* entry = find_transfer(transfer_id);
    if (entry == nullptr) return;
    const char* message = error_text_of_code(status);
    const uint64_t remote_size = entry->transfer->get_mutable_info().remote_size;
    if (!m_status_callback) return;
    // Everything is captured by value because the entry may be gone when the handler runs. Posting
    // also lets the callback run without the mutex, so it can call back into the manager.
    boost::asio::post(m_io, [callback = m_status_callback, transfer_id, status, message, remote_size,
                             server_id = entry->server_id] { callback(transfer_id, status, message, remote_size, server_id); });
}

void FileManager::remove_transfer(uint16_t transfer_id) {
    const auto it = m_transfers.find(transfer_id);
    // Returning early for an unknown id keeps it from entering the free list twice, which would
    // give two transfers the same id.
    if (it == m_transfers.end()) return;
    m_transfers.erase(it);
    m_free_transfer_ids.push_back(transfer_id);
}

// ---- The tick ------------------------------------------------------------------------------------------------

void FileManager::on_tick(const boost::system::error_code& error) {
    if (error) return;  // the wait was cancelled
    const int64_t now = m_clock();
    std::lock_guard lock(m_mutex);
    // False means the work guard is gone, so the timer is not armed again and the worker can
    // finish.
    if (!tick_locked(now)) return;
    // Deferred steps belong to transfers, so with none left there is nothing to tick for until the next start.
    if (m_transfers.empty() && m_deferred_queue.empty()) {
        // Cleared under the mutex that start_transfer holds while it adds an entry. Either this
        // check sees the new transfer, or the start sees m_ticking false and posts a new tick.
        m_ticking = false;
        return;
    }
    // The monotonic clock: a step of the wall clock neither stalls nor hurries the limits.
    m_timer.expires_after(std::chrono::milliseconds(kTickMilliseconds));
    // Armed after the tick's work, so the period is 62 ms plus the time that work took.
    m_timer.async_wait([this](const boost::system::error_code& e) { on_tick(e); });
}

void FileManager::start_ticking_locked() {
    // One chain of ticks at a time: m_ticking stays true from the post until on_tick finds nothing
    // left to do.
    if (m_manual_ticks || m_ticking || !m_work_guard) return;
    m_ticking = true;
    // The first tick runs at once (it hands out the root's first budget), on the worker like every other.
    boost::asio::post(m_io, [this] { on_tick({}); });
}

bool FileManager::tick_locked(int64_t now) {
    if (!m_work_guard) return false;
    m_root.tick();
    std::vector<std::shared_ptr<File_Transfer>> transfers;
    transfers.reserve(m_transfers.size());
    // Copies of the pointers are walked, not the map: a timeout check may lead to remove_transfer,
    // which would invalidate a map iterator. The copy also keeps such a transfer alive until the
    // tick ends.
    for (const auto& [id, entry] : m_transfers) transfers.push_back(entry.transfer);
    for (const auto& transfer : transfers) {
        // Limits are noticed at tick granularity. Counted from a tick, the 500 ms grace is still
        // open after 8 ticks (496 ms) and over at the ninth (558 ms).
        transfer->check_timeouts(now, kOpenLimitSeconds, kStallLimitSeconds, kLingerLimitSeconds,
                                 kGraceLimitMilliseconds);
    }
    File_Transfer::Deferred_Queue steps;
    // Steps that queue further steps add them to the emptied member queue. Those wait for the next
    // tick, so this loop ends and is not disturbed by the additions.
    steps.swap(m_deferred_queue);
    for (auto& step : steps) step();
    return true;
}

void FileManager::run_tick() {
    if (m_shut_down) return;  // no worker thread is left to run it
    std::promise<void> done;
    // Capturing the local promise by reference works because this function waits until the handler
    // has set it.
    boost::asio::post(m_io, [this, &done] {
        {
            // The inner scope releases the mutex before the caller is woken, so its next call need
            // not wait for this handler.
            std::lock_guard lock(m_mutex);
            tick_locked(m_clock());
        }
        done.set_value();
    });
    done.get_future().wait();
}

// ---- Queries and limits --------------------------------------------------------------------------------------

std::shared_ptr<const File_Transfer_Immutable_Info> FileManager::get_transfer_info(uint16_t transfer_id,
                                                                                   uint32_t& error) {
    std::lock_guard lock(m_mutex);
    Transfer_Entry* entry = find_transfer(transfer_id);
    error = found_or(entry, ERROR_file_invalid_transfer_id);
    // The shared pointer stays usable after the transfer has been removed.
    return entry ? entry->transfer->get_immutable_info() : nullptr;
}

File_Transfer_Mutable_Info FileManager::get_transfer_progress(uint16_t transfer_id, uint32_t& error) {
    std::lock_guard lock(m_mutex);
    Transfer_Entry* entry = find_transfer(transfer_id);
    error = found_or(entry, ERROR_file_invalid_transfer_id);
    // Returned by value, so the caller holds a snapshot and needs no lock to read it.
    return entry ? entry->transfer->get_mutable_info() : File_Transfer_Mutable_Info{};
}

commonlib::File_Transfer_Statistics FileManager::get_transfer_statistics(uint16_t transfer_id, int64_t now,
                                                                         uint32_t& error) {
    std::lock_guard lock(m_mutex);
    Transfer_Entry* entry = find_transfer(transfer_id);
    error = found_or(entry, ERROR_file_invalid_transfer_id);
    return entry ? entry->transfer->get_statistics(now) : commonlib::File_Transfer_Statistics{};
}

commonlib::File_Transfer_Statistics FileManager::get_transfer_statistics(uint16_t transfer_id, uint32_t& error) {
    // Takes no lock itself, as the overload it calls does.
    return get_transfer_statistics(transfer_id, m_clock(), error);
}

uint32_t FileManager::get_server_statistics(uint64_t server_id, int64_t now,
                                           commonlib::Transfer_Rate_Statistics& statistics) {
    std::lock_guard lock(m_mutex);
    Server_Entry* entry = find_server(server_id);
    // The output is overwritten even for an unknown connection, so old figures do not survive a
    // failed call.
    statistics = entry ? entry->history.snapshot(now) : commonlib::Transfer_Rate_Statistics{};
    return found_or(entry, ERROR_invalid_server_connection_handler_id);
}

uint64_t FileManager::get_transfer_speed_limit(uint16_t transfer_id, uint32_t& error) {
    std::lock_guard lock(m_mutex);
    Transfer_Entry* entry = find_transfer(transfer_id);
    error = found_or(entry, ERROR_file_invalid_transfer_id);
    // The 0 for an unknown id differs from unlimited, which is all ones; `error` tells whether the
    // value counts.
    return entry ? entry->transfer->get_speed_limit() : 0;
}

uint32_t FileManager::set_transfer_speed_limit(uint16_t transfer_id, uint64_t bytes_per_second) {
    std::lock_guard lock(m_mutex);
    Transfer_Entry* entry = find_transfer(transfer_id);
    if (entry == nullptr) return ERROR_file_invalid_transfer_id;
    entry->transfer->set_speed_limit(bytes_per_second);
    return ERROR_ok;
}

bandwidth::Bandwidth_Pair FileManager::get_server_limits(uint64_t server_id, uint32_t& error) {
    std::lock_guard lock(m_mutex);
    Server_Entry* entry = find_server(server_id);
    error = found_or(entry, ERROR_invalid_server_connection_handler_id);
    return entry ? entry->node.limits : bandwidth::Bandwidth_Pair{};
}

// The limits live in the server's node, so they are lost with remove_server, and adding the same
// id again starts from a new node.
uint32_t FileManager::set_server_limits(uint64_t server_id, bandwidth::Bandwidth_Pair limits) {
    std::lock_guard lock(m_mutex);
    Server_Entry* entry = find_server(server_id);
    if (entry == nullptr) return ERROR_invalid_server_connection_handler_id;
    entry->node.set_limits(limits);
    return ERROR_ok;
}

bandwidth::Bandwidth_Pair FileManager::get_total_limits() {
    std::lock_guard lock(m_mutex);
    return m_root.limits;
}

uint32_t FileManager::set_total_limits(bandwidth::Bandwidth_Pair limits) {
    std::lock_guard lock(m_mutex);
    m_root.set_limits(limits);
    // The root exists as long as the manager, so unlike the per-server form this has no failure
    // case.
    return ERROR_ok;
}

}  // namespace com::velmora::clientlib
