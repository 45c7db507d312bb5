// The handler operations of the event sink, one row each, as the forwarders of the library's callback tables
// call them: the two interfaces declare them from these rows, Events_Core and Events override them, and test
// doubles that must see every call are written from the same rows.
//
// A row is X(result, name, (parameters), (arguments)): the arguments pass the parameters on unchanged. Rows
// appear in the order of the library table slots they serve. Texts are views over the library's buffers and
// byte blocks spans over them: neither may be kept beyond the call. A null text or block arrives empty.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/variant_type.h"
#include "velmora_client_lib/src/vl3client_interface.h"

// Operations of Events_Base_Core, for the common table (ClientUIFunctions).
#define VL_CORE_EVENT_OPERATIONS(X)                                                                             \
  /* The library's own JSON messages and the answers to its JSON requests. */                                   \
  X(void, onEventMessage, (std::string_view message), (message))                                                \
  X(void, onConnectStatusEvent, (uint64_t connectionId, int32_t newStatus, uint32_t error),                     \
    (connectionId, newStatus, error))                                                                           \
  X(void, onProtocolVersionEvent, (uint64_t connectionId, uint32_t protocolVersion),                            \
    (connectionId, protocolVersion))                                                                            \
  X(void, onChannelCreatedEvent,                                                                                \
    (uint64_t connectionId, uint64_t channelId, uint64_t parentChannelId, uint16_t invokerId,                  \
     std::string_view invokerName, std::string_view invokerUniqueIdentifier),                                  \
    (connectionId, channelId, parentChannelId, invokerId, invokerName, invokerUniqueIdentifier))               \
  X(void, onChannelDeletedEvent,                                                                                \
    (uint64_t connectionId, uint64_t channelId, uint16_t invokerId, std::string_view invokerName,              \
     std::string_view invokerUniqueIdentifier),                                                                 \
    (connectionId, channelId, invokerId, invokerName, invokerUniqueIdentifier))                                \
  X(void, onChannelMoveEvent,                                                                                   \
    (uint64_t connectionId, uint64_t channelId, uint64_t newParentChannelId, uint16_t invokerId,               \
     std::string_view invokerName, std::string_view invokerUniqueIdentifier),                                  \
    (connectionId, channelId, newParentChannelId, invokerId, invokerName, invokerUniqueIdentifier))            \
  X(void, onChannelPropertiesEvent, (uint64_t connectionId, uint64_t channelId), (connectionId, channelId))     \
  X(void, onChannelEditedEvent,                                                                                 \
    (uint64_t connectionId, uint64_t channelId, uint16_t invokerId, std::string_view invokerName,              \
     std::string_view invokerUniqueIdentifier),                                                                 \
    (connectionId, channelId, invokerId, invokerName, invokerUniqueIdentifier))                                \
  X(void, onClientPropertiesEvent,                                                                              \
    (uint64_t connectionId, uint16_t clientId, uint16_t invokerId, std::string_view invokerName,               \
     std::string_view invokerUniqueIdentifier),                                                                 \
    (connectionId, clientId, invokerId, invokerName, invokerUniqueIdentifier))                                 \
  X(void, onClientMoveEvent,                                                                                    \
    (uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId, uint64_t newChannelId,                   \
     uint32_t visibility, std::string_view moveMessage),                                                       \
    (connectionId, clientId, oldChannelId, newChannelId, visibility, moveMessage))                             \
  X(void, onClientMoveSubscriptionEvent,                                                                        \
    (uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId, uint64_t newChannelId,                   \
     uint32_t visibility),                                                                                      \
    (connectionId, clientId, oldChannelId, newChannelId, visibility))                                          \
  X(void, onClientMoveTimeoutEvent,                                                                             \
    (uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId, uint64_t newChannelId,                   \
     uint32_t visibility, std::string_view timeoutMessage),                                                    \
    (connectionId, clientId, oldChannelId, newChannelId, visibility, timeoutMessage))                          \
  X(void, onClientMovedByOtherEvent,                                                                            \
    (uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId, uint64_t newChannelId,                   \
     uint32_t visibility, uint16_t moverId, std::string_view moverName, std::string_view moverUniqueIdentifier, \
     std::string_view moveMessage),                                                                             \
    (connectionId, clientId, oldChannelId, newChannelId, visibility, moverId, moverName, moverUniqueIdentifier, \
     moveMessage))                                                                                              \
  X(void, onClientKickedFromChannelEvent,                                                                       \
    (uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId, uint64_t newChannelId,                   \
     uint32_t visibility, uint16_t kickerId, std::string_view kickerName,                                      \
     std::string_view kickerUniqueIdentifier, std::string_view kickMessage),                                   \
    (connectionId, clientId, oldChannelId, newChannelId, visibility, kickerId, kickerName,                     \
     kickerUniqueIdentifier, kickMessage))                                                                      \
  X(void, onClientKickedFromServerEvent,                                                                        \
    (uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId, uint64_t newChannelId,                   \
     uint32_t visibility, uint16_t kickerId, std::string_view kickerName,                                      \
     std::string_view kickerUniqueIdentifier, std::string_view kickMessage),                                   \
    (connectionId, clientId, oldChannelId, newChannelId, visibility, kickerId, kickerName,                     \
     kickerUniqueIdentifier, kickMessage))                                                                      \
  X(void, onClientIdsEvent,                                                                                     \
    (uint64_t connectionId, std::string_view uniqueIdentifier, uint16_t clientId, std::string_view clientName),\
    (connectionId, uniqueIdentifier, clientId, clientName))                                                    \
  X(void, onClientIdsFinishedEvent, (uint64_t connectionId), (connectionId))                                    \
  X(void, onServerEditedEvent,                                                                                  \
    (uint64_t connectionId, uint16_t editorId, std::string_view editorName,                                    \
     std::string_view editorUniqueIdentifier),                                                                  \
    (connectionId, editorId, editorName, editorUniqueIdentifier))                                              \
  X(void, onServerPropertiesEvent, (uint64_t connectionId), (connectionId))                                     \
  X(void, onServerErrorEvent,                                                                                   \
    (uint64_t connectionId, std::string_view errorMessage, uint32_t error, std::string_view returnCode,        \
     std::string_view extraMessage),                                                                            \
    (connectionId, errorMessage, error, returnCode, extraMessage))                                             \
  X(void, onServerShutdownEvent, (uint64_t connectionId, std::string_view shutdownMessage),                     \
    (connectionId, shutdownMessage))                                                                            \
  X(void, onTextMessageEvent,                                                                                   \
    (uint64_t connectionId, uint16_t targetMode, uint16_t targetId, uint16_t senderId,                         \
     std::string_view senderName, std::string_view senderUniqueIdentifier, std::string_view message),          \
    (connectionId, targetMode, targetId, senderId, senderName, senderUniqueIdentifier, message))               \
  X(void, onTalkStatusEvent, (uint64_t connectionId, int32_t status, int32_t isWhisper, uint16_t clientId),     \
    (connectionId, status, isWhisper, clientId))                                                                \
  X(void, onIgnoredWhisperEvent, (uint64_t connectionId, uint16_t clientId), (connectionId, clientId))          \
  /* Two operations that no table slot leads to (the connection-information reports). */                       \
  X(void, onConnectionInfoEvent, (uint64_t connectionId, uint16_t clientId), (connectionId, clientId))          \
  X(void, onServerConnectionInfoEvent, (uint64_t connectionId), (connectionId))                                 \
  X(void, onChannelSubscribeEvent, (uint64_t connectionId, uint64_t channelId), (connectionId, channelId))      \
  X(void, onChannelSubscribeFinishedEvent, (uint64_t connectionId), (connectionId))                             \
  X(void, onChannelUnsubscribeEvent, (uint64_t connectionId, uint64_t channelId), (connectionId, channelId))    \
  X(void, onChannelUnsubscribeFinishedEvent, (uint64_t connectionId), (connectionId))                           \
  X(void, onChannelDescriptionUpdatedEvent, (uint64_t connectionId, uint64_t channelId),                        \
    (connectionId, channelId))                                                                                  \
  X(void, onChannelPasswordChangedEvent, (uint64_t connectionId, uint64_t channelId), (connectionId, channelId)) \
  X(void, onPlaybackDeviceClosedEvent, (uint64_t connectionId), (connectionId))                                 \
  /* The audio path: a sender's decoded voice, and its voice after the playback's processing. */                \
  X(void, onSampleHook35Event,                                                                                  \
    (uint64_t connectionId, uint16_t clientId, int16_t* samples, int32_t sampleCount, int32_t channelCount),   \
    (connectionId, clientId, samples, sampleCount, channelCount))                                              \
  X(void, onSampleHook36Event,                                                                                  \
    (uint64_t connectionId, uint16_t clientId, int16_t* samples, int32_t sampleCount, int32_t channelCount,    \
     void* speakers),                                                                                           \
    (connectionId, clientId, samples, sampleCount, channelCount, speakers))                                    \
  /* The connection's playback mix (the speaker of each channel, a fill mask the sink may set) and its captured \
     voice (edit flags the sink may set). */                                                                    \
  X(void, onPlaybackMixEvent,                                                                                   \
    (uint64_t connectionId, int16_t* samples, int32_t sampleCount, int32_t channelCount,                       \
     const uint32_t* speakers, uint32_t* fillMask),                                                             \
    (connectionId, samples, sampleCount, channelCount, speakers, fillMask))                                    \
  X(void, onCapturedVoiceEvent,                                                                                 \
    (uint64_t connectionId, int16_t* samples, int32_t sampleCount, int32_t channelCount, int32_t* editFlags),  \
    (connectionId, samples, sampleCount, channelCount, editFlags))                                             \
  X(void, onSampleHook39Event,                                                                                  \
    (uint64_t connectionId, int16_t* samples, int32_t sampleCount, int32_t channelCount, int32_t* editFlags),  \
    (connectionId, samples, sampleCount, channelCount, editFlags))                                             \
  X(void, onValueHook40Event, (uint64_t connectionId, uint16_t clientId, void* value),                          \
    (connectionId, clientId, value))                                                                            \
  X(void, onValueHook41Event, (uint64_t connectionId, uint64_t waveHandle, void* value),                        \
    (connectionId, waveHandle, value))                                                                          \
  X(void, onUserLoggingMessageEvent,                                                                            \
    (std::string_view message, int32_t level, std::string_view channel, uint64_t logId,                       \
     std::string_view time, std::string_view completeLine),                                                     \
    (message, level, channel, logId, time, completeLine))                                                      \
  X(void, onFileTransferStatusEvent,                                                                            \
    (uint16_t transferId, uint32_t status, std::string_view statusMessage, uint64_t remoteFileSize,            \
     uint64_t connectionId),                                                                                    \
    (transferId, status, statusMessage, remoteFileSize, connectionId))                                         \
  X(void, onFileListEvent,                                                                                      \
    (uint64_t connectionId, uint64_t channelId, std::string_view path, std::string_view name, uint64_t size,   \
     uint64_t dateTime, int32_t type, uint64_t incompleteSize, std::string_view returnCode),                   \
    (connectionId, channelId, path, name, size, dateTime, type, incompleteSize, returnCode))                   \
  X(void, onFileListFinishedEvent, (uint64_t connectionId, uint64_t channelId, std::string_view path),          \
    (connectionId, channelId, path))                                                                            \
  X(void, onFileInfoEvent,                                                                                      \
    (uint64_t connectionId, uint64_t channelId, std::string_view name, uint64_t size, uint64_t dateTime),      \
    (connectionId, channelId, name, size, dateTime))                                                           \
  X(void, onChatLoginTokenEvent, (uint64_t connectionId, std::string_view token), (connectionId, token))        \
  X(void, onAuthTokenEvent, (uint64_t connectionId, std::string_view token), (connectionId, token))             \
  /* The JSON document is an object converted to a property map (see json_property_map.h). */                   \
  X(void, onScreenshareSessionEvent,                                                                            \
    (uint64_t connectionId, std::string_view type, const com::velmora::client::ui::PropertyMap& payload),      \
    (connectionId, type, payload))                                                                              \
  /* The result is the handler's to keep (moved in). */                                                         \
  X(void, onMessageResultEvent, (com::velmora::client::ui::PropertyMap result, std::string_view returnCode),    \
    (std::move(result), returnCode))                                                                            \
  X(void, onSendCallToMatrix, (uint32_t number, const std::string& command, const std::string& callKey),        \
    (number, command, callKey))

