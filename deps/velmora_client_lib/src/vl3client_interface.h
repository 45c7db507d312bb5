/*
 * The voice library's plain function interface, usable from C and C++: the host's three callback tables and
 * the vl3client_ functions.
 *
 * Every function returns an error code (0 is success). Result locations are written only when a function
 * returns 0. Texts and id arrays that the library hands out come from the process heap; the caller releases
 * each with freeMemory. Texts passed to callbacks belong to the library and live only for the call.
 *
 * Ids: a connection id is unsigned 64-bit (1, 2, 3, ... per library instance), client ids are unsigned 16-bit,
 * channel ids unsigned 64-bit. Id arrays handed in or out end with a 0 entry; text arrays handed in (channel
 * paths) end with an empty text.
 *
 * ---- Threads ----
 * Functions may be called from any thread at any time between vl3client_initClientLib and
 * vl3client_destroyClientLib (those two take turns with each other; neither may overlap any other call, nor be
 * called from inside a callback). Callback members run on the library's threads, except where this list names
 * the caller's own thread; several members can run at the same time (for different connections, and for one
 * connection on different threads), so members must be safe for concurrent calls. The members of one
 * connection's server commands arrive in the order the server's commands were processed.
 *   - The UDP receive threads (2 per library instance): every member that reports a server command or answer,
 *     that is ClientUIFunctions 2 (statuses 2, 3 and 4, and 0 when the server ends the connection or a command
 *     cannot be read), 3-23, 25-33, 47, 50-54, 56 for the object-store answers, all of ClientUIFunctionsRare
 *     but 70-72, and the hidden member; and member 45, the incoming-datagram hook, for every datagram.
 *   - A connection's timer thread (one per connection): member 2 with status 0 when an attempt gets no answer
 *     in time or an established connection is lost.
 *   - The caller's own thread, before the function returns:
 *       member 2 with status 1, inside vl3client_startConnection (and its two variants), with the connection's
 *       lock held; member 2 with status 0 when vl3client_stopConnection ends an attempt still connecting;
 *       ClientUIFunctionsRare 3 (own properties) inside the starts and the own-client property edits;
 *       member 56 (onMessageResponseEvent) for a message vl3client_postMessage answers at once;
 *       member 1 inside vl3client_getScreenshareSupport; member 48 (onPasswordEncodeEvent) inside every
 *       function that sends a password; member 10 after the local mutes of vl3client_clientMute/Unmute;
 *       member 44 (the outgoing-datagram hook) for the datagrams the call itself sends.
 *     These keep the interface's order (status 1 before any status the server's answer brings): a host that
 *     must not be re-entered moves the work on from inside the member.
 *   - The audio threads: 24 (the own client's talk status on the capture thread; other clients' on a receive
 *     thread when they start and on the playback thread when they stop), 34, 36-42, and 35 (the sound device
 *     manager's threads, and the sound server's thread on hot-plug).
 *   - The file-transfer worker: 49.
 *   - Threads that finish work later: 56 for replies that come later, 55, 57 and ClientUIFunctionsRare 70-72
 *     (the screen-share layer's threads, or the caller's when a call hands a peer message on at once); member
 *     44 for the library's own datagrams (acknowledgements, resends, pings, voice) on the receive, timer and
 *     capture threads.
 *   - Member 43 (user log lines): the thread that writes the line, the caller's included.
 *
 * ---- Calling back into the library ----
 * A member may call any vl3client_ function but the two above, on any connection: it may create a connection,
 * destroy the connection it reports about and destroy others. A destroyed connection is unknown to every later
 * call at once (1799); when a member destroys it on a library thread, the connection's teardown runs shortly
 * after on a thread of its own (members may still report its closing devices meanwhile). Most members of table
 * 1 and 2 run with the connection's lock held: a call into the same connection from there does not wait, but a
 * member that waits for another thread which itself calls into that connection never returns.
 *
 * ---- Calls that block ----
 * vl3client_createIdentity and vl3client_improveIdentity search keys (improving to a high level can take
 * minutes; vl3client_abortImproveIdentity ends it). vl3client_startConnection looks the address up when it is
 * not an IP literal, blocking until the system's resolver answers. Opening a sound device retries a busy device
 * for a while. vl3client_destroyServerConnectionHandler on the host's thread waits for the connection's
 * deliveries and threads to end, and vl3client_destroyClientLib for the whole library's.
 *
 * ---- Trust ----
 * The library trusts the servers whose key chain derives from its chain root, and checks the version signature
 * a server sends against its version-signing key; the build ships both keys. A host names others through
 * vl3client_setLibConfigValue: "trust_root_key" and "version_signing_key", each the 32-byte Ed25519 public key
 * as 64 hexadecimal digits, an empty text restoring the shipped key. Both are process-wide and stay until
 * changed (also across a new initialisation); the root may only change while no connection exists.
 */
#ifndef VELMORA_VL3CLIENT_INTERFACE_H
#define VELMORA_VL3CLIENT_INTERFACE_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One record of a client's home-base list. */
typedef struct vl_homebase_entry_t {
    uint64_t clientDatabaseId;
    uint64_t since;
} vl_homebase_entry_t;

/* One effective permission: id and value. */
typedef struct vl_effective_permission_t {
    uint32_t permissionId;
    int32_t value;
} vl_effective_permission_t;

/* A record of the screen-share layer; only passed through by pointer. */
struct vl_session_subscriber_command_t;

/*
 * The common events. Any member may be null: the library then skips the call. Positions are 1-based; one
 * position (46) is reserved and must stay null.
 */
typedef struct ClientUIFunctions {
    /*  1 */ void (*onJsonMessageEvent)(const char* json);
    /*  2 */ void (*onConnectionStatusChangedEvent)(uint64_t connectionId, int32_t newStatus, uint32_t errorNumber);
    /*  3 */ void (*onServerProtocolVersionEvent)(uint64_t connectionId, uint32_t protocolVersion);
    /*  4 */ void (*onChannelListEntryEvent)(uint64_t connectionId, uint64_t channelId, uint64_t parentChannelId);
    /*  5 */ void (*onChannelCreatedEvent)(uint64_t connectionId, uint64_t channelId, uint64_t parentChannelId,
                                           uint16_t invokerId, const char* invokerName,
                                           const char* invokerUniqueIdentifier);
    /*  6 */ void (*onChannelDeletedEvent)(uint64_t connectionId, uint64_t channelId, uint16_t invokerId,
                                           const char* invokerName, const char* invokerUniqueIdentifier);
    /*  7 */ void (*onChannelMoveEvent)(uint64_t connectionId, uint64_t channelId, uint64_t newParentChannelId,
                                        uint16_t invokerId, const char* invokerName,
                                        const char* invokerUniqueIdentifier);
    /*  8 */ void (*onChannelPropertiesUpdatedEvent)(uint64_t connectionId, uint64_t channelId);
    /*  9 */ void (*onChannelEditedEvent)(uint64_t connectionId, uint64_t channelId, uint16_t invokerId,
                                          const char* invokerName, const char* invokerUniqueIdentifier);
    /* 10 */ void (*onClientPropertiesUpdatedEvent)(uint64_t connectionId, uint16_t clientId, uint16_t invokerId,
                                                    const char* invokerName, const char* invokerUniqueIdentifier);
    /* 11 */ void (*onClientMoveEvent)(uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId,
                                       uint64_t newChannelId, uint32_t visibility, const char* moveMessage);
    /* 12 */ void (*onClientMoveSubscriptionEvent)(uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId,
                                                   uint64_t newChannelId, uint32_t visibility);
    /* 13 */ void (*onClientMoveTimeoutEvent)(uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId,
                                              uint64_t newChannelId, uint32_t visibility, const char* timeoutMessage);
    /* 14 */ void (*onClientMoveMovedEvent)(uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId,
                                            uint64_t newChannelId, uint32_t visibility, uint16_t moverId,
                                            const char* moverName, const char* moverUniqueIdentifier,
                                            const char* moveMessage);
    /* 15 */ void (*onClientKickFromChannelEvent)(uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId,
                                                  uint64_t newChannelId, uint32_t visibility, uint16_t kickerId,
                                                  const char* kickerName, const char* kickerUniqueIdentifier,
                                                  const char* kickMessage);
    /* 16 */ void (*onClientKickFromServerEvent)(uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId,
                                                 uint64_t newChannelId, uint32_t visibility, uint16_t kickerId,
                                                 const char* kickerName, const char* kickerUniqueIdentifier,
                                                 const char* kickMessage);
    /* 17 */ void (*onClientIdsEvent)(uint64_t connectionId, const char* uniqueClientIdentifier, uint16_t clientId,
                                      const char* clientName);
    /* 18 */ void (*onClientIdsFinishedEvent)(uint64_t connectionId);
    /* 19 */ void (*onServerEditedEvent)(uint64_t connectionId, uint16_t editorId, const char* editorName,
                                         const char* editorUniqueIdentifier);
    /* 20 */ void (*onServerPropertiesUpdatedEvent)(uint64_t connectionId);
    /* 21 */ void (*onServerErrorEvent)(uint64_t connectionId, const char* errorMessage, uint32_t errorNumber,
                                        const char* returnCode, const char* extraMessage);
    /* 22 */ void (*onServerShutdownEvent)(uint64_t connectionId, const char* shutdownMessage);
    /* 23 */ void (*onTextMessageEvent)(uint64_t connectionId, uint16_t targetMode, uint16_t targetId,
                                        uint16_t senderId, const char* senderName,
                                        const char* senderUniqueIdentifier, const char* message);
    /* 24 */ void (*onTalkStatusChangedEvent)(uint64_t connectionId, int32_t status, int32_t isWhisper,
                                              uint16_t clientId);
    /* 25 */ void (*onIgnoredWhisperEvent)(uint64_t connectionId, uint16_t clientId);
    /* 26 */ void (*onConnectionInfoEvent)(uint64_t connectionId, uint16_t clientId);
    /* 27 */ void (*onServerConnectionInfoEvent)(uint64_t connectionId);
    /* 28 */ void (*onChannelSubscribeEvent)(uint64_t connectionId, uint64_t channelId);
    /* 29 */ void (*onChannelSubscribeFinishedEvent)(uint64_t connectionId);
    /* 30 */ void (*onChannelUnsubscribeEvent)(uint64_t connectionId, uint64_t channelId);
    /* 31 */ void (*onChannelUnsubscribeFinishedEvent)(uint64_t connectionId);
    /* 32 */ void (*onChannelDescriptionUpdatedEvent)(uint64_t connectionId, uint64_t channelId);
    /* 33 */ void (*onChannelPasswordChangedEvent)(uint64_t connectionId, uint64_t channelId);
    /* 34 */ void (*onPlaybackShutdownCompleteEvent)(uint64_t connectionId);
    /* 35 */ void (*onSoundDeviceListEvent)(const char* request, int32_t kind);
    /* 36 */ void (*onPlaybackVoiceDataEvent)(uint64_t connectionId, uint16_t clientId, int16_t* samples,
                                              int32_t sampleCount, int32_t channels);
    /* 37 */ void (*onPostProcessVoiceDataEvent)(uint64_t connectionId, uint16_t clientId, int16_t* samples,
                                                 int32_t sampleCount, int32_t channels, void* stage);
    /* 38 */ void (*onMixedPlaybackVoiceDataEvent)(uint64_t connectionId, int16_t* samples, int32_t sampleCount,
                                                   int32_t channels, void* stage1, void* stage2);
    /* 39 */ void (*onCapturedVoiceDataEvent)(uint64_t connectionId, int16_t* samples, int32_t sampleCount,
                                              int32_t channels, int32_t* edited);
    /* 40 */ void (*onCapturePreprocessEvent)(uint64_t connectionId, int16_t* samples, int32_t sampleCount,
                                              int32_t channels, int32_t* edited);
    /* 41 */ void (*onClientPlaybackStageEvent)(uint64_t connectionId, uint16_t clientId, void* stage);
    /* 42 */ void (*onWavePlaybackStageEvent)(uint64_t connectionId, uint64_t waveHandle, void* stage);
    /* 43 */ void (*onUserLoggingMessageEvent)(const char* logMessage, int32_t logLevel, const char* logChannel,
                                               uint64_t logId, const char* logTime, const char* completeLogLine);
    /* Datagram hooks: the address of the data pointer and of the size. The host may change the bytes in place
     * (at most *size of them), set *data to null to drop the datagram, or point *data at bytes of its own with
     * *size their count. Own bytes stay the host's and must stay valid until the hook is next called on the same
     * thread (a thread-local buffer will do): the library sends them, or copies a received replacement, right
     * after the hook returns and keeps no pointer. A received datagram that points into its buffer keeps within
     * 2048 bytes; a larger one is dropped. */
    /* 44 */ void (*onOutgoingPacketEvent)(char** data, uint32_t* size);
    /* 45 */ void (*onIncomingPacketEvent)(char** data, uint32_t* size);
    /* 46 */ void (*reserved)(void);
    /* 47 */ void (*onCheckServerUniqueIdentifierEvent)(uint64_t connectionId, const char* serverUniqueIdentifier,
                                                        int32_t* cancelConnect);
    /* 48 */ void (*onPasswordEncodeEvent)(uint64_t connectionId, const char* plainText, char* encodedText,
                                           int32_t encodedTextSize);
    /* 49 */ void (*onFileTransferStatusEvent)(uint16_t transferId, uint32_t status, const char* statusMessage,
                                               uint64_t remoteFileSize, uint64_t connectionId);
    /* 50 */ void (*onFileListEvent)(uint64_t connectionId, uint64_t channelId, const char* path, const char* name,
                                     uint64_t size, uint64_t dateTime, int32_t type, uint64_t incompleteSize,
                                     const char* returnCode);
    /* 51 */ void (*onFileListFinishedEvent)(uint64_t connectionId, uint64_t channelId, const char* path);
    /* 52 */ void (*onFileInfoEvent)(uint64_t connectionId, uint64_t channelId, const char* name, uint64_t size,
                                     uint64_t dateTime);
    /* 53 */ void (*onChatLoginTokenEvent)(uint64_t connectionId, const char* token);
    /* 54 */ void (*onAuthenticationTokenEvent)(uint64_t connectionId, const char* token);
    /* 55 */ void (*onScreenshareSessionEvent)(uint64_t connectionId, const char* eventName, const char* json);
    /* 56 */ void (*onMessageResponseEvent)(const char* json, const char* returnCode);
    /* 57 */ void (*onSendCallToMatrix)(uint32_t chatId, const char* json, const char* requestId);
} ClientUIFunctions;

