#include "voice_bridge/video_session_subscriber_manager_impl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {

namespace {

using video::subscriber_command_length;

constexpr size_t kHeaderBytes = sizeof(vl_session_subscriber_command_header_t);
constexpr size_t kMaxRecordBytes = sizeof(vl_session_subscriber_command_t);
// Records read in one go before other endpoints get their turn.
constexpr int kReadsPerWake = 64;
// Subscriptions one web process may have waiting for the video layer's answer at a time; a page asks for a
// handful, one per stream it shows.
constexpr size_t kMaxPendingPerEndpoint = 64;

void log(const std::string& text, int32_t level = logging::LogLevel_DEBUG) { logging::logMessage(text, level, "", 0); }

// A watched stream's sound comes as the network hands it over: at its start the stream's jitter buffer gives up
// at once what it held (100 ms and more), and after a stall what was held up comes together. The library's ring
// of a playback stream holds 80 ms, and the device takes from it no faster than the sound plays, so a ring filled
// by such a rush would stay full and overflow at every packet that comes a little early. Sound that would stand
// more than this far ahead of the time it plays is left out here; the ring then has room for the device's next
// request and for the network's jitter.
constexpr uint64_t kStreamAudioAheadMs = 40;
constexpr uint64_t kStreamFramesPerMs = 48;

uint64_t steadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// A record of `size` bytes as the full structure, the bytes after it zero.
vl_session_subscriber_command_t recordFrom(const void* bytes, size_t size) {
  vl_session_subscriber_command_t record{};
  std::memcpy(&record, bytes, std::min(size, kMaxRecordBytes));
  return record;
}

}  // namespace

struct VideoSessionSubscriberManagerImpl::Endpoint {
  int id;
  mojo_lite::Scoped_Fd pipe;
};

struct VideoSessionSubscriberManagerImpl::SubscriberInfo {
  uint64_t id;
  uint64_t session;
  std::weak_ptr<Endpoint> endpoint;
};

struct VideoSessionSubscriberManagerImpl::SessionInfo {
  std::vector<std::shared_ptr<SubscriberInfo>> subscribers;
  std::unique_ptr<AudioPlaybackHandle> player;
  float lastVolume = 1.0f;
  float gain = 1.0f;
  // The sound the player was given that has not played yet by the clock (48 kHz frames), as of `pacedAtMs`.
  uint64_t aheadFrames = 0;
  uint64_t pacedAtMs = 0;
  bool leavingOut = false;   // the last block was left out
};

struct VideoSessionSubscriberManagerImpl::PendingRequest {
  uint64_t session;
  uint64_t request;  // the web process's own number: every web process counts from 1
  std::weak_ptr<Endpoint> endpoint;
};

struct VideoSessionSubscriberManagerImpl::SharedBufferInfo {
  uint64_t id;  // what the web processes know the buffer by
  std::unique_ptr<mojo_lite::Shared_Buffer> buffer;
  std::unordered_set<int> holders;  // endpoints that received its descriptor
};

VideoSessionSubscriberManagerImpl::Library VideoSessionSubscriberManagerImpl::libraryDefaults() {
  return Library{
      [](const vl_session_subscriber_command_t& record) { return vl3client_sessionSubscriberCommand(&record); },
      [](uint64_t connectionId) { return vl3client_openPlaybackDevice(connectionId, "", "") == 0; },
  };
}

std::shared_ptr<VideoSessionSubscriberManagerImpl> VideoSessionSubscriberManagerImpl::create(Library library) {
  return std::shared_ptr<VideoSessionSubscriberManagerImpl>(new VideoSessionSubscriberManagerImpl(std::move(library)));
}

VideoSessionSubscriberManagerImpl::VideoSessionSubscriberManagerImpl(Library library)
    : m_library(std::move(library)),
      m_thread(std::make_unique<mojo_lite::Watch_Thread>("VideoSessionCommunicationHandler")) {
  m_buffersByAddress.max_load_factor(1.0f);
  m_subscribers.max_load_factor(1.0f);
  m_sessions.max_load_factor(1.0f);
}

