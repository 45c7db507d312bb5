// The host's callback entries that the message, poke, token and connection-information handlers call. The
// tables keep these positions as untyped slots; the host stores a pointer of the type below (cast to UI_Slot)
// at the 1-based position given beside it, and a null slot is skipped.
#pragma once

#include <cstdint>

#include "velmora_client_lib/src/client_ui_functions.h"

namespace com::velmora::connection_ui {

// ClientUIFunctions 23: target mode, target client id (0 unless the mode is 1), invoker id, name, unique id,
// message.
using TextMessage = void (*)(uint64_t connectionId, uint16_t targetMode, uint16_t targetId, uint16_t invokerId,
                             const char* invokerName, const char* invokerUniqueId, const char* message);
inline constexpr int kTextMessage = 23;
// ClientUIFunctions 26: another client's (or the own) connection figures arrived.
using ConnectionInfo = void (*)(uint64_t connectionId, uint16_t clientId);
inline constexpr int kConnectionInfo = 26;
// ClientUIFunctions 27: the server's connection figures arrived.
using ServerConnectionInfo = void (*)(uint64_t connectionId);
inline constexpr int kServerConnectionInfo = 27;
// ClientUIFunctions 53 (chat login) and 54 (authentication): a token the host passes on.
using Token = void (*)(uint64_t connectionId, const char* token);
inline constexpr int kChatLoginToken = 53;
inline constexpr int kAuthenticationToken = 54;
// ClientUIFunctionsRare 2: invoker id, name, unique id, message.
using ClientPoke = void (*)(uint64_t connectionId, uint16_t invokerId, const char* invokerName,
                            const char* invokerUniqueId, const char* message);
inline constexpr int kClientPoke = 2;

// The untyped slot at a 1-based position of the table: null for a null table, a position outside the table or
// one that holds a typed entry.
UI_Slot slotAt(const ClientUIFunctions* table, int position);
UI_Slot slotAt(const ClientUIFunctionsRare* table, int position);

// Calls the slot as a function of type F when it is set.
template <class F, class Table, class... Args>
void call(const Table* table, int position, Args... args)
{
    if (const UI_Slot slot = slotAt(table, position)) reinterpret_cast<F>(slot)(args...);
}

}  // namespace com::velmora::connection_ui