/* The rarer answers and notifications. Any member may be null; position 57 is reserved and must stay null. */
typedef struct ClientUIFunctionsRare {
    /*  1 */ void (*onClientBanFromServerEvent)(uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId,
                                                uint64_t newChannelId, uint32_t visibility, uint16_t kickerId,
                                                const char* kickerName, const char* kickerUniqueIdentifier,
                                                uint64_t banTime, const char* kickMessage);
    /*  2 */ void (*onClientPokeEvent)(uint64_t connectionId, uint16_t pokerId, const char* pokerName,
                                       const char* pokerUniqueIdentifier, const char* message);
    /*  3 */ void (*onClientSelfPropertyUpdatedEvent)(uint64_t connectionId, int32_t flag, const char* oldValue,
                                                      const char* newValue);
    /*  4 */ void (*onServerGroupListEvent)(uint64_t connectionId, uint64_t serverGroupId, const char* name,
                                            int32_t type, int32_t iconId, int32_t saveDb, int32_t sortId,
                                            int32_t nameMode, int32_t neededModifyPower,
                                            int32_t neededMemberAddPower, int32_t neededMemberRemovePower);
    /*  5 */ void (*onServerGroupListFinishedEvent)(uint64_t connectionId);
    /*  6 */ void (*onServerGroupByClientIDEvent)(uint64_t connectionId, const char* name, uint64_t serverGroupId,
                                                  uint64_t clientDatabaseId);
    /*  7 */ void (*onServerGroupPermListEvent)(uint64_t connectionId, uint64_t serverGroupId, uint32_t permissionId,
                                                int32_t value, int32_t negated, int32_t skip);
    /*  8 */ void (*onServerGroupPermListFinishedEvent)(uint64_t connectionId, uint64_t serverGroupId);
    /*  9 */ void (*onServerGroupClientListEvent)(uint64_t connectionId, uint64_t serverGroupId,
                                                  uint64_t clientDatabaseId, const char* clientName,
                                                  const char* clientUniqueIdentifier);
    /* 10 */ void (*onChannelGroupListEvent)(uint64_t connectionId, uint64_t channelGroupId, const char* name,
                                             int32_t type, int32_t iconId, int32_t saveDb, int32_t sortId,
                                             int32_t nameMode, int32_t neededModifyPower,
                                             int32_t neededMemberAddPower, int32_t neededMemberRemovePower);
    /* 11 */ void (*onChannelGroupListFinishedEvent)(uint64_t connectionId);
    /* 12 */ void (*onChannelGroupClientListEvent)(uint64_t connectionId, uint64_t channelId,
                                                   uint64_t clientDatabaseId, uint64_t channelGroupId);
    /* 13 */ void (*onChannelGroupClientListFinishedEvent)(uint64_t connectionId);
    /* 14 */ void (*onChannelGroupPermListEvent)(uint64_t connectionId, uint64_t channelGroupId,
                                                 uint32_t permissionId, int32_t value, int32_t negated, int32_t skip);
    /* 15 */ void (*onChannelGroupPermListFinishedEvent)(uint64_t connectionId, uint64_t channelGroupId);
    /* 16 */ void (*onChannelPermListEvent)(uint64_t connectionId, uint64_t channelId, uint32_t permissionId,
                                            int32_t value, int32_t negated, int32_t skip);
    /* 17 */ void (*onChannelPermListFinishedEvent)(uint64_t connectionId, uint64_t channelId);
    /* 18 */ void (*onClientPermListEvent)(uint64_t connectionId, uint64_t clientDatabaseId, uint32_t permissionId,
                                           int32_t value, int32_t negated, int32_t skip);
    /* 19 */ void (*onClientPermListFinishedEvent)(uint64_t connectionId, uint64_t clientDatabaseId);
    /* 20 */ void (*onChannelClientPermListEvent)(uint64_t connectionId, uint64_t channelId,
                                                  uint64_t clientDatabaseId, uint32_t permissionId, int32_t value,
                                                  int32_t negated, int32_t skip);
    /* 21 */ void (*onChannelClientPermListFinishedEvent)(uint64_t connectionId, uint64_t channelId,
                                                          uint64_t clientDatabaseId);
    /* 22 */ void (*onClientChannelGroupChangedEvent)(uint64_t connectionId, uint64_t channelGroupId,
                                                      uint64_t channelId, uint16_t clientId, uint16_t invokerId,
                                                      const char* invokerName, const char* invokerUniqueIdentifier);
    /* 23 */ void (*onServerPermissionErrorEvent)(uint64_t connectionId, const char* errorMessage,
                                                  uint32_t errorNumber, const char* returnCode,
                                                  uint32_t failedPermissionId);
    /* 24 */ void (*onPermissionListGroupEndIDEvent)(uint64_t connectionId, uint32_t groupEndId);
    /* 25 */ void (*onPermissionListEvent)(uint64_t connectionId, uint32_t permissionId, const char* permissionName,
                                           const char* permissionDescription);
    /* 26 */ void (*onPermissionListFinishedEvent)(uint64_t connectionId);
    /* 27 */ void (*onPermissionOverviewEvent)(uint64_t connectionId, uint64_t clientDatabaseId, uint64_t channelId,
                                               int32_t overviewType, uint64_t overviewId1, uint64_t overviewId2,
                                               uint32_t permissionId, int32_t value, int32_t negated, int32_t skip,
                                               const char* returnCode);
    /* 28 */ void (*onPermissionOverviewFinishedEvent)(uint64_t connectionId);
    /* 29 */ void (*onServerGroupClientAddedEvent)(uint64_t connectionId, uint16_t clientId, const char* clientName,
                                                   const char* clientUniqueIdentifier, uint64_t serverGroupId,
                                                   uint16_t invokerId, const char* invokerName,
                                                   const char* invokerUniqueIdentifier);
    /* 30 */ void (*onServerGroupClientDeletedEvent)(uint64_t connectionId, uint16_t clientId, const char* clientName,
                                                     const char* clientUniqueIdentifier, uint64_t serverGroupId,
                                                     uint16_t invokerId, const char* invokerName,
                                                     const char* invokerUniqueIdentifier);
    /* 31 */ void (*onClientNeededPermissionsEvent)(uint64_t connectionId, uint32_t permissionId, int32_t value);
    /* 32 */ void (*onClientNeededPermissionsFinishedEvent)(uint64_t connectionId);
    /* 33 */ void (*onClientChatClosedEvent)(uint64_t connectionId, uint16_t clientId,
                                             const char* clientUniqueIdentifier);
    /* 34 */ void (*onClientChatComposingEvent)(uint64_t connectionId, uint16_t clientId,
                                                const char* clientUniqueIdentifier);
    /* 35 */ void (*onServerLogEvent)(uint64_t connectionId, const char* logLine);
    /* 36 */ void (*onServerLogFinishedEvent)(uint64_t connectionId, uint64_t lastPosition, uint64_t fileSize);
    /* 37 */ void (*onMessageListEvent)(uint64_t connectionId, uint64_t messageId, const char* senderUniqueIdentifier,
                                        const char* subject, uint64_t timestamp, int32_t readFlag);
    /* 38 */ void (*onMessageGetEvent)(uint64_t connectionId, uint64_t messageId, const char* senderUniqueIdentifier,
                                       const char* subject, const char* message, uint64_t timestamp);
    /* 39 */ void (*onClientDBIDfromUIDEvent)(uint64_t connectionId, const char* uniqueIdentifier,
                                              uint64_t clientDatabaseId);
    /* 40 */ void (*onClientNamefromUIDEvent)(uint64_t connectionId, const char* uniqueIdentifier,
                                              uint64_t clientDatabaseId, const char* name);
    /* 41 */ void (*onClientNamefromDBIDEvent)(uint64_t connectionId, const char* uniqueIdentifier,
                                               uint64_t clientDatabaseId, const char* name);
    /* 42 */ void (*onClientUidFromClientIdEvent)(uint64_t connectionId, uint16_t clientId,
                                                  const char* uniqueIdentifier, const char* nickname);
    /* 43 */ void (*onComplainListEvent)(uint64_t connectionId, uint64_t targetClientDatabaseId,
                                         const char* targetName, uint64_t sourceClientDatabaseId,
                                         const char* sourceName, const char* reason, uint64_t timestamp);
    /* 44 */ void (*onBanListEvent)(uint64_t connectionId, uint64_t banId, const char* address, const char* name,
                                    const char* uniqueIdentifier, const char* accountIdentifier,
                                    uint64_t creationTime, uint64_t duration, const char* invokerName,
                                    uint64_t invokerClientDatabaseId, const char* invokerUniqueIdentifier,
                                    const char* reason, int32_t enforcementCount, const char* lastNickname);
    /* 45 */ void (*onClientServerQueryLoginPasswordEvent)(uint64_t connectionId, const char* loginPassword);
    /* 46 */ void (*onPluginCommandEvent)(uint64_t connectionId, const char* pluginName, const char* pluginCommand,
                                          uint16_t invokerId, const char* invokerName,
                                          const char* invokerUniqueIdentifier);
    /* 47 */ void (*onPrivilegeKeyAddedEvent)(uint64_t connectionId, const char* key);
    /* 48 */ void (*onPrivilegeKeyListEvent)(uint64_t connectionId, const char* key, int32_t keyType, uint64_t keyId1,
                                             uint64_t keyId2, uint64_t creationTime, const char* description);
    /* 49 */ void (*onPrivilegeKeyListFinishedEvent)(uint64_t connectionId);
    /* 50 */ void (*onClientDatabaseListEvent)(uint64_t connectionId, uint64_t clientDatabaseId,
                                               const char* uniqueIdentifier, const char* nickname,
                                               uint64_t lastConnectionTime, uint64_t totalConnections,
                                               uint64_t creationTime, const char* description,
                                               const char* lastAddress);
    /* 51 */ void (*onClientDatabaseListFinishedEvent)(uint64_t connectionId, uint64_t totalCount);
    /* 52 */ void (*onClientFindDBEvent)(uint64_t connectionId, uint64_t clientDatabaseId,
                                         const char* uniqueIdentifier, const char* nickname,
                                         uint64_t lastConnectionTime, uint64_t totalConnections,
                                         const char* lastAddress);
    /* 53 */ void (*onClientFindDBFinishedEvent)(uint64_t connectionId);
    /* 54 */ void (*onRawCommandEvent)(uint64_t connectionId, const char* command);
    /* 55 */ void (*onRdMessageEvent)(uint64_t connectionId, uint32_t kind, const char* message);
    /* 56 */ void (*onServerTemporaryPasswordListEvent)(uint64_t connectionId, const char* creatorNickname,
                                                        const char* creatorUniqueIdentifier, const char* description,
                                                        const char* password, uint64_t startTime, uint64_t endTime,
                                                        uint64_t targetChannelId, const char* targetChannelPassword);
    /* 57 */ void (*reserved)(void);
    /* 58 */ void (*onIntegrationAddedEvent)(uint64_t connectionId, uint32_t type, const uint8_t* integrationId,
                                             int32_t integrationIdLength, const uint8_t* serverPublicKey,
                                             int32_t serverPublicKeyLength, const uint8_t* signature,
                                             int32_t signatureLength, uint64_t timestamp,
                                             const char* virtualServerId, const char* returnCode);
    /* 59 */ void (*onIntegrationDeletedEvent)(uint64_t connectionId, const uint8_t* integrationId,
                                               int32_t integrationIdLength, const uint8_t* signature,
                                               int32_t signatureLength, uint64_t timestamp,
                                               const char* virtualServerId, const char* returnCode);
    /* 60 */ void (*onIntegrationListEvent)(uint64_t connectionId, uint32_t type, const uint8_t* integrationId,
                                            int32_t integrationIdLength, const uint8_t* userInformation,
                                            int32_t userInformationLength, const char* returnCode);
    /* 61 */ void (*onIntegrationListFinishedEvent)(uint64_t connectionId, const char* returnCode);
    /* 62 */ void (*onIntegrationActionAddedEvent)(uint64_t connectionId, const uint8_t* integrationId,
                                                   int32_t integrationIdLength, uint32_t action, const char* text,
                                                   uint64_t value1, uint64_t value2, const char* returnCode);
    /* 63 */ void (*onIntegrationActionListEvent)(uint64_t connectionId, const uint8_t* integrationId,
                                                  int32_t integrationIdLength, uint32_t action, const char* text,
                                                  uint64_t value1, uint64_t value2, const char* returnCode);
    /* 64 */ void (*onIntegrationActionListFinishedEvent)(uint64_t connectionId, const char* returnCode);
    /* 65 */ void (*onClientPermissionHintsEvent)(uint64_t connectionId, uint16_t clientId, uint32_t newFlags,
                                                  uint32_t changedFlags);
    /* 66 */ void (*onChannelPermissionHintsEvent)(uint64_t connectionId, uint64_t channelId, uint32_t newFlags,
                                                   uint32_t changedFlags);
    /* 67 */ void (*onChannelFileHttpTokenEvent)(uint64_t connectionId, const char* token, uint64_t lifetime,
                                                 const char* returnCode);
    /* 68 */ void (*onBanListCountEvent)(uint64_t connectionId, uint64_t totalCount, const char* returnCode);
    /* 69 */ void (*onHomebaseListEvent)(uint64_t connectionId, const vl_homebase_entry_t* entries,
                                         uint32_t entryCount, const char* returnCode);
    /* 70 */ void (*onEffectivePermissionsEvent)(uint64_t connectionId, uint64_t clientDatabaseId, uint64_t channelId,
                                                 const vl_effective_permission_t* entries, uint32_t entryCount,
                                                 const char* returnCode);
    /* 71 */ void (*onSessionSubscriberCommandsEvent)(const struct vl_session_subscriber_command_t* commands,
                                                      uint64_t* value, uint64_t count);
    /* 72 */ void* (*onAllocateMemoryEvent)(uint64_t size);
    /* 73 */ void (*onReleaseMemoryEvent)(void* block);
} ClientUIFunctionsRare;

