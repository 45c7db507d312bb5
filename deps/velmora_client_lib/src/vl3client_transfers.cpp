// File transfers through the plain interface: the queries of one running transfer, the two-stage starts
// (the file manager opens the local file, then a completion asks the server), stops, the file-area requests
// that need no data connection, and the bandwidth limits of the instance, a connection and a transfer.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/filetransfer/clientfilemanager_commands.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_common_lib/src/commandbuilder.h"

using namespace com::velmora;
using namespace com::velmora::clientlib;
using commonlib::File_Transfer_Immutable_Info;
using commonlib::File_Transfer_Mutable_Info;
using commonlib::File_Transfer_State;
using commonlib::Sending_Side;

namespace {

// Start commands carry this transfer protocol version.
constexpr uint64_t kTransferProtocol = 1;

// The library's file transfers after the library check (1801 with its warning); `error` 2 with a warning of
// its own when the library was built without them. `logId` is the id column of both lines.
I_File_Manager* checked_files(std::optional<uint64_t> logId, uint32_t& error)
{
    ClientLibPrivate* library = checked_instance(logId);
    if (library == nullptr) {
        error = ERROR_clientlibrary_not_initialised;
        return nullptr;
    }
    I_File_Manager* files = library->transfer_manager();
    if (files == nullptr) {
        logging::logMessage("FileTransfers are disabled in this build, yet filetransfer functions were called",
                            logging::LogLevel_WARNING, "ClientLib", logId.value_or(0));
        error = ERROR_not_implemented;
    }
    return files;
}

// The frame of the queries: checks, then `read` on the file manager.
template <class Read>
uint32_t with_files(std::optional<uint64_t> logId, Read&& read)
{
    uint32_t error = ERROR_ok;
    I_File_Manager* files = checked_files(logId, error);
    if (files == nullptr) return error;
    return read(*files);
}

// A folder as the file manager wants it: null counts as empty, and a "/" ends it.
std::string make_directory_path(const char* text)
{
    std::string path = text_or_empty(text);
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// A remote path split at its last "/": (folder with its "/", file name); no "/" leaves the folder empty.
std::pair<std::string, std::string> split_remote_path(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string without_trailing_slash(std::string folder)
{
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

// What a start keeps for its completion; every text is a copy, so the caller's may go as soon as it returns.
struct Start_Request {
    uint64_t connectionId = 0;
    uint64_t channelId = 0;
    std::string channelPassword;
    bool overwrite = false;
    bool resume = false;
    bool upload = true;
    std::string returnCode;  // a start without one sends the empty code
};

// The completion of both starts, on a worker of the file manager once the local file is open: the start
// command goes to the server. A connection that is gone by now ends the transfer with 1799 rather than
// leaving it to wait for an answer that cannot come; a failed send ends it with the send's error. Either end
// keeps an upload's source and removes a download's new file unless it was being resumed.
void on_local_file_opened(const Start_Request& request, const std::shared_ptr<const File_Transfer_Immutable_Info>& info,
                          const File_Transfer_Mutable_Info& progress)
{
    ClientLibPrivate* library = library_instance();
    if (library == nullptr || info == nullptr) return;
    I_File_Manager* files = library->transfer_manager();
    if (files == nullptr) return;
    const bool deleteOnFailure = !request.upload && !request.resume;
    uint32_t error = ERROR_ok;
    const std::shared_ptr<ServerConnectionHandler> handler =
        library->get_server_connection_handler(request.connectionId, error);
    if (!handler) {
        files->fail_transfer(request.connectionId, info->transfer_id, deleteOnFailure, error);
        return;
    }
    const std::string password = handler->encodePassword(request.channelPassword);
    CommandBuilder command;
    if (request.upload) {
        make_ftinitupload_command(command, info->transfer_id, info->remote_path(), progress.local_size,
                                  request.channelId, password, request.overwrite, request.resume, kTransferProtocol);
    } else {
        make_ftinitdownload_command(command, info->transfer_id, info->remote_path(), request.channelId, password,
                                    progress.local_size, kTransferProtocol);
    }
    error = handler->sendCommand(command, request.returnCode.c_str(), nullptr, false, false);
    if (error != ERROR_ok) files->fail_transfer(request.connectionId, info->transfer_id, deleteOnFailure, error);
}

I_File_Manager::Start_Completion completion_of(Start_Request request)
{
    return [request = std::move(request)](std::shared_ptr<const File_Transfer_Immutable_Info> info,
                                          File_Transfer_Mutable_Info progress) {
        on_local_file_opened(request, info, progress);
    };
}

// The first stage of both starts: the file manager takes an id and opens the local file; the completion
// asks the server later. The id goes to `result` only when the manager took the transfer.
uint32_t start_transfer(const Start_Request& request, const std::string& remotePath, const char* localDirectory,
                        uint16_t* result)
{
    return with_files(request.connectionId, [&](I_File_Manager& files) -> uint32_t {
        const auto [remoteFolder, fileName] = split_remote_path(remotePath);
        const std::string localFolder = make_directory_path(localDirectory);
        uint16_t transferId = 0;
        const uint32_t error =
            request.upload
                ? files.start_upload(localFolder, fileName, remoteFolder, request.connectionId, transferId,
                                     completion_of(request))
                : files.start_download(localFolder, fileName, remoteFolder, request.connectionId, request.overwrite,
                                       request.resume, transferId, completion_of(request));
        if (error == ERROR_ok) *result = transferId;
        return error;
    });
}

// A file-area request: checks, then the command `build` fills (with the connection's form of the password)
// goes out with the caller's return code.
template <class Build>
uint32_t send_file_request(uint64_t connectionId, const char* returnCode, Build&& build)
{
    uint32_t error = ERROR_ok;
    if (checked_files(connectionId, error) == nullptr) return error;
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        CommandBuilder command;
        build(command, handler);
        return handler.sendCommand(command, returnCode, nullptr, false, false);
    });
}

// Serialises the setters of one member of a pair, so that two host threads changing the upload and the
// download limit at once cannot overwrite each other's change with the value they read.
std::mutex g_limitSetters;

// Replaces one member of a limit pair read from `get` and hands the pair to `set`.
template <class Get, class Set>
uint32_t set_pair_member(bool upload, uint64_t limit, Get&& get, Set&& set)
{
    std::lock_guard lock(g_limitSetters);
    uint32_t error = ERROR_ok;
    commonlib::Bandwidth_Pair pair = get(error);
    if (error != ERROR_ok) return error;
    (upload ? pair.sent : pair.received) = limit;
    return set(pair);
}

// A speed of the transfer in its own direction: what an upload sends, what a download receives.
uint32_t own_direction_speed(uint16_t transferId, commonlib::Rate_Pair commonlib::Transfer_Rate_Statistics::*rate,
                             float* result)
{
    return with_files(std::nullopt, [&](I_File_Manager& files) -> uint32_t {
        uint32_t error = ERROR_ok;
        const commonlib::File_Transfer_Statistics statistics = files.get_transfer_statistics(transferId, error);
        if (error != ERROR_ok) return error;
        const commonlib::Rate_Pair& pair = statistics.rates.*rate;
        *result = static_cast<float>(statistics.sending_side == Sending_Side::LOCAL_IS_SENDING ? pair.sent
                                                                                               : pair.received);
        return error;
    });
}

// A connection's upload or download limit; 0 with the file manager's error (1799: not a connection it has).
uint32_t get_connection_limit(uint64_t connectionId, bool upload, uint64_t* result)
{
    return with_files(std::nullopt, [&](I_File_Manager& files) -> uint32_t {
        uint32_t error = ERROR_ok;
        const commonlib::Bandwidth_Pair limits = files.get_server_limits(connectionId, error);
        *result = error != ERROR_ok ? 0 : upload ? limits.sent : limits.received;
        return error;
    });
}

uint32_t set_instance_limit(bool upload, uint64_t limit)
{
    return with_files(std::nullopt, [&](I_File_Manager& files) -> uint32_t {
        return set_pair_member(
            upload, limit, [&](uint32_t&) { return files.get_total_limits(); },
            [&](commonlib::Bandwidth_Pair pair) { return files.set_total_limits(pair); });
    });
}

uint32_t set_connection_limit(uint64_t connectionId, bool upload, uint64_t limit)
{
    return with_files(std::nullopt, [&](I_File_Manager& files) -> uint32_t {
        return set_pair_member(
            upload, limit, [&](uint32_t& error) { return files.get_server_limits(connectionId, error); },
            [&](commonlib::Bandwidth_Pair pair) { return files.set_server_limits(connectionId, pair); });
    });
}

}  // namespace

extern "C" {

// ---- Queries ------------------------------------------------------------------------------------------------

uint32_t vl3client_getTransferFileName(uint16_t transferId, char** result)
{
    return with_files(std::nullopt, [&](I_File_Manager& files) -> uint32_t {
        uint32_t error = ERROR_ok;
        const auto info = files.get_transfer_info(transferId, error);
        if (error == ERROR_ok) *result = hand_out_text(info->file_name);
        return error;
    });
}

uint32_t vl3client_getTransferLocalDirectory(uint16_t transferId, char** result)
{
    return with_files(std::nullopt, [&](I_File_Manager& files) -> uint32_t {
        uint32_t error = ERROR_ok;
        const auto info = files.get_transfer_info(transferId, error);
        if (error == ERROR_ok) *result = hand_out_text(without_trailing_slash(info->local_folder));
        return error;
    });
}

uint32_t vl3client_getTransferRemoteDirectory(uint16_t transferId, char** result)
{
    return with_files(std::nullopt, [&](I_File_Manager& files) -> uint32_t {
        uint32_t error = ERROR_ok;
        const auto info = files.get_transfer_info(transferId, error);
        if (error == ERROR_ok) *result = hand_out_text(without_trailing_slash(info->remote_folder));
        return error;
    });
}

uint32_t vl3client_getTransferFileSize(uint16_t transferId, uint64_t* result)
{
    return with_files(std::nullopt, [&](I_File_Manager& files) -> uint32_t {
        uint32_t error = ERROR_ok;
        const File_Transfer_Mutable_Info progress = files.get_transfer_progress(transferId, error);
        if (error == ERROR_ok) *result = progress.total_size;
        return error;
    });
}

uint32_t vl3client_getTransferBytesDone(uint16_t transferId, uint64_t* result)
{
    return with_files(std::nullopt, [&](I_File_Manager& files) -> uint32_t {
        uint32_t error = ERROR_ok;
        const File_Transfer_Mutable_Info progress = files.get_transfer_progress(transferId, error);
        if (error != ERROR_ok) return error;
        // The transfer may end between the two look-ups; its id is then no longer valid.
        files.get_transfer_info(transferId, error);
        if (error != ERROR_ok) return error;
        // An upload reads its file only as far as it has sent, so its read position is this sum too.
        *result = progress.start_offset + progress.transferred;
        return error;
    });
}

uint32_t vl3client_isTransferUpload(uint16_t transferId, int32_t* result)
{
    return with_files(std::nullopt, [&](I_File_Manager& files) -> uint32_t {
        uint32_t error = ERROR_ok;
        const auto info = files.get_transfer_info(transferId, error);
        if (error == ERROR_ok) *result = info->sending_side == Sending_Side::LOCAL_IS_SENDING ? 1 : 0;
        return error;
    });
}

uint32_t vl3client_getTransferState(uint16_t transferId, int32_t* result)
{
    return with_files(std::nullopt, [&](I_File_Manager& files) -> uint32_t {
        uint32_t error = ERROR_ok;
        const File_Transfer_Mutable_Info progress = files.get_transfer_progress(transferId, error);
        // Closing and finished look the same to the host.
        if (error == ERROR_ok) *result = static_cast<int32_t>(std::min(static_cast<uint32_t>(progress.state), 2u));
        return error;
    });
}

uint32_t vl3client_getTransferCurrentSpeed(uint16_t transferId, float* result)
{
    return own_direction_speed(transferId, &commonlib::Transfer_Rate_Statistics::recent_rate, result);
}

uint32_t vl3client_getTransferAverageSpeed(uint16_t transferId, float* result)
{
    return own_direction_speed(transferId, &commonlib::Transfer_Rate_Statistics::overall_rate, result);
}

uint32_t vl3client_getTransferRunTime(uint16_t transferId, uint64_t* result)
{
    return with_files(std::nullopt, [&](I_File_Manager& files) -> uint32_t {
        uint32_t error = ERROR_ok;
        const commonlib::File_Transfer_Statistics statistics = files.get_transfer_statistics(transferId, error);
        if (error == ERROR_ok) *result = statistics.rates.elapsed_seconds;
        return error;
    });
}

// ---- Starts and stops ---------------------------------------------------------------------------------------

uint32_t vl3client_ftSendFile(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                              const char* filePath, int32_t overwrite, int32_t resume, const char* sourceDirectory,
                              uint16_t* result, const char* returnCode)
{
    if (filePath == nullptr) return ERROR_file_invalid_name;
    // Uploads land below the channel's root even when the host names a relative path.
    std::string remotePath;
    if (filePath[0] != '/' && filePath[0] != '\\') remotePath = '/';
    remotePath += filePath;
    const Start_Request request{connectionId, channelId, text_or_empty(channelPassword), overwrite != 0, resume != 0,
                                true, text_or_empty(returnCode)};
    return start_transfer(request, remotePath, sourceDirectory, result);
}

uint32_t vl3client_ftRequestFile(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                 const char* filePath, int32_t overwrite, int32_t resume, const char* targetDirectory,
                                 uint16_t* result, const char* returnCode)
{
    if (filePath == nullptr) return ERROR_file_invalid_name;
    const Start_Request request{connectionId, channelId, text_or_empty(channelPassword), overwrite != 0, resume != 0,
                                false, text_or_empty(returnCode)};
    return start_transfer(request, filePath, targetDirectory, result);
}

uint32_t vl3client_ftStop(uint64_t connectionId, uint16_t transferId, int32_t deleteFile, const char* returnCode)
{
    uint32_t error = ERROR_ok;
    I_File_Manager* files = checked_files(connectionId, error);
    if (files == nullptr) return error;
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // The stored code may go out later, with the server's start of the transfer, where a reserved code
        // would be refused: refuse it now, before the transfer is marked.
        if (const uint32_t refused = handler.checkCallerReturnCode(returnCode)) return refused;
        std::optional<std::string> code;
        if (returnCode != nullptr) code = returnCode;
        const Transfer_Stop_Info stop = files->cancel_transfer(transferId, deleteFile != 0, code);
        if (stop.error != ERROR_ok) return stop.error;
        // Not started by the server yet: its start notification answers the stop.
        if (stop.remote_transfer_id == 0) return ERROR_ok;
        CommandBuilder command;
        make_ftstop_command(command, stop.remote_transfer_id, transferId, deleteFile != 0);
        return handler.sendCommand(command, returnCode, nullptr, false, false);
    });
}

