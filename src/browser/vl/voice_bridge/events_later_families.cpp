// Handlers of the event families that arrive with their own files (whisper and subscriptions; log, files, tokens
// and the audio path; groups, permissions, server lists, hints and media buffers). Until then each one drops its
// event: the library's table stays complete, and the page simply hears nothing of these events.
#include "voice_bridge/events.h"

namespace com::velmora::client::ui::clientlib {

// ---- Whisper, subscription, description and password events ----
void Events_Core::onIgnoredWhisperEvent(uint64_t, uint16_t) {}
// Carries only ids and none of the connection's figures, so dropping it loses the notice, not
// data.
void Events_Core::onConnectionInfoEvent(uint64_t, uint16_t) {}
void Events_Core::onServerConnectionInfoEvent(uint64_t) {}
// One event names one channel and the finish event names only the connection. Both are empty, so
// nothing is gathered that would need the finish to complete it.
void Events_Core::onChannelSubscribeEvent(uint64_t, uint64_t) {}
void Events_Core::onChannelSubscribeFinishedEvent(uint64_t) {}
void Events_Core::onChannelUnsubscribeEvent(uint64_t, uint64_t) {}
void Events_Core::onChannelUnsubscribeFinishedEvent(uint64_t) {}
void Events_Core::onChannelDescriptionUpdatedEvent(uint64_t, uint64_t) {}
// Tells only which channel is affected; the password itself is not among the arguments.
void Events_Core::onChannelPasswordChangedEvent(uint64_t, uint64_t) {}

// ---- Log, file, token, screen-share and audio-path events ----
void Events_Core::onPlaybackDeviceClosedEvent(uint64_t) {}
// The samples come through a writable pointer. Leaving them untouched is the neutral behaviour, as
// the block goes back exactly as it came in.
void Events_Core::onSampleHook35Event(uint64_t, uint16_t, int16_t*, int32_t, int32_t) {}
void Events_Core::onSampleHook36Event(uint64_t, uint16_t, int16_t*, int32_t, int32_t, void*) {}
// Writes neither the samples nor the mask behind the last pointer, so both keep the values the
// caller set before the call.
void Events_Core::onPlaybackMixEvent(uint64_t, int16_t*, int32_t, int32_t, const uint32_t*, uint32_t*) {}
// The last pointer is an in-out value like the samples. Anyone adding code here has to decide what
// to store in it; at present it stays as passed in.
void Events_Core::onCapturedVoiceEvent(uint64_t, int16_t*, int32_t, int32_t, int32_t*) {}
void Events_Core::onSampleHook39Event(uint64_t, int16_t*, int32_t, int32_t, int32_t*) {}
// The void pointer is neither read nor written, and nothing in the signature tells its type or
// size.
void Events_Core::onValueHook40Event(uint64_t, uint16_t, void*) {}
void Events_Core::onValueHook41Event(uint64_t, uint64_t, void*) {}
// The line goes neither to the page nor to the bridge's logger.
void Events_Core::onUserLoggingMessageEvent(std::string_view, int32_t, std::string_view, uint64_t, std::string_view,
                                            std::string_view) {}
void Events_Core::onFileTransferStatusEvent(uint16_t, uint32_t, std::string_view, uint64_t, uint64_t) {}
void Events_Core::onFileListEvent(uint64_t, uint64_t, std::string_view, std::string_view, uint64_t, uint64_t, int32_t,
                                  uint64_t, std::string_view) {}
// Completes no pending request, in keeping with onFileListEvent, which gathers no entries.
void Events_Core::onFileListFinishedEvent(uint64_t, uint64_t, std::string_view) {}
void Events_Core::onFileInfoEvent(uint64_t, uint64_t, std::string_view, uint64_t, uint64_t) {}
void Events_Core::onChatLoginTokenEvent(uint64_t, std::string_view) {}
void Events_Core::onAuthTokenEvent(uint64_t, std::string_view) {}
void Events_Core::onScreenshareSessionEvent(uint64_t, std::string_view, const PropertyMap&) {}
// The map is taken by value, so it belongs to this call and is destroyed on return; the return
// code is not looked up.
void Events_Core::onMessageResultEvent(PropertyMap, std::string_view) {}
// Sends no result back for the call, whichever key it carries.
void Events_Core::onSendCallToMatrix(uint32_t, const std::string&, const std::string&) {}

// ---- Group, permission, membership, server list, hint, token and media events ----
void Events::onServerGroupListEvent(uint64_t, uint64_t, std::string_view, int32_t, int32_t, int32_t, int32_t, int32_t,
                                    int32_t, int32_t, int32_t) {}
// An empty finish matches the empty row handler: no rows are stored, so there is no list to
// publish.
void Events::onServerGroupListFinishedEvent(uint64_t) {}
void Events::onServerGroupsOfClientEvent(uint64_t, std::string_view, uint64_t, uint64_t) {}
// The rows of the five permission lists end alike, in one uint32_t and three int32_t values. What
// differs is the owner in front: one id after the connection, or two for a client within a
// channel.
void Events::onServerGroupPermListEvent(uint64_t, uint64_t, uint32_t, int32_t, int32_t, int32_t) {}
void Events::onServerGroupPermListFinishedEvent(uint64_t, uint64_t) {}
void Events::onServerGroupClientListEvent(uint64_t, uint64_t, uint64_t, std::string_view, std::string_view) {}
void Events::onChannelGroupListEvent(uint64_t, uint64_t, std::string_view, int32_t, int32_t, int32_t, int32_t, int32_t,
                                     int32_t, int32_t, int32_t) {}
void Events::onChannelGroupListFinishedEvent(uint64_t) {}
void Events::onChannelGroupClientListEvent(uint64_t, uint64_t, uint64_t, uint64_t) {}
void Events::onChannelGroupClientListFinishedEvent(uint64_t) {}
void Events::onChannelGroupPermListEvent(uint64_t, uint64_t, uint32_t, int32_t, int32_t, int32_t) {}
void Events::onChannelGroupPermListFinishedEvent(uint64_t, uint64_t) {}
void Events::onChannelPermListEvent(uint64_t, uint64_t, uint32_t, int32_t, int32_t, int32_t) {}
void Events::onChannelPermListFinishedEvent(uint64_t, uint64_t) {}
void Events::onClientPermListEvent(uint64_t, uint64_t, uint32_t, int32_t, int32_t, int32_t) {}
void Events::onClientPermListFinishedEvent(uint64_t, uint64_t) {}
// Three uint64_t values stand side by side here. Swapping two of them in a later implementation
// would still compile, so their order has to be checked against the declaration in events.h.
void Events::onChannelClientPermListEvent(uint64_t, uint64_t, uint64_t, uint32_t, int32_t, int32_t, int32_t) {}
// The finish repeats both owner ids of its rows, which is enough to tell apart lists of different
// owners.
void Events::onChannelClientPermListFinishedEvent(uint64_t, uint64_t, uint64_t) {}
void Events::onClientChannelGroupChangedEvent(uint64_t, uint64_t, uint64_t, uint16_t, uint16_t, std::string_view,
                                              std::string_view) {}
void Events::onPermissionErrorEvent(uint64_t, std::string_view, uint32_t, std::string_view, uint32_t) {}
void Events::onPermissionListGroupEndIDEvent(uint64_t, uint32_t) {}
void Events::onPermissionListEvent(uint64_t, uint32_t, std::string_view, std::string_view) {}
void Events::onPermissionListFinishedEvent(uint64_t) {}
// One row carries four plain integers of two widths next to each other; implicit conversions would
// hide a mix-up between them.
void Events::onPermissionOverviewEvent(uint64_t, uint64_t, uint64_t, int32_t, uint64_t, uint64_t, uint32_t, int32_t,
                                       int32_t, int32_t, std::string_view) {}
// Names only the connection, not the client or channel of the rows before it.
void Events::onPermissionOverviewFinishedEvent(uint64_t) {}
void Events::onServerGroupClientMembershipEvent(uint64_t, uint16_t, std::string_view, bool, std::string_view, uint64_t,
                                                uint16_t, std::string_view, std::string_view) {}
// Rows and finish are tied together by the connection id alone, so a later implementation has to
// gather them per connection.
void Events::onNeededPermissionEvent(uint64_t, uint32_t, int32_t) {}
void Events::onNeededPermissionsFinishedEvent(uint64_t) {}
void Events::onClientChatClosedEvent(uint64_t, uint16_t, std::string_view) {}
void Events::onClientChatComposingEvent(uint64_t, uint16_t, std::string_view) {}
void Events::onServerLogEvent(uint64_t, std::string_view) {}
void Events::onServerLogFinishedEvent(uint64_t, uint64_t, uint64_t) {}
void Events::onMessageListEvent(uint64_t, uint64_t, std::string_view, std::string_view, uint64_t, int32_t) {}
void Events::onMessageGetEvent(uint64_t, uint64_t, std::string_view, std::string_view, std::string_view, uint64_t) {}
// This and the next three events answer identity lookups. They carry no return code, so an answer
// can be matched only by the ids or text inside it.
void Events::onClientDbIdFromUidEvent(uint64_t, std::string_view, uint64_t) {}
void Events::onClientNameFromUidEvent(uint64_t, std::string_view, uint64_t, std::string_view) {}
void Events::onClientNameFromDbIdEvent(uint64_t, std::string_view, uint64_t, std::string_view) {}
void Events::onClientUidFromClientIdEvent(uint64_t, uint16_t, std::string_view, std::string_view) {}
void Events::onComplainListEvent(uint64_t, uint64_t, std::string_view, uint64_t, std::string_view, std::string_view,
                                 uint64_t) {}
// Many neighbouring string views differ only by position, and the compiler cannot notice two of
// them being exchanged.
void Events::onBanListEvent(uint64_t, uint64_t, std::string_view, std::string_view, std::string_view, std::string_view,
                            uint64_t, uint64_t, std::string_view, uint64_t, std::string_view, std::string_view, int32_t,
                            std::string_view) {}
void Events::onClientServerQueryLoginPasswordEvent(uint64_t, std::string_view) {}
void Events::onPluginCommandEvent(uint64_t, std::string_view, std::string_view, uint16_t, std::string_view,
                                  std::string_view) {}
void Events::onPrivilegeKeyAddedEvent(uint64_t, std::string_view) {}
void Events::onPrivilegeKeyListEvent(uint64_t, std::string_view, int32_t, uint64_t, uint64_t, uint64_t,
                                     std::string_view) {}
void Events::onPrivilegeKeyListFinishedEvent(uint64_t) {}
// All text arrives as string_view, which owns nothing. Code that keeps a row beyond this call has
// to copy each text first.
void Events::onClientDatabaseListEvent(uint64_t, uint64_t, std::string_view, std::string_view, uint64_t, uint64_t,
                                       uint64_t, std::string_view, std::string_view) {}
void Events::onClientDatabaseListFinishedEvent(uint64_t, uint64_t) {}
void Events::onClientFindDBEvent(uint64_t, uint64_t, std::string_view, std::string_view, uint64_t, uint64_t,
                                 std::string_view) {}
void Events::onClientFindDBFinishedEvent(uint64_t) {}
void Events::onWatchedCommandEvent(uint64_t, std::string_view) {}
void Events::onRdCommandEvent(uint64_t, uint32_t, std::string_view) {}
void Events::onServerTemporaryPasswordListEvent(uint64_t, std::string_view, std::string_view, std::string_view,
                                                std::string_view, uint64_t, uint64_t, uint64_t, std::string_view) {}
// The spans hold raw bytes with an explicit length. They may contain zero bytes, so they must not
// be treated as C strings, and like the string views they only borrow their memory.
void Events::onIntegrationAddEvent(uint64_t, uint32_t, std::span<const uint8_t>, std::span<const uint8_t>,
                                   std::span<const uint8_t>, uint64_t, std::string_view, std::string_view) {}
void Events::onIntegrationDeleteEvent(uint64_t, std::span<const uint8_t>, std::span<const uint8_t>, uint64_t,
                                      std::string_view, std::string_view) {}
void Events::onIntegrationListEvent(uint64_t, uint32_t, std::span<const uint8_t>, std::span<const uint8_t>,
                                    std::string_view) {}
// Unlike the group list finishes, this one has a trailing string view besides the connection id.
void Events::onIntegrationListFinishedEvent(uint64_t, std::string_view) {}
void Events::onIntegrationActionAddEvent(uint64_t, std::span<const uint8_t>, uint32_t, std::string_view, uint64_t,
                                         uint64_t, std::string_view) {}
void Events::onIntegrationActionListEvent(uint64_t, std::span<const uint8_t>, uint32_t, std::string_view, uint64_t,
                                          uint64_t, std::string_view) {}
void Events::onIntegrationActionListFinishedEvent(uint64_t, std::string_view) {}
void Events::onClientPermissionHintsEvent(uint64_t, uint16_t, uint32_t, uint32_t) {}
void Events::onChannelPermissionHintsEvent(uint64_t, uint64_t, uint32_t, uint32_t) {}
void Events::onChannelFileHttpTokenEvent(uint64_t, std::string_view, uint64_t, std::string_view) {}
void Events::onBanListFinishedEvent(uint64_t, uint64_t, std::string_view) {}
// The entries are borrowed by const reference; keeping them past the call would need a copy of the
// vector.
void Events::onHomebaseListEvent(uint64_t, const std::vector<vl_homebase_entry_t>&, std::string_view) {}
void Events::onEffectivePermissionsEvent(uint64_t, uint64_t, uint64_t, const std::vector<vl_effective_permission_t>&,
                                         std::string_view) {}
// A value has to be returned, since running off the end of a non-void function is undefined
// behaviour. True says the message was not taken over; the output pointer is left unwritten.
bool Events::onVideoSessionMessage(const vl_session_subscriber_command_t*, uint64_t*, uint64_t) { return true; }
// No buffer is ever handed out here, so onReleaseSharedBuffer below has nothing to free. The two
// must change together: once this returns memory, the release has to give it back.
void* Events::onAllocateSharedBuffer(uint64_t) { return nullptr; }
void Events::onReleaseSharedBuffer(void*) {}

}  // namespace com::velmora::client::ui::clientlib
