#include "voice_bridge/library_queries.h"

#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui::clientlib {
namespace {

constexpr size_t kClientInputHardware = 8;

}  // namespace

std::pair<uint32_t, std::vector<uint64_t>> getServerConnectionHandlerList(bool only_connected) {
  uint64_t* ids = nullptr;
  uint32_t error = vl3client_getServerConnectionHandlerList(&ids);
  if (error != 0 || !ids) return {error, {}};
  std::vector<uint64_t> list;
  for (uint64_t* p = ids; *p; ++p) {
    int32_t status = 0;
    if (only_connected && vl3client_getConnectionStatus(*p, &status) == 0 && status == 0) {
      vl3client_destroyServerConnectionHandler(*p);
      continue;
    }
    list.push_back(*p);
  }
  freeMemory(ids);
  return {0, std::move(list)};
}

uint64_t findCaptureConnection() {
  auto [error, ids] = getServerConnectionHandlerList(false);
  if (error != 0) return 0;
  for (uint64_t id : ids) {
    int32_t hardware = 0;
    if (vl3client_getClientSelfVariableAsInt(id, kClientInputHardware, &hardware) == 0 && hardware != 0) return id;
  }
  return 0;
}

std::pair<uint32_t, std::string> queryOwnClientText(uint64_t connection_id, size_t property) {
  char* text = nullptr;
  uint32_t error = vl3client_getClientSelfVariableAsString(connection_id, property, &text);
  if (error != 0) return {error, {}};
  std::string value = text ? text : "";
  if (text) freeMemory(text);
  return {0, std::move(value)};
}

}  // namespace com::velmora::client::ui::clientlib