// ---- File-area requests -------------------------------------------------------------------------------------

uint32_t vl3client_ftGetFileList(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                 const char* path, const char* returnCode)
{
    if (path == nullptr) return ERROR_file_invalid_name;
    return send_file_request(connectionId, returnCode, [&](CommandBuilder& command, ServerConnectionHandler& handler) {
        make_ftgetfilelist_command(command, channelId, handler.encodePassword(text_or_empty(channelPassword)), path);
    });
}

uint32_t vl3client_ftGetFileInfo(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                 const char* filePath, const char* returnCode)
{
    if (filePath == nullptr) return ERROR_file_invalid_name;
    return send_file_request(connectionId, returnCode, [&](CommandBuilder& command, ServerConnectionHandler& handler) {
        make_ftgetfileinfo_command(command);
        add_ftgetfileinfo_file(command, channelId, handler.encodePassword(text_or_empty(channelPassword)), filePath);
    });
}

uint32_t vl3client_ftDeleteFile(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                const char** filePaths, const char* returnCode)
{
    if (filePaths == nullptr) return ERROR_file_invalid_name;
    return send_file_request(connectionId, returnCode, [&](CommandBuilder& command, ServerConnectionHandler& handler) {
        make_ftdeletefile_command(command, channelId, handler.encodePassword(text_or_empty(channelPassword)));
        for (const char** name = filePaths; *name != nullptr; ++name) add_ftdeletefile_name(command, *name);
    });
}

