// The platform's capture of one process's audio output, as the screen share's audio capture uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace com::velmora::video {

// Interleaved 16-bit stereo at 48 kHz, 10 ms a block.
class I_Process_Audio_Source {
public:
    using Data_Callback = std::function<void(int32_t process_id, std::span<const int16_t> samples)>;
    virtual ~I_Process_Audio_Source() = default;
    virtual int32_t ProcessId() const = 0;
    virtual void Start(int32_t process_id, bool flag) = 0;
    virtual void Stop() = 0;
    virtual void SetDataCallback(Data_Callback callback) = 0;
};

}  // namespace com::velmora::video