VideoSessionSubscriberManagerImpl::~VideoSessionSubscriberManagerImpl() {
  m_thread.reset();
  // The streams belong to the playback connection: they go while it still exists.
  m_sessions.clear();
  m_playback.reset();
}

// ---- endpoints ----

int VideoSessionSubscriberManagerImpl::openPipeForBrowser(int browserId) {
  Lock lock(m_mutex);
  if (m_closed || std::any_of(m_endpoints.begin(), m_endpoints.end(), [&](const auto& e) { return e->id == browserId; })) {
    return -1;
  }
  auto pipe = mojo_lite::create_message_pipe();
  if (!pipe) {
    log("Failed to create the media stream message pipe");
    return -1;
  }
  auto endpoint = std::make_shared<Endpoint>(Endpoint{browserId, std::move(pipe->local)});
  m_endpoints.push_back(endpoint);
  // Records written before the watch exists are read on its first round, as the watch is level-triggered.
  m_thread->watch(endpoint->pipe.get(),
                  [weak = weak_from_this(), endpoint = std::weak_ptr<Endpoint>(endpoint)] {
                    if (auto self = weak.lock()) self->onReadable(endpoint);
                  });
  return pipe->remote.release();
}

void VideoSessionSubscriberManagerImpl::closePipeForBrowser(int browserId) {
  Lock lock(m_mutex);
  removeEndpoint(lock, browserId);
}

void VideoSessionSubscriberManagerImpl::close() {
  Lock lock(m_mutex);
  m_closed = true;
  while (!m_endpoints.empty()) removeEndpoint(lock, m_endpoints.front()->id);
  std::unordered_map<uint64_t, std::unique_ptr<SessionInfo>> sessions;
  sessions.swap(m_sessions);
  m_subscribers.clear();
  sessions.clear();
  m_playback.reset();
  // A record the reading thread let the lock go for may still be in the video layer; the library (or whoever
  // stands in for it) may be gone once this returns. On the reading thread itself that call is this one's caller.
  if (!m_thread->on_thread()) m_forwarded.wait(lock, [&] { return m_forwarding == 0; });
}

bool VideoSessionSubscriberManagerImpl::isLive(const std::shared_ptr<Endpoint>& endpoint) const {
  return endpoint && std::find(m_endpoints.begin(), m_endpoints.end(), endpoint) != m_endpoints.end();
}

void VideoSessionSubscriberManagerImpl::onReadable(const std::weak_ptr<Endpoint>& weak) {
  Lock lock(m_mutex);
  const std::shared_ptr<Endpoint> endpoint = weak.lock();
  if (!isLive(endpoint)) return;  // removed while the wake-up was on its way
  readMessages(lock, endpoint);
}

void VideoSessionSubscriberManagerImpl::readMessages(Lock& lock, const std::shared_ptr<Endpoint>& endpoint) {
  mojo_lite::Message message;
  for (int i = 0; i < kReadsPerWake && isLive(endpoint); ++i) {
    switch (mojo_lite::read_message(endpoint->pipe.get(), message)) {
      case mojo_lite::Read_Result::empty:
        return;
      case mojo_lite::Read_Result::peer_closed:
        log("Media stream message pipe closed by the renderer");
        removeEndpoint(lock, endpoint->id);
        return;
      case mojo_lite::Read_Result::failed:
        log("Failed to read message");
        removeEndpoint(lock, endpoint->id);
        return;
      case mojo_lite::Read_Result::ok:
        break;
    }
    // No record from the web process carries descriptors: whatever came along is closed unread.
    if (!message.handles.empty()) {
      log("Closing " + std::to_string(message.handles.size()) + " handles attached by the renderer");
      message.handles.clear();
    }
    if (message.truncated || message.data.size() < kHeaderBytes || message.data.size() > kMaxRecordBytes) {
      log("Invalid message length: " + std::to_string(message.data.size()));
      continue;
    }
    const vl_session_subscriber_command_t record = recordFrom(message.data.data(), message.data.size());
    if (record.version != 1 || record.length != message.data.size()) {
      log("Invalid message header");
      continue;
    }
    handleCommand(lock, endpoint, record);
  }
}