uint32_t vl3client_ftCreateDir(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                               const char* directoryPath, const char* returnCode)
{
    if (directoryPath == nullptr) return ERROR_file_invalid_name;
    return send_file_request(connectionId, returnCode, [&](CommandBuilder& command, ServerConnectionHandler& handler) {
        make_ftcreatedir_command(command, channelId, handler.encodePassword(text_or_empty(channelPassword)),
                                 directoryPath);
    });
}

uint32_t vl3client_ftRenameFile(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                uint64_t targetChannelId, const char* targetChannelPassword, const char* oldPath,
                                const char* newPath, const char* returnCode)
{
    if (oldPath == nullptr || newPath == nullptr) return ERROR_file_invalid_name;
    return send_file_request(connectionId, returnCode, [&](CommandBuilder& command, ServerConnectionHandler& handler) {
        // A null target password goes out as the bare key.
        const std::string targetPassword =
            targetChannelPassword ? handler.encodePassword(targetChannelPassword) : std::string();
        make_ftrenamefile_command(command, channelId, handler.encodePassword(text_or_empty(channelPassword)),
                                  targetChannelId, targetPassword, oldPath, newPath);
    });
}

// ---- Bandwidth limits ---------------------------------------------------------------------------------------

uint32_t vl3client_getInstanceUploadLimit(uint64_t* result)
{
    return with_files(std::nullopt, [&](I_File_Manager& files) -> uint32_t {
        *result = files.get_total_limits().sent;
        return ERROR_ok;
    });
}

