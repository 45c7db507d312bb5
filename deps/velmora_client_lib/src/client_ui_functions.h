// The host's callback tables as the voice library calls them: function pointers addressed by their 1-based
// position; a null entry is skipped. Entries that no built part of the library calls yet are untyped slots
// that keep the positions of the ones that are.
#pragma once

#include <cstdint>

namespace com::velmora {

using UI_Slot = void (*)();

// Positions are the 1-based entry numbers of the table.
struct ClientUIFunctions {
    void (*onStreamCommandEvent)(const char* text);                                            // 1
    void (*onConnectStatusChangeEvent)(uint64_t connectionId, int32_t status, uint32_t error);  // 2
    void (*onServerProtocolVersionEvent)(uint64_t connectionId, int32_t protocolVersion);      // 3
    UI_Slot entry4_to_18[15];                                                                  // 4..18
    void (*onServerEditedEvent)(uint64_t connectionId, uint16_t invokerId, const char* invokerName,
                                const char* invokerUniqueId);                                   // 19
    void (*onServerUpdatedEvent)(uint64_t connectionId);                                       // 20
    void (*onServerErrorEvent)(uint64_t connectionId, const char* message, uint32_t error,
                               const char* returnCode, const char* extraMessage);               // 21
    UI_Slot entry22_to_33[12];                                                                 // 22..33
    void (*onPlaybackShutdownCompleteEvent)(uint64_t connectionId, uint32_t value);            // 34
    UI_Slot entry35_to_46[12];                                                                 // 35..46
    // Server identifier check of the handshake: the host sets *refuse to 1 to refuse the server.
    void (*onCheckServerUniqueIdentifierEvent)(uint64_t connectionId, const char* serverUniqueIdentifier,
                                               int32_t* refuse);                                // 47
    // Writes the encoded password as zero-terminated text into `result` (`resultSize` bytes).
    void (*onEncodePasswordEvent)(uint64_t connectionId, const char* plain, char* result,
                                  int32_t resultSize);                                          // 48
    UI_Slot entry49_to_56[8];                                                                  // 49..56
};

struct ClientUIFunctionsRare {
    UI_Slot entry1_to_2[2];                                                                    // 1..2
    void (*onClientSelfPropertyUpdatedEvent)(uint64_t connectionId, uint32_t property, const char* oldValue,
                                             const char* newValue);                            // 3
    UI_Slot entry4_to_22[19];                                                                  // 4..22
    void (*onServerPermissionErrorEvent)(uint64_t connectionId, const char* message, uint32_t error,
                                         const char* returnCode, uint32_t failedPermissionId); // 23
    UI_Slot entry24_to_53[30];                                                                 // 24..53
    // The raw text of a received command whose word the host asked for.
    void (*onForwardedCommandEvent)(uint64_t connectionId, const char* command);               // 54
    UI_Slot entry55_to_70[16];                                                                 // 55..70
};

struct ClientUIFunctionsHidden {
    UI_Slot entry1;                                                                            // 1
};

}  // namespace com::velmora
