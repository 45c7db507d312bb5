// The program's domain operations as far as the audio domain serves them: clients that come into view get
// their stored volume and mute. The other operations keep their empty defaults until their domains exist.
#pragma once

#include <cstdint>
#include <vector>

#include "api/vl_binding_browser_audio.h"
#include "binding/domain_operations.h"

namespace com::velmora::client::ui {

class Audio_Domain_Operations : public I_Domain_Operations {
 public:
  // `audio` must outlive this object (both belong to the binding).
  explicit Audio_Domain_Operations(VLBindingBrowserAudio& audio) : m_audio(audio) {}
  void applyStoredClientAudioSettings(uint64_t connectionId, const std::vector<uint16_t>& clientIds) override {
    m_audio.applyStoredClientAudio(connectionId, clientIds);
  }

 private:
  VLBindingBrowserAudio& m_audio;
};

}  // namespace com::velmora::client::ui
