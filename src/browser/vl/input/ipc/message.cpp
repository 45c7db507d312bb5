#include "input/ipc/message.h"

#include <cstring>

namespace com::velmora::ipc {

uint64_t PipeIdentifier(std::string_view name) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

Message::Message(size_t payload_size)
    : m_data(new uint8_t[payload_size + kHeaderSize]), m_size(payload_size + kHeaderSize) {
  uint32_t size = static_cast<uint32_t>(m_size);
  uint16_t header = kHeaderSize;
  std::memcpy(m_data.get(), &size, 4);
  std::memcpy(m_data.get() + 4, &header, 2);
}

}  // namespace com::velmora::ipc