/* One member, set only through the library's own setter; null until then. */
typedef struct ClientUIFunctionsHidden {
    /* 1 */ void (*onPrivateChannelCreatedEvent)(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                                 uint16_t invokerId, const char* invokerName,
                                                 const char* invokerUniqueIdentifier);
} ClientUIFunctionsHidden;

/* ---- Library, memory, versions ------------------------------------------------------------------------- */

/* Log flags of vl3client_initClientLib: 1 a log file, 2 the console, 4 the host's onUserLoggingMessageEvent. */
/* 0 (also when already initialised; the first tables stay) or 1538 for a null table. Makes the audio layer, which
 * loads the sound backend plug-ins of "<resourceFolder>/soundbackends" (none when the folder is null).
 * Initialisations and destructions at once take turns: one builds the instance, the others find it. */
uint32_t vl3client_initClientLib(const ClientUIFunctions* functions, const ClientUIFunctionsRare* rareFunctions,
                                 int32_t logFlags, const char* logFolder, const char* resourceFolder);
/* Always 0; destroys the library instance if there is one, waiting for its threads. Not from inside a callback. */
uint32_t vl3client_destroyClientLib(void);
/* Releases a block the library handed out (null allowed); 0. */
uint32_t freeMemory(void* pointer);
/* The version text (to be released with freeMemory); 0. Needs no initialisation. */
uint32_t vl3client_getClientLibVersion(char** result);
/* The build number; 0. Needs no initialisation. */
uint32_t vl3client_getClientLibVersionNumber(uint64_t* result);
/* Hands a JSON message to the library; with a reply tag the reply comes through onMessageResponseEvent, from
   inside this call when the message is answered at once, else later on a library thread. 1538 for a null
   message (also before initialisation), 1801, or the dispatcher's result. */
uint32_t vl3client_postMessage(const char* message, const char* replyTag);
/* The host's outcome of a call the library handed to onSendCallToMatrix: completes the call filed under
 * requestId (an unknown id has no effect). 1538 when a text is null. */
uint32_t vl3client_sendCallToMatrixResult(int32_t code, const char* result, const char* requestId);

/* ---- Screen sharing -------------------------------------------------------------------------------------- */

/* Each returns 1801 before initialisation and 1 (with a warning) while the library has no screen-share manager;
 * vl3client_sendCallToMatrixResult needs none. */

/* Sends {"cmd":"getScreenshareSupport","error":0,"payload":{"cameras","screens","wayland","windows"},
 * "returnCode":returnCode} through onJsonMessageEvent, on the calling thread. 0; 1538 for a null return code. */
