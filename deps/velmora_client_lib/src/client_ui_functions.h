// The host's callback tables as the voice library calls them: function pointers addressed by their 1-based
// position; a null entry is skipped. Entries that no built part of the library calls yet are untyped slots
// that keep the positions of the ones that are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace com::velmora {

using UI_Slot = void (*)();

// One client of the home base list; the list lives for the duration of the call.
struct VL_Homebase_Entry {
    uint64_t cldbid;
    uint64_t since;
};

// One effective permission of a client in a channel; the list lives for the duration of the call.
struct VL_Effective_Permission {
    uint32_t permissionId;
    int32_t value;
};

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
    UI_Slot entry49;                                                                           // 49
    // One row of a channel's file list; `returnCode` is the request's (empty when it had none).
    void (*onFileListEvent)(uint64_t connectionId, uint64_t channelId, const char* path, const char* name,
                            uint64_t size, uint64_t datetime, int32_t type, uint64_t incompleteSize,
                            const char* returnCode);                                            // 50
    void (*onFileListFinishedEvent)(uint64_t connectionId, uint64_t channelId, const char* path); // 51
    void (*onFileInfoEvent)(uint64_t connectionId, uint64_t channelId, const char* name, uint64_t size,
                            uint64_t datetime);                                                 // 52
    UI_Slot entry53_to_55[3];                                                                  // 53..55
    // An object-store answer as a JSON document, with its return code (possibly empty); no connection id.
    // The same entry carries the replies to posted messages.
    void (*onS3FileTransferEvent)(const char* json, const char* returnCode);                   // 56
};

