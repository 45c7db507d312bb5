// The own client: banned from the server, poked, and a change of one of its properties.
#include <string>

#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/events.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/own_client_properties.h"
#include "voice_bridge/property_names.h"

namespace com::velmora::client::ui::clientlib {
namespace {

constexpr int8_t kMoveBanned = 6;
constexpr uint16_t kTargetModePoke = 4;

}  // namespace

// A ban takes the same path as a client's move: both channel ids and the visibility go along, the
// move kind tells it apart, and the ban time follows as the last argument.
void Events::onClientBannedEvent(uint64_t connectionId, uint16_t clientId, uint64_t oldChannelId,
                                 uint64_t newChannelId, uint32_t visibility, uint16_t invokerId,
                                 std::string_view invokerName, std::string_view invokerUniqueIdentifier,
                                 uint64_t banTime, std::string_view message) {
  forwardClientMove(connectionId, clientId, kMoveBanned, oldChannelId, newChannelId, visibility, message,
                    makeInvoker(invokerId, invokerName, invokerUniqueIdentifier), banTime);
}

// A poke travels as a text message whose target mode is 4, so it reaches the page through
// onTextMessageEvent and whatever that handler does with messages.
void Events::onClientPokedEvent(uint64_t connectionId, uint16_t pokerId, std::string_view pokerName,
                                std::string_view pokerUniqueIdentifier, std::string_view message) {
  if (gateClosed()) return;
  uint16_t ownId = 0;
  // If the lookup fails, the id is set back to 0, whatever the library left in it, and the poke is
  // still delivered.
  if (vl3client_getOwnClientID(connectionId, &ownId) != 0) ownId = 0;
  onTextMessageEvent(connectionId, kTargetModePoke, ownId, pokerId, pokerName, pokerUniqueIdentifier, message);
}

void Events::onOwnClientPropertyEvent(uint64_t connectionId, int32_t propertyId, std::string_view oldValue,
                                      std::string_view newValue) {
  if (gateClosed()) return;
  // Tested before the cast: -1 as uint64_t would become 18446744073709551615 and be looked up as a
  // property id.
  if (propertyId < 0) return;
  const auto id = static_cast<uint64_t>(propertyId);
  if (!isUiProperty(PropertyKind::Client, id)) return;
  // Only the error part of the result counts here; without a known own client the change is
  // dropped.
  if (getOwnClientId(connectionId).first != 0) return;
  const std::string pageName = getPropertyPageName(PropertyKind::Client, id);
  if (pageName.empty()) return;
  PropertyMap payload;
  payload.emplace("connectionId", connectionId);
  payload.emplace("flag", pageName);
  // Both values must convert. If the old one fails, the new one isn't tried, and neither the page
  // nor forwardClientSelfProperty hears of the change.
  if (!putClientPropertyValue(payload, oldValue, id, "oldValue") ||
      !putClientPropertyValue(payload, newValue, id, "newValue")) {
    return;
  }
  dispatchEvent("clientSelfPropertyUpdated", payload);
  // Gets the raw strings and the signed id, not the converted payload.
  forwardClientSelfProperty(connectionId, propertyId, oldValue, newValue);
}

}  // namespace com::velmora::client::ui::clientlib
