// Sound that comes from no voice server (the pages' audio, received video streams' audio) played through the
// voice library: AudioPlaybackHandle owns one playback stream of a library connection, and
// AudioPlaybackConnection owns a library connection made only for such playback (it never connects to a
// server), with its stream created on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace com::velmora::client::ui {

class AudioPlaybackHandle {
 public:
  // A new stream on the connection's playback; nothing when the connection id is 0 (no library call) or the
  // library refuses (for example while the connection has no playback device).
  static std::unique_ptr<AudioPlaybackHandle> create(uint64_t connectionId);
  // Releases the stream.
  ~AudioPlaybackHandle();
  AudioPlaybackHandle(const AudioPlaybackHandle&) = delete;
  AudioPlaybackHandle& operator=(const AudioPlaybackHandle&) = delete;

  // Plays `count` 32-bit float values, interleaved by channel (two stereo frames are 4 values). The library's
  // code; 1538 without a library call for a negative count or missing samples with a count above 0.
  uint32_t write(int32_t count, const float* samples);
  // Gives the stream back to the library (its answer is not looked at); afterwards write answers 1538.
  void release();

  uint16_t handleId() const { return m_handleId; }
  uint64_t connectionId() const { return m_connectionId; }

 private:
  AudioPlaybackHandle(uint16_t handleId, uint64_t connectionId) : m_handleId(handleId), m_connectionId(connectionId) {}

  uint16_t m_handleId = 0;
  uint64_t m_connectionId = 0;
};

class AudioPlaybackConnection {
 public:
  // A new library connection for playback; nothing when the library cannot make one.
  static std::unique_ptr<AudioPlaybackConnection> create();
  // Releases the stream first, then destroys the library connection.
  ~AudioPlaybackConnection();
  AudioPlaybackConnection(const AudioPlaybackConnection&) = delete;
  AudioPlaybackConnection& operator=(const AudioPlaybackConnection&) = delete;

  uint64_t connectionId() const { return m_connectionId; }
  // The stream, created when there is none (true when there is one afterwards: a refused creation is tried
  // again by the next call).
  bool handle();
  // Writes through the stream; 2309 while there is none (before handle, after dropHandle), else as
  // AudioPlaybackHandle::write.
  uint32_t write(int32_t count, const float* samples);
  // Releases and forgets the stream; nothing without one.
  void dropHandle();
  // The stream's library id; 0 without one.
  uint16_t handleId() const;

 private:
  explicit AudioPlaybackConnection(uint64_t connectionId) : m_connectionId(connectionId) {}

  const uint64_t m_connectionId;
  // handle, write and dropHandle come from the thread that plays and the one that owns the object.
  mutable std::mutex m_mutex;
  std::unique_ptr<AudioPlaybackHandle> m_handle;
};

}  // namespace com::velmora::client::ui
