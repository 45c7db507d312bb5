// The monotonic time of the audio code's slow decisions (a decoder nobody pulls from, a playback that winds
// down). Tests hand in their own clock so that seconds pass in no time.
#pragma once

#include <cstdint>
#include <memory>

namespace com::velmora::audio {

class I_Audio_Clock {
public:
    virtual ~I_Audio_Clock() = default;
    // Monotonic milliseconds.
    virtual int64_t now_ms() const = 0;
};

// The process's steady clock; one shared instance serves every user.
class Steady_Audio_Clock final : public I_Audio_Clock {
public:
    int64_t now_ms() const override;
    static std::shared_ptr<const I_Audio_Clock> shared();
};

}  // namespace com::velmora::audio
