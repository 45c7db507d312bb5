// The browser-process end of the video session channel. Each browser whose web process announced itself gets
// one pipe; the manager reads the web process's records on its own thread, checks them and forwards them to
// the video layer, routes the video layer's records to the web processes that subscribed, creates the shared
// frame buffers the video layer writes into and hands them out read-only, and plays the sound of watched
// streams through a voice-library connection of its own.
//
// The web process is trusted less than this process: a record from it must have the right version, length
// and type, and it may only add, acknowledge or remove subscribers of its own pipe. Buffers are known to it by
// opaque ids, never by addresses of this process.
//
// Locks: the main lock before the buffer lock, never the reverse; every call into the video layer is made with
// neither held, since the video layer calls back in while holding its session locks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "binding/video_session_communication_handler.h"
#include "mojo_lite/mojo_lite.h"
#include "velmora_client_lib/velm_video/memory/subscriber_command.h"
#include "voice_bridge/audio_playback.h"
#include "voice_bridge/video_session_subscribers.h"

namespace com::velmora::client::ui {

class VideoSessionSubscriberManagerImpl : public VideoSessionSubscriberManager,
                                          public VideoSessionCommunicationHandler,
                                          public std::enable_shared_from_this<VideoSessionSubscriberManagerImpl> {
 public:
  // The voice-library calls the manager makes besides its playback streams; the defaults are the library's.
  struct Library {
    // A web process's record for the video layer (vl3client_sessionSubscriberCommand).
    std::function<uint32_t(const vl_session_subscriber_command_t&)> sessionSubscriberCommand;
    // Opens the playback device of the manager's own connection (the defaults: empty mode and device); true on
    // success.
    std::function<bool(uint64_t connectionId)> openPlaybackDevice;
    // The clock that stream sound is paced by, in milliseconds; empty: the steady clock.
    std::function<uint64_t()> nowMs;
  };
  static Library libraryDefaults();

  static std::shared_ptr<VideoSessionSubscriberManagerImpl> create(Library library = libraryDefaults());
  // Stops the thread, then removes every session's playback stream and the playback connection.
  ~VideoSessionSubscriberManagerImpl() override;
  VideoSessionSubscriberManagerImpl(const VideoSessionSubscriberManagerImpl&) = delete;
  VideoSessionSubscriberManagerImpl& operator=(const VideoSessionSubscriberManagerImpl&) = delete;

  // ---- the video layer's side (any of its threads) ----
  // One record of the video layer; the subscriber list beside it is not needed.
  void handleLibraryMessage(const vl_session_subscriber_command_t* command, uint64_t* value, uint64_t count) override;
  // A sealed shared buffer of `size` bytes mapped here; null when none can be made.
  void* createSharedBuffer(uint64_t size) override;
  // Tells the web processes that hold the buffer that it is gone, then unmaps it. Unknown addresses: nothing.
  void releaseSharedBuffer(void* buffer) override;

  // ---- the binding's side (UI thread) ----
  // The web process's end of a new pipe for the browser, or -1 when the browser has one or none can be made.
  int openPipeForBrowser(int browserId) override;
  // Drops the browser's pipe; the video layer is told that each of its subscribers left.
  void closePipeForBrowser(int browserId) override;

  // Before the voice library shuts down: every pipe is closed (the video layer is told its subscribers left)
  // and the playback streams and connection go. Afterwards no pipe is opened and no sound played, and no record
  // the reading thread had on its way to the video layer is still being handed over.
  void close();

  // ---- observation (tests) ----
  // The subscriber ids the video layer gave the browser's web process, ascending.
  std::vector<uint64_t> subscribersOf(int browserId) const;
  bool hasSession(uint64_t sessionId) const;
  // The session's playback stream id; 0 without one.
  uint16_t audioStreamOf(uint64_t sessionId) const;
  float gainOf(uint64_t sessionId) const;
  uint64_t playbackConnection() const;

 private:
  struct Endpoint;
  struct SubscriberInfo;
  struct SessionInfo;
  struct PendingRequest;
  struct SharedBufferInfo;
  using Lock = std::unique_lock<std::mutex>;

  explicit VideoSessionSubscriberManagerImpl(Library library);

  void onReadable(const std::weak_ptr<Endpoint>& endpoint);
  void readMessages(Lock& lock, const std::shared_ptr<Endpoint>& endpoint);
  void handleCommand(Lock& lock, const std::shared_ptr<Endpoint>& endpoint, const vl_session_subscriber_command_t& record);
  bool ownsSubscriber(const Endpoint& endpoint, const vl_session_subscriber_command_t& record) const;
  // The video layer's answer to the record.
  uint32_t forwardToVideoLayer(Lock& lock, const vl_session_subscriber_command_t& record);
  // Removes a subscriber nobody asked for from the video layer, later on the manager's thread.
  void removeOrphan(uint64_t session, uint64_t subscriber);
  void removeEndpoint(Lock& lock, int browserId);
  bool isLive(const std::shared_ptr<Endpoint>& endpoint) const;
  // Returns the removed subscriber's session (0 when unknown) and its endpoint.
  std::pair<uint64_t, std::shared_ptr<Endpoint>> removeSubscriber(uint64_t subscriberId);
  void route(const vl_session_subscriber_command_t& record, std::vector<std::shared_ptr<Endpoint>> targets);
  void sendCommand(Endpoint& endpoint, const vl_session_subscriber_command_t& record);

  // Stream audio, with the main lock held.
  void ensurePlaybackConnection();
  std::unique_ptr<AudioPlaybackHandle> makePlayer();
  void setAudioState(const vl_session_subscriber_command_t& record);
  void playStreamAudio(const vl_session_subscriber_command_t& record);
  // Whether `frames` more of the session's sound stand no further ahead of the time they play than the ring of
  // its playback stream has room for (counted as given when so).
  bool keepsPace(SessionInfo& session, uint64_t sessionId, uint32_t frames);

  const Library m_library;

  mutable std::mutex m_bufferMutex;
  std::unordered_map<uint64_t, std::shared_ptr<SharedBufferInfo>> m_buffersByAddress;
  uint64_t m_nextBufferId = 1;

  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<Endpoint>> m_endpoints;
  std::unordered_map<uint64_t, std::shared_ptr<SubscriberInfo>> m_subscribers;
  std::unordered_map<uint64_t, std::unique_ptr<SessionInfo>> m_sessions;
  std::vector<PendingRequest> m_pending;  // in the order they were forwarded
  std::unique_ptr<AudioPlaybackConnection> m_playback;
  bool m_audioWarningGiven = false;
  bool m_closed = false;
  // Calls into the video layer made with the main lock let go; close() waits for them.
  int m_forwarding = 0;
  std::condition_variable m_forwarded;

  // Last: it goes first, so no read runs while the rest is taken apart.
  std::unique_ptr<mojo_lite::Watch_Thread> m_thread;
};

}  // namespace com::velmora::client::ui
