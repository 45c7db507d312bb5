#include "input/ipc/frame_reader.h"

#include <algorithm>
#include <cstring>

#include "input/ipc/message.h"

namespace com::velmora::ipc {

Frame_Reader::Frame_Reader() : m_data(new uint8_t[kInitialBuffer]), m_size(kInitialBuffer) {}

uint8_t* Frame_Reader::Reserve(size_t wanted) {
  if (m_size - m_filled < wanted) {
    const size_t size = std::max(m_size * 2, m_filled + wanted);
    std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
    std::memcpy(data.get(), m_data.get(), m_filled);
    m_data = std::move(data);
    m_size = size;
  }
  return m_data.get() + m_filled;
}

void Frame_Reader::Consume(size_t bytes) {
  m_offset += bytes;
  if (m_offset == m_filled) {
    m_offset = m_filled = 0;
    if (m_size > kInitialBuffer) {
      m_data.reset(new uint8_t[kInitialBuffer]);
      m_size = kInitialBuffer;
    }
  } else if (m_offset > kInitialBuffer) {
    const size_t remaining = m_filled - m_offset;
    const size_t size = std::max(kInitialBuffer, remaining);
    std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
    std::memcpy(data.get(), m_data.get() + m_offset, remaining);
    m_data = std::move(data);
    m_size = size;
    m_offset = 0;
    m_filled = remaining;
  }
}

Frame_Reader::Result Frame_Reader::Parse(size_t& hint, const Deliver& deliver) {
  hint = kInitialBuffer;
  while (m_filled - m_offset >= kHeaderSize) {
    const uint8_t* at = m_data.get() + m_offset;
    uint32_t size;
    uint16_t header;
    std::memcpy(&size, at, 4);
    if (size < kHeaderSize || size > kMaxMessageSize) return Result::Malformed;
    const size_t present = m_filled - m_offset;
    if (present < size) {
      hint = size - present;
      return Result::Ok;
    }
    std::memcpy(&header, at + 4, 2);
    if (header < kHeaderSize || header > size) return Result::Malformed;
    const size_t payload = size - header;
    if (!deliver(payload ? at + header : nullptr, payload)) return Result::Destroyed;
    Consume(size);
    hint = 0;
  }
  return Result::Ok;
}

}  // namespace com::velmora::ipc
