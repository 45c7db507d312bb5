// For the benchmarks of the voice bridge's handlers: the bridge's tables over one sink, a sink that does
// nothing, and the connected library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "connected_library.h"
#include "voice_bridge/events.h"

namespace velmora_bench {

// The store of browser-side connection records the bridge's tables of a benchmark use; it lives as long as the
// process (the library may call into it until it ends).
inline com::velmora::client::ui::clientlib::ConnectionStore& bridgeConnections() {
  static com::velmora::client::ui::clientlib::ConnectionStore store;
  return store;
}

// The bridge's tables over `sink`, installed once per process, with `bridgeConnections` and return codes of
// their own.
inline const com::velmora::client::ui::clientlib::CallbackRecord& bridgeTables(
    com::velmora::client::ui::clientlib::Events& sink) {
  namespace bridge = com::velmora::client::ui::clientlib;
  static const bridge::CallbackRecord record = [&sink] {
    static bridge::ReturnCodeManager codes;
    return sink.install([] { return false; }, []() -> bridge::ConnectionStore& { return bridgeConnections(); },
                        []() -> bridge::ReturnCodeManager& { return codes; }, {});
  }();
  return record;
}

// The binding's sink with every operation doing nothing; a benchmark overrides what it measures.
class Silent_Events : public com::velmora::client::ui::clientlib::Events {
 public:
  using PropertyMap = com::velmora::client::ui::PropertyMap;
  void dispatchEvent(std::string_view, const PropertyMap&) override {}
  void storeGroupPermissionLists(uint64_t, const std::string&, const std::vector<int32_t>&) override {}
  void onClientMoveCommon(uint64_t, uint16_t, int8_t, uint64_t, uint64_t, int32_t, std::string_view,
                          const std::optional<PropertyMap>&, uint64_t) override {}
  void dispatchMessage(const nlohmann::json&) override {}
  void onConnectStatusChanged(uint64_t, int32_t, uint32_t) override {}
  void notifyOwnTalkStatus(uint64_t, int32_t, bool, uint16_t) override {}
  void onChannelsSubscribed(uint64_t, const std::vector<std::string>&, const std::vector<uint16_t>&) override {}
  void onPlaybackDeviceClosed(uint64_t) override {}
  void fillPlaybackSamples(uint64_t, int16_t*, int32_t, int32_t, const uint32_t*, uint32_t*) override {}
  void mixPlaybackSamples(uint64_t, int16_t*, int32_t, int32_t, int32_t*) override {}
  void onAuthTokenMessage(uint64_t, std::string_view) override {}
  void forwardChatText(uint64_t, std::string_view) override {}
  void forwardClientSelfProperty(uint64_t, int32_t, std::string_view, std::string_view) override {}
};

}  // namespace velmora_bench