bool VideoSessionSubscriberManagerImpl::ownsSubscriber(const Endpoint& endpoint,
                                                       const vl_session_subscriber_command_t& record) const {
  const auto it = m_subscribers.find(uint64_t{record.subscriber_id});
  if (it == m_subscribers.end()) return false;
  return it->second->endpoint.lock().get() == &endpoint && it->second->session == record.session_id;
}

void VideoSessionSubscriberManagerImpl::handleCommand(Lock& lock, const std::shared_ptr<Endpoint>& endpoint,
                                                      vl_session_subscriber_command_t const& received) {
  vl_session_subscriber_command_t record = received;
  const uint32_t type = record.type;
  const bool accepted = type == VL_SESSION_SUBSCRIBER_ON_FRAME_ACK || type == VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER ||
                        type == VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER;
  if (!accepted) {
    log("Command type not accepted from the renderer: " + std::to_string(type));
    return;
  }
  if (type == VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER) log("Add subscriber cmd received");
  if (record.length != subscriber_command_length(type)) {
    log("Invalid command length " + std::to_string(record.length) + " for type " + std::to_string(type));
    return;
  }
  if (type == VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER) {
    // A request is its web process's: two web processes may use one number, and the video layer's answer names
    // only the session and the number. Answers of one session come in the order of the requests, so the first
    // request waiting with that session and number is the one answered.
    const uint64_t request = uint64_t{record.add_subscriber.request_id};
    const auto mine = [&](const PendingRequest& p) { return p.request == request && p.endpoint.lock() == endpoint; };
    if (std::any_of(m_pending.begin(), m_pending.end(), mine)) {
      log("Add subscriber request " + std::to_string(request) + " is pending already");
      return;
    }
    const auto waiting = std::count_if(m_pending.begin(), m_pending.end(),
                                       [&](const PendingRequest& p) { return p.endpoint.lock() == endpoint; });
    if (static_cast<size_t>(waiting) >= kMaxPendingPerEndpoint) {
      log("Add subscriber request " + std::to_string(request) + " dropped: " + std::to_string(waiting) +
          " requests of the renderer wait already");
      return;
    }
    record.subscriber_id = 0;
    m_pending.push_back(PendingRequest{record.session_id, request, endpoint});
    if (const uint32_t code = forwardToVideoLayer(lock, record); code != 0) {
      // Refused (a session that just ended, say): no answer comes, so nothing waits for one.
      log("Add subscriber request " + std::to_string(request) + " refused by the video layer: " + std::to_string(code));
      if (const auto it = std::find_if(m_pending.begin(), m_pending.end(), mine); it != m_pending.end()) m_pending.erase(it);
    }
    return;
  }
  // Acknowledgements and removals name one subscriber of this renderer, in its own session.
  if (!ownsSubscriber(*endpoint, record)) {
    log("Command for subscriber " + std::to_string(uint64_t{record.subscriber_id}) + " of session " +
        std::to_string(uint64_t{record.session_id}) + " not owned by the renderer dropped");
    return;
  }
  if (type == VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER) removeSubscriber(uint64_t{record.subscriber_id});
  forwardToVideoLayer(lock, record);
}

uint32_t VideoSessionSubscriberManagerImpl::forwardToVideoLayer(Lock& lock, const vl_session_subscriber_command_t& record) {
  ++m_forwarding;
  lock.unlock();
  const uint32_t code = m_library.sessionSubscriberCommand(record);
  lock.lock();
  if (--m_forwarding == 0) m_forwarded.notify_all();
  return code;
}

