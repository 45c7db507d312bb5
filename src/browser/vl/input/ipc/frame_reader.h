// The reading half of a pipe-library channel that every platform shares: the bytes read and not yet
// consumed, and the splitting of them into framed messages (6-byte header: u32 whole size, u16 header size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace com::velmora::ipc {

class Frame_Reader {
 public:
  static constexpr size_t kInitialBuffer = 4096;

  Frame_Reader();

  // Room for `wanted` more bytes behind those read (the buffer grows to at least twice its size).
  uint8_t* Reserve(size_t wanted);
  // `bytes` were written into the room Reserve gave.
  void Filled(size_t bytes) { m_filled += bytes; }

  enum class Result { Ok, Malformed, Destroyed };
  // Called with each whole message's payload (null when empty) and size; answers false when the call
  // destroyed the channel that owns this reader, which then touches nothing more.
  using Deliver = std::function<bool(const uint8_t* payload, size_t size)>;
  // Delivers every whole message read so far, in order. Malformed for a whole size below 6 or above the
  // limit, or a header size below 6 or above the whole size. `hint` gets the bytes the next read should ask
  // for: the missing bytes of a partial message whose size is known, 0 after a delivery, else 4096.
  Result Parse(size_t& hint, const Deliver& deliver);

 private:
  void Consume(size_t bytes);

  std::unique_ptr<uint8_t[]> m_data;
  size_t m_size = 0;
  size_t m_offset = 0;  // first unconsumed byte
  size_t m_filled = 0;  // end of the bytes read
};

}  // namespace com::velmora::ipc
