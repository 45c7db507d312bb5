// Connection start: the three ways of naming the default channel meet in one routine that turns the channel
// into one path and hands the start to the library core.
#include <string>
#include <utility>

#include "velmora_client_lib/src/servercon_account_signing_text.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_common_lib/src/commandescaping.h"

using namespace com::velmora;
using namespace com::velmora::clientlib;

namespace com::velmora::clientlib {

std::string default_channel_path(const char** elements, bool idPath)
{
    std::string path;
    if (elements == nullptr) return path;
    for (const char** element = elements; *element != nullptr && **element != '\0'; ++element) {
        if (element != elements) path += '/';
        path += idPath ? std::string(*element) : escapeCommandValue(std::string(*element));
    }
    return path;
}

}  // namespace com::velmora::clientlib

namespace {

uint32_t connect_to_server(uint64_t connectionId, const char* identity, const char* address, uint32_t port,
                           const char* nickname, const char** defaultChannelArray, int32_t idPath,
                           const char* defaultChannelPassword, const char* serverPassword,
                           const char* hardwareIdentifier, const char* accountIdentity = nullptr)
{
    // Taken first, so that every road out of here wipes the library's copy.
    Account_Signing_Text account = Account_Signing_Text::copy_of(accountIdentity);
    ClientLibPrivate* library = checked_instance(connectionId);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    Connection_Parameters parameters;
    parameters.port = static_cast<uint16_t>(port);
    parameters.nickname = text_or_empty(nickname);
    parameters.defaultChannel = default_channel_path(defaultChannelArray, idPath != 0);
    parameters.defaultChannelPassword = text_or_empty(defaultChannelPassword);
    parameters.serverPassword = text_or_empty(serverPassword);
    parameters.hardwareId = text_or_empty(hardwareIdentifier);
    parameters.account = std::move(account);
    return library->start_connection(connectionId, text_or_empty(identity), text_or_empty(address),
                                     std::move(parameters));
}

}  // namespace

extern "C" {

uint32_t vl3client_startConnection(uint64_t connectionId, const char* identity, const char* address, uint32_t port,
                                   const char* nickname, const char** defaultChannelArray,
                                   int32_t defaultChannelIsIdPath, const char* defaultChannelPassword,
                                   const char* serverPassword, const char* hardwareIdentifier)
{
    return connect_to_server(connectionId, identity, address, port, nickname, defaultChannelArray,
                             defaultChannelIsIdPath, defaultChannelPassword, serverPassword, hardwareIdentifier);
}

uint32_t vl3client_startConnectionProvingAccount(uint64_t connectionId, const char* identity, const char* address,
                                                 uint32_t port, const char* nickname,
                                                 const char** defaultChannelArray, int32_t defaultChannelIsIdPath,
                                                 const char* defaultChannelPassword, const char* serverPassword,
                                                 const char* hardwareIdentifier, const char* accountIdentity)
{
    return connect_to_server(connectionId, identity, address, port, nickname, defaultChannelArray,
                             defaultChannelIsIdPath, defaultChannelPassword, serverPassword, hardwareIdentifier,
                             accountIdentity);
}

uint32_t vl3client_startConnectionByChannelNames(uint64_t connectionId, const char* identity, const char* address,
                                                 uint32_t port, const char* nickname,
                                                 const char** defaultChannelArray,
                                                 const char* defaultChannelPassword, const char* serverPassword)
{
    return connect_to_server(connectionId, identity, address, port, nickname, defaultChannelArray, 0,
                             defaultChannelPassword, serverPassword, "");
}

uint32_t vl3client_startConnectionByChannelId(uint64_t connectionId, const char* identity, const char* address,
                                              uint32_t port, const char* nickname, uint64_t defaultChannelId,
                                              const char* defaultChannelPassword, const char* serverPassword)
{
    const std::string element = "/" + std::to_string(defaultChannelId);
    const char* path[] = {element.c_str(), ""};
    return connect_to_server(connectionId, identity, address, port, nickname, path, 1, defaultChannelPassword,
                             serverPassword, "");
}

}  // extern "C"