void VideoSessionSubscriberManagerImpl::removeEndpoint(Lock& lock, int browserId) {
  const auto it = std::find_if(m_endpoints.begin(), m_endpoints.end(), [&](const auto& e) { return e->id == browserId; });
  if (it == m_endpoints.end()) return;
  const std::shared_ptr<Endpoint> endpoint = *it;
  m_endpoints.erase(it);
  m_thread->unwatch(endpoint->pipe.get());
  {
    std::lock_guard buffers(m_bufferMutex);
    for (auto& [address, info] : m_buffersByAddress) info->holders.erase(browserId);
  }
  std::vector<uint64_t> owned;
  for (const auto& [id, subscriber] : m_subscribers) {
    if (subscriber->endpoint.lock() == endpoint) owned.push_back(id);
  }
  std::sort(owned.begin(), owned.end());
  std::vector<std::pair<uint64_t, uint64_t>> removed;  // session, subscriber
  for (const uint64_t id : owned) removed.emplace_back(removeSubscriber(id).first, id);
  std::erase_if(m_pending, [&](const PendingRequest& entry) {
    const auto requester = entry.endpoint.lock();
    return !requester || requester == endpoint;
  });
  for (const auto& [session, subscriber] : removed) {
    if (session == 0) continue;
    forwardToVideoLayer(lock, video::make_subscriber_command(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, session, subscriber));
  }
  // The last reference closes this end: the renderer sees its pipe closed.
}

std::pair<uint64_t, std::shared_ptr<VideoSessionSubscriberManagerImpl::Endpoint>>
VideoSessionSubscriberManagerImpl::removeSubscriber(uint64_t subscriberId) {
  const auto it = m_subscribers.find(subscriberId);
  if (it == m_subscribers.end()) return {0, nullptr};
  const std::shared_ptr<SubscriberInfo> subscriber = it->second;
  m_subscribers.erase(it);
  if (subscriber->session != 0) {
    if (const auto session = m_sessions.find(subscriber->session); session != m_sessions.end()) {
      std::erase_if(session->second->subscribers, [&](const auto& s) { return s->id == subscriberId; });
    }
  }
  return {subscriber->session, subscriber->endpoint.lock()};
}

// ---- records of the video layer ----

void VideoSessionSubscriberManagerImpl::handleLibraryMessage(const vl_session_subscriber_command_t* command, uint64_t*,
                                                             uint64_t) {
  if (command == nullptr) return;
  vl_session_subscriber_command_header_t header;
  std::memcpy(&header, command, sizeof(header));
  if (header.version != 1 || header.length < kHeaderBytes || header.length > kMaxRecordBytes) {
    log("Invalid command length");
    return;
  }
  const vl_session_subscriber_command_t record = recordFrom(command, header.length);
  Lock lock(m_mutex);
  std::vector<std::shared_ptr<Endpoint>> targets;
  switch (record.type) {
    case VL_SESSION_SUBSCRIBER_ON_AUDIO:
      playStreamAudio(record);
      return;
    case VL_SESSION_SUBSCRIBER_ON_AUDIO_STATE:
      setAudioState(record);
      return;
    case VL_SESSION_SUBSCRIBER_ON_FRAME:
    case VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER:
    case VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER:
      break;
    case VL_SESSION_SUBSCRIBER_ON_SUBSCRIBER_ADDED: {
      if (record.length != subscriber_command_length(record.type)) break;
      const auto pending = std::find_if(m_pending.begin(), m_pending.end(), [&](const PendingRequest& p) {
        return p.session == record.session_id && p.request == record.add_subscriber.request_id;
      });
      if (pending == m_pending.end()) {
        // Its web process went (or never asked): nobody will acknowledge for the subscriber, which would hold
        // back the session's frames. It is removed again, from the manager's thread: the video layer calls
        // this with its session locks held.
        if (record.subscriber_id != 0) removeOrphan(uint64_t{record.session_id}, uint64_t{record.subscriber_id});
        return;
      }
      if (record.subscriber_id != 0) {
        auto subscriber = std::make_shared<SubscriberInfo>(
            SubscriberInfo{record.subscriber_id, pending->session, pending->endpoint});
        m_subscribers[uint64_t{record.subscriber_id}] = subscriber;
        auto& session = m_sessions[pending->session];
        if (session) {
          session->subscribers.push_back(std::move(subscriber));
        } else {
          ensurePlaybackConnection();
          session = std::make_unique<SessionInfo>();
          session->subscribers.push_back(std::move(subscriber));
          session->player = makePlayer();
        }
      }
      m_pending.erase(pending);
      break;
    }
    case VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER: {
      if (record.length != subscriber_command_length(record.type)) break;
      if (record.subscriber_id != 0) {
        if (auto endpoint = removeSubscriber(uint64_t{record.subscriber_id}).second; isLive(endpoint)) targets.push_back(endpoint);
      } else if (const auto session = m_sessions.find(uint64_t{record.session_id}); session != m_sessions.end()) {
        // The session ended: every renderer that had a subscriber in it hears so once.
        for (const auto& subscriber : session->second->subscribers) {
          if (auto endpoint = subscriber->endpoint.lock(); isLive(endpoint)) targets.push_back(endpoint);
          m_subscribers.erase(subscriber->id);
        }
        m_sessions.erase(session);
      }
      break;
    }
    default:
      // The renderer's own types, and any the channel does not know, have no business going to a renderer.
      log("Command type not sent to renderers: " + std::to_string(record.type));
      return;
  }
  route(record, std::move(targets));
}