uint32_t vl3client_getScreenshareSupport(const char* returnCode);
/* Switches the H.264 codec library (non-zero: on); open sessions renegotiate their streams. 0. */
uint32_t vl3client_setOpenH264Support(int32_t enabled);
/* Where the H.264 codec library is stored. 0; 1538 for a null path. */
uint32_t vl3client_setOpenH264LibraryPath(const char* path);
/* The STUN hosts of the streams of sessions created from now on: comma-separated entries, each a host name, an
 * IPv4 address or a bracketed IPv6 address with an optional ":port" (3478 without one); unusable entries are
 * logged and left out, an empty text gives none. 0; 1538 for null. */
uint32_t vl3client_setStunHosts(const char* hosts);
/* Replaces the FFmpeg coder settings (an empty text resets them). 0; 1538 for null or text that is not JSON. */
uint32_t vl3client_setFFmpegUserData(const char* json);
/* Thumbnail options: width and height are kept within -1..16383, quality within 0..100. 0. */
uint32_t vl3client_setAvailableSourcesWithScreenshotsOptions(int32_t intervalMs, int32_t maxWidth, int32_t maxHeight,
                                                            int32_t lossless, float quality);
/* Replaces both thumbnail whitelists; a count of 0 gives an empty list (its array may then be null). 0; 1538 for
 * a null array with a count. */
uint32_t vl3client_setSubscribedScreenshotWhitelist(bool screensEnabled, const uint64_t* screenIds,
                                                    uint64_t screenCount, bool windowsEnabled,
                                                    const uint64_t* windowIds, uint64_t windowCount);
/* Starts the "availableScreenShareSources" messages through onJsonMessageEvent, from the capturer's thread;
 * while another subscription is active, one message with error 1796 for every list answers instead. 0. */
uint32_t vl3client_subscribeAvailableSourcesWithScreenshots(void);
/* 0 when a subscription was dropped, 1 when there was none. */
uint32_t vl3client_unsubscribeAvailableSourcesWithScreenshots(void);
/* A chat-network event for the session messaging. 0; 1538 for null bytes with a length. */
uint32_t vl3client_handleMatrixEvent(int32_t chatConnectionId, const uint8_t* event, uint64_t length);
/* Subscriber commands of the renderers for the session they name: the session's code; 1538 for a null pointer
 * or an unknown session (or, for removal, subscriber). */
uint32_t vl3client_sessionSubscriberCommand(const struct vl_session_subscriber_command_t* command);
uint32_t vl3client_addSessionSubscriber(const struct vl_session_subscriber_command_t* command,
                                        struct vl_session_subscriber_command_t* subscriber);
uint32_t vl3client_removeSessionSubscriber(const struct vl_session_subscriber_command_t* command);

/* ---- Tokens and home base ------------------------------------------------------------------------------- */

/* Ask the server for a chat login token ("chatlogintoken") or an authentication token ("authenticationtoken");
 * the answers come through onChatLoginTokenEvent and onAuthenticationTokenEvent. 0, 1801, 1799 or the send's
 * error (1794 while not connected). */
uint32_t vl3client_chatLoginToken(uint64_t connectionId);
uint32_t vl3client_authenticationToken(uint64_t connectionId);
/* The server's home-base list: set, ask about or remove one client database id (0: the own client), or list
 * them (answered through onHomebaseListEvent); the return code may be null. Results as above. */
uint32_t vl3client_homebaseSet(uint64_t connectionId, uint64_t clientDatabaseId, const char* returnCode);
uint32_t vl3client_homebaseIsSet(uint64_t connectionId, uint64_t clientDatabaseId, const char* returnCode);
uint32_t vl3client_homebaseDel(uint64_t connectionId, uint64_t clientDatabaseId, const char* returnCode);
uint32_t vl3client_homebaseList(uint64_t connectionId, const char* returnCode);

/* ---- Tokens without a server connection ------------------------------------------------------------------ */

/* The result of a loose-connection token request: chat login token and its length, the authentication token
 * used and its length, the caller's user data. A failed request passes null texts with lengths 0 for both; a
 * token service that answers without a chat login token passes an empty (not null) text with the token used.
 * The texts live only for the call. */
typedef void (*vl3client_looseConnectionCallback)(const char* chatLoginToken, int32_t chatLoginTokenLength,
                                                  const char* authenticationToken, int32_t authenticationTokenLength,
                                                  void* userData);
/* Asks the token service at the https `url` for a chat login token, proving the identity's key; with an
 * authentication token (length not 0) the handshake is skipped. Needs no initialisation. 0: the callback runs
 * exactly once, normally later on the HTTPS client's thread, but on the caller's thread before this returns
 * when the request with a given authentication token cannot start; 519 for a null or unreadable identity; 1538
 * for a null callback; 7 when the request cannot start (no HTTPS client, a URL that is not https). Texts are
 * copied before the call returns. */
uint32_t vl3client_looseConnectionRequestVlchatLoginToken(const char* authenticationToken,
                                                          int32_t authenticationTokenLength, const char* identity,
                                                          const char* url, int32_t urlLength,
                                                          const char* serverUuid, int32_t serverUuidLength,
                                                          void* userData, vl3client_looseConnectionCallback callback);

/* ---- Connections --------------------------------------------------------------------------------------- */

/* A new connection bound to the low 16 bits of `localPort` (0: any); 0 and its id, 1801, or the error with
   which it failed to build (257 when no port could be bound). */
uint32_t vl3client_createServerConnectionHandler(int32_t localPort, uint64_t* result);
/* 0, 1799 for an unknown id, 1801. The id is unknown to later calls at once. Called from a callback on one of
 * the library's threads, the connection is torn down on a thread of its own shortly after; on any other thread
 * this waits until it is gone (unless another call still holds it). */
uint32_t vl3client_destroyServerConnectionHandler(uint64_t connectionId);

/* Starts connecting: identity text, address (an IP literal, or a host name looked up here, blocking), port
   (low 16 bits), nickname, default channel path (elements up to the first empty text; null for none), whether
   the elements are ids, the default channel's and the server's password, a hardware identifier. 0, 519, 1797,
   1799, 1801. Status 1 is reported from inside this call (see Threads). */
uint32_t vl3client_startConnection(uint64_t connectionId, const char* identity, const char* address, uint32_t port,
                                   const char* nickname, const char** defaultChannelArray,
                                   int32_t defaultChannelIsIdPath, const char* defaultChannelPassword,
                                   const char* serverPassword, const char* hardwareIdentifier);
/* As vl3client_startConnection, and proves the user's account to the server in clientinit with
   `accountIdentity`: the account identity in the form that signs (the Base64 of the account schema's identity
   record with the user's private key open); null or empty proves nothing. The start reads it only once the
   connection's state lets it start, never puts it into a property (client_myvelmora_id holds only the id the
   server accepted), a report or a log, and wipes the library's copies on every road; the caller wipes its own.
   4608 when it does not read (nothing else changed then); otherwise as vl3client_startConnection. */
uint32_t vl3client_startConnectionProvingAccount(uint64_t connectionId, const char* identity, const char* address,
                                                 uint32_t port, const char* nickname,
                                                 const char** defaultChannelArray, int32_t defaultChannelIsIdPath,
                                                 const char* defaultChannelPassword, const char* serverPassword,
                                                 const char* hardwareIdentifier, const char* accountIdentity);
uint32_t vl3client_startConnectionByChannelNames(uint64_t connectionId, const char* identity, const char* address,
                                                 uint32_t port, const char* nickname,
                                                 const char** defaultChannelArray,
                                                 const char* defaultChannelPassword, const char* serverPassword);
uint32_t vl3client_startConnectionByChannelId(uint64_t connectionId, const char* identity, const char* address,
                                              uint32_t port, const char* nickname, uint64_t defaultChannelId,
                                              const char* defaultChannelPassword, const char* serverPassword);

/* ---- Identities ---------------------------------------------------------------------------------------- */

uint32_t vl3client_createIdentity(char** result);
uint32_t vl3client_improveIdentity(const char* identity, int32_t level, char** result);
uint32_t vl3client_abortImproveIdentity(void);
uint32_t vl3client_getIdentityQuality(const char* identity, int32_t* result);
uint32_t vl3client_identityToUniqueIdentifier(const char* identity, char** result);
uint32_t vl3client_uniqueIdentifierToLetters(const char* uniqueIdentifier, char** result);

/* ---- Connection and client requests ---------------------------------------------------------------------- */

/* `returnCode` (last argument, may be null) comes back with the server's answer; codes beginning with "__"
   belong to the library. Client id lists end with 0. */
/* 0, 1794 while disconnected; while connecting the attempt ends at once. The goodbye is the connection's last
   word: afterwards nothing more is sent on it (requests answer 1794) until it is started again. */
uint32_t vl3client_stopConnection(uint64_t connectionId, const char* quitMessage);
uint32_t vl3client_clientMove(uint64_t connectionId, const uint16_t* clientIds, uint64_t channelId,
                              const char* channelPassword, const char* returnCode);
/* At most one request per client and wall-clock second (1796 for a second one). */
uint32_t vl3client_clientGetVariables(uint64_t connectionId, uint16_t clientId, const char* returnCode);
uint32_t vl3client_requestConnectionInfo(uint64_t connectionId, uint16_t clientId, const char* returnCode);
uint32_t vl3client_clientKickFromChannel(uint64_t connectionId, const uint16_t* clientIds, const char* reason,
                                         const char* returnCode);
uint32_t vl3client_clientKickFromServer(uint64_t connectionId, const uint16_t* clientIds, const char* reason,
                                        const char* returnCode);
uint32_t vl3client_clientPoke(uint64_t connectionId, uint16_t clientId, const char* message, const char* returnCode);
uint32_t vl3client_clientEditDescription(uint64_t connectionId, uint16_t clientId, const char* description,
                                         const char* returnCode);
uint32_t vl3client_clientEditIsTalker(uint64_t connectionId, uint16_t clientId, int32_t isTalker,
                                      const char* returnCode);
uint32_t vl3client_clientUpdateTalkRequest(uint64_t connectionId, int32_t request, const char* message,
                                           const char* returnCode);
