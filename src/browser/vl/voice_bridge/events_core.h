// The event sink's first half: turns the events of the voice library's common table into named events for the
// page (through the sink operation dispatchEvent) or into completions of requests waiting on a return code.
// Abstract: the binding's concrete sink implements the sink operations; Events adds the rarer table's events.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "binding/safe_connection_store.h"
#include "shell/variant_type.h"
#include "voice_bridge/connection.h"
#include "voice_bridge/events_base.h"
#include "voice_bridge/pending_requests.h"

namespace com::velmora::client::ui {
class VideoSessionSubscriberManager;
}

namespace com::velmora::client::ui::clientlib {

using ConnectionStore = Safe_Connection_Store<Connection>;

// The payload of an event's "invoker": "id", then "nickname" and "uid" when not empty; nothing for id 0.
std::optional<PropertyMap> makeInvoker(uint16_t invokerId, std::string_view nickname, std::string_view uniqueId);

class Events_Core : public Events_Base_Core {
 public:
  // The binding's state, bound by Events::install before any event can arrive; empty until then.
  std::function<ConnectionStore&()> getConnectionStore;
  // The gate: true once the binding has no root window left; every handler then drops its event silently.
  std::function<bool()> isWithoutWindows;
  std::function<ReturnCodeManager&()> getReturnCodeManager;
  std::function<VideoSessionSubscriberManager&()> getVideoSessionSubscriberManager;

#define VL_OVERRIDE_EVENT_OPERATION(result, name, params, args) result name params override;
  VL_CORE_EVENT_OPERATIONS(VL_OVERRIDE_EVENT_OPERATION)
#undef VL_OVERRIDE_EVENT_OPERATION

  // ---- Sink operations: what the handlers deliver, implemented by the binding's concrete sink. ----

  // Sends the event to the page and, as {"payload", "type"} JSON text, to every connected remote app.
  virtual void dispatchEvent(std::string_view eventName, const PropertyMap& payload) = 0;
  // A client moved, left or was removed; kind 0 subscription, 1 self, 2 moved by another, 3 time-out, 4 kicked
  // from the channel, 5 kicked from the server, 6 banned (then `time` is the ban time, else 0).
  virtual void onClientMoveCommon(uint64_t connectionId, uint16_t clientId, int8_t moveKind, uint64_t oldChannelId,
                                  uint64_t newChannelId, int32_t visibility, std::string_view message,
                                  const std::optional<PropertyMap>& invoker, uint64_t time) = 0;
  // A library JSON message, for the page as an event named by its "cmd" or "type".
  virtual void dispatchMessage(const nlohmann::json& message) = 0;
  virtual void onConnectStatusChanged(uint64_t connectionId, int32_t newStatus, uint32_t error) = 0;
  // True drops the text message before its event is built.
  virtual bool isTextMessageFiltered(uint64_t connectionId, uint16_t targetMode, uint16_t targetId,
                                     uint16_t senderId, std::string_view senderName,
                                     std::string_view senderUniqueIdentifier, std::string_view message);
  virtual void notifyOwnTalkStatus(uint64_t connectionId, int32_t status, bool isWhisper, uint16_t clientId) = 0;
  // Channel ids as decimal text; the clients that came into view with them.
  virtual void onChannelsSubscribed(uint64_t connectionId, const std::vector<std::string>& channelIds,
                                    const std::vector<uint16_t>& movedClientIds) = 0;
  virtual void onPlaybackDeviceClosed(uint64_t connectionId) = 0;
  // The audio path: may write into the samples and the fill mask or edit flags; must not allocate or block.
  virtual void fillPlaybackSamples(uint64_t connectionId, int16_t* samples, int32_t sampleCount,
                                   int32_t channelCount, const uint32_t* speakers, uint32_t* fillMask) = 0;
  virtual void mixPlaybackSamples(uint64_t connectionId, int16_t* samples, int32_t sampleCount,
                                  int32_t channelCount, int32_t* editFlags) = 0;
  virtual void onAuthTokenMessage(uint64_t connectionId, std::string_view token) = 0;
  virtual void forwardChatText(uint64_t connectionId, std::string_view text) = 0;

 protected:
  Events_Core() = default;
  ~Events_Core() override = default;

  // True when the gate is closed (no window left): the handler must drop its event.
  bool gateClosed() const { return isWithoutWindows(); }

  // Runs `update` on the connection's record under the store's shared lock. A missing entry logs
  // "{handler}: Didn't find connection for id {id}", an entry without a record "{handler}: Target object for
  // connection id {id} is invalid"; both at error level, and false is answered.
  template <class Update>
  bool withConnection(std::string_view handler, uint64_t connectionId, Update&& update) {
    const auto found = getConnectionStore().withRecord(connectionId, std::forward<Update>(update));
    if (found == ConnectionStore::Lookup::Found) return true;
    logLookupFailure(handler, connectionId, found == ConnectionStore::Lookup::Empty);
    return false;
  }

  // The client-move step shared by the move handlers and the ban handler: gate, then onClientMoveCommon.
  void forwardClientMove(uint64_t connectionId, uint16_t clientId, int8_t moveKind, uint64_t oldChannelId,
                         uint64_t newChannelId, uint32_t visibility, std::string_view message,
                         const std::optional<PropertyMap>& invoker, uint64_t time);

 private:
  void logLookupFailure(std::string_view handler, uint64_t connectionId, bool emptyEntry);
};

}  // namespace com::velmora::client::ui::clientlib
