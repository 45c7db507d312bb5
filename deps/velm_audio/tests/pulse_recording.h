// Recording a private sound server's monitor in the sound-server tests, and picking one channel out of it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio_fixtures.h"
#include "pulse_daemon.h"

namespace velmora_test::audio {

// Records `seconds` of `source` as raw 48 kHz 16-bit frames of `channels` (with the given map, so the server
// does not remix).
inline Samples record_monitor(Pulse_Daemon& daemon, const std::string& source, int channels, const std::string& map,
                              double seconds)
{
    const size_t bytes = static_cast<size_t>(seconds * 48000) * static_cast<size_t>(channels) * 2;
    const std::string raw = daemon.read_client_output(
        {"parecord", "--raw", "-d", source, "--format=s16le", "--rate=48000",
         "--channels=" + std::to_string(channels), "--channel-map=" + map, "--latency-msec=20"},
        bytes);
    EXPECT_EQ(raw.size(), bytes) << "recording of " << source << " ended early";
    Samples samples(raw.size() / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

// Channel `channel` of interleaved `frames`.
inline Samples channel_of(const Samples& frames, int channels, int channel)
{
    Samples out;
    for (size_t i = static_cast<size_t>(channel); i < frames.size(); i += static_cast<size_t>(channels))
        out.push_back(frames[i]);
    return out;
}

}  // namespace velmora_test::audio
