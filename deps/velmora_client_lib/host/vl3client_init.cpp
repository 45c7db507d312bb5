// Initialisation of the plain C library: the library core with the real audio layer, the screen-share manager,
// the stream commands and notifications, and the HTTPS POST of the token requests.
#include "velmora_client_lib/host/clientlib_audio.h"
#include "velmora_client_lib/host/clientlib_http_post.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/velm_video/details/bridge/stream_commands.h"
#include "velmora_client_lib/velm_video/details/bridge/video_event_handler.h"
#include "velmora_client_lib/velm_video/details/screenshare_manager.h"
#include "velmora_client_lib/velm_video/details/video_queries.h"
#include "velmora_common_lib/src/custom_string_helpers.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmlog/src/lib/log.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace com::velmora::clientlib;

namespace {

// Stream connections gather their candidates on every interface but loopback. Two programs on one machine
// that must keep their streams there (a test's desktops) name the addresses to gather on, comma-separated.
std::vector<std::string> ice_addresses_of(const char* text)
{
    auto addresses = com::velmora::split_trimmed(text ? text : "", ',', " ");
    std::erase(addresses, std::string());
    return addresses;
}

// A server client's nickname as the connection's tree holds it; empty for anyone else or when it is not there.
std::string peer_nickname(const com::velmora::video::PeerIdentifier& peer)
{
    const auto* server = std::get_if<com::velmora::video::PeerIdentifierServer>(&peer);
    if (!server) return {};
    char* text = nullptr;
    if (vl3client_getClientVariableAsString(server->scHandlerId, server->clientId, com::velmora::CLIENT_NICKNAME, &text) != 0)
        return {};
    std::string name = text ? text : "";
    freeMemory(text);
    return name;
}

}  // namespace

extern "C" uint32_t vl3client_initClientLib(const ClientUIFunctions* functions,
                                            const ClientUIFunctionsRare* rareFunctions, int32_t logFlags,
                                            const char* logFolder, const char* resourceFolder)
{
    Client_Lib_Neighbours neighbours;
    neighbours.audioFactory = library_audio_factory();
    // The screen-share manager gets its own copies of the tables: the host's may not outlive this call.
    std::optional<ClientUIFunctions> table;
    std::optional<ClientUIFunctionsRare> rare;
    if (functions) table = *functions;
    if (rareFunctions) rare = *rareFunctions;
    com::velmora::video::ScreenshareManager::Options options;
    options.ice_local_addresses = ice_addresses_of(std::getenv("VELMORA_ICE_ADDRESSES"));
    options.peer_name = peer_nickname;
    neighbours.screenshareFactory = [table, rare, options](com::velmora::video::Signalling_Sender sender) {
        return com::velmora::video::ScreenshareManager::Create(table ? &*table : nullptr, rare ? &*rare : nullptr,
                                                               std::move(sender), options);
    };
    neighbours.screenshareReleased = [] {
        if (!com::velmora::video::ScreenshareManager::WaitForDestructions())
            com::velmora::logging::logMessage("the screen-share manager was not destroyed within 10 s of the teardown",
                                              com::velmora::logging::LogLevel_WARNING, "", 0);
    };
    neighbours.videoQueries = std::make_shared<com::velmora::video::Video_Queries>();
    // Every connection's stream notifications and the stream commands of the core.
    neighbours.streamCommandHandler = com::velmora::video::video_event_handler_factory();
    neighbours.streamCommands = std::make_shared<com::velmora::video::Stream_Commands>();
    install_http_post();
    return init_client_lib(functions, rareFunctions, logFlags, logFolder, resourceFolder, std::move(neighbours));
}
