// Whispers the library ignored, channel subscriptions and unsubscriptions (one report per channel, then one
// finished report), and changed channel descriptions and passwords.
#include <string>
#include <vector>

#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/events_core.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui::clientlib {
namespace {

constexpr size_t kChannelDescription = 2;

std::vector<std::string> decimalTexts(const std::vector<uint64_t>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (uint64_t id : ids) out.push_back(std::to_string(id));
  return out;
}

PropertyMap channelListPayload(uint64_t connectionId, std::vector<std::string> channelIds) {
  PropertyMap payload;
  payload["connectionId"] = connectionId;
  payload["channelIds"] = std::move(channelIds);
  return payload;
}

}  // namespace

void Events_Core::onIgnoredWhisperEvent(uint64_t connectionId, uint16_t clientId) {
  if (gateClosed()) return;
  bool admitted = true;
  uint64_t recordId = 0;
  if (!withConnection("onIgnoredWhisperEvent", connectionId, [&](Connection& c) {
        admitted = c.getWhisperReceiveManager().admitIgnoredWhisper(clientId);
        recordId = c.getConnectionId();
      })) {
    return;
  }
  if (admitted) return;
  PropertyMap payload;
  payload["connectionId"] = recordId;
  payload["clientId"] = clientId;
  dispatchEvent("ignoredWhisper", payload);
}

void Events_Core::onConnectionInfoEvent(uint64_t, uint16_t) {}
void Events_Core::onServerConnectionInfoEvent(uint64_t) {}

void Events_Core::onChannelSubscribeEvent(uint64_t connectionId, uint64_t channelId) {
  if (gateClosed()) return;
  withConnection("onChannelSubscribeEvent", connectionId, [&](Connection& c) { c.addSubscribedChannel(channelId); });
}

void Events_Core::onChannelSubscribeFinishedEvent(uint64_t connectionId) {
  if (gateClosed()) return;
  Connection::SubscribeResult result;
  uint64_t recordId = 0;
  // Taken under the store's lock; sent after it, since the sink applies the clients' settings through the store.
  if (!withConnection("onChannelSubscribeFinishedEvent", connectionId, [&](Connection& c) {
        result = c.takeSubscribeResult();
        recordId = c.getConnectionId();
      })) {
    return;
  }
  std::vector<std::string> channelIds = decimalTexts(result.channelIds);
  dispatchEvent("channelsSubscribed", channelListPayload(recordId, channelIds));
  onChannelsSubscribed(connectionId, channelIds, result.movedClientIds);
}

void Events_Core::onChannelUnsubscribeEvent(uint64_t connectionId, uint64_t channelId) {
  if (gateClosed()) return;
  withConnection("onChannelUnsubscribeEvent", connectionId,
                 [&](Connection& c) { c.addUnsubscribedChannel(channelId); });
}

void Events_Core::onChannelUnsubscribeFinishedEvent(uint64_t connectionId) {
  if (gateClosed()) return;
  std::vector<uint64_t> channels;
  uint64_t recordId = 0;
  if (!withConnection("onChannelUnsubscribeFinishedEvent", connectionId, [&](Connection& c) {
        channels = c.takeUnsubscribedChannels();
        recordId = c.getConnectionId();
      })) {
    return;
  }
  dispatchEvent("channelsUnsubscribed", channelListPayload(recordId, decimalTexts(channels)));
}

void Events_Core::onChannelDescriptionUpdatedEvent(uint64_t connectionId, uint64_t channelId) {
  if (gateClosed()) return;
  if (vl3client_channelGetDescription(connectionId, channelId, nullptr) != 0) return;
  const auto [error, description] = queryChannelText(connectionId, channelId, kChannelDescription);
  if (error != 0) return;
  PropertyMap payload;
  payload["connectionId"] = connectionId;
  payload["channelId"] = std::to_string(channelId);
  payload["description"] = description;
  dispatchEvent("channelDescriptionUpdated", payload);
}

void Events_Core::onChannelPasswordChangedEvent(uint64_t connectionId, uint64_t channelId) {
  if (gateClosed()) return;
  PropertyMap payload;
  payload["connectionId"] = connectionId;
  payload["channelId"] = std::to_string(channelId);
  dispatchEvent("channelPasswordChanged", payload);
}

}  // namespace com::velmora::client::ui::clientlib
