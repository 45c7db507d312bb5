// Initialisation of the plain C library: the library core with the real audio layer and the HTTPS POST of the
// token requests.
#include "velmora_client_lib/host/clientlib_audio.h"
#include "velmora_client_lib/host/clientlib_http_post.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"

using namespace com::velmora::clientlib;

extern "C" uint32_t vl3client_initClientLib(const ClientUIFunctions* functions,
                                            const ClientUIFunctionsRare* rareFunctions, int32_t logFlags,
                                            const char* logFolder, const char* resourceFolder)
{
    Client_Lib_Neighbours neighbours;
    neighbours.audioFactory = library_audio_factory();
    install_http_post();
    return init_client_lib(functions, rareFunctions, logFlags, logFolder, resourceFolder, std::move(neighbours));
}