void VideoSessionSubscriberManagerImpl::removeOrphan(uint64_t session, uint64_t subscriber) {
  log("Subscriber " + std::to_string(subscriber) + " of session " + std::to_string(session) +
      " has no renderer waiting for it: removed");
  m_thread->post([weak = weak_from_this(), session, subscriber] {
    const auto self = weak.lock();
    if (!self) return;
    Lock lock(self->m_mutex);
    if (self->m_closed) return;
    self->forwardToVideoLayer(lock, video::make_subscriber_command(VL_SESSION_SUBSCRIBER_REMOVE_SUBSCRIBER, session, subscriber));
  });
}

void VideoSessionSubscriberManagerImpl::route(const vl_session_subscriber_command_t& record,
                                              std::vector<std::shared_ptr<Endpoint>> targets) {
  if (targets.empty()) {
    if (record.subscriber_id != 0) {
      if (const auto it = m_subscribers.find(uint64_t{record.subscriber_id}); it != m_subscribers.end()) {
        if (auto endpoint = it->second->endpoint.lock(); isLive(endpoint)) targets.push_back(endpoint);
      }
    } else if (record.session_id != 0) {
      if (const auto it = m_sessions.find(uint64_t{record.session_id}); it != m_sessions.end()) {
        for (const auto& subscriber : it->second->subscribers) {
          if (auto endpoint = subscriber->endpoint.lock(); isLive(endpoint)) targets.push_back(endpoint);
        }
      }
    } else {
      targets = m_endpoints;
    }
  }
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  for (const auto& endpoint : targets) sendCommand(*endpoint, record);
}

void VideoSessionSubscriberManagerImpl::sendCommand(Endpoint& endpoint, const vl_session_subscriber_command_t& source) {
  if (source.length > kMaxRecordBytes) {
    log("Invalid command length");
    return;
  }
  vl_session_subscriber_command_t record = source;
  std::lock_guard buffers(m_bufferMutex);
  // The web process knows buffers by their ids; addresses of this process never leave it.
  const auto known = [&](uint64_t address) -> SharedBufferInfo* {
    const auto it = m_buffersByAddress.find(address);
    return it == m_buffersByAddress.end() ? nullptr : it->second.get();
  };
  std::vector<SharedBufferInfo*> attached;
  switch (record.type) {
    case VL_SESSION_SUBSCRIBER_ON_FRAME: {
      SharedBufferInfo* info = known(uint64_t{record.on_frame.buffer_id});
      if (!info) {
        log("Frame in an unknown shared buffer dropped");
        return;
      }
      record.on_frame.buffer_id = info->id;
      break;
    }
    case VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER: {
      SharedBufferInfo* info = known(uint64_t{record.on_shared_buffer.buffer_id});
      if (!info || info->holders.count(endpoint.id) != 0) return;
      record.on_shared_buffer.buffer_id = info->id;
      attached.push_back(info);
      break;
    }
    case VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER: {
      SharedBufferInfo* first = known(uint64_t{record.on_front_back_buffer.buffer_id_1});
      SharedBufferInfo* second = known(uint64_t{record.on_front_back_buffer.buffer_id_2});
      if (!first || !second) return;
      // Sent whole each time, also to a web process that holds both blocks: a pair is announced when it is made
      // and to each subscriber that comes later, and one that comes again after the page looked elsewhere (its
      // view unsubscribed and subscribed anew) learns only so which blocks hold its pictures.
      record.on_front_back_buffer.buffer_id_1 = first->id;
      record.on_front_back_buffer.buffer_id_2 = second->id;
      attached = {first, second};
      break;
    }
    default:
      break;
  }
  if (!endpoint.pipe.valid()) {
    log("Media stream message pipe handle invalid");
    return;
  }
  std::vector<int> handles;
  for (const SharedBufferInfo* info : attached) handles.push_back(info->buffer->read_only_fd());
  if (mojo_lite::write_message(endpoint.pipe.get(), &record, record.length, handles) != mojo_lite::Write_Result::ok) {
    log("Failed to send message");
    return;
  }
  for (SharedBufferInfo* info : attached) info->holders.insert(endpoint.id);
}