// Operations of Events_Base, for the rarer table (ClientUIFunctionsRare).
#define VL_EXTENDED_EVENT_OPERATIONS(X)                                                                         \
  X(void, onClientBannedEvent,                                                                                  \
    (uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId, uint64_t newChannelId,                   \
     uint32_t visibility, uint16_t invokerId, std::string_view invokerName,                                    \
     std::string_view invokerUniqueIdentifier, uint64_t banTime, std::string_view message),                    \
    (connectionId, clientId, oldChannelId, newChannelId, visibility, invokerId, invokerName,                   \
     invokerUniqueIdentifier, banTime, message))                                                                \
  X(void, onClientPokedEvent,                                                                                   \
    (uint64_t connectionId, uint16_t pokerId, std::string_view pokerName, std::string_view pokerUniqueIdentifier,\
     std::string_view message),                                                                                 \
    (connectionId, pokerId, pokerName, pokerUniqueIdentifier, message))                                        \
  X(void, onOwnClientPropertyEvent,                                                                             \
    (uint64_t connectionId, int32_t propertyId, std::string_view oldValue, std::string_view newValue),         \
    (connectionId, propertyId, oldValue, newValue))                                                            \
  X(void, onServerGroupListEvent,                                                                               \
    (uint64_t connectionId, uint64_t serverGroupId, std::string_view name, int32_t type, int32_t iconId,       \
     int32_t saveDb, int32_t sortId, int32_t nameMode, int32_t neededModifyPower, int32_t neededMemberAddPower,\
     int32_t neededMemberRemovePower),                                                                          \
    (connectionId, serverGroupId, name, type, iconId, saveDb, sortId, nameMode, neededModifyPower,             \
     neededMemberAddPower, neededMemberRemovePower))                                                           \
  X(void, onServerGroupListFinishedEvent, (uint64_t connectionId), (connectionId))                              \
  X(void, onServerGroupsOfClientEvent,                                                                          \
    (uint64_t connectionId, std::string_view name, uint64_t serverGroupId, uint64_t clientDatabaseId),         \
    (connectionId, name, serverGroupId, clientDatabaseId))                                                     \
  X(void, onServerGroupPermListEvent,                                                                           \
    (uint64_t connectionId, uint64_t serverGroupId, uint32_t permissionId, int32_t value, int32_t negated,     \
     int32_t skip),                                                                                             \
    (connectionId, serverGroupId, permissionId, value, negated, skip))                                         \
  X(void, onServerGroupPermListFinishedEvent, (uint64_t connectionId, uint64_t serverGroupId),                  \
    (connectionId, serverGroupId))                                                                              \
  X(void, onServerGroupClientListEvent,                                                                         \
    (uint64_t connectionId, uint64_t serverGroupId, uint64_t clientDatabaseId, std::string_view clientName,    \
     std::string_view clientUniqueIdentifier),                                                                  \
    (connectionId, serverGroupId, clientDatabaseId, clientName, clientUniqueIdentifier))                       \
  X(void, onChannelGroupListEvent,                                                                              \
    (uint64_t connectionId, uint64_t channelGroupId, std::string_view name, int32_t type, int32_t iconId,      \
     int32_t saveDb, int32_t sortId, int32_t nameMode, int32_t neededModifyPower, int32_t neededMemberAddPower,\
     int32_t neededMemberRemovePower),                                                                          \
    (connectionId, channelGroupId, name, type, iconId, saveDb, sortId, nameMode, neededModifyPower,            \
     neededMemberAddPower, neededMemberRemovePower))                                                           \
  X(void, onChannelGroupListFinishedEvent, (uint64_t connectionId), (connectionId))                             \
  X(void, onChannelGroupClientListEvent,                                                                        \
    (uint64_t connectionId, uint64_t channelId, uint64_t clientDatabaseId, uint64_t channelGroupId),           \
    (connectionId, channelId, clientDatabaseId, channelGroupId))                                               \
  X(void, onChannelGroupClientListFinishedEvent, (uint64_t connectionId), (connectionId))                       \
  X(void, onChannelGroupPermListEvent,                                                                          \
    (uint64_t connectionId, uint64_t channelGroupId, uint32_t permissionId, int32_t value, int32_t negated,    \
     int32_t skip),                                                                                             \
    (connectionId, channelGroupId, permissionId, value, negated, skip))                                        \
  X(void, onChannelGroupPermListFinishedEvent, (uint64_t connectionId, uint64_t channelGroupId),                \
    (connectionId, channelGroupId))                                                                             \
  X(void, onChannelPermListEvent,                                                                               \
    (uint64_t connectionId, uint64_t channelId, uint32_t permissionId, int32_t value, int32_t negated,         \
     int32_t skip),                                                                                             \
    (connectionId, channelId, permissionId, value, negated, skip))                                             \
  X(void, onChannelPermListFinishedEvent, (uint64_t connectionId, uint64_t channelId), (connectionId, channelId))\
  X(void, onClientPermListEvent,                                                                                \
    (uint64_t connectionId, uint64_t clientDatabaseId, uint32_t permissionId, int32_t value, int32_t negated,  \
     int32_t skip),                                                                                             \
    (connectionId, clientDatabaseId, permissionId, value, negated, skip))                                      \
  X(void, onClientPermListFinishedEvent, (uint64_t connectionId, uint64_t clientDatabaseId),                    \
    (connectionId, clientDatabaseId))                                                                           \
  X(void, onChannelClientPermListEvent,                                                                         \
    (uint64_t connectionId, uint64_t channelId, uint64_t clientDatabaseId, uint32_t permissionId,              \
     int32_t value, int32_t negated, int32_t skip),                                                             \
    (connectionId, channelId, clientDatabaseId, permissionId, value, negated, skip))                           \
  X(void, onChannelClientPermListFinishedEvent,                                                                 \
    (uint64_t connectionId, uint64_t channelId, uint64_t clientDatabaseId),                                    \
    (connectionId, channelId, clientDatabaseId))                                                               \
  X(void, onClientChannelGroupChangedEvent,                                                                     \
    (uint64_t connectionId, uint64_t channelGroupId, uint64_t channelId, uint16_t clientId, uint16_t invokerId,\
     std::string_view invokerName, std::string_view invokerUniqueIdentifier),                                  \
    (connectionId, channelGroupId, channelId, clientId, invokerId, invokerName, invokerUniqueIdentifier))      \
  X(void, onPermissionErrorEvent,                                                                               \
    (uint64_t connectionId, std::string_view errorMessage, uint32_t error, std::string_view returnCode,        \
     uint32_t failedPermissionId),                                                                              \
    (connectionId, errorMessage, error, returnCode, failedPermissionId))                                       \
  X(void, onPermissionListGroupEndIDEvent, (uint64_t connectionId, uint32_t groupEndId),                        \
    (connectionId, groupEndId))                                                                                 \
  X(void, onPermissionListEvent,                                                                                \
    (uint64_t connectionId, uint32_t permissionId, std::string_view name, std::string_view description),       \
    (connectionId, permissionId, name, description))                                                           \
  X(void, onPermissionListFinishedEvent, (uint64_t connectionId), (connectionId))                               \
  X(void, onPermissionOverviewEvent,                                                                            \
    (uint64_t connectionId, uint64_t clientDatabaseId, uint64_t channelId, int32_t overviewType,               \
     uint64_t overviewId1, uint64_t overviewId2, uint32_t permissionId, int32_t value, int32_t negated,        \
     int32_t skip, std::string_view returnCode),                                                                \
    (connectionId, clientDatabaseId, channelId, overviewType, overviewId1, overviewId2, permissionId, value,    \
     negated, skip, returnCode))                                                                                \
  X(void, onPermissionOverviewFinishedEvent, (uint64_t connectionId), (connectionId))                           \
  /* Both membership notifications (client added, client removed) arrive here, told apart by `added`. */        \
  X(void, onServerGroupClientMembershipEvent,                                                                   \
    (uint64_t connectionId, uint16_t clientId, std::string_view clientName, bool added,                        \
     std::string_view clientUniqueIdentifier, uint64_t serverGroupId, uint16_t invokerId,                      \
     std::string_view invokerName, std::string_view invokerUniqueIdentifier),                                  \
    (connectionId, clientId, clientName, added, clientUniqueIdentifier, serverGroupId, invokerId, invokerName, \
     invokerUniqueIdentifier))                                                                                  \
  X(void, onNeededPermissionEvent, (uint64_t connectionId, uint32_t permissionId, int32_t value),               \
    (connectionId, permissionId, value))                                                                        \
  X(void, onNeededPermissionsFinishedEvent, (uint64_t connectionId), (connectionId))                            \
  X(void, onClientChatClosedEvent,                                                                              \
    (uint64_t connectionId, uint16_t clientId, std::string_view clientUniqueIdentifier),                       \
    (connectionId, clientId, clientUniqueIdentifier))                                                          \
  X(void, onClientChatComposingEvent,                                                                           \
    (uint64_t connectionId, uint16_t clientId, std::string_view clientUniqueIdentifier),                       \
    (connectionId, clientId, clientUniqueIdentifier))                                                          \
  X(void, onServerLogEvent, (uint64_t connectionId, std::string_view logLine), (connectionId, logLine))         \
  X(void, onServerLogFinishedEvent, (uint64_t connectionId, uint64_t lastPosition, uint64_t fileSize),          \
    (connectionId, lastPosition, fileSize))                                                                     \
  X(void, onMessageListEvent,                                                                                   \
    (uint64_t connectionId, uint64_t messageId, std::string_view senderUniqueIdentifier,                       \
     std::string_view subject, uint64_t timestamp, int32_t readFlag),                                          \
    (connectionId, messageId, senderUniqueIdentifier, subject, timestamp, readFlag))                           \
  X(void, onMessageGetEvent,                                                                                    \
    (uint64_t connectionId, uint64_t messageId, std::string_view senderUniqueIdentifier,                       \
     std::string_view subject, std::string_view message, uint64_t timestamp),                                  \
    (connectionId, messageId, senderUniqueIdentifier, subject, message, timestamp))                            \
  X(void, onClientDbIdFromUidEvent,                                                                             \
    (uint64_t connectionId, std::string_view uniqueIdentifier, uint64_t clientDatabaseId),                     \
    (connectionId, uniqueIdentifier, clientDatabaseId))                                                        \
  X(void, onClientNameFromUidEvent,                                                                             \
    (uint64_t connectionId, std::string_view uniqueIdentifier, uint64_t clientDatabaseId,                      \
     std::string_view name),                                                                                    \
    (connectionId, uniqueIdentifier, clientDatabaseId, name))                                                  \
  X(void, onClientNameFromDbIdEvent,                                                                            \
    (uint64_t connectionId, std::string_view uniqueIdentifier, uint64_t clientDatabaseId,                      \
     std::string_view name),                                                                                    \
    (connectionId, uniqueIdentifier, clientDatabaseId, name))                                                  \
  X(void, onClientUidFromClientIdEvent,                                                                         \
    (uint64_t connectionId, uint16_t clientId, std::string_view uniqueIdentifier, std::string_view nickname),  \
    (connectionId, clientId, uniqueIdentifier, nickname))                                                      \
  X(void, onComplainListEvent,                                                                                  \
    (uint64_t connectionId, uint64_t targetClientDatabaseId, std::string_view targetName,                      \
     uint64_t sourceClientDatabaseId, std::string_view sourceName, std::string_view reason,                    \
     uint64_t timestamp),                                                                                       \
    (connectionId, targetClientDatabaseId, targetName, sourceClientDatabaseId, sourceName, reason, timestamp)) \
  X(void, onBanListEvent,                                                                                       \
    (uint64_t connectionId, uint64_t banId, std::string_view address, std::string_view name,                   \
     std::string_view uniqueIdentifier, std::string_view accountIdentifier, uint64_t creationTime,             \
     uint64_t duration, std::string_view invokerName, uint64_t invokerClientDatabaseId,                        \
     std::string_view invokerUniqueIdentifier, std::string_view reason, int32_t enforcementCount,              \
     std::string_view lastNickname),                                                                            \
    (connectionId, banId, address, name, uniqueIdentifier, accountIdentifier, creationTime, duration,          \
     invokerName, invokerClientDatabaseId, invokerUniqueIdentifier, reason, enforcementCount, lastNickname))   \
  X(void, onClientServerQueryLoginPasswordEvent, (uint64_t connectionId, std::string_view loginPassword),       \
    (connectionId, loginPassword))                                                                              \
  X(void, onPluginCommandEvent,                                                                                 \
    (uint64_t connectionId, std::string_view pluginName, std::string_view pluginCommand, uint16_t invokerId,   \
     std::string_view invokerName, std::string_view invokerUniqueIdentifier),                                  \
    (connectionId, pluginName, pluginCommand, invokerId, invokerName, invokerUniqueIdentifier))                \
  X(void, onPrivilegeKeyAddedEvent, (uint64_t connectionId, std::string_view key), (connectionId, key))         \
  X(void, onPrivilegeKeyListEvent,                                                                              \
    (uint64_t connectionId, std::string_view key, int32_t keyType, uint64_t keyId1, uint64_t keyId2,           \
     uint64_t creationTime, std::string_view description),                                                     \
    (connectionId, key, keyType, keyId1, keyId2, creationTime, description))                                   \
  X(void, onPrivilegeKeyListFinishedEvent, (uint64_t connectionId), (connectionId))                             \
  X(void, onClientDatabaseListEvent,                                                                            \
    (uint64_t connectionId, uint64_t clientDatabaseId, std::string_view uniqueIdentifier,                      \
     std::string_view nickname, uint64_t lastConnectionTime, uint64_t totalConnections, uint64_t creationTime, \
     std::string_view description, std::string_view lastAddress),                                              \
    (connectionId, clientDatabaseId, uniqueIdentifier, nickname, lastConnectionTime, totalConnections,         \
     creationTime, description, lastAddress))                                                                   \
  X(void, onClientDatabaseListFinishedEvent, (uint64_t connectionId, uint64_t totalCount),                      \
    (connectionId, totalCount))                                                                                 \
  X(void, onClientFindDBEvent,                                                                                  \
    (uint64_t connectionId, uint64_t clientDatabaseId, std::string_view uniqueIdentifier,                      \
     std::string_view nickname, uint64_t lastConnectionTime, uint64_t totalConnections,                        \
     std::string_view lastAddress),                                                                             \
    (connectionId, clientDatabaseId, uniqueIdentifier, nickname, lastConnectionTime, totalConnections,         \
     lastAddress))                                                                                              \
  X(void, onClientFindDBFinishedEvent, (uint64_t connectionId), (connectionId))                                 \
  X(void, onWatchedCommandEvent, (uint64_t connectionId, std::string_view command), (connectionId, command))    \
  X(void, onRdCommandEvent, (uint64_t connectionId, uint32_t kind, std::string_view message),                   \
    (connectionId, kind, message))                                                                              \
  X(void, onServerTemporaryPasswordListEvent,                                                                   \
    (uint64_t connectionId, std::string_view creatorNickname, std::string_view creatorUniqueIdentifier,        \
     std::string_view description, std::string_view password, uint64_t startTime, uint64_t endTime,            \
     uint64_t targetChannelId, std::string_view targetChannelPassword),                                        \
    (connectionId, creatorNickname, creatorUniqueIdentifier, description, password, startTime, endTime,        \
     targetChannelId, targetChannelPassword))                                                                   \
  X(void, onIntegrationAddEvent,                                                                                \
    (uint64_t connectionId, uint32_t type, std::span<const uint8_t> integrationId,                             \
     std::span<const uint8_t> serverPublicKey, std::span<const uint8_t> signature, uint64_t timestamp,         \
     std::string_view virtualServerId, std::string_view returnCode),                                           \
    (connectionId, type, integrationId, serverPublicKey, signature, timestamp, virtualServerId, returnCode))   \
  X(void, onIntegrationDeleteEvent,                                                                             \
    (uint64_t connectionId, std::span<const uint8_t> integrationId, std::span<const uint8_t> signature,        \
     uint64_t timestamp, std::string_view virtualServerId, std::string_view returnCode),                       \
    (connectionId, integrationId, signature, timestamp, virtualServerId, returnCode))                          \
  X(void, onIntegrationListEvent,                                                                               \
    (uint64_t connectionId, uint32_t type, std::span<const uint8_t> integrationId,                             \
     std::span<const uint8_t> userInformation, std::string_view returnCode),                                   \
    (connectionId, type, integrationId, userInformation, returnCode))                                          \
  X(void, onIntegrationListFinishedEvent, (uint64_t connectionId, std::string_view returnCode),                 \
    (connectionId, returnCode))                                                                                 \
  X(void, onIntegrationActionAddEvent,                                                                          \
    (uint64_t connectionId, std::span<const uint8_t> integrationId, uint32_t action, std::string_view text,    \
     uint64_t value1, uint64_t value2, std::string_view returnCode),                                           \
    (connectionId, integrationId, action, text, value1, value2, returnCode))                                   \
  X(void, onIntegrationActionListEvent,                                                                         \
    (uint64_t connectionId, std::span<const uint8_t> integrationId, uint32_t action, std::string_view text,    \
     uint64_t value1, uint64_t value2, std::string_view returnCode),                                           \
    (connectionId, integrationId, action, text, value1, value2, returnCode))                                   \
  X(void, onIntegrationActionListFinishedEvent, (uint64_t connectionId, std::string_view returnCode),           \
    (connectionId, returnCode))                                                                                 \
  X(void, onClientPermissionHintsEvent,                                                                         \
    (uint64_t connectionId, uint16_t clientId, uint32_t hintFlags, uint32_t changedFlags),                     \
    (connectionId, clientId, hintFlags, changedFlags))                                                         \
  X(void, onChannelPermissionHintsEvent,                                                                        \
    (uint64_t connectionId, uint64_t channelId, uint32_t hintFlags, uint32_t changedFlags),                    \
    (connectionId, channelId, hintFlags, changedFlags))                                                        \
  X(void, onChannelFileHttpTokenEvent,                                                                          \
    (uint64_t connectionId, std::string_view token, uint64_t lifetime, std::string_view returnCode),           \
    (connectionId, token, lifetime, returnCode))                                                               \
  X(void, onBanListFinishedEvent, (uint64_t connectionId, uint64_t totalCount, std::string_view returnCode),    \
    (connectionId, totalCount, returnCode))                                                                     \
  X(void, onHomebaseListEvent,                                                                                  \
    (uint64_t connectionId, const std::vector<vl_homebase_entry_t>& entries, std::string_view returnCode),     \
    (connectionId, entries, returnCode))                                                                        \
  X(void, onEffectivePermissionsEvent,                                                                          \
    (uint64_t connectionId, uint64_t clientDatabaseId, uint64_t channelId,                                     \
     const std::vector<vl_effective_permission_t>& entries, std::string_view returnCode),                      \
    (connectionId, clientDatabaseId, channelId, entries, returnCode))                                          \
  /* Media messages for the video session subscribers; true when the message was dropped. */                    \
  X(bool, onVideoSessionMessage,                                                                                \
    (const vl_session_subscriber_command_t* commands, uint64_t* value, uint64_t count),                        \
    (commands, value, count))                                                                                   \
  /* A shared memory buffer of that size for the library; null on failure. */                                  \
  X(void*, onAllocateSharedBuffer, (uint64_t size), (size))                                                     \
  X(void, onReleaseSharedBuffer, (void* buffer), (buffer))