struct ClientUIFunctionsRare {
    UI_Slot entry1_to_2[2];                                                                    // 1..2
    void (*onClientSelfPropertyUpdatedEvent)(uint64_t connectionId, uint32_t property, const char* oldValue,
                                             const char* newValue);                            // 3
    // Server and channel group rows: id, name, type, icon id, saved flag, sort id, name mode and the three
    // needed powers (modify, member add, member remove).
    void (*onServerGroupListEvent)(uint64_t connectionId, uint64_t sgid, const char* name, int32_t type,
                                   int32_t iconId, int32_t saveDb, int32_t sortId, int32_t nameMode,
                                   int32_t neededModifyPower, int32_t neededMemberAddPower,
                                   int32_t neededMemberRemovePower);                           // 4
    void (*onServerGroupListFinishedEvent)(uint64_t connectionId);                             // 5
    void (*onServerGroupsByClientIdEvent)(uint64_t connectionId, const char* name, uint64_t sgid,
                                          uint64_t cldbid);                                    // 6
    void (*onServerGroupPermListEvent)(uint64_t connectionId, uint64_t sgid, uint32_t permissionId,
                                       int32_t value, int32_t negated, int32_t skip);           // 7
    void (*onServerGroupPermListFinishedEvent)(uint64_t connectionId, uint64_t sgid);          // 8
    void (*onServerGroupClientListEvent)(uint64_t connectionId, uint64_t sgid, uint64_t cldbid,
                                         const char* nickname, const char* uniqueId);          // 9
    void (*onChannelGroupListEvent)(uint64_t connectionId, uint64_t cgid, const char* name, int32_t type,
                                    int32_t iconId, int32_t saveDb, int32_t sortId, int32_t nameMode,
                                    int32_t neededModifyPower, int32_t neededMemberAddPower,
                                    int32_t neededMemberRemovePower);                          // 10
    void (*onChannelGroupListFinishedEvent)(uint64_t connectionId);                            // 11
    void (*onChannelGroupClientListEvent)(uint64_t connectionId, uint64_t channelId, uint64_t cldbid,
                                          uint64_t cgid);                                      // 12
    void (*onChannelGroupClientListFinishedEvent)(uint64_t connectionId);                      // 13
    void (*onChannelGroupPermListEvent)(uint64_t connectionId, uint64_t cgid, uint32_t permissionId,
                                        int32_t value, int32_t negated, int32_t skip);          // 14
    void (*onChannelGroupPermListFinishedEvent)(uint64_t connectionId, uint64_t cgid);         // 15
    void (*onChannelPermListEvent)(uint64_t connectionId, uint64_t channelId, uint32_t permissionId,
                                   int32_t value, int32_t negated, int32_t skip);               // 16
    void (*onChannelPermListFinishedEvent)(uint64_t connectionId, uint64_t channelId);         // 17
    void (*onClientPermListEvent)(uint64_t connectionId, uint64_t cldbid, uint32_t permissionId, int32_t value,
                                  int32_t negated, int32_t skip);                               // 18
    void (*onClientPermListFinishedEvent)(uint64_t connectionId, uint64_t cldbid);             // 19
    void (*onChannelClientPermListEvent)(uint64_t connectionId, uint64_t channelId, uint64_t cldbid,
                                         uint32_t permissionId, int32_t value, int32_t negated,
                                         int32_t skip);                                        // 20
    void (*onChannelClientPermListFinishedEvent)(uint64_t connectionId, uint64_t channelId,
                                                 uint64_t cldbid);                             // 21
    void (*onClientChannelGroupChangedEvent)(uint64_t connectionId, uint64_t cgid, uint64_t channelId,
                                             uint16_t clientId, uint16_t invokerId, const char* invokerName,
                                             const char* invokerUniqueId);                     // 22
    void (*onServerPermissionErrorEvent)(uint64_t connectionId, const char* message, uint32_t error,
                                         const char* returnCode, uint32_t failedPermissionId); // 23
    void (*onPermissionListGroupEndIDEvent)(uint64_t connectionId, uint32_t groupEndId);        // 24
    void (*onPermissionListEvent)(uint64_t connectionId, uint32_t permissionId, const char* name,
                                  const char* description);                                    // 25
    void (*onPermissionListFinishedEvent)(uint64_t connectionId);                              // 26
    void (*onPermissionOverviewEvent)(uint64_t connectionId, uint64_t cldbid, uint64_t channelId, int32_t type,
                                      uint64_t id1, uint64_t id2, uint16_t permissionId, int32_t value,
                                      int32_t negated, int32_t skip, const char* returnCode);   // 27
    void (*onPermissionOverviewFinishedEvent)(uint64_t connectionId);                          // 28
    void (*onServerGroupClientAddedEvent)(uint64_t connectionId, uint16_t clientId, const char* name,
                                          const char* uniqueId, uint64_t sgid, uint16_t invokerId,
                                          const char* invokerName, const char* invokerUniqueId); // 29
    void (*onServerGroupClientDeletedEvent)(uint64_t connectionId, uint16_t clientId, const char* name,
                                            const char* uniqueId, uint64_t sgid, uint16_t invokerId,
                                            const char* invokerName, const char* invokerUniqueId); // 30
    void (*onClientNeededPermissionsEvent)(uint64_t connectionId, uint32_t permissionId, int32_t value); // 31
    void (*onClientNeededPermissionsFinishedEvent)(uint64_t connectionId);                     // 32
    void (*onClientChatClosedEvent)(uint64_t connectionId, uint16_t clientId, const char* uniqueId); // 33
    void (*onClientChatComposingEvent)(uint64_t connectionId, uint16_t clientId, const char* uniqueId); // 34
    void (*onServerLogEvent)(uint64_t connectionId, const char* line);                         // 35
    void (*onServerLogFinishedEvent)(uint64_t connectionId, uint64_t lastPosition, uint64_t fileSize); // 36
    void (*onMessageListEvent)(uint64_t connectionId, uint64_t messageId, const char* uniqueId,
                               const char* subject, uint64_t timestamp, int32_t read);          // 37
    void (*onMessageGetEvent)(uint64_t connectionId, uint64_t messageId, const char* uniqueId,
                              const char* subject, const char* message, uint64_t timestamp);    // 38
    void (*onClientDBIDfromUIDEvent)(uint64_t connectionId, const char* uniqueId, uint64_t cldbid); // 39
    void (*onClientNamefromUIDEvent)(uint64_t connectionId, const char* uniqueId, uint64_t cldbid,
                                     const char* name);                                        // 40
    void (*onClientNamefromDBIDEvent)(uint64_t connectionId, const char* uniqueId, uint64_t cldbid,
                                      const char* name);                                       // 41
    void (*onClientUidFromClientIdEvent)(uint64_t connectionId, uint16_t clientId, const char* uniqueId,
                                         const char* nickname);                                // 42
    void (*onComplainListEvent)(uint64_t connectionId, uint64_t targetCldbid, const char* targetName,
                                uint64_t fromCldbid, const char* fromName, const char* message,
                                uint64_t timestamp);                                           // 43
    // The four match patterns are null when the entry has none.
    void (*onBanListEvent)(uint64_t connectionId, uint64_t banId, const char* ip, const char* name,
                           const char* uniqueId, const char* accountId, uint64_t created, uint64_t duration,
                           const char* invokerName, uint64_t invokerCldbid, const char* invokerUniqueId,
                           const char* reason, int32_t enforcements, const char* lastNickname);  // 44
    void (*onClientServerQueryLoginPasswordEvent)(uint64_t connectionId, const char* password); // 45
    void (*onPluginCommandEvent)(uint64_t connectionId, const char* name, const char* data, uint16_t invokerId,
                                 const char* invokerName, const char* invokerUniqueId);         // 46
    void (*onPrivilegeKeyAddEvent)(uint64_t connectionId, const char* token);                  // 47
    void (*onPrivilegeKeyListEvent)(uint64_t connectionId, const char* token, uint16_t type, uint64_t id1,
                                    uint64_t id2, uint64_t created, const char* description);  // 48
    void (*onPrivilegeKeyListFinishedEvent)(uint64_t connectionId);                            // 49
    void (*onClientDatabaseListEvent)(uint64_t connectionId, uint64_t cldbid, const char* uniqueId,
                                      const char* nickname, uint64_t created, uint64_t lastConnected,
                                      uint64_t totalConnections, const char* description,
                                      const char* lastIp);                                     // 50
    void (*onClientDatabaseListFinishedEvent)(uint64_t connectionId, uint64_t count);          // 51
    void (*onClientFindDBEvent)(uint64_t connectionId, uint64_t cldbid, const char* uniqueId,
                                const char* nickname, uint64_t lastConnected, uint64_t totalConnections,
                                const char* lastIp);                                           // 52
    void (*onClientFindDBFinishedEvent)(uint64_t connectionId);                                // 53
    // The raw text of a received command whose word the host asked for.
    void (*onForwardedCommandEvent)(uint64_t connectionId, const char* command);               // 54
    void (*onRdMessageEvent)(uint64_t connectionId, uint32_t kind, const char* message);        // 55
    void (*onServerTemporaryPasswordListEvent)(uint64_t connectionId, const char* nickname, const char* uniqueId,
                                               const char* description, const char* password, uint64_t start,
                                               uint64_t end, uint64_t targetChannelId,
                                               const char* targetChannelPassword);             // 56
    UI_Slot entry57;                                                                           // 57 (reserved)
    // Integration ids, keys, signatures and user info are bytes with their length, not zero-terminated.
    void (*onIntegrationAddEvent)(uint64_t connectionId, int32_t type, const char* integrationId,
                                  uint32_t integrationIdLength, const char* serverPublicKey,
                                  uint32_t serverPublicKeyLength, const char* signature, uint32_t signatureLength,
                                  uint64_t timestamp, const char* virtualServerId, const char* returnCode); // 58
    void (*onIntegrationDelEvent)(uint64_t connectionId, const char* integrationId, uint32_t integrationIdLength,
                                  const char* signature, uint32_t signatureLength, uint64_t timestamp,
                                  const char* virtualServerId, const char* returnCode);        // 59
    void (*onIntegrationListEvent)(uint64_t connectionId, int32_t type, const char* integrationId,
                                   uint32_t integrationIdLength, const char* userInfo, uint32_t userInfoLength,
                                   const char* returnCode);                                    // 60
    void (*onIntegrationListFinishedEvent)(uint64_t connectionId, const char* returnCode);     // 61
    void (*onIntegrationActionAddEvent)(uint64_t connectionId, const char* integrationId,
                                        int32_t integrationIdLength, int32_t responseType,
                                        const char* responseValue, uint64_t sgid, uint64_t actionId,
                                        const char* returnCode);                               // 62
    void (*onIntegrationActionListEvent)(uint64_t connectionId, const char* integrationId,
                                         int32_t integrationIdLength, int32_t responseType,
                                         const char* responseValue, uint64_t sgid, uint64_t actionId,
                                         const char* returnCode);                              // 63
    void (*onIntegrationActionListFinishedEvent)(uint64_t connectionId, const char* returnCode); // 64
    // The new hint bits and those that changed.
    void (*onClientPermissionHintsEvent)(uint64_t connectionId, uint16_t clientId, uint32_t flags,
                                         uint32_t changed);                                    // 65
    void (*onChannelPermissionHintsEvent)(uint64_t connectionId, uint64_t channelId, uint32_t flags,
                                          uint32_t changed);                                   // 66
    void (*onChannelFileHttpTokenEvent)(uint64_t connectionId, const char* token, uint64_t expiresIn,
                                        const char* returnCode);                               // 67
    void (*onBanListFinishedEvent)(uint64_t connectionId, uint64_t count, const char* returnCode); // 68
    void (*onHomebaseListEvent)(uint64_t connectionId, const VL_Homebase_Entry* entries, uint32_t count,
                                const char* returnCode);                                       // 69
    void (*onEffectivePermissionsEvent)(uint64_t connectionId, uint64_t cldbid, uint64_t channelId,
                                        const VL_Effective_Permission* entries, uint32_t count,
                                        const char* returnCode);                               // 70
};

struct ClientUIFunctionsHidden {
    UI_Slot entry1;                                                                            // 1
};

// Entry N sits at slot N - 1: a member moved by an edit above fails to build.
static_assert(offsetof(ClientUIFunctions, onFileListEvent) == 49 * sizeof(UI_Slot));
static_assert(offsetof(ClientUIFunctions, onS3FileTransferEvent) == 55 * sizeof(UI_Slot));
static_assert(sizeof(ClientUIFunctions) == 56 * sizeof(UI_Slot));
static_assert(offsetof(ClientUIFunctionsRare, onServerGroupListEvent) == 3 * sizeof(UI_Slot));
static_assert(offsetof(ClientUIFunctionsRare, onServerPermissionErrorEvent) == 22 * sizeof(UI_Slot));
static_assert(offsetof(ClientUIFunctionsRare, onForwardedCommandEvent) == 53 * sizeof(UI_Slot));
static_assert(offsetof(ClientUIFunctionsRare, onIntegrationAddEvent) == 57 * sizeof(UI_Slot));
static_assert(offsetof(ClientUIFunctionsRare, onEffectivePermissionsEvent) == 69 * sizeof(UI_Slot));

}  // namespace com::velmora