// ---- shared buffers ----

void* VideoSessionSubscriberManagerImpl::createSharedBuffer(uint64_t size) {
  if (size == 0 || size > std::numeric_limits<size_t>::max()) return nullptr;
  auto buffer = mojo_lite::Shared_Buffer::create(static_cast<size_t>(size));
  if (!buffer) return nullptr;
  uint8_t* data = buffer->data();
  const auto address = reinterpret_cast<uint64_t>(data);
  std::lock_guard buffers(m_bufferMutex);
  const uint64_t id = m_nextBufferId++;
  m_buffersByAddress.emplace(address, std::make_shared<SharedBufferInfo>(SharedBufferInfo{id, std::move(buffer), {}}));
  return data;
}

void VideoSessionSubscriberManagerImpl::releaseSharedBuffer(void* buffer) {
  if (buffer == nullptr) return;
  std::shared_ptr<SharedBufferInfo> info;
  {
    std::lock_guard buffers(m_bufferMutex);
    const auto it = m_buffersByAddress.find(reinterpret_cast<uint64_t>(buffer));
    if (it == m_buffersByAddress.end()) return;
    info = std::move(it->second);
    m_buffersByAddress.erase(it);
  }
  if (!info->holders.empty()) {
    vl_session_subscriber_command_t record = video::make_subscriber_command(VL_SESSION_SUBSCRIBER_ON_SHARED_BUFFER_RELEASED, 0);
    record.on_shared_buffer_released.buffer_id = info->id;
    Lock lock(m_mutex);
    for (const auto& endpoint : m_endpoints) {
      if (info->holders.count(endpoint->id) != 0) sendCommand(*endpoint, record);
    }
  }
  // Unmapped only now, after every holder was told.
}

// ---- stream audio ----

void VideoSessionSubscriberManagerImpl::ensurePlaybackConnection() {
  if (m_playback || m_closed) return;
  m_playback = AudioPlaybackConnection::create();
  if (m_playback && !m_library.openPlaybackDevice(m_playback->connectionId())) m_playback.reset();
}

std::unique_ptr<AudioPlaybackHandle> VideoSessionSubscriberManagerImpl::makePlayer() {
  return m_playback ? AudioPlaybackHandle::create(m_playback->connectionId()) : nullptr;
}

void VideoSessionSubscriberManagerImpl::setAudioState(const vl_session_subscriber_command_t& record) {
  const auto it = m_sessions.find(uint64_t{record.session_id});
  if (it == m_sessions.end()) return;
  SessionInfo& session = *it->second;
  if (record.on_audio_state.audio_on != 0) {
    if (session.player) return;
    ensurePlaybackConnection();
    session.player = makePlayer();
    session.aheadFrames = 0;
  } else {
    session.player.reset();
  }
}

