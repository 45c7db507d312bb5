// The pages' sound through the voice library: a library connection made only for it at the first stream (it
// never connects to a server), its playback device opened then, and one playback stream on it per page stream.
// The connection stays until the bridge closes, so later streams reuse the device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "handlers/audio_bridge.h"
#include "voice_bridge/audio_playback.h"

namespace com::velmora::client::ui {

class PlaybackAudioBridge : public AudioBridge {
 public:
  // Opens the playback device of a new connection; the library's code.
  using Open_Device = std::function<uint32_t(uint64_t connection)>;

  // Without a function the device is the default one of the default playback mode, used when the page chose
  // none (see configure).
  explicit PlaybackAudioBridge(Open_Device open_device = {});
  ~PlaybackAudioBridge() override;

  bool acquire() override;
  uint32_t write(int32_t count, const float* samples) override;
  void release() override;

  // Destroys the connection (before the library ends); every later acquire fails and write answers 2309.
  void close();
  // The page's choice for its sound: runs `choose` on the bridge's connection, made now when there is none,
  // with whether a device is open on it; streams play on the device open afterwards (`choose` answers
  // whether there is one), and with none the next stream opens the default. False once closed or when no
  // connection can be made.
  bool configure(const std::function<bool(uint64_t connection, bool deviceOpen)>& choose);
  // The connection's library id; 0 while there is none.
  uint64_t connectionId() const;

 private:
  const Open_Device m_open_device;
  mutable std::mutex m_lock;
  std::unique_ptr<AudioPlaybackConnection> m_connection;
  bool m_device_open = false;
  bool m_closed = false;
};

}  // namespace com::velmora::client::ui
