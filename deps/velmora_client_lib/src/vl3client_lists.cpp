// Connection status and lists of the plain interface: the own client id, the connection status, the
// connections of the library and the shape of each connection's channel and client tree.
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"

using namespace com::velmora;
using namespace com::velmora::clientlib;

namespace {

// A list the connection collects, handed out as a 0-terminated array when it answers 0.
template <class Id, class Collect>
uint32_t handOutList(uint64_t connectionId, Id** result, Collect collect)
{
    // The ids gather in a local vector, and *result is written only after collect has succeeded.
    // On an error no array is handed out and *result keeps its old value, so the caller must look
    // at the return code before reading or releasing it.
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        std::vector<Id> ids;
        if (const uint32_t error = collect(handler, ids)) return error;
        *result = hand_out_ids(ids);
        return ERROR_ok;
    });
}

// A single channel id, written once the connection is found: 0 when the connection refuses.
template <class Read>
uint32_t readChannelId(uint64_t connectionId, uint64_t* result, Read read)
{
    // Only this lambda writes *result, so a call that ends before it runs leaves the caller's
    // value alone. Once it runs, *result is written on success and failure alike.
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // Reading into a local keeps a value that read may have set before failing away from the
        // caller. A successful read that leaves it at 0 also yields 0, so the return code, not the
        // id, tells success.
        uint64_t channel = 0;
        const uint32_t error = read(handler, channel);
        *result = error == ERROR_ok ? channel : 0;
        return error;
    });
}

}  // namespace

extern "C" {

uint32_t vl3client_getOwnClientID(uint64_t connectionId, uint16_t* result)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        *result = handler.getClientID();
        return ERROR_ok;
    });
}

uint32_t vl3client_getConnectionStatus(uint64_t connectionId, int32_t* result)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        *result = handler.getConnectStatus();
        return ERROR_ok;
    });
}

uint32_t vl3client_getServerConnectionHandlerList(uint64_t** result)
{
    // This list spans the library rather than one connection, so there is no connection id to look
    // up and the instance is checked directly. When the check fails, *result is not written.
    ClientLibPrivate* library = checked_instance(std::nullopt);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    *result = hand_out_ids(library->get_server_connection_handler_ids());
    return ERROR_ok;
}

uint32_t vl3client_getClientList(uint64_t connectionId, uint16_t** result)
{
    // The explicit type argument fixes the element type of both the vector and the handed-out
    // array: 16 bits for client ids, 64 for channel ids. The lambda's vector has to match it.
    return handOutList<uint16_t>(connectionId, result,
                                 [](ServerConnectionHandler& handler, std::vector<uint16_t>& ids) {
                                     return handler.getClientList(ids);
                                 });
}

uint32_t vl3client_getChannelList(uint64_t connectionId, uint64_t** result)
{
    return handOutList<uint64_t>(connectionId, result,
                                 [](ServerConnectionHandler& handler, std::vector<uint64_t>& ids) {
                                     return handler.getChannelList(ids);
                                 });
}

uint32_t vl3client_getChannelClientList(uint64_t connectionId, uint64_t channelId, uint16_t** result)
{
    return handOutList<uint16_t>(connectionId, result,
                                 [channelId](ServerConnectionHandler& handler, std::vector<uint16_t>& ids) {
                                     return handler.getChannelClientList(channelId, ids);
                                 });
}

uint32_t vl3client_getChannelOfClient(uint64_t connectionId, uint16_t clientId, uint64_t* result)
{
    return readChannelId(connectionId, result, [clientId](ServerConnectionHandler& handler, uint64_t& channel) {
        return handler.getChannelOfClient(clientId, channel);
    });
}

uint32_t vl3client_getParentChannelOfChannel(uint64_t connectionId, uint64_t channelId, uint64_t* result)
{
    return readChannelId(connectionId, result, [channelId](ServerConnectionHandler& handler, uint64_t& parent) {
        return handler.getParentChannelOfChannel(channelId, parent);
    });
}

uint32_t vl3client_getChannelIDFromChannelNames(uint64_t connectionId, const char** channelNames, uint64_t* result)
{
    // The path is built before the connection is looked up, so this work is done even when the
    // call then fails. It is a named local because the lambda holds it by reference while
    // readChannelId runs.
    const std::string path = default_channel_path(channelNames, false);
    return readChannelId(connectionId, result, [&path](ServerConnectionHandler& handler, uint64_t& channel) {
        return handler.getChannelIDFromPath(path, channel);
    });
}

uint32_t vl3client_getChannelEmptySecs(uint64_t connectionId, uint64_t channelId, int32_t* result)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        int32_t seconds = 0;
        // Unlike the channel id readers, an error here leaves *result untouched instead of setting
        // it to 0, so a refused query does not report 0 seconds.
        if (const uint32_t error = handler.getChannelEmptySeconds(channelId, seconds)) return error;
        *result = seconds;
        return ERROR_ok;
    });
}

}  // extern "C"
