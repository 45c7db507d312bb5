// Finding a shared-mode stream format that the audio engine accepts: the mix format first, then a fixed ladder
// of adjusted formats, the engine's closest match and a stereo down-mix. The audio client sits behind
// I_Negotiation_Client, so the ladder runs against a scripted client in tests and against IAudioClient on
// Windows; the reported stream format of an opened device is computed here too.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "windows/soundbackend_was/common/was_wave_format.h"

namespace com::velmora::audio::was {

// Stream flags.
enum : uint32_t {
    STREAMFLAG_LOOPBACK = 0x00020000,
    STREAMFLAG_EVENTCALLBACK = 0x00040000,
    STREAMFLAG_AUTOCONVERT = 0x88000000,  // convert PCM and resample at default quality (Windows 7 and later)
};

// The audio client of one stream as the negotiation sees it. Result codes are HRESULTs for the engine's calls
// and backend codes for the two reset steps.
class I_Negotiation_Client {
public:
    virtual ~I_Negotiation_Client() = default;
    // The current format (the mix format, the adapted one or the closest match); null when there is none.
    virtual Wave_Format* format() = 0;
    // One shared-mode Initialize with the current format, buffer duration and periodicity 0.
    virtual uint32_t initialize(uint32_t stream_flags) = 0;
    // Shared-mode IsFormatSupported of the current format: S_FALSE replaces the current format with the
    // engine's closest match (the old one is freed).
    virtual uint32_t is_format_supported() = 0;
    // A fresh audio client in place of the old one: 0 or DEVICE_ACTIVATE (logged by the client).
    virtual int32_t reactivate() = 0;
    // The engine's mix format again in place of the current one: 0 or DEVICE_GETMIXFORMAT (logged).
    virtual int32_t reread_mix_format() = 0;
    // Frees the current format.
    virtual void free_format() = 0;
    virtual void log(int32_t level, const std::string& message) = 0;
    virtual std::string hresult_text(uint32_t hr) = 0;
};

// The stream flags for an event-driven (or loopback) stream.
uint32_t stream_flags(bool loopback, bool windows7_or_later);

// One Initialize attempt: (0, 0) on success; on failure (HRESULT, 0) with a fresh client and the mix format,
// or (HRESULT, reset code) when resetting failed.
std::pair<uint32_t, int32_t> initialize_client(I_Negotiation_Client& client, uint32_t flags);

// Adjusts the current format in place (48000 Hz unless `keep_rate`, 16 bit unless `keep_bits`, PCM for float);
// false when the format cannot be used.
bool adapt_format(I_Negotiation_Client& client, bool keep_rate, bool keep_bits);

// The whole negotiation over an activated client holding the mix format: 0 with the client initialised, or
// -2572 (access denied), -16 (device in use), a reset code, or DEVICE_INITIALIZE.
int32_t negotiate(I_Negotiation_Client& client, uint32_t flags);

// What the host is told about an opened stream.
struct Reported_Format {
    int32_t channels = 0;
    int32_t bits_per_sample = 0;
    int32_t sample_rate = 0;
    int32_t channel_mask = 0;
};
// Channel masks of the sound device manager's own positions.
enum : uint32_t {
    MASK_EAR_PAIR = 0x30000000,  // left and right of the listener: stereo and headphones
    MASK_MONO = 0x40000000,
};
// The format an opened stream reports: 0 and `out`, or SOUND_CHANNEL_COUNT_PROBLEM / SOUND_CONFIG_PROBLEM
// with the line to log in `problem`.
int32_t report_format(const Wave_Format& format, bool headphones, Reported_Format& out, std::string& problem);

}  // namespace com::velmora::audio::was
