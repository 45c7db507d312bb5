// What every function of the plain interface shares: the library-wide instance, the initialisation check,
// the look-up of a connection for the length of a call, and the hand-out of texts and id arrays on the
// process heap.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/clientlib_private.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/string_ref.h"

namespace com::velmora::clientlib {

// The library-wide instance; null while the library is not initialised.
ClientLibPrivate* library_instance();

// vl3client_initClientLib with the given neighbours instead of the real ones (tests inject stand-ins). The plain
// C library's own vl3client_initClientLib (in the target that also links the audio pipeline) comes here with the
// real audio layer's factory.
uint32_t init_client_lib(const ClientUIFunctions* functions, const ClientUIFunctionsRare* rareFunctions,
                         int32_t logFlags, const char* logFolder, const char* resourceFolder,
                         Client_Lib_Neighbours neighbours);

// The WARNING "calling clientlib functions on uninitialized clientLib" on channel "ClientLib", whose id column
// shows `connectionId` when the function takes one.
void warn_uninitialised(std::optional<uint64_t> connectionId);

// The instance, or null after warn_uninitialised. Inline: every call of the interface passes here, and an
// optional argument built for an out-of-line call costs more than the check itself.
inline ClientLibPrivate* checked_instance(std::optional<uint64_t> connectionId)
{
    ClientLibPrivate* library = library_instance();
    if (library == nullptr) [[unlikely]] warn_uninitialised(connectionId);
    return library;
}

// The reply function of a posted message with a reply tag: it looks for the library when it is called (at once
// or later, on a library thread) and drops the reply when the library or its onMessageResponseEvent is gone.
ClientLibPrivate::Reply_Function make_message_reply(const char* replyTag);

// The common course of a function on one connection: initialisation check (1801), connection look-up (1799),
// then `operation` on the connection, which stays alive until the call returns even if it is removed meanwhile.
template <class Operation>
uint32_t with_connection(uint64_t connectionId, Operation&& operation)
{
    ClientLibPrivate* library = checked_instance(connectionId);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    uint32_t error = ERROR_ok;
    const std::shared_ptr<ServerConnectionHandler> handler =
        library->get_server_connection_handler(connectionId, error);
    if (!handler) return error;
    return operation(*handler);
}

// A NUL-terminated heap copy of the text, released with freeMemory.
char* hand_out_text(StringRef text);

// A heap array of the ids followed by a 0 entry, released with freeMemory.
template <class Id>
Id* hand_out_ids(const std::vector<Id>& ids)
{
    auto* out = static_cast<Id*>(std::malloc((ids.size() + 1) * sizeof(Id)));
    if (out == nullptr) throw std::bad_alloc();
    if (!ids.empty()) std::memcpy(out, ids.data(), ids.size() * sizeof(Id));
    out[ids.size()] = 0;
    return out;
}

// A channel path from an element array: elements up to the first empty (or null) one, joined by "/"; names
// are escaped first so that a "/" inside a name stays part of it, ids (`idPath`) are copied as they are.
std::string default_channel_path(const char** elements, bool idPath);

// A text argument as a string: null counts as empty.
inline std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace com::velmora::clientlib
