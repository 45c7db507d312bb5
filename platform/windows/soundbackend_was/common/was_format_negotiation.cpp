#include "windows/soundbackend_was/common/was_format_negotiation.h"

#include <cstdio>

#include "windows/soundbackend_was/common/was_codes.h"

namespace com::velmora::audio::was {

bool is_float32(const Wave_Format& format)
{
    if (format.bits_per_sample != 32) return false;
    if (format.format_tag == WAVE_TAG_IEEE_FLOAT) return true;
    const Wave_Format_Extensible* ext = extensible(&format);
    return ext && ext->sub_format == kSubtypeFloat;
}

uint32_t stream_flags(bool loopback, bool windows7_or_later)
{
    uint32_t flags = loopback ? STREAMFLAG_LOOPBACK : STREAMFLAG_EVENTCALLBACK;
    if (windows7_or_later) flags |= STREAMFLAG_AUTOCONVERT;
    return flags;
}

std::pair<uint32_t, int32_t> initialize_client(I_Negotiation_Client& client, uint32_t flags)
{
    const uint32_t hr = client.initialize(flags);
    if (hr == HR_S_OK) return {0, 0};
    client.log(5, "Couldn't initialize AudioClient with given format: (" + hex_hresult(hr) + ") - " +
                      client.hresult_text(hr));
    if (const int32_t code = client.reactivate(); code != 0) {
        client.log(2, "Couldn't reset audio client: " + std::to_string(code) + " - " + client.hresult_text(hr));
        client.free_format();
        return {hr, code};
    }
    if (const int32_t code = client.reread_mix_format(); code != 0) {
        client.log(2, "Couldn't reset audio client mix format: " + std::to_string(code) + " - " +
                          client.hresult_text(hr));
        return {hr, code};
    }
    return {hr, 0};
}

bool adapt_format(I_Negotiation_Client& client, bool keep_rate, bool keep_bits)
{
    Wave_Format* format = client.format();
    if (!format) return false;
    if (!keep_rate) format->samples_per_sec = 48000;
    if (!keep_bits) format->bits_per_sample = 16;
    format->block_align = static_cast<uint16_t>(format->bits_per_sample * format->channels / 8);
    format->avg_bytes_per_sec = static_cast<uint32_t>(format->block_align) * format->samples_per_sec;
    switch (format->format_tag) {
    case WAVE_TAG_PCM:
        client.log(5, "Format detected: PCM");
        return true;
    case WAVE_TAG_IEEE_FLOAT:
        client.log(5, "Format detected: Float");
        format->format_tag = WAVE_TAG_PCM;
        return true;
    case WAVE_TAG_EXTENSIBLE: {
        Wave_Format_Extensible* ext = extensible(format);
        const bool pcm = ext->sub_format == kSubtypePcm;
        if (!pcm && !(ext->sub_format == kSubtypeFloat)) {
            client.log(2, "Unsupported subformat");
            return false;
        }
        client.log(5, std::string("Format detected: Multichannel capable ") + (pcm ? "PCM" : "Float"));
        if (!keep_bits) ext->valid_bits_per_sample = 16;
        ext->sub_format = kSubtypePcm;
        return true;
    }
    default: {
        char tag[8];
        std::snprintf(tag, sizeof tag, "%x", format->format_tag);
        client.log(2, std::string("Unsupported format: 0x") + tag);
        return false;
    }
    }
}

namespace {

// One step of the ladder: the attempt's HRESULT, or a reset code that ends the negotiation.
struct Step {
    uint32_t hr = 0;
    int32_t reset = 0;
};

Step attempt(I_Negotiation_Client& client, uint32_t flags)
{
    const auto [hr, reset] = initialize_client(client, flags);
    return {hr, reset};
}

// Adapts, then attempts when the result can be used; otherwise the previous result stands.
Step adapt_then_attempt(I_Negotiation_Client& client, uint32_t flags, bool keep_rate, bool keep_bits,
                        uint32_t previous)
{
    if (!adapt_format(client, keep_rate, keep_bits)) return {previous, 0};
    return attempt(client, flags);
}

}  // namespace

int32_t negotiate(I_Negotiation_Client& client, uint32_t flags)
{
    const bool mix_is_float32 = client.format() && is_float32(*client.format());

    client.log(5, "Initializing with mix format.");
    Step step = attempt(client, flags);
    if (step.hr == HR_E_ACCESSDENIED) return SOUNDBACKEND_PERMISSIONS;
    if (step.reset) return step.reset;
    if (step.hr == HR_AUDCLNT_E_DEVICE_IN_USE || step.hr == HR_ERROR_GEN_FAILURE) return SOUNDBACKEND_DEVICE_BUSY;

    if (step.hr == HR_AUDCLNT_E_UNSUPPORTED_FORMAT) {
        step = adapt_then_attempt(client, flags, false, false, step.hr);
        if (step.reset) return step.reset;
        const bool keep_bits = !mix_is_float32;
        bool left = false;
        if (step.hr == HR_AUDCLNT_E_UNSUPPORTED_FORMAT) {
            if (keep_bits) {
                step = adapt_then_attempt(client, flags, false, true, step.hr);
                if (step.reset) return step.reset;
                left = step.hr != HR_AUDCLNT_E_UNSUPPORTED_FORMAT;
            }
            if (!left) {
                step = adapt_then_attempt(client, flags, true, false, HR_AUDCLNT_E_UNSUPPORTED_FORMAT);
                if (step.reset) return step.reset;
                left = step.hr != HR_AUDCLNT_E_UNSUPPORTED_FORMAT;
            }
            if (!left && keep_bits) {
                step = adapt_then_attempt(client, flags, true, true, step.hr);
                if (step.reset) return step.reset;
            }
        }
    }
    if (step.hr == HR_S_OK) return 0;

    // The engine's closest match to 48 kHz 16-bit PCM.
    if (adapt_format(client, false, false)) {
        const uint32_t supported = client.is_format_supported();
        if (supported == HR_S_FALSE || supported == HR_S_OK) {
            client.log(5, supported == HR_S_FALSE ? "Format is not supported, but a closest match exists."
                                                  : "Format is supported.");
            step = attempt(client, flags);
            if (step.reset) return step.reset;
        } else {
            step.hr = supported;
        }
    }
    if (step.hr == HR_S_OK) return 0;

    // A surround mix format down-mixed to stereo.
    if (Wave_Format* format = client.format(); format && format->channels > 2) {
        client.log(5, "Trying Virtual Surround fix.");
        format->channels = 2;
        if (Wave_Format_Extensible* ext = extensible(format)) ext->channel_mask = 3;
        step = attempt(client, flags);
        if (step.reset) return step.reset;
    }
    if (step.hr == HR_S_OK) return 0;

    client.log(1, failure_line(SOUNDBACKEND_DEVICE_INITIALIZE, step.hr, client.hresult_text(step.hr)));
    return SOUNDBACKEND_DEVICE_INITIALIZE;
}

int32_t report_format(const Wave_Format& format, bool headphones, Reported_Format& out, std::string& problem)
{
    Reported_Format reported{format.channels, format.bits_per_sample, static_cast<int32_t>(format.samples_per_sec), 0};
    if (const Wave_Format_Extensible* ext = extensible(&format)) {
        reported.channel_mask = static_cast<int32_t>(ext->channel_mask);
        if (ext->channel_mask == 3 && headphones) reported.channel_mask = static_cast<int32_t>(MASK_EAR_PAIR);
    } else if (format.format_tag == WAVE_TAG_PCM ||
               (format.format_tag == WAVE_TAG_IEEE_FLOAT && format.bits_per_sample == 32)) {
        if (format.channels == 1) {
            reported.channel_mask = static_cast<int32_t>(MASK_MONO);
        } else if (format.channels == 2) {
            reported.channel_mask = static_cast<int32_t>(MASK_EAR_PAIR);
        } else {
            problem = "p_wfx->wFormatTag == 1 but channels== " + std::to_string(format.channels);
            return WAS_SOUND_CHANNEL_COUNT_PROBLEM;
        }
    } else if (format.format_tag == WAVE_TAG_IEEE_FLOAT) {
        problem = "p_wfx->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && p_wfx->wBitsPerSample != 32";
        return WAS_SOUND_CONFIG_PROBLEM;
    } else {
        problem = "p_wfx->wFormatTag == " + std::to_string(format.format_tag);
        return WAS_SOUND_CONFIG_PROBLEM;
    }
    out = reported;
    return 0;
}

}  // namespace com::velmora::audio::was
