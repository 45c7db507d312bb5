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

using namespace com::velmora::clientlib;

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
    neighbours.screenshareFactory = [table, rare](com::velmora::video::Signalling_Sender sender) {
        return com::velmora::video::ScreenshareManager::Create(table ? &*table : nullptr, rare ? &*rare : nullptr,
                                                               std::move(sender));
    };
    neighbours.videoQueries = std::make_shared<com::velmora::video::Video_Queries>();
    // Every connection's stream notifications and the stream commands of the core.
    neighbours.streamCommandHandler = com::velmora::video::video_event_handler_factory();
    neighbours.streamCommands = std::make_shared<com::velmora::video::Stream_Commands>();
    install_http_post();
    return init_client_lib(functions, rareFunctions, logFlags, logFolder, resourceFolder, std::move(neighbours));
}
