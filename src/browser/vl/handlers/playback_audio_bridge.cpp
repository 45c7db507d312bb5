/*
 * Owns one voice-library connection for page sound and serializes its use with one mutex. A stream
 * starts with acquire, which makes the connection and opens a device as needed, feeds samples
 * through write and ends with release, which drops only the stream handle. configure may switch
 * devices between or during streams, and close ends everything for good.
 */
#include "handlers/playback_audio_bridge.h"

#include <utility>

#include "shell/main_context.h"
#include "voice_bridge/audio_operations.h"

namespace com::velmora::client::ui {
namespace {

constexpr uint32_t kNoPlaybackDevice = 2309;

uint32_t openDefaultDevice(uint64_t connection) {
  const auto mode = clientlib::getDefaultMode(false);
  if (mode.first != 0) return mode.first;
  // The mode comes first because opening takes it as an argument; a non-zero code from either call
  // means failure.
  return clientlib::openDevice(false, connection, mode.second, "");
}

void logFailure(const char* what, uint32_t code) {
  if (MainContext* context = MainContext::Get()) {
    if (auto logger = context->GetLogger()) logger->error("The pages' sound: {} failed with {}", what, code);
  }
}

}  // namespace

PlaybackAudioBridge::PlaybackAudioBridge(Open_Device open_device)
    : m_open_device(open_device ? std::move(open_device) : Open_Device(&openDefaultDevice)) {}

PlaybackAudioBridge::~PlaybackAudioBridge() { close(); }

bool PlaybackAudioBridge::acquire() {
  std::lock_guard lock(m_lock);
  if (m_closed) return false;
  // A connection made here that could not open the default device is dropped: the next stream tries again.
  std::unique_ptr<AudioPlaybackConnection> made;
  if (!m_connection) {
    made = AudioPlaybackConnection::create();
    if (!made) return false;
  }
  // Until the device opens, the new connection lives only in `made`, so the early return below
  // destroys it. A connection stored by configure with no device open is kept and tried again.
  AudioPlaybackConnection& connection = made ? *made : *m_connection;
  if (!m_device_open) {
    if (const uint32_t code = m_open_device(connection.connectionId()); code != 0) {
      logFailure("opening the playback device", code);
      return false;
    }
    m_device_open = true;
  }
  if (made) m_connection = std::move(made);
  return m_connection->handle();
}

bool PlaybackAudioBridge::configure(const std::function<bool(uint64_t connection, bool deviceOpen)>& choose) {
  std::lock_guard lock(m_lock);
  if (m_closed) return false;
  if (!m_connection) m_connection = AudioPlaybackConnection::create();
  if (!m_connection) return false;
  // The library's streams belong to the device: a stream under way goes on as a new one on the device chosen.
  const bool streaming = m_connection->handleId() != 0;
  m_device_open = choose(m_connection->connectionId(), m_device_open);
  if (streaming) {
    // The handle goes even when `choose` reports no device; the page's next acquire then opens the
    // default one.
    m_connection->dropHandle();
    if (m_device_open) m_connection->handle();
  }
  return true;
}

uint32_t PlaybackAudioBridge::write(int32_t count, const float* samples) {
  std::lock_guard lock(m_lock);
  return m_connection ? m_connection->write(count, samples) : kNoPlaybackDevice;
}

void PlaybackAudioBridge::release() {
  std::lock_guard lock(m_lock);
  if (m_connection) m_connection->dropHandle();
}

void PlaybackAudioBridge::close() {
  std::unique_ptr<AudioPlaybackConnection> connection;
  {
    std::lock_guard lock(m_lock);
    m_closed = true;
    // Moved out under the lock but destroyed after it is released, so the connection's teardown
    // never runs while m_lock is held.
    connection = std::move(m_connection);
  }
}

uint64_t PlaybackAudioBridge::connectionId() const {
  std::lock_guard lock(m_lock);
  return m_connection ? m_connection->connectionId() : 0;
}

}  // namespace com::velmora::client::ui
