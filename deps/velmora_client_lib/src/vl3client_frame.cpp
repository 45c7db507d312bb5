// The frame functions of the plain interface: destruction of the library, memory, versions, posted messages
// and the creation and removal of server connections (initialisation is the C library's, which makes the
// audio layer too).
#include "velmora_client_lib/src/vl3client_frame.h"

#include <atomic>
#include <mutex>
#include <new>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_common_lib/src/system_information.h"
#include "velmora_common_lib/src/version_store.h"

namespace com::velmora::clientlib {
namespace {

// Written only by initialisation and destruction; read by every call and by replies on library threads.
std::atomic<ClientLibPrivate*> g_instance{nullptr};
// Initialisation and destruction one at a time: an instance starts and stops process-wide parts (the callback
// thread, the key-chain library), which two instances built at once would share and tear down under each other.
std::mutex g_lifecycle;

}  // namespace

ClientLibPrivate* library_instance() { return g_instance.load(std::memory_order_acquire); }

uint32_t init_client_lib(const ClientUIFunctions* functions, const ClientUIFunctionsRare* rareFunctions,
                         int32_t logFlags, const char* logFolder, const char* resourceFolder,
                         Client_Lib_Neighbours neighbours)
{
    std::lock_guard lifecycle(g_lifecycle);
    // Two initialisations at once: the first builds the instance, the second finds it and changes nothing.
    if (library_instance() != nullptr) return ERROR_ok;
    std::unique_ptr<ClientLibPrivate> instance;
    const uint32_t error = ClientLibPrivate::create(functions, rareFunctions, logFlags, logFolder, resourceFolder,
                                                    std::move(neighbours), instance);
    if (error != ERROR_ok) return error;
    g_instance.store(instance.release(), std::memory_order_release);
    return ERROR_ok;
}

void warn_uninitialised(std::optional<uint64_t> connectionId)
{
    logging::logMessage("calling clientlib functions on uninitialized clientLib", logging::LogLevel_WARNING,
                        "ClientLib", connectionId.value_or(0));
}

ClientLibPrivate::Reply_Function make_message_reply(const char* replyTag)
{
    return [tag = std::string(replyTag)](const std::string& reply) {
        ClientLibPrivate* library = library_instance();
        if (library == nullptr) return;
        const auto callback = library->functions().onMessageResponseEvent;
        if (callback) callback(reply.c_str(), tag.c_str());
    };
}

char* hand_out_text(StringRef text)
{
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out == nullptr) throw std::bad_alloc();
    if (text.size() != 0) std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

}  // namespace com::velmora::clientlib

using namespace com::velmora;
using namespace com::velmora::clientlib;

extern "C" {

uint32_t vl3client_destroyClientLib(void)
{
    std::lock_guard lifecycle(g_lifecycle);
    // Calls that arrive during the teardown see an uninitialised library.
    delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
    return ERROR_ok;
}

uint32_t freeMemory(void* pointer)
{
    std::free(pointer);
    return ERROR_ok;
}

uint32_t vl3client_getClientLibVersion(char** result)
{
    *result = hand_out_text(version_text());
    return ERROR_ok;
}

uint32_t vl3client_getClientLibVersionNumber(uint64_t* result)
{
    *result = static_cast<uint64_t>(static_cast<uint32_t>(stored_build_time()));
    return ERROR_ok;
}

uint32_t vl3client_postMessage(const char* message, const char* replyTag)
{
    if (message == nullptr) return ERROR_parameter_invalid;
    ClientLibPrivate* library = checked_instance(std::nullopt);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    ClientLibPrivate::Reply_Function reply;
    if (replyTag != nullptr) reply = make_message_reply(replyTag);
    return library->post_message(message, std::move(reply));
}

uint32_t vl3client_sendCallToMatrixResult(int32_t code, const char* result, const char* requestId)
{
    ClientLibPrivate* library = checked_instance(std::nullopt);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    if (result == nullptr || requestId == nullptr) return ERROR_parameter_invalid;
    // Completed outside any lock of ours: a callback may post a new message or file another call.
    library->complete_peer_message(static_cast<uint32_t>(code), result, requestId);
    return ERROR_ok;
}

uint32_t vl3client_createServerConnectionHandler(int32_t localPort, uint64_t* result)
{
    ClientLibPrivate* library = checked_instance(std::nullopt);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    uint64_t id = 0;
    const uint32_t error = library->create_server_connection_handler(static_cast<uint16_t>(localPort), id);
    if (error == ERROR_ok) *result = id;
    return error;
}

uint32_t vl3client_destroyServerConnectionHandler(uint64_t connectionId)
{
    ClientLibPrivate* library = checked_instance(connectionId);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    return library->remove_server_connection_handler(connectionId);
}

}  // extern "C"
