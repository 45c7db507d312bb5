// The server's answers to file transfer requests: where and with which key a prepared transfer is fetched
// (handed to the file manager), the end status of a transfer, and the channel file lists and file information.
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/filetransfer/clientfilemanager_commands.h"
#include "velmora_client_lib/src/servercon_relay_handlers.h"
#include "velmora_client_lib/src/servercon_relay_internal.h"
#include "velmora_common_lib/src/commandbuilder.h"

namespace com::velmora {

using namespace relay_detail;

namespace {

// Addresses with which a server means "the address you reach me at".
bool isPlaceholderAddress(const std::string& address)
{
    return address == "0.0.0.0" || address == "::" || address == "0::0";
}

}  // namespace

uint32_t Server_Relay_Handlers::startTransfer(ParameterParser& whole, bool upload)
{
    // A one-shot notice: its values are those of the first group.
    CommandFirstGroup first(whole);
    ParameterParser& command = *first;
    clientlib::I_File_Manager* files = m_host.fileManager();
    if (files == nullptr) return ERROR_undefined;

    // Everything is read before the manager hears of the transfer: a bad notice leaves it untouched.
    Row_Reader read(command);
    const uint16_t transferId = read.u16("clientftfid");
    const uint16_t serverTransferId = read.u16("serverftfid");
    const Row_Text key = read.text("ftkey");
    const uint32_t port = read.u32("port");
    const std::optional<Row_Text> ip = read.optionalText("ip");
    std::string address = ip ? ip->str() : std::string("0.0.0.0");
    const uint64_t offsetOrSize = read.u64(upload ? "seekpos" : "size");
    if (read.error()) return read.error();
    // The protocol does not change how this side transfers; a malformed value is still a malformed notice.
    command.getOptionalUInt32("proto");
    if (command.lastError() != 0) return failure(command);

    const size_t comma = address.find(',');
    if (comma != std::string::npos) address.resize(comma);
    if (isPlaceholderAddress(address)) {
        address = m_host.serverAddressText();
        if (address.empty()) {
            files->fail_transfer(m_host.handlerID(), transferId, false, ERROR_file_could_not_open_connection);
            return ERROR_ok;
        }
    }
    if (port == 0 || port > 0xFFFF) {
        logging::logMessage("file transfer " + std::to_string(transferId) + ": server named port " +
                                std::to_string(port) + ", which is no TCP port",
                            logging::LogLevel_WARNING, kLogChannel, m_host.handlerID());
        files->fail_transfer(m_host.handlerID(), transferId, false, ERROR_file_could_not_open_connection);
        return ERROR_ok;
    }

    const clientlib::Transfer_Stop_Info stop =
        upload ? files->on_start_upload(m_host.handlerID(), transferId, offsetOrSize, serverTransferId, key.str(),
                                        address, port)
               : files->on_start_download(m_host.handlerID(), transferId, offsetOrSize, serverTransferId, key.str(),
                                          address, port);
    if (stop.error == ERROR_file_transfer_canceled && stop.stop_requested && stop.remote_transfer_id != 0) {
        // The host stopped the transfer before the server had started it: the stop goes out now.
        CommandBuilder ftstop;
        clientlib::make_ftstop_command(ftstop, stop.remote_transfer_id, transferId, stop.delete_file);
        m_host.sendCommand(ftstop, stop.return_code ? stop.return_code->c_str() : nullptr);
    }
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleStartUpload(ParameterParser& command) { return startTransfer(command, true); }

uint32_t Server_Relay_Handlers::handleStartDownload(ParameterParser& command)
{
    return startTransfer(command, false);
}

uint32_t Server_Relay_Handlers::handleStatusFileTransfer(ParameterParser& whole)
{
    // A one-shot notice: its values are those of the first group.
    CommandFirstGroup first(whole);
    ParameterParser& command = *first;
    clientlib::I_File_Manager* files = m_host.fileManager();
    if (files == nullptr) return ERROR_undefined;
    Row_Reader read(command);
    const uint16_t transferId = read.u16("clientftfid");
    const uint32_t status = read.u32("status");
    read.text("msg");
    const uint64_t size = read.u64("size");
    if (read.error()) return read.error();
    // A transfer the manager no longer holds (2053) is no fault of the connection.
    files->on_transfer_status(m_host.handlerID(), transferId, size, status);
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleFileList(ParameterParser& command)
{
    Command_Groups groups(command);
    if (groups.empty()) return ERROR_parameter_not_found;
    ParameterParser* group = groups.next();
    Row_Reader header(*group);
    const uint64_t channelId = header.u64("cid");
    const Row_Text path = header.text("path");
    if (header.error()) return header.error();
    const std::string returnCode = optionalText(*group, "return_code");
    Row_Reader read;
    for (; group != nullptr; group = groups.next()) {
        read.start(*group);
        const Row_Text name = read.text("name");
        const uint64_t size = read.u64("size");
        const uint64_t datetime = read.u64("datetime");
        const int32_t type = read.i32("type");
        const uint64_t incompleteSize = read.has("incompletesize") ? read.u64("incompletesize") : 0;
        if (read.error()) return read.error();
        if (m_ui && m_ui->onFileListEvent) {
            m_ui->onFileListEvent(m_host.handlerID(), channelId, path.c_str(), name.c_str(), size, datetime, type,
                                  incompleteSize, returnCode.c_str());
        }
    }
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleFileListFinished(ParameterParser& command)
{
    Row_Reader read(command);
    const uint64_t channelId = read.u64("cid");
    const Row_Text path = read.text("path");
    if (read.error()) return read.error();
    if (m_ui && m_ui->onFileListFinishedEvent) m_ui->onFileListFinishedEvent(m_host.handlerID(), channelId, path.c_str());
    return ERROR_ok;
}

uint32_t Server_Relay_Handlers::handleFileInfo(ParameterParser& command)
{
    return forEachRow(command, [&](Row_Reader& read, ParameterParser&) -> uint32_t {
        const uint64_t channelId = read.u64("cid");
        const Row_Text name = read.text("name");
        const uint64_t size = read.u64("size");
        const uint64_t datetime = read.u64("datetime");
        if (read.error()) return read.error();
        if (m_ui && m_ui->onFileInfoEvent) {
            m_ui->onFileInfoEvent(m_host.handlerID(), channelId, name.c_str(), size, datetime);
        }
        return ERROR_ok;
    });
}

}  // namespace com::velmora
