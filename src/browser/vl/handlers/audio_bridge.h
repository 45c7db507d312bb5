// Where the pages' sound goes: one playback stream of a voice-library connection made only for it. The
// audio domain holds the bridge once the page has chosen its device; the client handler writes to it from
// the engine's audio thread.
#pragma once

#include <cstdint>

namespace com::velmora::client::ui {

class AudioBridge {
 public:
  virtual ~AudioBridge() = default;
  // The held playback stream, asked of the library when none is held; false when the library refuses.
  virtual bool acquire() = 0;
  // Plays `count` interleaved 32-bit float samples on the held stream; the library's code.
  virtual uint32_t write(int32_t count, const float* samples) = 0;
  // Gives the held stream back, if any.
  virtual void release() = 0;
};

}  // namespace com::velmora::client::ui
