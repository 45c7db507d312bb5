// One sender heard on one server connection (a client's voice, or its whispered voice as a sender of its own):
// the bridge between its decoder and the connection's mixer tree. Its channel's fill pulls decoded periods,
// holds playback back until enough is queued, runs the client's playback gain control, resamples to the device
// rate, offers the block to the host, and converts it to the device's speaker layout. When the decoder runs
// dry it asks the decode manager to drop the decoder and switches its channel off after the pass.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "velm_audio/velm_audio/private/channel_converter.h"
#include "velm_audio/velm_audio/private/playback_agc.h"
#include "velm_audio/velm_audio/private/playback_sample_buffer_data.h"
#include "velm_audio/velm_audio/private/sound_channel_mixer.h"
#include "velm_audio/velm_audio_common/decode.h"
#include "velm_audio/velm_audio_common/velm_apm.h"

namespace com::velmora::audio::playback {

class Server_Connection_Data;

class Sender_Data {
public:
    // Requests above this many frames are served as leading silence plus this many.
    static constexpr int32_t kMaxFillFrames = 81920;

    using Decoded_Voice_Callback = std::function<void(int16_t* samples, uint32_t frames, uint32_t channels)>;

    // `key`: the client id, negative for whispered voice. The prebuffer is max(prebuffer_ms, 30) ms of output;
    // the channel starts at `volume_factor` without a glide.
    Sender_Data(Server_Connection_Data* owner, std::shared_ptr<DecodeBase> decoder, int32_t key, bool is_priority,
                int32_t output_rate, float volume_factor, int32_t prebuffer_ms);
    ~Sender_Data();
    Sender_Data(const Sender_Data&) = delete;
    Sender_Data& operator=(const Sender_Data&) = delete;

    // The channel's fill: see the class comment. Runs on the sound device's thread under the connection's
    // playback mutex (`lock`), which is released around the decoded-voice callback.
    void fill_channel(int16_t* output, int32_t frames, int32_t output_channels, const uint32_t* speakers,
                      uint32_t* fill_mask, const SoundRender3DInfo* listener, const SpeakerChannelInfo* layout,
                      Held_Lock* lock);
    // Writes `frames` frames (mono or stereo pieces, listed in `entries`) to `buffer`; true when the sender has
    // finished and the decode manager dropped its decoder.
    bool fillbuffer(int16_t* buffer, int32_t frames, Frame_Count_And_Channels& entries, int32_t output_channels);
    // Converts `input_count` samples of `input_channels` into the layout; false (logged) when the converter fails.
    bool convert_channels(size_t input_count, const int16_t* input, int32_t input_channels,
                          const SpeakerChannelInfo& layout, size_t output_capacity, int16_t* output,
                          uint32_t* fill_mask);

    void set_decoded_voice_callback(Decoded_Voice_Callback callback) { m_decoded_voice = std::move(callback); }
    // Takes the channel out of its mixer (through the owner's priority bookkeeping for a priority speaker);
    // once only.
    void detach_channel();
    // Tells the connection that this sender stopped talking.
    void notify_stopped_talking();

    void set_apm(std::weak_ptr<I_Velm_Apm> apm) { m_apm = std::move(apm); }
    void set_agc(std::weak_ptr<Agc> agc) { m_agc = std::move(agc); }

    Sound_Channel_Content& channel() { return m_channel; }
    int32_t key() const { return m_key; }
    uint16_t client_id() const;
    bool is_priority() const { return m_is_priority; }
    void set_priority(bool value) { m_is_priority = value; }
    int32_t prebuffer() const { return m_prebuffer; }
    uint64_t history() const { return m_history; }

private:
    Server_Connection_Data* m_owner;
    std::shared_ptr<DecodeBase> p_decoder;
    Sample_Buffer_Data m_block;
    int32_t m_key;
    uint64_t m_history = 0;
    bool m_is_priority;
    bool m_detached = false;
    Sound_Channel_Content m_channel;
    int32_t m_output_rate;
    int32_t m_prebuffer;
    int32_t m_waited = 0;
    Decoded_Voice_Callback m_decoded_voice;
    std::unique_ptr<Channel_Converter> m_converter;
    std::weak_ptr<I_Velm_Apm> m_apm;
    std::weak_ptr<Agc> m_agc;
    // Kept between fills so that the device thread allocates only while sizes grow.
    std::vector<int16_t> m_buffer;
    Frame_Count_And_Channels m_entries;
};

}  // namespace com::velmora::audio::playback
