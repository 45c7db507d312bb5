/*
 * Plays sample buffers through a library connection opened only for this, on a stream made on
 * demand. AudioPlaybackConnection owns the connection and guards its stream with a mutex; each
 * write passes under that lock to AudioPlaybackHandle, which feeds the library. Samples are
 * accepted only after a successful handle().
 */
#include "voice_bridge/audio_playback.h"

#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {

namespace {

constexpr uint32_t kInvalidParameter = 1538;
constexpr uint32_t kNoPlaybackDevice = 2309;

}  // namespace

std::unique_ptr<AudioPlaybackHandle> AudioPlaybackHandle::create(uint64_t connectionId) {
  if (connectionId == 0) return nullptr;
  uint16_t handleId = 0;
  if (vl3client_openMediaPlayback(connectionId, &handleId) != 0) {
    // A failed open may still have filled in an id; no object will own that stream, so it is
    // closed here.
    if (handleId != 0) vl3client_closeMediaPlayback(connectionId, handleId);
    return nullptr;
  }
  return std::unique_ptr<AudioPlaybackHandle>(new AudioPlaybackHandle(handleId, connectionId));
}

AudioPlaybackHandle::~AudioPlaybackHandle() { release(); }

uint32_t AudioPlaybackHandle::write(int32_t count, const float* samples) {
  if (count < 0 || (samples == nullptr && count != 0) || m_handleId == 0) return kInvalidParameter;
  return vl3client_feedMediaPlayback(m_connectionId, m_handleId, samples, count);
}

void AudioPlaybackHandle::release() {
  if (m_connectionId != 0 && m_handleId != 0) vl3client_closeMediaPlayback(m_connectionId, m_handleId);
  // The zero id marks the stream as given back, so the destructor closes nothing after an explicit
  // release.
  m_handleId = 0;
}

std::unique_ptr<AudioPlaybackConnection> AudioPlaybackConnection::create() {
  uint64_t connectionId = 0;
  if (vl3client_createServerConnectionHandler(0, &connectionId) != 0 || connectionId == 0) return nullptr;
  return std::unique_ptr<AudioPlaybackConnection>(new AudioPlaybackConnection(connectionId));
}

AudioPlaybackConnection::~AudioPlaybackConnection() {
  // The stream belongs to the connection: it goes while the connection still exists.
  dropHandle();
  vl3client_destroyServerConnectionHandler(m_connectionId);
}

bool AudioPlaybackConnection::handle() {
  std::lock_guard lock(m_mutex);
  if (!m_handle) m_handle = AudioPlaybackHandle::create(m_connectionId);
  return m_handle != nullptr;
}

uint32_t AudioPlaybackConnection::write(int32_t count, const float* samples) {
  std::lock_guard lock(m_mutex);
  if (!m_handle) return kNoPlaybackDevice;
  return m_handle->write(count, samples);
}

void AudioPlaybackConnection::dropHandle() {
  // Declared outside the locked scope: the stream is closed after the mutex is released, so the
  // library's close call does not run under the lock.
  std::unique_ptr<AudioPlaybackHandle> handle;
  {
    std::lock_guard lock(m_mutex);
    handle = std::move(m_handle);
  }
}

uint16_t AudioPlaybackConnection::handleId() const {
  std::lock_guard lock(m_mutex);
  return m_handle ? m_handle->handleId() : 0;
}

}  // namespace com::velmora::client::ui
