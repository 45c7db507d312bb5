/*
 * Routes the voice library's C callbacks to two C++ sink objects. Each bound slot holds a free
 * function that turns the C arguments into views, spans, vectors or property maps, calls one
 * operation of its sink and stops exceptions at the boundary. The two sink pointers are the shared
 * state: installCallbacks has to set them before the library can call in, and uninstallCallbacks
 * clears them. Most slots share two templates that differ in sink; slots needing a real conversion
 * have functions of their own. shutDownLibrary ends the remaining connections and then the
 * library.
 */
#include "voice_bridge/callback_table.h"

#include <algorithm>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "voice_bridge/bridge_log.h"
#include "voice_bridge/events_base.h"
#include "voice_bridge/json_property_map.h"

namespace com::velmora::client::ui::clientlib {
namespace {

// Written once by installCallbacks, before the library exists; read by the forwarders afterwards.
Events_Base_Core* coreSink = nullptr;
// Set and cleared together with coreSink. The forwarders dereference both without a null check, so
// no slot may be called while they are null.
Events_Base* extendedSink = nullptr;

// A slot's name as a template argument, for the forwarders' log lines.
template <size_t N>
struct SlotName {
  // Not explicit, so that a plain string literal converts to a template argument. N counts the
  // terminating zero: "onBanListEvent" has 14 characters and gives N = 15. The zero is copied too,
  // which lets text be logged as a C string.
  constexpr SlotName(const char (&name)[N]) { std::copy_n(name, N, text); }
  char text[N];
};

// The sink-side form of a library argument: texts become views (a null text the empty view), all else passes.
template <class T>
T passOn(T value) {
  // For a const char* argument the overload below wins, because a non-template function is
  // preferred over an equally good template. Numbers and other pointers take this one.
  return value;
}
// The view points into the library's memory and does not extend its life, so a sink must copy
// whatever it keeps beyond the call. The null test is needed because a string_view must not be
// built from a null pointer.
std::string_view passOn(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// A byte block as a span: empty for a null pointer or a negative length.
std::span<const uint8_t> bytes(const uint8_t* data, int32_t length) {
  // The sign is tested before the cast: a length of -1 would otherwise become the largest size_t
  // value. A length of 0 with a valid pointer falls through and also gives an empty span.
  if (!data || length < 0) return {};
  return {data, static_cast<size_t>(length)};
}

// A handler that throws would unwind into the library's C code while it holds a connection's lock: the
// forwarders catch everything and log it under the slot's name.
void logFailure(const char* slot) noexcept {
  // The rethrow recovers the exception being handled, so this may only be called from inside a
  // catch block; with no current exception, throw ends the process through std::terminate. The
  // outer try is there because logging can throw as well, and leaving a noexcept function by an
  // exception would also terminate.
  try {
    try {
      throw;
    } catch (const std::exception& error) {
      bridgeLogger()->error("{}: {}", slot, error.what());
    } catch (...) {
      bridgeLogger()->error("{}: unknown exception", slot);
    }
  } catch (...) {
    // The log itself failed; nothing more can be said.
  }
}

// Common body of the one-to-one forwarders. Slot serves only the log line, Operation is the sink's
// member function, and LibraryArgs are the C types of the slot. Result is worked out from the call
// after conversion, so the forwarder returns what the operation returns. Operation must not be an
// overloaded member, since an auto template parameter cannot choose between overloads.
template <SlotName Slot, class Sink, auto Operation, class... LibraryArgs>
auto forward(Sink* sink, LibraryArgs... args) noexcept {
  using Result = decltype((sink->*Operation)(passOn(args)...));
  try {
    // Whatever the operation returns goes straight back to the library as the callback's answer.
    return (sink->*Operation)(passOn(args)...);
  } catch (...) {
    logFailure(Slot.text);
    // After a throw the library still needs an answer: a value-initialised one, such as 0 for an
    // integer or null for a pointer. Void operations have nothing to return and skip this.
    if constexpr (!std::is_void_v<Result>) return Result{};
  }
}

// The forwarders of slots whose arguments convert one to one.
template <SlotName Slot, auto Operation, class... LibraryArgs>
auto forwardCore(LibraryArgs... args) noexcept {
  // The sink is read at call time, not when the table is filled, so the address stored in a slot
  // stays usable if other sinks are installed later.
  return forward<Slot, Events_Base_Core, Operation>(coreSink, args...);
}
template <SlotName Slot, auto Operation, class... LibraryArgs>
auto forwardExtended(LibraryArgs... args) noexcept {
  // Same as forwardCore but on the other sink, so Operation has to be callable on Events_Base.
  // Binding a slot to the wrong one of the two templates fails to compile unless the sink's class
  // has that operation.
  return forward<Slot, Events_Base, Operation>(extendedSink, args...);
}

// Parses a library JSON document strictly (no comments) into a property map; an unreadable text, one that is
// no object, too long or nested too deeply is logged with its length and gives nothing.
std::optional<PropertyMap> parseDocument(const char* slot, const char* text) {
  // A null text becomes an empty document, which holds no object and so ends in one of the drops
  // below.
  const std::string_view document = passOn(text);
  nlohmann::json parsed;
  // The size and depth limits are applied by the parse helper. Its two limit results are handled
  // first because their log lines name the limit that was exceeded; the document's content is not
  // logged in any of the cases.
  const Json_Parse read = parseBoundedJson(document, parsed);
  if (read == Json_Parse::TooLarge) {
    bridgeLogger()->error("{}: JSON document of {} bytes is longer than {} bytes and is dropped", slot,
                          document.size(), kMaxJsonBytes);
    return std::nullopt;
  }
  if (read == Json_Parse::TooDeep) {
    bridgeLogger()->error("{}: JSON document of {} bytes nests deeper than {} levels and is dropped", slot,
                          document.size(), kMaxJsonDepth);
    return std::nullopt;
  }
  // Well-formed JSON is not enough: a document such as [1,2] parses but is an array, and the
  // conversion below is only meant for an object.
  if (read == Json_Parse::Invalid || !parsed.is_object()) {
    bridgeLogger()->error("{}: JSON document of {} bytes is no object and is dropped", slot, document.size());
    return std::nullopt;
  }
  return jsonObjectToPropertyMap(parsed);
}

// ---- The forwarders that convert more than texts. ----

void onScreenshareSessionEvent(uint64_t connectionId, const char* eventName, const char* json) noexcept {
  try {
    // When the document is dropped the sink is not called at all, so the event name does not reach
    // it either. The parsed map lives until the call returns.
    if (auto payload = parseDocument("onScreenshareSessionEvent", json)) {
      coreSink->onScreenshareSessionEvent(connectionId, passOn(eventName), *payload);
    }
  } catch (...) {
    logFailure("onScreenshareSessionEvent");
  }
}

// Bound to the onMessageResponseEvent slot. It carries no connection id, so the return code is the
// only thing besides the document that can tie the reply to a request. If the document is dropped,
// the return code is not passed on either.
void onObjectStoreReplyEvent(const char* json, const char* returnCode) noexcept {
  try {
    if (auto result = parseDocument("onObjectStoreReplyEvent", json)) {
      // The map is moved because nothing here uses it afterwards; the sink may take it over
      // without a copy.
      coreSink->onMessageResultEvent(std::move(*result), passOn(returnCode));
    }
  } catch (...) {
    logFailure("onObjectStoreReplyEvent");
  }
}

void onSendCallToMatrix(uint32_t number, const char* request, const char* replyKey) noexcept {
  try {
    // The operation gets owned strings in place of views, with null texts as empty strings. Both
    // are locals and end with this call. They are built inside the try because allocating them can
    // throw.
    const std::string command(passOn(request));
    const std::string callKey(passOn(replyKey));
    coreSink->onSendCallToMatrix(number, command, callKey);
  } catch (...) {
    logFailure("onSendCallToMatrix");
  }
}

// The playback passes the channels' speakers and the fill mask as untyped pointers.
void onCaptureSamplesEvent(uint64_t connectionId, int16_t* samples, int32_t sampleCount, int32_t channelCount,
                           void* speakers, void* fillMask) noexcept {
  try {
    // The casts fix what the sink may do: the speakers are read-only, while the samples and the
    // fill mask stay writable and point at the library's own memory, so changes made there are
    // seen by the library.
    coreSink->onPlaybackMixEvent(connectionId, samples, sampleCount, channelCount,
                                 static_cast<const uint32_t*>(speakers), static_cast<uint32_t*>(fillMask));
  } catch (...) {
    logFailure("onCaptureSamplesEvent");
  }
}

// One function for both membership slots. The library tells adding from removing by which slot it
// calls; the sink has a single operation with a flag in the middle of its arguments, which the
// one-to-one forwarder could not insert. Added supplies it: true for the added slot, false for the
// deleted slot.
template <SlotName Slot, bool Added>
void onServerGroupClientMembership(uint64_t connectionId, uint16_t clientId, const char* clientName,
                                   const char* clientUniqueIdentifier, uint64_t serverGroupId, uint16_t invokerId,
                                   const char* invokerName, const char* invokerUniqueIdentifier) noexcept {
  try {
    extendedSink->onServerGroupClientMembershipEvent(connectionId, clientId, passOn(clientName), Added,
                                                     passOn(clientUniqueIdentifier), serverGroupId, invokerId,
                                                     passOn(invokerName), passOn(invokerUniqueIdentifier));
  } catch (...) {
    logFailure(Slot.text);
  }
}

void onIntegrationAddedEvent(uint64_t connectionId, uint32_t type, const uint8_t* integrationId,
                             int32_t integrationIdLength, const uint8_t* serverPublicKey,
                             int32_t serverPublicKeyLength, const uint8_t* signature, int32_t signatureLength,
                             uint64_t timestamp, const char* virtualServerId, const char* returnCode) noexcept {
  // Eleven C arguments become eight, as each of the three pointer and length pairs folds into one
  // span. A null or negative block does not stop the event: the sink sees an empty span and has to
  // decide what that means.
  try {
    extendedSink->onIntegrationAddEvent(connectionId, type, bytes(integrationId, integrationIdLength),
                                        bytes(serverPublicKey, serverPublicKeyLength),
                                        bytes(signature, signatureLength), timestamp, passOn(virtualServerId),
                                        passOn(returnCode));
  } catch (...) {
    logFailure("onIntegrationAddedEvent");
  }
}

void onIntegrationDeletedEvent(uint64_t connectionId, const uint8_t* integrationId, int32_t integrationIdLength,
                               const uint8_t* signature, int32_t signatureLength, uint64_t timestamp,
                               const char* virtualServerId, const char* returnCode) noexcept {
  // Removal brings neither a type nor a server key, so the sink can identify the integration only
  // by its id bytes.
  try {
    extendedSink->onIntegrationDeleteEvent(connectionId, bytes(integrationId, integrationIdLength),
                                           bytes(signature, signatureLength), timestamp, passOn(virtualServerId),
                                           passOn(returnCode));
  } catch (...) {
    logFailure("onIntegrationDeletedEvent");
  }
}

void onIntegrationListEvent(uint64_t connectionId, uint32_t type, const uint8_t* integrationId,
                            int32_t integrationIdLength, const uint8_t* userInformation,
                            int32_t userInformationLength, const char* returnCode) noexcept {
  // Called with a single integration; the end of the list is reported through a slot of its own,
  // which fillRareTable binds to the plain forwarder.
  try {
    extendedSink->onIntegrationListEvent(connectionId, type, bytes(integrationId, integrationIdLength),
                                         bytes(userInformation, userInformationLength), passOn(returnCode));
  } catch (...) {
    logFailure("onIntegrationListEvent");
  }
}

// Serves both the added and the listed action, whose C signatures are the same. Operation picks
// the sink's handler and Slot only the name in the log. It cannot use forward, because the id's
// pointer and length must be joined into one span.
template <SlotName Slot, auto Operation>
void onIntegrationAction(uint64_t connectionId, const uint8_t* integrationId, int32_t integrationIdLength,
                         uint32_t action, const char* text, uint64_t value1, uint64_t value2,
                         const char* returnCode) noexcept {
  try {
    (extendedSink->*Operation)(connectionId, bytes(integrationId, integrationIdLength), action, passOn(text),
                               value1, value2, passOn(returnCode));
  } catch (...) {
    logFailure(Slot.text);
  }
}

void onHomebaseListEvent(uint64_t connectionId, const vl_homebase_entry_t* entries, uint32_t entryCount,
                         const char* returnCode) noexcept {
  try {
    // With null entries both ends of the range are the same null pointer, so the list is empty
    // whatever entryCount says. Otherwise the records are copied: an entryCount of 3 gives the
    // range entries to entries + 3. The vector lasts only for this call, and the sink must copy it
    // to keep it.
    const std::vector<vl_homebase_entry_t> list(entries, entries ? entries + entryCount : entries);
    extendedSink->onHomebaseListEvent(connectionId, list, passOn(returnCode));
  } catch (...) {
    logFailure("onHomebaseListEvent");
  }
}

void onEffectivePermissionsEvent(uint64_t connectionId, uint64_t clientDatabaseId, uint64_t channelId,
                                 const vl_effective_permission_t* entries, uint32_t entryCount,
                                 const char* returnCode) noexcept {
  try {
    // Built as in onHomebaseListEvent: null entries give an empty list, and the sink is still
    // called, so the return code arrives even without records.
    const std::vector<vl_effective_permission_t> list(entries, entries ? entries + entryCount : entries);
    extendedSink->onEffectivePermissionsEvent(connectionId, clientDatabaseId, channelId, list, passOn(returnCode));
  } catch (...) {
    logFailure("onEffectivePermissionsEvent");
  }
}

// Without its records the message cannot be handled; the library hears nothing back either way.
void onMediaDataEvent(const vl_session_subscriber_command_t* commands, uint64_t* value, uint64_t count) noexcept {
  // Only the pointers are tested; a count of 0 is passed on, so the sink has to cope with it.
  if (!commands || !value) return;
  try {
    extendedSink->onVideoSessionMessage(commands, value, count);
  } catch (...) {
    logFailure("onMediaDataEvent");
  }
}

// Taking a forwarder's address lets the compiler deduce LibraryArgs from the slot's function
// pointer type. A mismatch with the sink therefore shows at compile time: the operation must
// return exactly the slot's return type and accept the converted arguments. The quoted text is
// only the name used in the log and need not equal the slot's: onServerProtocolVersionEvent is
// logged as onProtocolVersionEvent.
void fillCommonTable(ClientUIFunctions& table) {
  using S = Events_Base_Core;
  // Resetting the whole table first keeps nothing from an earlier use of the record. It has to
  // stay ahead of the assignments, which it would wipe otherwise.
  table = ClientUIFunctions{};
  table.onJsonMessageEvent = &forwardCore<"onJsonMessageEvent", &S::onEventMessage>;
  table.onConnectionStatusChangedEvent = &forwardCore<"onConnectStatusChangedEvent", &S::onConnectStatusEvent>;
  table.onServerProtocolVersionEvent = &forwardCore<"onProtocolVersionEvent", &S::onProtocolVersionEvent>;
  table.onChannelCreatedEvent = &forwardCore<"onChannelCreatedEvent", &S::onChannelCreatedEvent>;
  table.onChannelDeletedEvent = &forwardCore<"onChannelDeletedEvent", &S::onChannelDeletedEvent>;
  table.onChannelMoveEvent = &forwardCore<"onChannelMoveEvent", &S::onChannelMoveEvent>;
  table.onChannelPropertiesUpdatedEvent =
      &forwardCore<"onChannelPropertiesUpdatedEvent", &S::onChannelPropertiesEvent>;
  table.onChannelEditedEvent = &forwardCore<"onChannelEditedEvent", &S::onChannelEditedEvent>;
  table.onClientPropertiesUpdatedEvent = &forwardCore<"onClientPropertiesUpdatedEvent", &S::onClientPropertiesEvent>;
  table.onClientMoveEvent = &forwardCore<"onClientMoveEvent", &S::onClientMoveEvent>;
  table.onClientMoveSubscriptionEvent =
      &forwardCore<"onClientMoveSubscriptionEvent", &S::onClientMoveSubscriptionEvent>;
  table.onClientMoveTimeoutEvent = &forwardCore<"onClientMoveMessageEvent", &S::onClientMoveTimeoutEvent>;
  table.onClientMoveMovedEvent = &forwardCore<"onClientMoveMovedEvent", &S::onClientMovedByOtherEvent>;
  table.onClientKickFromChannelEvent =
      &forwardCore<"onClientKickFromChannelEvent", &S::onClientKickedFromChannelEvent>;
  table.onClientKickFromServerEvent = &forwardCore<"onClientKickFromServerEvent", &S::onClientKickedFromServerEvent>;
  table.onClientIdsEvent = &forwardCore<"onClientIdsEvent", &S::onClientIdsEvent>;
  table.onClientIdsFinishedEvent = &forwardCore<"onClientIdsFinishedEvent", &S::onClientIdsFinishedEvent>;
  table.onServerEditedEvent = &forwardCore<"onServerEditedEvent", &S::onServerEditedEvent>;
  table.onServerPropertiesUpdatedEvent = &forwardCore<"onServerPropertiesUpdatedEvent", &S::onServerPropertiesEvent>;
  table.onServerErrorEvent = &forwardCore<"onServerErrorEvent", &S::onServerErrorEvent>;
  table.onServerShutdownEvent = &forwardCore<"onServerShutdownEvent", &S::onServerShutdownEvent>;
  table.onTextMessageEvent = &forwardCore<"onTextMessageEvent", &S::onTextMessageEvent>;
  table.onTalkStatusChangedEvent = &forwardCore<"onTalkStatusChangedEvent", &S::onTalkStatusEvent>;
  table.onIgnoredWhisperEvent = &forwardCore<"onIgnoredWhisperEvent", &S::onIgnoredWhisperEvent>;
  table.onChannelSubscribeEvent = &forwardCore<"onChannelSubscribeEvent", &S::onChannelSubscribeEvent>;
  table.onChannelSubscribeFinishedEvent =
      &forwardCore<"onChannelSubscribeFinishedEvent", &S::onChannelSubscribeFinishedEvent>;
  table.onChannelUnsubscribeEvent = &forwardCore<"onChannelUnsubscribeEvent", &S::onChannelUnsubscribeEvent>;
  table.onChannelUnsubscribeFinishedEvent =
      &forwardCore<"onChannelUnsubscribeFinishedEvent", &S::onChannelUnsubscribeFinishedEvent>;
  table.onChannelDescriptionUpdatedEvent =
      &forwardCore<"onChannelDescriptionUpdatedEvent", &S::onChannelDescriptionUpdatedEvent>;
  table.onChannelPasswordChangedEvent =
      &forwardCore<"onChannelPasswordChangedEvent", &S::onChannelPasswordChangedEvent>;
  table.onPlaybackShutdownCompleteEvent = &forwardCore<"onPlaybackClosedEvent", &S::onPlaybackDeviceClosedEvent>;
  table.onPlaybackVoiceDataEvent = &forwardCore<"onSampleHook35Event", &S::onSampleHook35Event>;
  table.onPostProcessVoiceDataEvent = &forwardCore<"onSampleHook36Event", &S::onSampleHook36Event>;
  // Needs its own function because two arguments arrive as void pointers, which do not convert to
  // the sink's typed pointers by themselves.
  table.onMixedPlaybackVoiceDataEvent = &onCaptureSamplesEvent;
  table.onCapturedVoiceDataEvent = &forwardCore<"onPreprocessSamplesEvent", &S::onCapturedVoiceEvent>;
  table.onCapturePreprocessEvent = &forwardCore<"onSampleHook39Event", &S::onSampleHook39Event>;
  table.onClientPlaybackStageEvent = &forwardCore<"onValueHook40Event", &S::onValueHook40Event>;
  table.onWavePlaybackStageEvent = &forwardCore<"onValueHook41Event", &S::onValueHook41Event>;
  table.onUserLoggingMessageEvent = &forwardCore<"onUserLoggingMessageEvent", &S::onUserLoggingMessageEvent>;
  table.onFileTransferStatusEvent = &forwardCore<"onFileTransferStatusEvent", &S::onFileTransferStatusEvent>;
  table.onFileListEvent = &forwardCore<"onFileListEvent", &S::onFileListEvent>;
  table.onFileListFinishedEvent = &forwardCore<"onFileListFinishedEvent", &S::onFileListFinishedEvent>;
  table.onFileInfoEvent = &forwardCore<"onFileInfoEvent", &S::onFileInfoEvent>;
  table.onChatLoginTokenEvent = &forwardCore<"onChatLoginTokenEvent", &S::onChatLoginTokenEvent>;
  table.onAuthenticationTokenEvent = &forwardCore<"onAuthenticationTokenEvent", &S::onAuthTokenEvent>;
  // This slot and the next parse their JSON during the callback, so the library waits for both the
  // parse and the sink.
  table.onScreenshareSessionEvent = &onScreenshareSessionEvent;
  table.onMessageResponseEvent = &onObjectStoreReplyEvent;
  table.onSendCallToMatrix = &onSendCallToMatrix;
}

void fillRareTable(ClientUIFunctionsRare& table) {
  using S = Events_Base;
  // Clears the table before filling, as in fillCommonTable; a slot that is not assigned below
  // keeps its value-initialised state.
  table = ClientUIFunctionsRare{};
  table.onClientBanFromServerEvent = &forwardExtended<"onClientBanFromServerEvent", &S::onClientBannedEvent>;
  table.onClientPokeEvent = &forwardExtended<"onClientPokeEvent", &S::onClientPokedEvent>;
  table.onClientSelfPropertyUpdatedEvent =
      &forwardExtended<"onClientSelfPropertyUpdatedEvent", &S::onOwnClientPropertyEvent>;
  table.onServerGroupListEvent = &forwardExtended<"onServerGroupListEvent", &S::onServerGroupListEvent>;
  table.onServerGroupListFinishedEvent =
      &forwardExtended<"onServerGroupListFinishedEvent", &S::onServerGroupListFinishedEvent>;
  table.onServerGroupByClientIDEvent =
      &forwardExtended<"onServerGroupByClientIdEvent", &S::onServerGroupsOfClientEvent>;
  table.onServerGroupPermListEvent = &forwardExtended<"onServerGroupPermListEvent", &S::onServerGroupPermListEvent>;
  table.onServerGroupPermListFinishedEvent =
      &forwardExtended<"onServerGroupPermListFinishedEvent", &S::onServerGroupPermListFinishedEvent>;
  table.onServerGroupClientListEvent =
      &forwardExtended<"onServerGroupClientListEvent", &S::onServerGroupClientListEvent>;
  table.onChannelGroupListEvent = &forwardExtended<"onChannelGroupListEvent", &S::onChannelGroupListEvent>;
  table.onChannelGroupListFinishedEvent =
      &forwardExtended<"onChannelGroupListFinishedEvent", &S::onChannelGroupListFinishedEvent>;
  table.onChannelGroupClientListEvent =
      &forwardExtended<"onChannelGroupClientListEvent", &S::onChannelGroupClientListEvent>;
  table.onChannelGroupClientListFinishedEvent =
      &forwardExtended<"onChannelGroupClientListFinishedEvent", &S::onChannelGroupClientListFinishedEvent>;
  table.onChannelGroupPermListEvent =
      &forwardExtended<"onChannelGroupPermListEvent", &S::onChannelGroupPermListEvent>;
  table.onChannelGroupPermListFinishedEvent =
      &forwardExtended<"onChannelGroupPermListFinishedEvent", &S::onChannelGroupPermListFinishedEvent>;
  table.onChannelPermListEvent = &forwardExtended<"onChannelPermListEvent", &S::onChannelPermListEvent>;
  table.onChannelPermListFinishedEvent =
      &forwardExtended<"onChannelPermListFinishedEvent", &S::onChannelPermListFinishedEvent>;
  table.onClientPermListEvent = &forwardExtended<"onClientPermListEvent", &S::onClientPermListEvent>;
  table.onClientPermListFinishedEvent =
      &forwardExtended<"onClientPermListFinishedEvent", &S::onClientPermListFinishedEvent>;
  table.onChannelClientPermListEvent =
      &forwardExtended<"onChannelClientPermListEvent", &S::onChannelClientPermListEvent>;
  table.onChannelClientPermListFinishedEvent =
      &forwardExtended<"onChannelClientPermListFinishedEvent", &S::onChannelClientPermListFinishedEvent>;
  table.onClientChannelGroupChangedEvent =
      &forwardExtended<"onClientChannelGroupChangedEvent", &S::onClientChannelGroupChangedEvent>;
  table.onServerPermissionErrorEvent = &forwardExtended<"onPermissionErrorEvent", &S::onPermissionErrorEvent>;
  table.onPermissionListGroupEndIDEvent =
      &forwardExtended<"onPermissionListGroupEndIDEvent", &S::onPermissionListGroupEndIDEvent>;
  table.onPermissionListEvent = &forwardExtended<"onPermissionListEvent", &S::onPermissionListEvent>;
  table.onPermissionListFinishedEvent =
      &forwardExtended<"onPermissionListFinishedEvent", &S::onPermissionListFinishedEvent>;
  table.onPermissionOverviewEvent = &forwardExtended<"onPermissionOverviewEvent", &S::onPermissionOverviewEvent>;
  table.onPermissionOverviewFinishedEvent =
      &forwardExtended<"onPermissionOverviewFinishedEvent", &S::onPermissionOverviewFinishedEvent>;
  // The two slots differ only in the flag, and must not be swapped: both have the same type, so
  // the compiler would not notice.
  table.onServerGroupClientAddedEvent = &onServerGroupClientMembership<"onServerGroupClientAddedEvent", true>;
  table.onServerGroupClientDeletedEvent = &onServerGroupClientMembership<"onServerGroupClientDeletedEvent", false>;
  table.onClientNeededPermissionsEvent =
      &forwardExtended<"onClientNeededPermissionsEvent", &S::onNeededPermissionEvent>;
  table.onClientNeededPermissionsFinishedEvent =
      &forwardExtended<"onClientNeededPermissionsFinishedEvent", &S::onNeededPermissionsFinishedEvent>;
  table.onClientChatClosedEvent = &forwardExtended<"onClientChatClosedEvent", &S::onClientChatClosedEvent>;
  table.onClientChatComposingEvent = &forwardExtended<"onClientChatComposingEvent", &S::onClientChatComposingEvent>;
  table.onServerLogEvent = &forwardExtended<"onServerLogEvent", &S::onServerLogEvent>;
  table.onServerLogFinishedEvent = &forwardExtended<"onServerLogFinishedEvent", &S::onServerLogFinishedEvent>;
  table.onMessageListEvent = &forwardExtended<"onMessageListEvent", &S::onMessageListEvent>;
  table.onMessageGetEvent = &forwardExtended<"onMessageGetEvent", &S::onMessageGetEvent>;
  table.onClientDBIDfromUIDEvent = &forwardExtended<"onClientDbIdFromUidEvent", &S::onClientDbIdFromUidEvent>;
  table.onClientNamefromUIDEvent = &forwardExtended<"onClientNameFromUidEvent", &S::onClientNameFromUidEvent>;
  table.onClientNamefromDBIDEvent = &forwardExtended<"onClientNameFromDbIdEvent", &S::onClientNameFromDbIdEvent>;
  table.onClientUidFromClientIdEvent =
      &forwardExtended<"onClientUidFromClientIdEvent", &S::onClientUidFromClientIdEvent>;
  table.onComplainListEvent = &forwardExtended<"onComplainListEvent", &S::onComplainListEvent>;
  table.onBanListEvent = &forwardExtended<"onBanListEvent", &S::onBanListEvent>;
  table.onClientServerQueryLoginPasswordEvent =
      &forwardExtended<"onClientServerQueryLoginPasswordEvent", &S::onClientServerQueryLoginPasswordEvent>;
  table.onPluginCommandEvent = &forwardExtended<"onPluginCommandEvent", &S::onPluginCommandEvent>;
  table.onPrivilegeKeyAddedEvent = &forwardExtended<"onTokenAddedEvent", &S::onPrivilegeKeyAddedEvent>;
  table.onPrivilegeKeyListEvent = &forwardExtended<"onPrivilegeKeyListEvent", &S::onPrivilegeKeyListEvent>;
  table.onPrivilegeKeyListFinishedEvent =
      &forwardExtended<"onPrivilegeKeyListFinishedEvent", &S::onPrivilegeKeyListFinishedEvent>;
  table.onClientDatabaseListEvent = &forwardExtended<"onClientDatabaseListEvent", &S::onClientDatabaseListEvent>;
  table.onClientDatabaseListFinishedEvent =
      &forwardExtended<"onClientDatabaseListFinishedEvent", &S::onClientDatabaseListFinishedEvent>;
  table.onClientFindDBEvent = &forwardExtended<"onClientFindDBEvent", &S::onClientFindDBEvent>;
  table.onClientFindDBFinishedEvent = &forwardExtended<"onClientFindDBFinishedEvent", &S::onClientFindDBFinishedEvent>;
  table.onRawCommandEvent = &forwardExtended<"onRawCommandEvent", &S::onWatchedCommandEvent>;
  table.onRdMessageEvent = &forwardExtended<"onRdCommandEvent", &S::onRdCommandEvent>;
  table.onServerTemporaryPasswordListEvent =
      &forwardExtended<"onServerTemporaryPasswordListEvent", &S::onServerTemporaryPasswordListEvent>;
  // The integration slots that carry byte blocks use the functions above; those that only report
  // the end of a list fit the plain forwarder.
  table.onIntegrationAddedEvent = &onIntegrationAddedEvent;
  table.onIntegrationDeletedEvent = &onIntegrationDeletedEvent;
  table.onIntegrationListEvent = &onIntegrationListEvent;
  table.onIntegrationListFinishedEvent =
      &forwardExtended<"onIntegrationListFinishedEvent", &S::onIntegrationListFinishedEvent>;
  // Like the membership pair, this slot and the list slot below share one C signature, so only the
  // operation named here keeps them apart.
  table.onIntegrationActionAddedEvent = &onIntegrationAction<"onIntegrationActionAddedEvent",
                                                             &S::onIntegrationActionAddEvent>;
  table.onIntegrationActionListEvent = &onIntegrationAction<"onIntegrationActionListEvent",
                                                            &S::onIntegrationActionListEvent>;
  table.onIntegrationActionListFinishedEvent =
      &forwardExtended<"onIntegrationActionListFinishedEvent", &S::onIntegrationActionListFinishedEvent>;
  table.onClientPermissionHintsEvent =
      &forwardExtended<"onClientPermissionHintsEvent", &S::onClientPermissionHintsEvent>;
  table.onChannelPermissionHintsEvent =
      &forwardExtended<"onChannelPermissionHintsEvent", &S::onChannelPermissionHintsEvent>;
  table.onChannelFileHttpTokenEvent =
      &forwardExtended<"onChannelFileHttpTokenEvent", &S::onChannelFileHttpTokenEvent>;
  // Ends the ban list on the sink's side: the slot is named after a count, while the operation it
  // feeds is the list's finished handler.
  table.onBanListCountEvent = &forwardExtended<"onBanListFinishedEvent", &S::onBanListFinishedEvent>;
  table.onHomebaseListEvent = &onHomebaseListEvent;
  table.onEffectivePermissionsEvent = &onEffectivePermissionsEvent;
  // Goes through a function of its own because calls with missing pointers are filtered out before
  // they reach the sink.
  table.onSessionSubscriberCommandsEvent = &onMediaDataEvent;
  table.onAllocateMemoryEvent = &forwardExtended<"onMediaBufferAllocateEvent", &S::onAllocateSharedBuffer>;
  table.onReleaseMemoryEvent = &forwardExtended<"onMediaBufferReleaseEvent", &S::onReleaseSharedBuffer>;
}

}  // namespace

// Only addresses are kept, so both sinks must outlive every callback, up to uninstallCallbacks.
// The tables receive plain function addresses and hold nothing of the sinks. The record is
// returned as it was passed in, now filled, for use in the same expression.
CallbackRecord& installCallbacks(CallbackRecord& record, Events_Base_Core& core, Events_Base& extended) {
  // Tested before anything is written, so a refused second call leaves the installed sinks and the
  // given record as they were. There can be one pair per process, because the C callbacks find
  // their sinks through these globals.
  if (coreSink || extendedSink) throw std::logic_error("already initialized");
  // The sinks are set ahead of the tables, so a filled record does not exist before its forwarders
  // have something to call.
  coreSink = &core;
  extendedSink = &extended;
  fillCommonTable(record.functions);
  fillRareTable(record.rare);
  return record;
}

void uninstallCallbacks(Events_Base_Core& core, Events_Base& extended) {
  // Both must match the installed pair, so an owner whose own installation was refused cannot
  // remove another's sinks. A repeated call finds null pointers and returns here too.
  if (coreSink != &core || extendedSink != &extended) return;
  // The record's slots still point at the forwarders after this, so the library must have stopped
  // calling them by now. Once both pointers are null, installCallbacks accepts a new pair.
  coreSink = nullptr;
  extendedSink = nullptr;
}

// Closes whatever connections are left before the library goes. Callbacks raised by these calls
// still run through the forwarders, so uninstallCallbacks belongs after this function.
uint32_t shutDownLibrary(const std::string& quitMessage) {
  uint64_t* connections = nullptr;
  // If the list cannot be had, the connections are skipped and the library is still destroyed.
  if (vl3client_getServerConnectionHandlerList(&connections) == 0 && connections) {
    // The list has no length and ends with a 0: for 1, 4, 0 the loop handles connections 1 and 4.
    for (const uint64_t* id = connections; *id != 0; ++id) {
      int32_t status = 0;
      // A connection with status 0, or one whose status cannot be read, gets no quit message but
      // is destroyed all the same.
      if (vl3client_getConnectionStatus(*id, &status) == 0 && status != 0) {
        // Has to come before the destroy call, which ends the id's use. The result is ignored, so
        // one failing connection does not keep the others from being closed.
        vl3client_stopConnection(*id, quitMessage.c_str());
      }
      vl3client_destroyServerConnectionHandler(*id);
    }
    // The array was allocated by the library and goes back through its own function, after the
    // loop because id walks through that memory.
    freeMemory(connections);
  }
  // Only this code reaches the caller; failures while closing single connections are not reported.
  return vl3client_destroyClientLib();
}

}  // namespace com::velmora::client::ui::clientlib