/* Only clients whose local mute state changes are sent; 1794 before the channel list arrived. */
uint32_t vl3client_clientMute(uint64_t connectionId, const uint16_t* clientIds, const char* returnCode);
uint32_t vl3client_clientUnmute(uint64_t connectionId, const uint16_t* clientIds, const char* returnCode);
/* Target 0 or the own client: the own whisper list (at most 64 channels and 64 clients); any other target gets
   "setwhisperlist" (at most 255 of each). Channel and client lists end with 0 and may be null (none). 1541 for
   lists beyond those limits or a negative count. */
uint32_t vl3client_setWhisperList(uint64_t connectionId, uint16_t targetClientId, const uint64_t* channelIds,
                                  const uint16_t* clientIds, const char* returnCode);
uint32_t vl3client_setWhisperListCounted(uint64_t connectionId, uint16_t targetClientId, const uint64_t* channelIds,
                                         int32_t channelCount, const uint16_t* clientIds, int32_t clientCount,
                                         const char* returnCode);

/* ---- Text and chat requests ------------------------------------------------------------------------------- */

uint32_t vl3client_sendTextMessageToClient(uint64_t connectionId, const char* message, uint16_t clientId,
                                           const char* returnCode);
/* The message goes to the own client's channel; `channelId` is not used. */
uint32_t vl3client_sendTextMessageToChannel(uint64_t connectionId, const char* message, uint64_t channelId,
                                            const char* returnCode);
uint32_t vl3client_sendTextMessageToServer(uint64_t connectionId, const char* message, const char* returnCode);
uint32_t vl3client_deleteTextMessage(uint64_t connectionId, const char* room, const char** messages, uint64_t count,
                                     const char* returnCode);
uint32_t vl3client_requestChat(uint64_t connectionId, const char* chatType, uint16_t clientId,
                               const char* returnCode);
uint32_t vl3client_clientChatClosed(uint64_t connectionId, const char* clientUniqueIdentifier, uint16_t clientId,
                                    const char* returnCode);
uint32_t vl3client_clientChatComposing(uint64_t connectionId, uint16_t clientId, const char* returnCode);
uint32_t vl3client_pluginCmd(uint64_t connectionId, const char* pluginName, const char* pluginData,
                             const uint16_t* targetClientIds, int32_t targetMode, const char* returnCode);

/* ---- Channel requests and subscriptions ------------------------------------------------------------------- */

uint32_t vl3client_channelDelete(uint64_t connectionId, uint64_t channelId, int32_t force, const char* returnCode);
uint32_t vl3client_channelMove(uint64_t connectionId, uint64_t channelId, uint64_t newParentChannelId,
                               uint64_t order, const char* returnCode);
uint32_t vl3client_channelGetDescription(uint64_t connectionId, uint64_t channelId, const char* returnCode);
/* Channel id lists end with 0 and must not be null (1538). */
uint32_t vl3client_channelSubscribe(uint64_t connectionId, const uint64_t* channelIds, const char* returnCode);
uint32_t vl3client_channelSubscribeAll(uint64_t connectionId, const char* returnCode);
uint32_t vl3client_channelUnsubscribe(uint64_t connectionId, const uint64_t* channelIds, const char* returnCode);
uint32_t vl3client_channelUnsubscribeAll(uint64_t connectionId, const char* returnCode);

/* ---- Connection status and lists --------------------------------------------------------------------------- */

uint32_t vl3client_getOwnClientID(uint64_t connectionId, uint16_t* result);
uint32_t vl3client_getConnectionStatus(uint64_t connectionId, int32_t* result);
/* Arrays end with 0 and are released with freeMemory. */
uint32_t vl3client_getServerConnectionHandlerList(uint64_t** result);
/* 1794 before the server's channel list; 768 for an unknown channel, 512 for an unknown client. */
uint32_t vl3client_getClientList(uint64_t connectionId, uint16_t** result);
uint32_t vl3client_getChannelList(uint64_t connectionId, uint64_t** result);
uint32_t vl3client_getChannelClientList(uint64_t connectionId, uint64_t channelId, uint16_t** result);
/* These three write their result (0 when the connection refuses) once the connection is found. */
uint32_t vl3client_getChannelOfClient(uint64_t connectionId, uint16_t clientId, uint64_t* result);
uint32_t vl3client_getParentChannelOfChannel(uint64_t connectionId, uint64_t channelId, uint64_t* result);
/* Names from the top level down, ended by an empty name; 0 when no channel has that path. */
uint32_t vl3client_getChannelIDFromChannelNames(uint64_t connectionId, const char** channelNames,
                                                uint64_t* result);
/* Whole seconds the channel has been empty: 1037, 768, 528 (not subscribed) or 772 (not empty) otherwise. */
uint32_t vl3client_getChannelEmptySecs(uint64_t connectionId, uint64_t channelId, int32_t* result);

/* Properties, edits, links, requests */

/* ---- Property reads ------------------------------------------------------------------------------------------ */

/* A property index ("flag") names a row of one property set: virtual server 0-96, channel 0-35, client 0-67,
 * connection 0-65. Texts handed out are released with freeMemory. The server readers need status 2, the channel
 * and client readers 3 (1794 below); 768 / 512 for an unknown channel / client (512 for client 0 at once for the
 * text reader); 1540 when a value does not read as the asked type. Client indexes 4 (talking) and 16 (locally
 * muted) are this side's own records. The own-client readers need no status. */
uint32_t vl3client_getServerVariableAsInt(uint64_t connectionId, size_t flag, int32_t* result);
uint32_t vl3client_getServerVariableAsUInt64(uint64_t connectionId, size_t flag, uint64_t* result);
uint32_t vl3client_getServerVariableAsString(uint64_t connectionId, size_t flag, char** result);
uint32_t vl3client_getChannelVariableAsInt(uint64_t connectionId, uint64_t channelId, size_t flag, int32_t* result);
uint32_t vl3client_getChannelVariableAsUInt64(uint64_t connectionId, uint64_t channelId, size_t flag,
                                              uint64_t* result);
uint32_t vl3client_getChannelVariableAsString(uint64_t connectionId, uint64_t channelId, size_t flag, char** result);
uint32_t vl3client_getClientVariableAsInt(uint64_t connectionId, uint16_t clientId, size_t flag, int32_t* result);
uint32_t vl3client_getClientVariableAsUInt64(uint64_t connectionId, uint16_t clientId, size_t flag,
                                             uint64_t* result);
uint32_t vl3client_getClientVariableAsString(uint64_t connectionId, uint16_t clientId, size_t flag, char** result);
uint32_t vl3client_getClientSelfVariableAsInt(uint64_t connectionId, size_t flag, int32_t* result);
uint32_t vl3client_getClientSelfVariableAsString(uint64_t connectionId, size_t flag, char** result);
/* Client 0 or the own client: the live figures of the own connection; another client: its figures from the
 * last connection-info answer (1795 when none is cached, 1796 when it lacks the value). Once the connection is
 * found the numeric result is set to 0 first; the text result is handed out only with 0. 1794 below status 2,
 * 1538 for an index the reader does not serve. */
uint32_t vl3client_getConnectionVariableAsUInt64(uint64_t connectionId, uint16_t clientId, size_t flag,
                                                 uint64_t* result);
uint32_t vl3client_getConnectionVariableAsDouble(uint64_t connectionId, uint16_t clientId, size_t flag,
                                                 double* result);
uint32_t vl3client_getConnectionVariableAsString(uint64_t connectionId, uint16_t clientId, size_t flag,
                                                 char** result);
/* The server's own connection figures: 0, 1794 below status 2, 1538 for an index of no connection property. The
 * floating-point reader writes a float (single precision), despite its name. */
uint32_t vl3client_getServerConnectionVariableAsUInt64(uint64_t connectionId, size_t flag, uint64_t* result);
uint32_t vl3client_getServerConnectionVariableAsDouble(uint64_t connectionId, size_t flag, float* result);
/* Drops the cached figures of a client: 0, or 512 when none are cached. */
uint32_t vl3client_cleanUpConnectionInfo(uint64_t connectionId, uint16_t clientId);
/* The "pv" of the server's init command (-1 before it arrived). 1801 without logging, 1799. */
uint32_t vl3client_getServerProtocolVersion(uint64_t connectionId, int32_t* result);
/* A decoder counter of a client on a connection: "requested_drops", "requested_interpolations" or
 * "unrequested_iterpolations". 0; 512 without a decoder for that client; 1538 for another name (or null);
 * 2309 without playback. The connection id is not looked up. */
uint32_t vl3client_getDecoderStatistic(uint64_t connectionId, uint16_t clientId, const char* name, int32_t* result);
/* Property names and indexes of the four sets; names carry the set's prefix ("client_nickname"). 1540 for an
 * unknown name (the index result then holds all ones) or an index without a name (nothing handed out). */
uint32_t vl3client_getClientPropertyFlag(const char* name, size_t* result);
uint32_t vl3client_getChannelPropertyFlag(const char* name, size_t* result);
uint32_t vl3client_getServerPropertyFlag(const char* name, size_t* result);
uint32_t vl3client_getConnectionPropertyFlag(const char* name, size_t* result);
uint32_t vl3client_getClientPropertyName(size_t flag, char** result);
uint32_t vl3client_getChannelPropertyName(size_t flag, char** result);
uint32_t vl3client_getServerPropertyName(size_t flag, char** result);
uint32_t vl3client_getConnectionPropertyName(size_t flag, char** result);
/* The text with the command syntax's escapes undone (released with freeMemory). Needs no initialisation;
 * 1538 for a null text. */
uint32_t vl3client_unescapeCommandValue(const char* text, char** result);
/* Copies the caller's hidden table (1538 for null); every connection uses it from its next call on. */
uint32_t vl3client_setHiddenFunctions(const ClientUIFunctionsHidden* functions);

/* ---- Property edits and flushes ------------------------------------------------------------------------------ */

/* Server and channel changes collect in one open edit per connection and leave with the flush. Only editable
 * indexes are taken (1538 otherwise, checked before the connection); passwords are stored encoded. A second
 * server id while an edit is open: 1024; a second channel id: 768 (the open edit stays). Flushes: 0, 3 when
 * nothing changed, 1024 / 768 without a matching edit, the send's error. A channel creation uses the edit of
 * channel 0 and always drops it. */
uint32_t vl3client_setServerVariableAsInt(uint64_t connectionId, uint64_t serverId, size_t flag, int32_t value);
uint32_t vl3client_setServerVariableAsUInt64(uint64_t connectionId, uint64_t serverId, size_t flag, uint64_t value);
uint32_t vl3client_setServerVariableAsDouble(uint64_t connectionId, uint64_t serverId, size_t flag, double value);
uint32_t vl3client_setServerVariableAsString(uint64_t connectionId, uint64_t serverId, size_t flag,
                                             const char* value);
