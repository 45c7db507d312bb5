// One block of samples as a capture device delivered it, on its way from the sound device layer through the
// capture manager's queue to the capture path of the connection that owns the device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace com::velmora::audio {

struct Captured_Block {
    std::string mode_id;
    std::string device_id;
    std::vector<int16_t> samples;  // interleaved, as the device delivered them
    bool has_loopback = false;
    // The playback signal the echo canceller needs (interleaved), present with has_loopback.
    std::vector<int16_t> loopback_samples;
    int32_t frames = 0;             // frames per channel of `samples`
    int32_t loopback_frames = 0;
    int32_t loopback_rate = 0;      // Hz; 0 when unknown
    int32_t loopback_channels = 0;  // 0 when unknown
};

}  // namespace com::velmora::audio