void VideoSessionSubscriberManagerImpl::playStreamAudio(const vl_session_subscriber_command_t& record) {
  const auto it = m_sessions.find(uint64_t{record.session_id});
  if (it == m_sessions.end()) return;
  SessionInfo& session = *it->second;
  const vl_session_subscriber_on_audio_t& audio = record.on_audio;
  if (audio.bits_per_sample != 16 || audio.channels != 2 || audio.sample_rate != 48000) {
    if (!m_audioWarningGiven) {
      log("Unsupported audio format: bits_per_sample=" + std::to_string(audio.bits_per_sample) +
              ", sample_rate=" + std::to_string(audio.sample_rate) +
              ", number_of_channels=" + std::to_string(audio.channels),
          logging::LogLevel_WARNING);
      m_audioWarningGiven = true;
    }
    return;
  }
  if (!session.player) return;
  const uint64_t count = uint64_t{audio.frames} * 2;
  if (count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return;
  if (audio.volume != session.lastVolume) {
    session.lastVolume = audio.volume;
    // A loudness curve: volume to the power 1.7. Silence (and any volume below it) is gain 0.
    session.gain = audio.volume > 0.0f ? static_cast<float>(std::pow(10.0, std::log10(audio.volume) * 34.0 / 20.0)) : 0.0f;
  }
  const auto* samples = reinterpret_cast<const int16_t*>(static_cast<uintptr_t>(uint64_t{audio.samples}));
  if (samples == nullptr && count != 0) return;
  if (!keepsPace(session, uint64_t{record.session_id}, audio.frames)) return;
  std::vector<float> converted(static_cast<size_t>(count));
  const float scale = session.gain / 32768.0f;
  for (size_t i = 0; i < converted.size(); ++i) converted[i] = static_cast<float>(samples[i]) * scale;
  session.player->write(static_cast<int32_t>(count), converted.data());
}

bool VideoSessionSubscriberManagerImpl::keepsPace(SessionInfo& session, uint64_t sessionId, uint32_t frames) {
  const uint64_t now = m_library.nowMs ? m_library.nowMs() : steadyMs();
  const uint64_t played = now > session.pacedAtMs ? (now - session.pacedAtMs) * kStreamFramesPerMs : 0;
  session.aheadFrames = played >= session.aheadFrames ? 0 : session.aheadFrames - played;
  session.pacedAtMs = now;
  // A block longer than the lead itself still plays when nothing stands ahead of it.
  if (session.aheadFrames > 0 && session.aheadFrames + frames > kStreamAudioAheadMs * kStreamFramesPerMs) {
    if (!session.leavingOut)
      log("Stream audio of session " + std::to_string(sessionId) + ": sound that came more than " +
          std::to_string(kStreamAudioAheadMs) + " ms ahead of its time is left out");
    session.leavingOut = true;
    return false;
  }
  session.leavingOut = false;
  session.aheadFrames += frames;
  return true;
}

// ---- observation ----

std::vector<uint64_t> VideoSessionSubscriberManagerImpl::subscribersOf(int browserId) const {
  Lock lock(m_mutex);
  std::vector<uint64_t> ids;
  for (const auto& [id, subscriber] : m_subscribers) {
    const auto endpoint = subscriber->endpoint.lock();
    if (endpoint && endpoint->id == browserId && isLive(endpoint)) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool VideoSessionSubscriberManagerImpl::hasSession(uint64_t sessionId) const {
  Lock lock(m_mutex);
  return m_sessions.count(sessionId) != 0;
}

uint16_t VideoSessionSubscriberManagerImpl::audioStreamOf(uint64_t sessionId) const {
  Lock lock(m_mutex);
  const auto it = m_sessions.find(sessionId);
  return it != m_sessions.end() && it->second->player ? it->second->player->handleId() : 0;
}

float VideoSessionSubscriberManagerImpl::gainOf(uint64_t sessionId) const {
  Lock lock(m_mutex);
  const auto it = m_sessions.find(sessionId);
  return it != m_sessions.end() ? it->second->gain : 0.0f;
}

uint64_t VideoSessionSubscriberManagerImpl::playbackConnection() const {
  Lock lock(m_mutex);
  return m_playback ? m_playback->connectionId() : 0;
}

}  // namespace com::velmora::client::ui