uint32_t vl3client_flushServerUpdates(uint64_t connectionId, uint64_t serverId, const char* returnCode);
uint32_t vl3client_setChannelVariableAsInt(uint64_t connectionId, uint64_t channelId, size_t flag, int32_t value);
uint32_t vl3client_setChannelVariableAsUInt64(uint64_t connectionId, uint64_t channelId, size_t flag,
                                              uint64_t value);
uint32_t vl3client_setChannelVariableAsString(uint64_t connectionId, uint64_t channelId, size_t flag,
                                              const char* value);
uint32_t vl3client_flushChannelUpdates(uint64_t connectionId, uint64_t channelId, const char* returnCode);
uint32_t vl3client_flushChannelCreation(uint64_t connectionId, uint64_t parentChannelId, const char* returnCode);
/* The own client's changes apply at once (the connection is looked up before the index is checked) and leave
 * as one "clientupdate" with the flush: 0, 3 when nothing changed, 1794 below status 2, 1796 when every
 * update number is pending. */
uint32_t vl3client_setClientSelfVariableAsInt(uint64_t connectionId, size_t flag, int32_t value);
uint32_t vl3client_setClientSelfVariableAsString(uint64_t connectionId, size_t flag, const char* value);
uint32_t vl3client_flushClientSelfUpdates(uint64_t connectionId, const char* returnCode);

/* ---- BB-code to HTML ----------------------------------------------------------------------------------------- */

/* A tag filter: (context, tag name, attribute and its length, content and its length); non-zero accepts. */
typedef int32_t (*vl3client_tagFilter)(void* context, const char* tagName, const char* attribute,
                                       int32_t attributeLength, const char* content, int32_t contentLength);
/* Asked for each attribute value; answers plain text (escaped for HTML after it). */
typedef const char* (*vl3client_escapeCallback)(void* context, const char* tagName, const char* text);
/* HTML of the text (released with freeMemory); 1538 for a null text. Need no initialisation. The filtered form
 * converts the tags of `tagMask` and offers each to `filter` (may be null). */
uint32_t vl3client_bbcodeToHtml(const char* text, char** result);
uint32_t vl3client_bbcodeToHtmlExtended(const char* text, char** result);
uint32_t vl3client_bbcodeToHtmlFiltered(const char* text, int32_t tagMask, vl3client_tagFilter filter,
                                        void* filterContext, vl3client_escapeCallback escape, void* escapeContext,
                                        char** result);
/* The library's own filter for [img] and [url]: addresses by scheme (links http, https, velmora, vl3server;
 * images http, https, vl3image; a bare host counts as http); every other tag passes. */
int32_t vl3client_linkTagFilter(void* context, const char* tagName, const char* attribute, int32_t attributeLength,
                                const char* content, int32_t contentLength);

/* ---- Offline messages, integrations, identity ------------------------------------------------------------------ */

/* Requests: 0 once queued; 1794 below status 2; 1538 for a return code beginning with "__", a null text that
 * must be given, or a negative length. Byte strings come with their length and need no terminator. */
uint32_t vl3client_messageAdd(uint64_t connectionId, const char* clientUniqueIdentifier, const char* subject,
                              const char* message, const char* returnCode);
uint32_t vl3client_messageDel(uint64_t connectionId, uint64_t messageId, const char* returnCode);
uint32_t vl3client_messageGet(uint64_t connectionId, uint64_t messageId, const char* returnCode);
uint32_t vl3client_messageList(uint64_t connectionId, const char* returnCode);
uint32_t vl3client_messageUpdateFlag(uint64_t connectionId, uint64_t messageId, int32_t flag, const char* returnCode);
uint32_t vl3client_integrationAdd(uint64_t connectionId, int32_t type, const char* integrationId,
                                  int32_t integrationIdLength, const char* userInfo, int32_t userInfoLength,
                                  const char* returnCode);
uint32_t vl3client_integrationDel(uint64_t connectionId, const char* integrationId, int32_t integrationIdLength,
                                  const char* returnCode);
uint32_t vl3client_integrationList(uint64_t connectionId, const char* returnCode);
uint32_t vl3client_integrationActionAdd(uint64_t connectionId, const char* integrationId, int32_t integrationIdLength,
                                        int32_t responseType, const char* responseValue, uint64_t actionParameter,
                                        const char* returnCode);
uint32_t vl3client_integrationActionDel(uint64_t connectionId, uint64_t integrationActionId, const char* returnCode);
uint32_t vl3client_integrationActionList(uint64_t connectionId, const char* returnCode);
/* Kind 0: a channel's files (password may be null); 1 avatars, 2 icons, 3 chat, 4 the user's files; 768 above 4. */
uint32_t vl3client_getChannelFileHttpToken(uint64_t connectionId, uint32_t kind, uint64_t channelId,
                                           const char* channelPassword, const char* returnCode);
uint32_t vl3client_serverGetVariables(uint64_t connectionId, const char* returnCode);
uint32_t vl3client_serverRequestConnectionInfo(uint64_t connectionId, const char* returnCode);
/* The own account identity on the server; an empty (or null) id deletes it. 4608 for an id that is no account
 * identity; 1794 without the channel tree. */
uint32_t vl3client_updateMyIdentityId(uint64_t connectionId, const char* accountId);
/* Bit 0 of the flags sends the badge, bit 1 the avatar, also when empty. */
uint32_t vl3client_updateMyIdentityData(uint64_t connectionId, const char* certificate, int32_t certificateLength,
                                        const char* signedBadge, int32_t signedBadgeLength, const char* avatar,
                                        int32_t avatarLength, int32_t flags);

/* ---- Client database, temporary passwords, raw commands ---------------------------------------------------------- */

uint32_t vl3client_clientGetIds(uint64_t connectionId, const char* clientUniqueIdentifier, const char* returnCode);
uint32_t vl3client_clientGetDbIdFromUid(uint64_t connectionId, const char* clientUniqueIdentifier,
                                        const char* returnCode);
uint32_t vl3client_clientGetNameFromUid(uint64_t connectionId, const char* clientUniqueIdentifier,
                                        const char* returnCode);
uint32_t vl3client_clientGetNameFromDbId(uint64_t connectionId, uint64_t clientDatabaseId, const char* returnCode);
uint32_t vl3client_clientGetUidFromClid(uint64_t connectionId, uint16_t clientId, const char* returnCode);
/* Start and duration (its low 16 bits) are sent when not 0. */
uint32_t vl3client_clientDbList(uint64_t connectionId, uint64_t start, int32_t duration, const char* returnCode);
uint32_t vl3client_clientDbDelete(uint64_t connectionId, uint64_t clientDatabaseId, const char* returnCode);
uint32_t vl3client_clientDbFind(uint64_t connectionId, const char* pattern, int32_t isUniqueIdentifier,
                                const char* returnCode);
uint32_t vl3client_clientAvatarDeleted(uint64_t connectionId, const char** clientUniqueIdentifiers, uint64_t count,
                                       const char* returnCode);
uint32_t vl3client_serverTempPasswordAdd(uint64_t connectionId, const char* password, const char* description,
                                         uint64_t duration, uint64_t targetChannelId,
                                         const char* targetChannelPassword, const char* returnCode);
uint32_t vl3client_serverTempPasswordDel(uint64_t connectionId, const char* password, const char* returnCode);
uint32_t vl3client_serverTempPasswordList(uint64_t connectionId, const char* returnCode);
uint32_t vl3client_logView(uint64_t connectionId, int32_t lines, uint64_t beginPosition, int32_t reverse,
                           int32_t instance, const char* returnCode);
/* A command text written by the host. Its word must be one the library lets hosts send (256 otherwise); the
 * text is read as command syntax and written anew, so every key must be a plain key or a "-" option and
 * "return_code" is the library's to add (1538 otherwise). 4 once queued, else the send's error. */
uint32_t vl3client_sendRawCommand(uint64_t connectionId, const char* command, const char* returnCode);

/* ---- Object-store files ------------------------------------------------------------------------------------------ */

/* Channel ids above 65535 are 768. A null password counts as empty. */
uint32_t vl3client_s3ftGetPresignedUrls(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                        const char** objectKeys, const char** verbs, const uint64_t* lengths,
                                        int32_t count, const char* returnCode);
uint32_t vl3client_s3ftGetUploadUrl(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                    const char* objectKey, uint64_t length, const char* returnCode);
uint32_t vl3client_s3ftGetDownloadUrl(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                      const char* objectKey, const char* returnCode);
uint32_t vl3client_s3ftDeleteFile(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                  const char* objectKey, const char* returnCode);
uint32_t vl3client_s3ftRenameFile(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                  const char* oldObjectKey, const char* newObjectKey, const char* returnCode);
uint32_t vl3client_s3ftListFiles(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                 const char* returnCode);
uint32_t vl3client_s3ftUploadDone(uint64_t connectionId, uint64_t channelId, const char* returnCode);

/* ---- Passwords, bans, complaints, query logins ------------------------------------------------------------------- */

uint32_t vl3client_verifyServerPassword(uint64_t connectionId, const char* password, const char* returnCode);
uint32_t vl3client_verifyChannelPassword(uint64_t connectionId, uint64_t channelId, const char* password,
                                         const char* returnCode);
/* A ban time of 0 and a null reason are left out. */
uint32_t vl3client_banClient(uint64_t connectionId, uint16_t clientId, uint64_t timeInSeconds, const char* reason,
                             const char* returnCode);
uint32_t vl3client_banClientByDbId(uint64_t connectionId, uint64_t clientDatabaseId, uint64_t timeInSeconds,
                                   const char* reason, const char* returnCode);
uint32_t vl3client_banClientByUid(uint64_t connectionId, const char* clientUniqueIdentifier, uint64_t timeInSeconds,
                                  const char* reason, const char* returnCode);
/* Null patterns are left out, and so are empty unique and account ids. */
uint32_t vl3client_banAdd(uint64_t connectionId, const char* ipRegExp, const char* nameRegExp,
                          const char* uniqueIdentity, const char* accountId, uint64_t timeInSeconds,
                          const char* reason, const char* returnCode);
