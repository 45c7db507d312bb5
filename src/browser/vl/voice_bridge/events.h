// The event sink as the voice library's callback tables see it: Events_Core for the common table, and the
// handlers of the rarer table (bans, pokes, own-client changes, group and permission lists, server lists, hints,
// tokens, media buffers). Abstract: the binding's concrete sink implements the sink operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "voice_bridge/callback_table.h"
#include "voice_bridge/events_core.h"

namespace com::velmora::client::ui::clientlib {

class Events : public Events_Core, public Events_Base {
 public:
  // Binds the four accessors (in this order: the gate, the connection store, the return-code manager, the video
  // session subscribers), then installs this object as both sinks of the callback tables and returns the filled
  // tables for vl3client_initClientLib. Throws std::logic_error("already initialized") when a sink is installed
  // already; the accessors are replaced by then.
  CallbackRecord install(std::function<bool()> isWithoutWindows, std::function<ConnectionStore&()> connectionStore,
                         std::function<ReturnCodeManager&()> returnCodeManager,
                         std::function<VideoSessionSubscriberManager&()> videoSessionSubscriberManager);

#define VL_OVERRIDE_EVENT_OPERATION(result, name, params, args) result name params override;
  VL_EXTENDED_EVENT_OPERATIONS(VL_OVERRIDE_EVENT_OPERATION)
#undef VL_OVERRIDE_EVENT_OPERATION

  // ---- Sink operations of the rarer table's handlers. ----

  // An own-client property changed; the library's texts as received, after "clientSelfPropertyUpdated" was sent.
  virtual void forwardClientSelfProperty(uint64_t connectionId, int32_t propertyId, std::string_view oldValue,
                                         std::string_view newValue) = 0;
  // The server's permission catalogue: per permission "id:name:description:", and the group end ids.
  virtual void storeGroupPermissionLists(uint64_t connectionId, const std::string& permissionText,
                                         const std::vector<int32_t>& groupEndIds) = 0;

 protected:
  Events() = default;
  ~Events() override = default;

  // Publishes the collected groups of the kind (0 server, 1 channel groups) and sends them as "groupInfo".
  void emitGroupInfo(uint64_t connectionId, int32_t kind);
  // The five permission item handlers and the five finished handlers, by list kind.
  void collectPermission(std::string_view handler, uint64_t connectionId, int32_t kind, uint64_t firstId,
                         uint64_t secondId, uint32_t permissionId, int32_t value, int32_t negated, int32_t skip);
  void finishPermissionList(std::string_view handler, uint64_t connectionId, int32_t kind, uint64_t firstId,
                            uint64_t secondId);
};

}  // namespace com::velmora::client::ui::clientlib
