// A test endpoint in place of WebKit's web process on the video session channel, and the records it sends.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "mojo_lite/mojo_lite.h"
#include "velmora_client_lib/velm_video/memory/subscriber_command.h"
#include "voice_bridge/video_session_subscriber_manager_impl.h"

namespace com::velmora::client::ui::testing {

using namespace std::chrono_literals;
using Record = vl_session_subscriber_command_t;

inline Record makeRecord(uint32_t type, uint64_t session, uint64_t subscriber = 0) {
  return ::com::velmora::video::make_subscriber_command(type, session, subscriber);
}

inline Record addSubscriber(uint64_t session, uint64_t request) {
  Record record = makeRecord(VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER, session);
  record.add_subscriber.request_id = request;
  return record;
}

// The web process's end of one pipe.
class Web_Process {
 public:
  explicit Web_Process(int fd) : m_fd(fd) {}
  bool connected() const { return m_fd.valid(); }
  void close() { m_fd.reset(); }

  void send(const void* bytes, size_t size, const std::vector<int>& handles = {}) {
    ASSERT_EQ(mojo_lite::write_message(m_fd.get(), bytes, size, handles), mojo_lite::Write_Result::ok);
  }
  void send(const Record& record) { send(&record, record.length); }

  // The next message within `wait`; nothing when none came.
  std::optional<mojo_lite::Message> receive(std::chrono::milliseconds wait = 3000ms) {
    pollfd watched{m_fd.get(), POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    mojo_lite::Message message;
    if (mojo_lite::read_message(m_fd.get(), message) != mojo_lite::Read_Result::ok) return std::nullopt;
    return message;
  }
  std::optional<Record> receiveRecord(std::chrono::milliseconds wait = 3000ms) {
    auto message = receive(wait);
    if (!message) return std::nullopt;
    EXPECT_GE(message->data.size(), 28u);
    Record record{};
    std::memcpy(&record, message->data.data(), std::min(message->data.size(), sizeof(record)));
    return record;
  }
  // True when the manager closed its end.
  bool closedByPeer(std::chrono::milliseconds wait = 3000ms) {
    pollfd watched{m_fd.get(), POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(wait.count())) <= 0) return false;
    mojo_lite::Message message;
    return mojo_lite::read_message(m_fd.get(), message) == mojo_lite::Read_Result::peer_closed;
  }

 private:
  mojo_lite::Scoped_Fd m_fd;
};

}  // namespace com::velmora::client::ui::testing
