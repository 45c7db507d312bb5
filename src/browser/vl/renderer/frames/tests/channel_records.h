// The video session channel's records as the browser's end writes them, for the tests of the web process's end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "velmora_client_lib/velm_video/memory/subscriber_command.h"

namespace com::velmora::client::ui::channel_test {

// `length` bytes of a record (a wrong length makes a wrong record) with `fields` after the header.
inline std::vector<uint8_t> channel_record(uint32_t type, uint32_t length, uint64_t session, uint64_t subscriber,
                                           const void* fields = nullptr, size_t size = 0) {
  vl_session_subscriber_command_t r{};
  r.version = 1;
  r.length = length;
  r.type = type;
  r.session_id = session;
  r.subscriber_id = subscriber;
  if (size > 0) std::memcpy(reinterpret_cast<uint8_t*>(&r) + 28, fields, std::min<size_t>(size, sizeof r - 28));
  const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
  return std::vector<uint8_t>(bytes, bytes + std::min<size_t>(length, sizeof r));
}

}  // namespace com::velmora::client::ui::channel_test
