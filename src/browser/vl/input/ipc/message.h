// One framed message of the pipe library: a 6-byte header (u32 whole size, u16 header size, host byte order)
// and its payload, in one heap buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace com::velmora::ipc {

// Bounds of the whole message size a reader accepts.
inline constexpr uint32_t kHeaderSize = 6;
inline constexpr uint32_t kMaxMessageSize = 0x10000000;

// 64-bit FNV-1a of the bytes of `name`; the identifier of the pipe of that name on both ends.
uint64_t PipeIdentifier(std::string_view name);

class Message {
 public:
  // A message with room for `payload_size` bytes behind the header (left uninitialised); the header says
  // size payload_size + 6, header size 6. Payloads beyond the framing limit are the caller's fault.
  explicit Message(size_t payload_size);
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  uint8_t* payload() { return m_data.get() + kHeaderSize; }
  size_t payload_size() const { return m_size - kHeaderSize; }
  const uint8_t* data() const { return m_data.get(); }
  size_t size() const { return m_size; }

 private:
  std::unique_ptr<uint8_t[]> m_data;
  size_t m_size;
};

}  // namespace com::velmora::ipc
