// The web process's end of the video session channel: subscribes to sessions, maps the frame buffers the
// browser announces (read-only), keeps each subscribed session's newest frame and acknowledges a pooled frame
// once the page has drawn it. Everything the browser sends is checked before it is used; a record that does
// not fit is dropped and reading goes on. One thread uses a reader (the web process's main thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "mojo_lite/mojo_lite.h"

namespace com::velmora::client::ui {

class Frame_Reader {
 public:
  // Reads and writes `pipe` (the end the browser handed over; it does not block).
  explicit Frame_Reader(mojo_lite::Scoped_Fd pipe);

  int descriptor() const { return m_pipe.get(); }

  // Asks the video layer for the session's frames; false when the pipe takes no record.
  bool subscribe(uint64_t session);
  // Ends the subscription (also one still being answered).
  void unsubscribe(uint64_t session);
  bool subscribed(uint64_t session) const { return m_sessions.count(session) != 0; }

  // Reads every waiting record; false once the browser end is gone or the pipe failed.
  bool read_pending();

  // Read-only memory of the browser's mapping: one pooled block, or the two blocks of a front/back pair
  // (`second` set), whose selector picks the newest. A view keeps its mappings alive however long it is held;
  // a pooled block's pixels may be rewritten once it was acknowledged.
  struct Frame_View {
    std::shared_ptr<const mojo_lite::Read_Mapping> block;
    std::shared_ptr<const mojo_lite::Read_Mapping> second;
    // For a pair, as its headers say at the time of the call: the block holding the newest whole frame (0 the
    // first, 1 the second), that frame's number and the size of the other block's header (all a reader needs of
    // it); nothing when the headers do not fit.
    struct Newest {
      int block = 0;
      uint16_t frame_number = 0;
      size_t other_header = 0;
    };
    std::optional<Newest> pair_newest;
  };
  // The session's newest frame; nothing before its first or after a pooled one was drawn.
  std::optional<Frame_View> newest(uint64_t session) const;
  // The page drew the newest pooled frame: the video layer may reuse it, so it is no longer handed out.
  void drawn(uint64_t session);

 private:
  struct Session {
    uint64_t request = 0;      // the ADD_SUBSCRIBER's id until it is answered
    uint64_t subscriber = 0;   // 0 until answered
    std::optional<uint64_t> frame;   // buffer of the newest pooled frame not drawn yet
    uint16_t frame_number = 0;
    std::optional<uint64_t> first, second;   // the front/back pair
  };

  static std::optional<Frame_View::Newest> pair_newest(const mojo_lite::Read_Mapping& first,
                                                       const mojo_lite::Read_Mapping& second);
  void handle(const mojo_lite::Message& message);
  bool send(uint32_t type, uint64_t session, uint64_t subscriber, const void* fields, size_t size);
  Session* answered(uint64_t session, uint64_t subscriber);
  void release(uint64_t buffer);

  mojo_lite::Scoped_Fd m_pipe;
  uint64_t m_next_request = 1;
  std::map<uint64_t, Session> m_sessions;
  std::map<uint64_t, std::shared_ptr<const mojo_lite::Read_Mapping>> m_buffers;
};

}  // namespace com::velmora::client::ui
