/*
 * Turns records arriving on a message pipe into per-session state and mapped memory that a page
 * can draw from. read_pending takes messages off the pipe and passes whole ones to handle, which
 * checks size, version, length and descriptor count before it touches m_sessions or m_buffers. A
 * session is entered by subscribe, gets its subscriber number from the answer and accepts frames
 * from then on; newest builds a view from the buffer ids the session holds, and drawn gives a
 * pooled frame back. Sessions refer to buffers by id, so release has to clear those ids together
 * with the mapping.
 */
#include "renderer/frames/frame_reader.h"

#include <cstring>

#include "velmora_client_lib/velm_video/memory/subscriber_command.h"

namespace com::velmora::client::ui {
namespace {

constexpr size_t kHeader = sizeof(vl_session_subscriber_command_header_t);
// The frame number of a pooled block: its frame record starts at 4, the number is the record's third word.
constexpr size_t kPooledFrameNumber = 4 + offsetof(vl_session_subscriber_frame_record_t, frame_number);
constexpr size_t kPooledHeader = sizeof(vl_session_subscriber_pooled_block_t);
// Reads per call: a browser that writes without pause cannot hold the web process's thread.
constexpr int kMaxReads = 64;

// The length each record type from the browser must have; 0 for a type the browser does not send here.
size_t expected_length(uint32_t type) {
  switch (type) {
    // Lengths include the 28-byte header: 36 leaves 8 bytes for one 64-bit field, 28 leaves none.
    case VL_SESSION_SUBSCRIBER_ON_FRAME: return 36;
    case VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER: return 48;
    case VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER: return 56;
    case VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER_RELEASED: return 36;
    case VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED: return 36;
    case VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER: return 28;
    default: return 0;
  }
}

}  // namespace

Frame_Reader::Frame_Reader(mojo_lite::Scoped_Fd pipe) : m_pipe(std::move(pipe)) {}

// Fields are copied straight behind the header, so size must fit in what the record has left. The
// callers here pass 0, 4 or 8 bytes, which gives lengths of 28, 32 and 36; just that many bytes
// are written, not the whole record.
bool Frame_Reader::send(uint32_t type, uint64_t session, uint64_t subscriber, const void* fields, size_t size) {
  vl_session_subscriber_command_t record{};
  record.version = 1;
  record.length = static_cast<uint32_t>(kHeader + size);
  record.type = type;
  record.session_id = session;
  record.subscriber_id = subscriber;
  if (size > 0) std::memcpy(reinterpret_cast<uint8_t*>(&record) + kHeader, fields, size);
  return mojo_lite::write_message(m_pipe.get(), &record, record.length) == mojo_lite::Write_Result::ok;
}

bool Frame_Reader::subscribe(uint64_t session) {
  if (session == 0) return false;
  if (m_sessions.count(session) != 0) return true;
  // The id is used up even when the write fails, so a later request gets a fresh one. The session
  // is entered after the write, so a failed write leaves nothing behind and subscribe can be
  // called again.
  const uint64_t request = m_next_request++;
  if (!send(VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER, session, 0, &request, sizeof request)) return false;
  m_sessions[session].request = request;
  return true;
}

void Frame_Reader::unsubscribe(uint64_t session) {
  const auto it = m_sessions.find(session);
  if (it == m_sessions.end()) return;
  // One still unanswered has no subscriber to remove yet: its answer is then refused by a remove of its own.
  if (it->second.subscriber != 0) send(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, session, it->second.subscriber, nullptr, 0);
  // Erased whether or not the remove could be written. Buffers are not touched here: they stay
  // mapped until the browser releases them.
  m_sessions.erase(it);
}

bool Frame_Reader::read_pending() {
  for (int i = 0; i < kMaxReads; ++i) {
    mojo_lite::Message message;
    switch (mojo_lite::read_message(m_pipe.get(), message)) {
      case mojo_lite::Read_Result::ok:
        // A truncated message is dropped but still counts as one of the 64 reads. After the last
        // read the result is true with records possibly still waiting, so true says that the pipe
        // works, not that it is empty.
        if (!message.truncated) handle(message);
        break;
      case mojo_lite::Read_Result::empty:
        return true;
      case mojo_lite::Read_Result::peer_closed:
      case mojo_lite::Read_Result::failed:
        return false;
    }
  }
  return true;
}

Frame_Reader::Session* Frame_Reader::answered(uint64_t session, uint64_t subscriber) {
  const auto it = m_sessions.find(session);
  // Until the answer has come the session accepts no frames or pairs. With subscriber 5 stored,
  // records for 0 and 5 pass and one for 6 does not.
  if (it == m_sessions.end() || it->second.subscriber == 0) return nullptr;
  // Subscriber 0 speaks to every subscriber of the session.
  if (subscriber != 0 && subscriber != it->second.subscriber) return nullptr;
  return &it->second;
}

void Frame_Reader::handle(const mojo_lite::Message& message) {
  // Both bounds guard the copy below: at least a full header, at most the record's size. Fields
  // beyond a shorter message stay zero.
  if (message.data.size() < kHeader || message.data.size() > sizeof(vl_session_subscriber_command_t)) return;
  vl_session_subscriber_command_t record{};
  std::memcpy(&record, message.data.data(), message.data.size());
  if (record.version != 1 || record.length != message.data.size()) return;
  // The length is at least 28 by now, so a type that maps to 0 cannot match and is dropped here.
  if (expected_length(record.type) != record.length) return;
  // Only buffer announcements bring descriptors, exactly as many as they name; others' are closed unread
  // when the message goes.
  const size_t handles = record.type == VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER       ? 1
                         : record.type == VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER ? 2
                                                                                     : 0;
  if (message.handles.size() != handles) return;

  switch (record.type) {
    case VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED: {
      const auto it = m_sessions.find(uint64_t{record.session_id});
      const bool ours = it != m_sessions.end() && it->second.subscriber == 0 &&
                        it->second.request == record.add_subscriber.request_id;
      // 0 marks a session as unanswered, so it cannot be stored as a subscriber number.
      if (record.subscriber_id == 0) return;
      if (!ours) {
        // An answer for a subscription given up meanwhile: the subscriber it made goes again.
        if (it == m_sessions.end() && record.add_subscriber.request_id < m_next_request) {
          send(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, uint64_t{record.session_id}, uint64_t{record.subscriber_id}, nullptr, 0);
        }
        return;
      }
      it->second.subscriber = uint64_t{record.subscriber_id};
      return;
    }
    case VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER: {
      const auto& shared = record.on_shared_buffer;
      // Ensures that the frame number, read later when a frame is published, lies inside the
      // mapping.
      if (shared.used_bytes < kPooledHeader) return;
      // When mapping fails, an earlier buffer under the same id stays in use. When it succeeds,
      // the old mapping lives on in the views that hold it.
      if (auto mapping = mojo_lite::Read_Mapping::map(message.handles[0].get(), shared.used_bytes)) {
        m_buffers[uint64_t{shared.buffer_id}] = std::move(mapping);
      }
      return;
    }
    case VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER: {
      const auto& pair = record.on_front_back_buffer;
      if (pair.buffer_id_1 == pair.buffer_id_2 || pair.size_1 < sizeof(vl_session_subscriber_front_block_t) ||
          pair.size_2 < sizeof(vl_session_subscriber_back_block_t)) {
        return;
      }
      auto first = mojo_lite::Read_Mapping::map(message.handles[0].get(), uint64_t{pair.size_1});
      auto second = mojo_lite::Read_Mapping::map(message.handles[1].get(), uint64_t{pair.size_2});
      // Both blocks must map before either is stored, so a pair is not left half replaced.
      if (!first || !second) return;
      m_buffers[uint64_t{pair.buffer_id_1}] = std::move(first);
      m_buffers[uint64_t{pair.buffer_id_2}] = std::move(second);
      // The mappings are kept even if no answered session matches; the session then just gets no
      // pair.
      if (Session* session = answered(uint64_t{record.session_id}, uint64_t{record.subscriber_id})) {
        session->first = uint64_t{pair.buffer_id_1};
        session->second = uint64_t{pair.buffer_id_2};
      }
      return;
    }
    case VL_SESSION_SUBSCRIBER_ON_FRAME: {
      Session* session = answered(uint64_t{record.session_id}, uint64_t{record.subscriber_id});
      const auto buffer = m_buffers.find(uint64_t{record.on_frame.buffer_id});
      if (session == nullptr || buffer == m_buffers.end()) return;
      uint32_t number = 0;
      std::memcpy(&number, buffer->second->data() + kPooledFrameNumber, sizeof number);
      // A frame not drawn yet is passed over: acknowledging the newer one frees it too.
      session->frame = uint64_t{record.on_frame.buffer_id};
      // The low 16 bits are kept: 0x1fffe becomes 0xfffe, and that is the number acknowledged
      // later.
      session->frame_number = static_cast<uint16_t>(number);
      return;
    }
    case VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER_RELEASED:
      release(uint64_t{record.on_shared_buffer_released.buffer_id});
      return;
    case VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER: {
      const auto it = m_sessions.find(uint64_t{record.session_id});
      if (it == m_sessions.end()) return;
      // 0 ends the session for whichever subscriber it has, answered or not. Another number must
      // match; a session still waiting holds 0 and so is not ended by it.
      if (record.subscriber_id == 0 || record.subscriber_id == it->second.subscriber) m_sessions.erase(it);
      return;
    }
    default:
      return;
  }
}

void Frame_Reader::release(uint64_t buffer) {
  // Drops the reader's own reference; a view handed out earlier keeps the memory mapped. The loop
  // then clears the id from the sessions, because newest looks buffers up with at(), which throws
  // for a missing id. Losing one half of a pair clears both.
  if (m_buffers.erase(buffer) == 0) return;
  for (auto& [id, session] : m_sessions) {
    if (session.frame == buffer) session.frame.reset();
    if (session.first == buffer || session.second == buffer) {
      session.first.reset();
      session.second.reset();
    }
  }
}

std::optional<Frame_Reader::Frame_View> Frame_Reader::newest(uint64_t session) const {
  const auto it = m_sessions.find(session);
  if (it == m_sessions.end()) return std::nullopt;
  const Session& s = it->second;
  // An undrawn pooled frame goes before a front/back pair.
  if (s.frame) return Frame_View{m_buffers.at(*s.frame), nullptr, std::nullopt};
  if (s.first && s.second) {
    Frame_View view{m_buffers.at(*s.first), m_buffers.at(*s.second), std::nullopt};
    view.pair_newest = pair_newest(*view.block, *view.second);
    return view;
  }
  return std::nullopt;
}

std::optional<Frame_Reader::Frame_View::Newest> Frame_Reader::pair_newest(const mojo_lite::Read_Mapping& first,
                                                                         const mojo_lite::Read_Mapping& second) {
  vl_session_subscriber_front_block_t front{};
  vl_session_subscriber_back_block_t back{};
  // Sizes were checked at the announcement, but a later pooled announcement may have put another
  // mapping under one of these ids.
  if (first.size() < sizeof front || second.size() < sizeof back) return std::nullopt;
  std::memcpy(&front, first.data(), sizeof front);
  if (front.version != 1) return std::nullopt;
  // The selector names the block the next frame goes into; the other one holds the newest whole frame.
  if (front.selector == 0) return Frame_View::Newest{0, static_cast<uint16_t>(front.frame.frame_number), sizeof back};
  std::memcpy(&back, second.data(), sizeof back);
  return Frame_View::Newest{1, static_cast<uint16_t>(back.frame.frame_number), sizeof front};
}

void Frame_Reader::drawn(uint64_t session) {
  const auto it = m_sessions.find(session);
  if (it == m_sessions.end() || !it->second.frame) return;
  const uint32_t number = it->second.frame_number;
  // Cleared before the acknowledgement is written, so a second call for the same frame sends
  // nothing.
  it->second.frame.reset();
  send(VL_SESSION_SUBSCRIBER_ON_FRAME_ACK, session, it->second.subscriber, &number, sizeof number);
}

}  // namespace com::velmora::client::ui
