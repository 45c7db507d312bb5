// The file manager's side of a transfer connection: from the server's start notification to the moment the
// connected socket is handed to the transfer, and the server's status notification.
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/filetransfer/clientfilemanager.h"

namespace com::velmora::clientlib {

using commonlib::File_Transfer_State;
using commonlib::Sending_Side;

Transfer_Stop_Info FileManager::on_start_upload(uint64_t server_id, uint16_t transfer_id, uint64_t seek_offset,
                                                uint16_t remote_transfer_id, const std::string& key,
                                                const std::string& address, uint32_t port) {
    return on_start(server_id, transfer_id, seek_offset, remote_transfer_id, key, address, port, true);
}

Transfer_Stop_Info FileManager::on_start_download(uint64_t server_id, uint16_t transfer_id, uint64_t announced_size,
                                                  uint16_t remote_transfer_id, const std::string& key,
                                                  const std::string& address, uint32_t port) {
    return on_start(server_id, transfer_id, announced_size, remote_transfer_id, key, address, port, false);
}

Transfer_Stop_Info FileManager::on_start(uint64_t server_id, uint16_t transfer_id, uint64_t offset_or_size,
                                         uint16_t remote_transfer_id, const std::string& key,
                                         const std::string& address, uint32_t port, bool upload) {
    std::lock_guard lock(m_mutex);
    Transfer_Entry* entry = find_transfer_of(server_id, transfer_id);
    if (entry == nullptr) return {ERROR_file_invalid_transfer_id, remote_transfer_id, false, false, std::nullopt};
    if (entry->stop_requested) {
        // The host stopped it before the server's acceptance: the caller answers with "ftstop".
        return {ERROR_file_transfer_canceled, remote_transfer_id, true, entry->delete_file, entry->return_code};
    }
    if (entry->transfer->get_mutable_info().state != File_Transfer_State::INITIALISING) {
        // A repeated notice: the transfer has begun (or ended) and keeps its one connection.
        logging::logMessage("file transfer " + std::to_string(transfer_id) + ": repeated start notice ignored",
                            logging::LogLevel_WARNING, "", 0);
        return {ERROR_ok, remote_transfer_id, false, false, std::nullopt};
    }
    // Only a transfer that begins (right direction, offset or size it can have) is connected.
    const bool begun = upload ? entry->transfer->begin_upload(remote_transfer_id, offset_or_size)
                              : entry->transfer->begin_download(remote_transfer_id, offset_or_size);
    if (begun) open_transfer_connection(*entry, transfer_id, key, address, port);
    return {ERROR_ok, remote_transfer_id, false, false, std::nullopt};
}

void FileManager::open_transfer_connection(Transfer_Entry& entry, uint16_t transfer_id, const std::string& key,
                                           const std::string& address, uint32_t port) {
    boost::system::error_code error;
    const boost::asio::ip::address ip = boost::asio::ip::make_address(address, error);
    // No name lookup; and an unspecified address would dial this machine.
    if (error || ip.is_unspecified()) {
        entry.transfer->stop(ERROR_file_could_not_open_connection, false);
        return;
    }
    const boost::asio::ip::tcp::endpoint endpoint(ip, static_cast<uint16_t>(port & 0xFFFF));
    close_pending_connection(entry);
    auto socket = std::make_shared<boost::asio::ip::tcp::socket>(m_io);
    entry.pending_connection = socket;
    auto shared_key = std::make_shared<const std::string>(key);
    auto on_connected = [this, transfer_id, shared_key, socket](const boost::system::error_code& e) {
        on_transfer_connected(transfer_id, shared_key, e);
    };
    socket->open(endpoint.protocol(), error);
    if (error) {
        boost::asio::post(m_io, [on_connected, error] { on_connected(error); });
        return;
    }
    socket->async_connect(endpoint, on_connected);
}

FileManager::Transfer_Entry* FileManager::connecting_entry(uint16_t transfer_id,
                                                          const boost::system::error_code& error) {
    Transfer_Entry* entry = find_transfer(transfer_id);
    if (entry == nullptr) return nullptr;
    if (error) {
        entry->transfer->stop(ERROR_file_could_not_open_connection, false);
        return nullptr;
    }
    // A transfer that has ended meanwhile keeps its connection in the entry until the entry goes.
    if (entry->transfer->get_mutable_info().state != File_Transfer_State::TRANSFERRING || !entry->pending_connection) {
        return nullptr;
    }
    return entry;
}

void FileManager::on_transfer_connected(uint16_t transfer_id, const std::shared_ptr<const std::string>& key,
                                        const boost::system::error_code& error) {
    std::lock_guard lock(m_mutex);
    Transfer_Entry* entry = connecting_entry(transfer_id, error);
    if (entry == nullptr) return;
    // The key, exactly its characters, is the first thing on the connection.
    const auto socket = entry->pending_connection;
    boost::asio::async_write(*socket, boost::asio::buffer(*key),
                             [this, transfer_id, key, socket](const boost::system::error_code& e, size_t) {
                                 on_transfer_key_sent(transfer_id, e);
                             });
}

void FileManager::on_transfer_key_sent(uint16_t transfer_id, const boost::system::error_code& error) {
    std::lock_guard lock(m_mutex);
    Transfer_Entry* entry = connecting_entry(transfer_id, error);
    if (entry == nullptr) return;
    Server_Entry* server = find_server(entry->server_id);
    if (server == nullptr) {
        entry->transfer->stop(ERROR_server_invalid_id, false);
        return;
    }
    entry->transfer->attach_connection(entry->pending_connection, &server->node, &server->history);
    entry->pending_connection.reset();
}

uint32_t FileManager::on_transfer_status(uint64_t server_id, uint16_t transfer_id, uint64_t size, uint32_t status) {
    std::lock_guard lock(m_mutex);
    Transfer_Entry* entry = find_transfer_of(server_id, transfer_id);
    if (entry == nullptr) return ERROR_file_invalid_transfer_id;
    const auto info = entry->transfer->get_immutable_info();
    const commonlib::File_Transfer_Mutable_Info progress = entry->transfer->get_mutable_info();
    const bool download = info->sending_side == Sending_Side::REMOTE_IS_SENDING;
    if (download && status == ERROR_file_transfer_complete) {
        // The server has sent everything; whether it all arrived is this side's to tell. A download short of
        // its size reads on (the rest may still be on the way, or held back by a limit) and ends at the size
        // or with a lost connection; one that never began cannot have it all.
        if (progress.state == File_Transfer_State::TRANSFERRING &&
            progress.start_offset + progress.transferred < progress.total_size) {
            return ERROR_ok;
        }
        if (progress.state == File_Transfer_State::INITIALISING) status = ERROR_file_connection_lost;
    }
    entry->transfer->set_remote_size(size);
    const bool delete_file = download && !info->resume && progress.transferred == 0;
    close_pending_connection(*entry);
    return entry->transfer->stop(status, delete_file);
}

}  // namespace com::velmora::clientlib