uint32_t vl3client_banDel(uint64_t connectionId, uint64_t banId, const char* returnCode);
uint32_t vl3client_banDelAll(uint64_t connectionId, const char* returnCode);
uint32_t vl3client_banList(uint64_t connectionId, uint64_t start, int32_t duration, const char* returnCode);
uint32_t vl3client_complainAdd(uint64_t connectionId, uint64_t targetClientDatabaseId, const char* message,
                               const char* returnCode);
uint32_t vl3client_complainDel(uint64_t connectionId, uint64_t targetClientDatabaseId,
                               uint64_t fromClientDatabaseId, const char* returnCode);
uint32_t vl3client_complainDelAll(uint64_t connectionId, uint64_t targetClientDatabaseId, const char* returnCode);
uint32_t vl3client_complainList(uint64_t connectionId, uint64_t targetClientDatabaseId, const char* returnCode);
uint32_t vl3client_clientSetServerQueryLogin(uint64_t connectionId, uint64_t clientDatabaseId, const char* loginName,
                                             const char* loginPassword, const char* returnCode);

/* ---- Groups, permissions, privilege keys ------------------------------------------------------------------------- */

/* Types and flags go out as their low 16 bits; permission arrays hold at least `count` entries (null with a
 * positive count: 1538); a count of 0 or less sends no permission group. */
uint32_t vl3client_serverGroupList(uint64_t connectionId, const char* returnCode);
uint32_t vl3client_serverGroupCopy(uint64_t connectionId, const char* name, int32_t type, uint64_t sourceGroupId,
                                   uint64_t targetGroupId, const char* returnCode);
uint32_t vl3client_serverGroupAdd(uint64_t connectionId, const char* name, int32_t type, const char* returnCode);
uint32_t vl3client_serverGroupDel(uint64_t connectionId, uint64_t serverGroupId, int32_t force,
                                  const char* returnCode);
uint32_t vl3client_serverGroupAddClient(uint64_t connectionId, uint64_t serverGroupId, uint64_t clientDatabaseId,
                                        const char* returnCode);
uint32_t vl3client_serverGroupDelClient(uint64_t connectionId, uint64_t serverGroupId, uint64_t clientDatabaseId,
                                        const char* returnCode);
uint32_t vl3client_serverGroupsByClientId(uint64_t connectionId, uint64_t clientDatabaseId, const char* returnCode);
uint32_t vl3client_serverGroupAddPerm(uint64_t connectionId, uint64_t serverGroupId, int32_t continueOnError,
                                      const int32_t* permissionIds, const int32_t* permissionValues,
                                      const int32_t* permissionNegated, const int32_t* permissionSkip,
                                      int32_t count, const char* returnCode);
uint32_t vl3client_serverGroupDelPerm(uint64_t connectionId, uint64_t serverGroupId, int32_t continueOnError,
                                      const int32_t* permissionIds, int32_t count, const char* returnCode);
uint32_t vl3client_serverGroupPermList(uint64_t connectionId, uint64_t serverGroupId, const char* returnCode);
uint32_t vl3client_serverGroupClientList(uint64_t connectionId, uint64_t serverGroupId, int32_t withNames,
                                         const char* returnCode);
uint32_t vl3client_serverGroupRename(uint64_t connectionId, uint64_t serverGroupId, const char* name,
                                     const char* returnCode);
uint32_t vl3client_channelGroupList(uint64_t connectionId, const char* returnCode);
uint32_t vl3client_channelGroupCopy(uint64_t connectionId, const char* name, int32_t type, uint64_t sourceGroupId,
                                    uint64_t targetGroupId, const char* returnCode);
uint32_t vl3client_channelGroupAdd(uint64_t connectionId, const char* name, int32_t type, const char* returnCode);
uint32_t vl3client_channelGroupDel(uint64_t connectionId, uint64_t channelGroupId, int32_t force,
                                   const char* returnCode);
uint32_t vl3client_channelGroupAddPerm(uint64_t connectionId, uint64_t channelGroupId, int32_t continueOnError,
                                       const int32_t* permissionIds, const int32_t* permissionValues, int32_t count,
                                       const char* returnCode);
uint32_t vl3client_channelGroupDelPerm(uint64_t connectionId, uint64_t channelGroupId, int32_t continueOnError,
                                       const int32_t* permissionIds, int32_t count, const char* returnCode);
uint32_t vl3client_channelGroupPermList(uint64_t connectionId, uint64_t channelGroupId, const char* returnCode);
uint32_t vl3client_setClientChannelGroup(uint64_t connectionId, const uint64_t* channelGroupIds,
                                         const uint64_t* channelIds, const uint64_t* clientDatabaseIds, int32_t count,
                                         const char* returnCode);
uint32_t vl3client_channelGroupRename(uint64_t connectionId, uint64_t channelGroupId, const char* name,
                                      const char* returnCode);
uint32_t vl3client_channelGroupClientList(uint64_t connectionId, uint64_t channelId, uint64_t clientDatabaseId,
                                          uint64_t channelGroupId, const char* returnCode);
uint32_t vl3client_channelAddPerm(uint64_t connectionId, uint64_t channelId, const int32_t* permissionIds,
                                  const int32_t* permissionValues, int32_t count, const char* returnCode);
uint32_t vl3client_channelDelPerm(uint64_t connectionId, uint64_t channelId, const int32_t* permissionIds,
                                  int32_t count, const char* returnCode);
uint32_t vl3client_channelPermList(uint64_t connectionId, uint64_t channelId, const char* returnCode);
uint32_t vl3client_clientAddPerm(uint64_t connectionId, uint64_t clientDatabaseId, const int32_t* permissionIds,
                                 const int32_t* permissionValues, const int32_t* permissionSkip, int32_t count,
                                 const char* returnCode);
uint32_t vl3client_clientDelPerm(uint64_t connectionId, uint64_t clientDatabaseId, const int32_t* permissionIds,
                                 int32_t count, const char* returnCode);
uint32_t vl3client_clientPermList(uint64_t connectionId, uint64_t clientDatabaseId, const char* returnCode);
uint32_t vl3client_channelClientAddPerm(uint64_t connectionId, uint64_t channelId, uint64_t clientDatabaseId,
                                        const int32_t* permissionIds, const int32_t* permissionValues, int32_t count,
                                        const char* returnCode);
uint32_t vl3client_channelClientDelPerm(uint64_t connectionId, uint64_t channelId, uint64_t clientDatabaseId,
                                        const int32_t* permissionIds, int32_t count, const char* returnCode);
uint32_t vl3client_channelClientPermList(uint64_t connectionId, uint64_t channelId, uint64_t clientDatabaseId,
                                         const char* returnCode);
uint32_t vl3client_permissionList(uint64_t connectionId, const char* returnCode);
uint32_t vl3client_permOverview(uint64_t connectionId, uint64_t clientDatabaseId, uint64_t channelId,
                                const char* returnCode);
/* 1 to 100 permissions (1537 otherwise, before the connection); 2 against a server older than protocol 8. */
uint32_t vl3client_permEffective(uint64_t connectionId, uint64_t clientDatabaseId, uint64_t channelId,
                                 const uint32_t* permissionIds, uint64_t count, const char* returnCode);
uint32_t vl3client_tokenUse(uint64_t connectionId, const char* token, const char* returnCode);
uint32_t vl3client_tokenAdd(uint64_t connectionId, int32_t tokenType, uint64_t tokenId1, uint64_t tokenId2,
                            const char* description, const char* returnCode);
uint32_t vl3client_tokenDelete(uint64_t connectionId, const char* token, const char* returnCode);
uint32_t vl3client_tokenList(uint64_t connectionId, const char* returnCode);

/* Devices, audio, settings, file transfers */

/* ---- File-transfer queries ------------------------------------------------------------------------------ */

/* Facts and progress of one running transfer, named by the client transfer id its start returned. 0, 1801,
 * 2 (no file transfers in this library) or 2053 (no such transfer; the result stays untouched). Directories
 * come without their trailing "/"; the state is 0 initialising, 1 running, 2 closing or finished; speeds are
 * bytes per second in the transfer's own direction (not-a-number within its first millisecond). */
uint32_t vl3client_getTransferFileName(uint16_t transferId, char** result);
uint32_t vl3client_getTransferLocalDirectory(uint16_t transferId, char** result);
uint32_t vl3client_getTransferRemoteDirectory(uint16_t transferId, char** result);
uint32_t vl3client_getTransferFileSize(uint16_t transferId, uint64_t* result);
uint32_t vl3client_getTransferBytesDone(uint16_t transferId, uint64_t* result);
uint32_t vl3client_isTransferUpload(uint16_t transferId, int32_t* result);
uint32_t vl3client_getTransferState(uint16_t transferId, int32_t* result);
uint32_t vl3client_getTransferCurrentSpeed(uint16_t transferId, float* result);
uint32_t vl3client_getTransferAverageSpeed(uint16_t transferId, float* result);
uint32_t vl3client_getTransferRunTime(uint16_t transferId, uint64_t* result);

/* ---- Sound devices and modes ------------------------------------------------------------------------------ */

/* Device lists: null-terminated arrays of entries, each entry three texts (name, id, empty text); mode lists:
 * null-terminated arrays of texts; a default device: two texts (name, id). Every array and text is released
 * with freeMemory. A null or empty mode name stands for the direction's default mode. 0 or 1801. */
uint32_t vl3client_getPlaybackDeviceList(const char* modeId, char**** result);
uint32_t vl3client_getCaptureDeviceList(const char* modeId, char**** result);
uint32_t vl3client_getPlaybackModeList(char*** result);
uint32_t vl3client_getCaptureModeList(char*** result);
uint32_t vl3client_getDefaultPlaybackDevice(const char* modeId, char*** result);
uint32_t vl3client_getDefaultCaptureDevice(const char* modeId, char*** result);
uint32_t vl3client_getDefaultPlaybackMode(char** result);
uint32_t vl3client_getDefaultCaptureMode(char** result);
/* A connection's devices. Open: 0, 1538 for a null mode, 2326 when the device stayed busy, or the audio
 * stack's error; a null device id is the mode's default device. Close always succeeds. Current mode and
 * device: 2309 / 2308 when the connection has none. Activate: 0, 3 when already active, or the capture
 * side's error. */