uint32_t vl3client_getInstanceDownloadLimit(uint64_t* result)
{
    return with_files(std::nullopt, [&](I_File_Manager& files) -> uint32_t {
        *result = files.get_total_limits().received;
        return ERROR_ok;
    });
}

uint32_t vl3client_getConnectionUploadLimit(uint64_t connectionId, uint64_t* result)
{
    return get_connection_limit(connectionId, true, result);
}

uint32_t vl3client_getConnectionDownloadLimit(uint64_t connectionId, uint64_t* result)
{
    return get_connection_limit(connectionId, false, result);
}

uint32_t vl3client_getTransferLimit(uint16_t transferId, uint64_t* result)
{
    return with_files(std::nullopt, [&](I_File_Manager& files) -> uint32_t {
        uint32_t error = ERROR_ok;
        const uint64_t limit = files.get_transfer_speed_limit(transferId, error);
        *result = error == ERROR_ok ? limit : 0;
        return error;
    });
}

uint32_t vl3client_setInstanceUploadLimit(uint64_t limit) { return set_instance_limit(true, limit); }

uint32_t vl3client_setInstanceDownloadLimit(uint64_t limit) { return set_instance_limit(false, limit); }

uint32_t vl3client_setConnectionUploadLimit(uint64_t connectionId, uint64_t limit)
{
    return set_connection_limit(connectionId, true, limit);
}

uint32_t vl3client_setConnectionDownloadLimit(uint64_t connectionId, uint64_t limit)
{
    return set_connection_limit(connectionId, false, limit);
}

uint32_t vl3client_setTransferLimit(uint16_t transferId, uint64_t limit)
{
    return with_files(std::nullopt, [&](I_File_Manager& files) -> uint32_t {
        return files.set_transfer_speed_limit(transferId, limit);
    });
}

}  // extern "C"
