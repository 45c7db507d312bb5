// The browser side's state of one server connection that outlives a single library event: here the queue of
// channels the own client created and the clients that channel subscriptions brought into view.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace com::velmora::client::ui {

class Connection {
 public:
  // What one channel subscription brought: its channels and the clients that came into view with them.
  struct SubscribeResult {
    std::vector<uint64_t> channelIds;
    std::vector<uint16_t> movedClientIds;
  };

  explicit Connection(uint64_t connectionId) : connectionId(connectionId) {}

  // Appends a channel the own client created; the page's create-channel request takes the oldest.
  void addCreatedChannelId(uint64_t channelId) {
    std::lock_guard lock(m_createdLock);
    m_createdChannelIds.push_back(channelId);
  }
  // The oldest created channel, removed; nothing when the queue is empty.
  std::optional<uint64_t> takeCreatedChannelId() {
    std::lock_guard lock(m_createdLock);
    if (m_createdChannelIds.empty()) return std::nullopt;
    const uint64_t id = m_createdChannelIds.front();
    m_createdChannelIds.pop_front();
    return id;
  }

  // The subscription buffers are filled and taken on the library's callback thread only.
  void addSubscribedChannel(uint64_t channelId) { m_subscribed.channelIds.push_back(channelId); }
  void addSubscriptionMovedClient(uint16_t clientId) { m_subscribed.movedClientIds.push_back(clientId); }
  // Both lists gathered since the last call; both empty afterwards.
  SubscribeResult takeSubscribeResult() { return std::exchange(m_subscribed, {}); }

  const uint64_t connectionId;

 private:
  std::mutex m_createdLock;
  std::deque<uint64_t> m_createdChannelIds;
  SubscribeResult m_subscribed;
};

}  // namespace com::velmora::client::ui