uint32_t vl3client_openPlaybackDevice(uint64_t connectionId, const char* modeId, const char* deviceId);
uint32_t vl3client_openCaptureDevice(uint64_t connectionId, const char* modeId, const char* deviceId);
uint32_t vl3client_closePlaybackDevice(uint64_t connectionId);
uint32_t vl3client_closeCaptureDevice(uint64_t connectionId);
uint32_t vl3client_getCurrentPlaybackMode(uint64_t connectionId, char** result);
uint32_t vl3client_getCurrentCaptureMode(uint64_t connectionId, char** result);
uint32_t vl3client_getCurrentPlaybackDevice(uint64_t connectionId, char** result, int32_t* deviceFlag);
uint32_t vl3client_getCurrentCaptureDevice(uint64_t connectionId, char** result, int32_t* deviceFlag);
uint32_t vl3client_activateCaptureDevice(uint64_t connectionId);
/* The microphone has one owner: the connection activated last (above) is the one in use, and only it captures,
 * whatever device each connection opened; the capture of every other connection ends, and one that opens its
 * capture, reconnects or gets its device back meanwhile captures nothing. Stop-all names none: no connection
 * captures until the host activates one again. 0 or 1801. */
uint32_t vl3client_stopAllCapture(void);
uint32_t vl3client_shutdownPlaybackGracefully(uint64_t connectionId);
/* Host-fed devices of the mode "custom": 16-bit interleaved samples, counts in frames, 1 or 2 channels.
 * Register: 1538 null id or name, 2323 another channel count (both before the library check), 2322 an
 * unsupported rate, 2320 an id taken. Unregister: 2321 unknown, 2319 in use. Feed / fetch: 1538 for a
 * negative count or a null buffer, 2321, 2313 / 2314 for a device without that direction (rate 0), 2327
 * (fetch: silence). A device is open from its registration on: frames fed while no connection captures from
 * it are taken (0) and go nowhere; a fetch while no connection plays on it gives 2309, buffer untouched. */
uint32_t vl3client_registerCustomDevice(const char* deviceId, const char* deviceName, int32_t captureRate,
                                        int32_t captureChannels, int32_t playbackRate, int32_t playbackChannels);
uint32_t vl3client_unregisterCustomDevice(const char* deviceId);
uint32_t vl3client_feedCustomCaptureData(const char* deviceId, const int16_t* samples, int32_t count);
uint32_t vl3client_fetchCustomPlaybackData(const char* deviceId, int16_t* samples, int32_t count);

/* ---- Audio and voice forwards -------------------------------------------------------------------------------- */

/* A point or direction in 3D sound: x right, y up, z forward. */
typedef struct vl_vector_t {
    float x;
    float y;
    float z;
} vl_vector_t;

/* Each needs the connection's device: 2309 without a playback, 2304 without a preprocessor, 2308 without an
 * encoder; otherwise the audio stack's answer. Null texts or positions are 1538; null result locations 1542. */
uint32_t vl3client_playWaveFile(uint64_t connectionId, const char* path);
/* 0 with handle 0 and nothing played while the connection's sound output is off. */
uint32_t vl3client_playWaveFileHandle(uint64_t connectionId, const char* path, int32_t loop, uint64_t* handle);
uint32_t vl3client_pauseWaveFileHandle(uint64_t connectionId, uint64_t handle, int32_t pause);
uint32_t vl3client_closeWaveFileHandle(uint64_t connectionId, uint64_t handle);
/* Streams of the host's own sound (48 kHz float samples): 2309 while the output is off or draining. */
uint32_t vl3client_openMediaPlayback(uint64_t connectionId, uint16_t* streamId);
uint32_t vl3client_pauseMediaPlayback(uint64_t connectionId, uint16_t streamId, int32_t pause);
uint32_t vl3client_closeMediaPlayback(uint64_t connectionId, uint16_t streamId);
uint32_t vl3client_feedMediaPlayback(uint64_t connectionId, uint16_t streamId, const float* samples, int32_t count);
/* A null listener vector keeps the stored one. */
uint32_t vl3client_set3DListenerAttributes(uint64_t connectionId, const vl_vector_t* position,
                                          const vl_vector_t* forward, const vl_vector_t* up);
uint32_t vl3client_set3DWaveAttributes(uint64_t connectionId, uint64_t handle, const vl_vector_t* position);
uint32_t vl3client_set3DSettings(uint64_t connectionId, float distanceFactor, float rolloffScale);
/* 1794 until the channel list arrived, 512 for a client not in view. */
uint32_t vl3client_set3DClientAttributes(uint64_t connectionId, uint16_t clientId, const vl_vector_t* position);
uint32_t vl3client_getPreProcessorInfoValue(uint64_t connectionId, const char* name, float* result);
uint32_t vl3client_getPreProcessorConfigValue(uint64_t connectionId, const char* name, char** result);
uint32_t vl3client_setPreProcessorConfigValue(uint64_t connectionId, const char* name, const char* value);
uint32_t vl3client_getEncodeConfigValue(uint64_t connectionId, const char* name, char** result);
uint32_t vl3client_getPlaybackConfigValue(uint64_t connectionId, const char* name, float* result);
uint32_t vl3client_setPlaybackConfigValue(uint64_t connectionId, const char* name, const char* value);
/* Limited to -30..40 dB; 1794, 512 as above. */
uint32_t vl3client_setClientVolumeModifier(uint64_t connectionId, uint16_t clientId, float value);
uint32_t vl3client_setGroupWhisperTarget(uint64_t connectionId, uint8_t type, uint8_t targetMode, uint64_t targetId);
/* 0 off, 1 played back only, 2 played back and sent, 3 neither; above 3: 1538. */
uint32_t vl3client_setLocalTestMode(uint64_t connectionId, uint32_t mode);
uint32_t vl3client_startVoiceRecording(uint64_t connectionId);
uint32_t vl3client_stopVoiceRecording(uint64_t connectionId);

/* ---- Whisper whitelist, library settings and log ------------------------------------------------------------- */

/* Client id 0 switches "accept every whisper" on (add) or off (remove); it never enters the list. The list
 * comes ascending, ended by 0; setting it keeps the switch. */
uint32_t vl3client_addToWhisperWhitelist(uint64_t connectionId, uint16_t clientId);
uint32_t vl3client_removeFromWhisperWhitelist(uint64_t connectionId, uint16_t clientId);
uint32_t vl3client_getWhisperWhitelist(uint64_t connectionId, uint16_t** result);
uint32_t vl3client_isInWhisperWhitelist(uint64_t connectionId, uint16_t clientId, int32_t* result);
uint32_t vl3client_setWhisperWhitelist(uint64_t connectionId, const uint16_t* clientIds);
/* "input_deactivation_delay_active" (0 or 1; set with "true" or "1") and "input_deactivation_delay_ms" (set
 * in milliseconds, read in 10 ms steps). 1538 for a null or unknown name or an unreadable value; 1801 without
 * a log line. Set only: "trust_root_key" and "version_signing_key" (see Trust), 64 hexadecimal digits or an
 * empty text for the shipped key; 1538 for another value, 1796 for the root while any connection exists. */
uint32_t vl3client_getLibConfigValue(const char* name, int32_t* result);
uint32_t vl3client_setLibConfigValue(const char* name, const char* value);
/* A key was pressed: every connection's capture hears of it. 0 or 1801. */
uint32_t vl3client_notifyKeyActivity(void);
/* One line of the library's log at level 1 (error) to 5 (develop); 1538 for another level or a null text.
 * Need no initialisation. */
uint32_t vl3client_logMessage(const char* message, int32_t level, const char* channel, uint64_t logId);
uint32_t vl3client_setLogLevel(int32_t level);
uint32_t vl3client_getErrorText(uint32_t errorCode, char** result);

/* ---- File-transfer requests ---------------------------------------------------------------------------------- */

/* Starts an upload of sourceDirectory/filePath to the channel's file area ("/" is put before a relative
 * path); the transfer id is returned at once and the server is asked once the local file is open. 0, 2048
 * for a null path (before the library check), 1796 no id free, 1799, 1801, 2. A null password is empty. */
uint32_t vl3client_ftSendFile(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                              const char* filePath, int32_t overwrite, int32_t resume, const char* sourceDirectory,
                              uint16_t* result, const char* returnCode);
/* Starts a download of the remote filePath into targetDirectory; 2056 for overwrite together with resume. */
uint32_t vl3client_ftRequestFile(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                 const char* filePath, int32_t overwrite, int32_t resume, const char* targetDirectory,
                                 uint16_t* result, const char* returnCode);
/* 2053 unknown transfer, 2066 already stopped; nothing is sent while the server has not started it. */
uint32_t vl3client_ftStop(uint64_t connectionId, uint16_t transferId, int32_t deleteFile, const char* returnCode);
/* File-area requests; paths go out as given (2048 for a null one, before the library check). */
uint32_t vl3client_ftGetFileList(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                 const char* path, const char* returnCode);
uint32_t vl3client_ftGetFileInfo(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                 const char* filePath, const char* returnCode);
/* The list ends with a null entry. */
uint32_t vl3client_ftDeleteFile(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                const char** filePaths, const char* returnCode);
uint32_t vl3client_ftCreateDir(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                               const char* directoryPath, const char* returnCode);
/* Target channel 0: within the source channel. */
uint32_t vl3client_ftRenameFile(uint64_t connectionId, uint64_t channelId, const char* channelPassword,
                                uint64_t targetChannelId, const char* targetChannelPassword, const char* oldPath,
                                const char* newPath, const char* returnCode);

/* ---- Transfer bandwidth limits -------------------------------------------------------------------------------- */

/* Bytes per second, all ones for none; instance and connection limits below 5760 are stored as 5760. Readers
 * write 0 with 1799 (connection unknown to the file transfers) or 2053 (no such transfer). */
uint32_t vl3client_getInstanceUploadLimit(uint64_t* result);
uint32_t vl3client_getInstanceDownloadLimit(uint64_t* result);
uint32_t vl3client_getConnectionUploadLimit(uint64_t connectionId, uint64_t* result);
uint32_t vl3client_getConnectionDownloadLimit(uint64_t connectionId, uint64_t* result);
uint32_t vl3client_getTransferLimit(uint16_t transferId, uint64_t* result);
uint32_t vl3client_setInstanceUploadLimit(uint64_t limit);
uint32_t vl3client_setInstanceDownloadLimit(uint64_t limit);
uint32_t vl3client_setConnectionUploadLimit(uint64_t connectionId, uint64_t limit);
uint32_t vl3client_setConnectionDownloadLimit(uint64_t connectionId, uint64_t limit);
uint32_t vl3client_setTransferLimit(uint16_t transferId, uint64_t limit);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_VL3CLIENT_INTERFACE_H */
