/*
 * Adapts open sound device streams to the pipeline's 48 kHz 16-bit audio and keeps, per device
 * entry, the state this needs. Opening a stream stores a fresh format record and builds matching
 * buffers; the data calls are static and work on shared-pointer copies of those. Playback takes
 * one of three routes: straight into the device buffer, through a depth conversion, or through the
 * resampler, which carries unread input and running totals from one request to the next. All three
 * report a channel mask, and channels missing from it are silenced at the end. Capture runs the
 * other way, through depth conversion and then the stereo reduction, into a newly allocated block
 * that is moved to the capture pipeline.
 */
#include "velm_audio/velm_audio/private/sound_device_manager_info.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

#include "velm_audio/velm_audio/private/sound_device_pipeline.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"

// The do/while wrapper makes the macro a single statement, so it can stand in an unbraced if/else.
// The expression is evaluated on each use, and its text goes to the handler.
#define INFO_ASSERT(expression)                                                                                \
    do {                                                                                                       \
        if (!(expression)) logging::assertionFailed(#expression, __FILE__, __LINE__, "", "");                 \
    } while (0)

namespace com::velmora::audio {

namespace {

constexpr int32_t kPipelineRate = 48000;
// Frames of missing pipeline data bridged with silence: 10 ms at 48 kHz.
constexpr int32_t kSilenceBridgeFrames = 480;

// The depths the converters are asked to handle. Callers test this before creating a converter,
// and the byte arithmetic elsewhere relies on each of them being a whole number of bytes.
bool known_depth(int32_t bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Mask with one bit per interleaved channel, counted from bit 0: 2 channels give 3, 6 channels
// give 0x3F. Shifting a 32-bit value by 32 is undefined in C++, hence the separate case. These
// bits are channel indexes, unlike m_channel_mask, whose set bits are counted to get the channel
// number and need not be contiguous.
uint32_t all_channels(int32_t channels)
{
    return channels >= 32 ? 0xFFFFFFFFu : ((1u << channels) - 1u);
}

// Zeroes, in `frames` interleaved 16-bit frames, every channel whose bit is clear in `mask`.
void zero_missing(int16_t* samples, int32_t frames, int32_t channels, uint32_t mask)
{
    // Common case: nothing is missing, so the samples are not touched.
    if ((mask & all_channels(channels)) == all_channels(channels)) return;
    for (int32_t c = 0; c < channels; ++c) {
        // The c < 32 test comes first because the shift is undefined from 32 on.
        if (c < 32 && (mask & (1u << c))) continue;
        for (int32_t f = 0; f < frames; ++f) samples[static_cast<size_t>(f) * channels + c] = 0;
    }
}

// Silences, in the device's own format, every channel whose bit is clear in `mask`.
void silence_missing(void* samples, int32_t frames, int32_t channels, int32_t bits, uint32_t mask)
{
    const size_t width = static_cast<size_t>(bits / 8);
    // 8-bit samples are unsigned with their midpoint at 128, so zero bytes would be a full
    // negative swing there. For the signed wider depths silence is all zero bytes.
    const uint8_t fill = bits == 8 ? 128 : 0;
    auto* bytes = static_cast<uint8_t*>(samples);
    for (int32_t c = 0; c < channels; ++c) {
        if (c < 32 && (mask & (1u << c))) continue;
        // Steps over whole frames and writes one sample per frame. For 24-bit stereo, width is 3,
        // so channel 1 of frame 2 starts at byte (2 * 2 + 1) * 3 = 15.
        for (int32_t f = 0; f < frames; ++f)
            std::memset(bytes + (static_cast<size_t>(f) * channels + c) * width, fill, width);
    }
}

void log_error(const std::string& text)
{
    logging::logMessage(text, logging::LogLevel_ERROR, "", 0);
}

}  // namespace

// ---- Entries ---------------------------------------------------------------------------------------------------

Playback_State::Playback_State(uint32_t channel_mask) : layout(channel_mask) {}

// The state owns the raw resampler handle, and copying is deleted, so it is destroyed once. This
// runs when the last shared pointer goes, which can be at the end of a data call that outlived the
// close.
Playback_State::~Playback_State()
{
    if (resampler) speex_resampler_destroy(resampler);
}

SoundDeviceManagerInfo::SoundDeviceManagerInfo(std::string id, std::string name, Play_Or_Cap direction,
                                               bool is_default, bool is_default_entry)
    : m_id(std::move(id)), m_name(std::move(name)), m_is_default_entry(is_default_entry)
{
    m_info[direction].m_supported = true;
    m_info[direction].m_is_default = is_default;
}

// Both directions get a format record and count as open under the same open_id, even one whose
// rate is 0. Such a direction is merely unsupported and gets no buffers.
SoundDeviceManagerInfo::SoundDeviceManagerInfo(std::string id, std::string name, int32_t open_id,
                                               int32_t capture_rate, uint32_t capture_mask, int32_t playback_rate,
                                               uint32_t playback_mask)
    : m_id(std::move(id)), m_name(std::move(name)), m_is_custom(true), m_custom_open_id(open_id)
{
    // Indexed by Play_Or_Cap, so playback (0) must come before capture (1) in both arrays.
    const int32_t rates[2] = {playback_rate, capture_rate};
    const uint32_t masks[2] = {playback_mask, capture_mask};
    for (int d = 0; d < 2; ++d) {
        auto instance = std::make_shared<ModeInfoInstance>();
        instance->m_open_id = open_id;
        instance->m_sample_rate = rates[d];
        instance->m_channel_mask = masks[d];
        instance->m_channels = count_channel_mask_bits(masks[d]);
        instance->m_bit_depth = 16;
        m_info[d].m_open = true;
        m_info[d].m_supported = rates[d] != 0;
        m_info[d].m_instance = instance;
    }
    if (m_info[MODE_PLAYBACK].m_supported) {
        m_playback = initPlaybackBuffers(*m_info[MODE_PLAYBACK].m_instance);
        // A stream whose playback buffers could not be built stays open but is no longer offered
        // for playback. Capture has no such step because initCaptureBuffers does not return null.
        if (!m_playback) m_info[MODE_PLAYBACK].m_supported = false;
    }
    if (m_info[MODE_CAPTURE].m_supported) m_capture = initCaptureBuffers(*m_info[MODE_CAPTURE].m_instance);
}

// The assertion demands that exactly the other direction is served so far, so adding the same
// direction twice trips it.
void SoundDeviceManagerInfo::addDirection(Play_Or_Cap direction, bool is_default)
{
    const Play_Or_Cap other = direction == MODE_PLAYBACK ? MODE_CAPTURE : MODE_PLAYBACK;
    INFO_ASSERT(!m_info[direction].m_supported && m_info[other].m_supported);
    m_info[direction].m_supported = true;
    m_info[direction].m_is_default = is_default;
}

void SoundDeviceManagerInfo::setModeInfo(Play_Or_Cap direction, int32_t open_id, int32_t sample_rate,
                                         uint32_t channel_mask, int32_t bit_depth)
{
    INFO_ASSERT(!m_is_custom);
    // A new record is made for each open instead of changing the old one, because a data call may
    // still be reading the old one through its own shared pointer.
    auto instance = std::make_shared<ModeInfoInstance>();
    instance->m_open_id = open_id;
    instance->m_sample_rate = sample_rate;
    instance->m_channels = count_channel_mask_bits(channel_mask);
    instance->m_bit_depth = bit_depth;
    instance->m_channel_mask = channel_mask;
    m_info[direction].m_open = true;
    m_info[direction].m_instance = instance;
    if (direction == MODE_PLAYBACK) {
        m_playback = initPlaybackBuffers(*instance);
        // The stream stays open; its requests answer 2307 while it has no buffers.
        if (!m_playback) m_info[MODE_PLAYBACK].m_supported = false;
    } else {
        m_capture = initCaptureBuffers(*instance);
    }
}

// Drops the stream but leaves m_supported and m_is_default alone, since they describe the device
// and not the open stream. A data call already running keeps its copies alive until it returns.
void SoundDeviceManagerInfo::clearModeInfo(Play_Or_Cap direction)
{
    INFO_ASSERT(!m_is_custom);
    m_info[direction].m_instance.reset();
    m_info[direction].m_open = false;
    if (direction == MODE_PLAYBACK) {
        m_playback.reset();
    } else {
        m_capture.reset();
        m_echo.reset();
    }
}

// The direction must have a format record; after clearModeInfo there is none to read the id from.
int32_t SoundDeviceManagerInfo::getOpenId(Play_Or_Cap d) const
{
    INFO_ASSERT(m_info[d].m_instance.get());
    return m_info[d].m_instance->m_open_id;
}

int32_t SoundDeviceManagerInfo::getCustomOpenId() const
{
    INFO_ASSERT(m_is_custom);
    return m_custom_open_id;
}

std::shared_ptr<Echo_State> SoundDeviceManagerInfo::initEchoState(int32_t channels, int32_t sample_rate,
                                                                  int32_t bit_depth, int32_t echo_stream_id)
{
    if (!known_depth(bit_depth) || channels <= 0) return nullptr;
    auto echo = std::make_shared<Echo_State>();
    echo->echo_stream_id = echo_stream_id;
    echo->sample_rate = sample_rate;
    echo->channels = channels;
    // A 16-bit echo stream needs no conversion. The null converter is what makes
    // deliverCaptureData copy the samples directly.
    if (bit_depth != 16) echo->converter = createSoundBufferConverter(bit_depth, channels, 16, channels);
    return echo;
}

// Returns null when the stream cannot be served. Which buffers are filled depends on rate and
// depth: none for 48 kHz 16-bit, `conversion` for other depths at 48 kHz, `input` for other rates,
// plus `resampled` when depth differs too.
std::shared_ptr<Playback_State> SoundDeviceManagerInfo::initPlaybackBuffers(const ModeInfoInstance& instance)
{
    const int32_t ch = instance.m_channels, rate = instance.m_sample_rate, bits = instance.m_bit_depth;
    auto state = std::make_shared<Playback_State>(instance.m_channel_mask);
    if (ch <= 0 || !known_depth(bits)) return nullptr;
    const size_t block = static_cast<size_t>(ch) * Playback_State::kInputFrames;
    if (rate == kPipelineRate) {
        if (bits != 16) {
            state->conversion.resize(block);
            state->converter = createSoundBufferConverter(16, ch, bits, ch);
        }
        return state;
    }
    state->input.resize(block);
    if (bits != 16) {
        // Room for the output of one full input buffer at this rate, plus 512 spare frames. At
        // 44100 Hz: 0.91875 * 2048 + 512 = 2393 frames after truncation.
        state->resample_capacity =
            static_cast<int32_t>(static_cast<float>(rate) / 48000.0f * 2048.0f + 512.0f);
        state->resampled.resize(static_cast<size_t>(ch) * state->resample_capacity);
        state->converter = createSoundBufferConverter(16, ch, bits, ch);
    }
    int error = 0;
    state->resampler = rate > 0 ? speex_resampler_init(static_cast<spx_uint32_t>(ch), kPipelineRate,
                                                       static_cast<spx_uint32_t>(rate), 3, &error)
                                : nullptr;
    if (!state->resampler) {
        // With such a rate the init call was skipped and error is still 0, so a code is set here
        // for the log line to report a real cause.
        if (rate <= 0) error = RESAMPLER_ERR_INVALID_ARG;
        log_error("speex_resampler_init in SoundDeviceManagerInfo::initPlaybackBuffers failed with " +
                  std::to_string(error));
        return nullptr;
    }
    // Samples are interleaved but the resampler is run one channel at a time, so it must step by
    // the channel count on both sides to stay within its channel.
    speex_resampler_set_input_stride(state->resampler, static_cast<spx_uint32_t>(ch));
    speex_resampler_set_output_stride(state->resampler, static_cast<spx_uint32_t>(ch));
    return state;
}

std::shared_ptr<Capture_State> SoundDeviceManagerInfo::initCaptureBuffers(const ModeInfoInstance& instance)
{
    auto state = std::make_shared<Capture_State>();
    const int32_t ch = instance.m_channels, bits = instance.m_bit_depth;
    if (bits != 16 && known_depth(bits) && ch > 0) state->converter = createSoundBufferConverter(bits, ch, 16, ch);
    // Mono and stereo pass through unchanged; only wider layouts are reduced. The converter is
    // made for 16-bit samples, so it has to run after the depth conversion.
    if (ch > 2) state->to_stereo = create_channel_converter(instance.m_channel_mask, LAYOUT_SPEAKER_STEREO,
                                                            MONO_DESTINATION_NONE);
    return state;
}

// ---- Playback ------------------------------------------------------------------------------------------------

namespace {

// Bundles what the three playback routes share. It holds references only, so it must not outlive
// the acquirePlaybackData call that builds it.
struct Playback_Request {
    I_Playback_Devices& pipeline;
    const std::string& mode_id;
    const std::string& device_id;
    BackendAudioBuffer& buffer;
    const ModeInfoInstance& instance;
    Playback_State& state;
};

// Input frames (48 kHz) the resampler needs beyond those it consumed to produce `outputs` more frames: the
// position of the last of them in the input, from the rate ratio and the running totals.
int64_t input_needed(const Playback_State& state, int32_t outputs, int32_t rate)
{
    // Input position matching the last wanted output frame, in 64 bits because the totals grow for
    // the life of the stream. For a new 44100 Hz stream and 441 outputs: 440 * 48000 / 44100 =
    // 478, so 479 input frames are needed. The rate cannot be 0 here, since a resampler exists
    // only for positive rates.
    const int64_t last = (state.total_out + outputs - 1) * kPipelineRate / rate;
    return last - state.total_in + 1;
}

// The pipeline's format equals the device's, so it writes into the device buffer itself. Missing
// channels are left to the caller, which silences them from the returned mask.
uint32_t direct_path(Playback_Request& r, uint32_t& mask)
{
    return r.pipeline.acquire_playback_data(r.mode_id, r.device_id, r.state.layout,
                                            static_cast<int16_t*>(r.buffer.samples), r.buffer.frames, &mask);
}

// Works in steps of at most 2048 frames, the size of `conversion`. A request of 5000 frames is
// served as 2048, 2048 and 904.
uint32_t convert_path(Playback_Request& r, uint32_t& mask)
{
    const int32_t ch = r.instance.m_channels, bits = r.instance.m_bit_depth;
    auto* out = static_cast<uint8_t*>(r.buffer.samples);
    for (int32_t done = 0; done < r.buffer.frames;) {
        const int32_t step = std::min(Playback_State::kInputFrames, r.buffer.frames - done);
        uint32_t step_mask = 0;
        const uint32_t code = r.pipeline.acquire_playback_data(r.mode_id, r.device_id, r.state.layout,
                                                               r.state.conversion.data(), step, &step_mask);
        if (code == ERROR_sound_no_data) {
            // A request that fits one step can report "no data" as a whole. A longer one may
            // already have real audio in earlier steps, so the empty step becomes silence and the
            // request still succeeds.
            if (r.buffer.frames <= Playback_State::kInputFrames) return code;
            step_mask = 0;
        } else if (code != 0) {
            return code;
        }
        // Must happen before the conversion: the buffer is reused, so a channel the pipeline did
        // not fill may still hold samples from an earlier step.
        zero_missing(r.state.conversion.data(), step, ch, step_mask);
        r.state.converter->convert(r.state.conversion.data(), out, step);
        // Advances in device bytes: 2048 stereo frames at 24 bits are 2048 * 2 * 24 / 8 = 12288
        // bytes.
        out += static_cast<size_t>(step) * ch * bits / 8;
        done += step;
    }
    // Missing channels were zeroed step by step, and each step may have had a different mask, so
    // the caller has nothing left to silence.
    mask = all_channels(ch);
    return 0;
}

// Resamples from the held 48 kHz input into the device buffer (16-bit devices) or through the resample buffer
// and the depth converter, fetching from the pipeline what each round needs.
uint32_t resample_path(Playback_Request& r, uint32_t& mask)
{
    Playback_State& st = r.state;
    const int32_t ch = r.instance.m_channels, rate = r.instance.m_sample_rate, bits = r.instance.m_bit_depth;
    const bool mix = bits != 16;
    // Frames left over from the previous request, noted before this one adds its own. The silence
    // bridge is counted only when there were none.
    const int32_t entry_fill = st.input_fill;
    bool may_bridge = true;
    int32_t remaining = r.buffer.frames;
    auto* out = static_cast<uint8_t*>(r.buffer.samples);
    mask = all_channels(ch);
    while (remaining > 0) {
        const int32_t held = st.input_fill;
        // Counted from the start of `input`, so frames already held are part of it. It is
        // recomputed each round because both totals and the remaining count change.
        const int64_t needed = input_needed(st, remaining, rate);
        // Limited by the free space in `input` and by what is still lacking. It can be zero or
        // negative when the held frames already suffice, and then nothing is fetched.
        const int64_t fetch = std::min<int64_t>(Playback_State::kInputFrames - held, needed - held);
        const int32_t take = static_cast<int32_t>(std::max<int64_t>(fetch, 0));
        // The fetch fills the buffer completely, so the request may need more rounds. From here on
        // missing data is plain silence and does not end the request through the bridge limit.
        if (take == Playback_State::kInputFrames - held) may_bridge = false;
        if (fetch <= 0) {
            st.silence_frames = 0;
        } else {
            int16_t* fetched = st.input.data() + static_cast<size_t>(held) * ch;
            uint32_t got = 0;
            const uint32_t code =
                r.pipeline.acquire_playback_data(r.mode_id, r.device_id, st.layout, fetched, take, &got);
            if (code == 0) {
                st.silence_frames = 0;
            } else if (code == ERROR_sound_no_data) {
                got = 0;
                if (entry_fill == 0 && may_bridge) {
                    // The limit is tested before adding: a count of 470 still lets a 479-frame gap
                    // through and ends at 949, and the next gap is refused. A new stream starts at
                    // 480 and so is refused at once, until real data or another reset sets the
                    // count to 0.
                    if (st.silence_frames >= kSilenceBridgeFrames) return ERROR_sound_no_data;
                    st.silence_frames += take;
                } else {
                    st.silence_frames = 0;
                }
            } else {
                return code;
            }
            mask = got;
            // With no data, got is 0 and the whole fetched range becomes silence. It then goes
            // through the resampler like audio, which keeps the filter history and the totals
            // continuous.
            zero_missing(fetched, take, ch, got);
            st.input_fill += take;
        }

        // 16-bit devices are written directly, so only the request limits the output. Other depths
        // go through `resampled` and take at most its capacity per round.
        const int32_t room = mix ? std::min(st.resample_capacity, remaining) : remaining;
        int16_t* target = mix ? st.resampled.data() : reinterpret_cast<int16_t*>(out);
        spx_uint32_t consumed = 0, produced = 0;
        for (int32_t c = 0; c < ch; ++c) {
            // Both counts are in/out parameters: they go in as available sizes and come back as
            // used sizes, so they must be set again for each channel. Channels get the same sizes
            // and share one rate ratio, so the last channel's results stand for all of them.
            consumed = static_cast<spx_uint32_t>(st.input_fill);
            produced = static_cast<spx_uint32_t>(room);
            const int error = speex_resampler_process_int(st.resampler, static_cast<spx_uint32_t>(c),
                                                          st.input.data() + c, &consumed, target + c, &produced);
            if (error != RESAMPLER_ERR_SUCCESS) {
                // Lose this period, not the process: the device plays silence and the stream goes on.
                st.errors.tick();
                st.errors.log("resample", "Error during SoundDeviceManagerInfo::acquirePlaybackDataResample: " +
                                              std::string(speex_resampler_strerror(error)),
                              logging::LogLevel_ERROR);
                return ERROR_sound_no_data;
            }
        }
        st.total_in += consumed;
        st.total_out += produced;
        const int32_t kept = st.input_fill - static_cast<int32_t>(consumed);
        // Moves the unread frames to the front, where the next fetch appends to them. Source and
        // destination can overlap, hence memmove. With 479 frames held and 470 consumed, 9 frames
        // move.
        if (kept > 0 && consumed > 0)
            std::memmove(st.input.data(), st.input.data() + static_cast<size_t>(consumed) * ch,
                         static_cast<size_t>(kept) * ch * sizeof(int16_t));
        st.input_fill = std::max(kept, 0);
        if (mix && produced > 0) st.converter->convert(st.resampled.data(), out, static_cast<int32_t>(produced));
        remaining -= static_cast<int32_t>(produced);
        if (remaining == 0) return 0;
        // Without any output the remaining count would not shrink and the loop could spin forever
        // on the audio callback, so the request is given up.
        if (produced == 0) {
            st.errors.tick();
            st.errors.log("reduce",
                          "acquirePlaybackDataResample samples did not reduce " + std::to_string(remaining) + " " +
                              std::to_string(st.input_fill) + " " + std::to_string(take) + " " +
                              std::to_string(needed) + " " + std::to_string(rate),
                          logging::LogLevel_ERROR);
            return ERROR_sound_no_data;
        }
        out += static_cast<size_t>(produced) * ch * bits / 8;
    }
    return 0;
}

}  // namespace

// Checks the request against the stream copies, picks the route by rate and depth, then silences
// what the pipeline did not supply. On a non-zero code that last step is skipped, so the buffer
// may be untouched or partly written.
uint32_t SoundDeviceManagerInfo::acquirePlaybackData(I_Playback_Devices& pipeline, const std::string& mode_id,
                                                     const std::string& device_id, BackendAudioBuffer& buffer,
                                                     const Playback_States& states)
{
    // The id comparison rejects a request from an earlier stream whose buffers may have had
    // another format.
    if (!states.state || !states.instance || buffer.stream_id != states.instance->m_open_id)
        return ERROR_sound_internal_playback;
    if (buffer.frames <= 0 || !buffer.samples) return ERROR_sound_no_data;
    const ModeInfoInstance& instance = *states.instance;
    Playback_State& state = *states.state;
    if (instance.m_sample_rate != kPipelineRate && !state.resampler) return ERROR_sound_internal_playback;
    Playback_Request request{pipeline, mode_id, device_id, buffer, instance, state};
    uint32_t mask = 0;
    uint32_t code;
    if (instance.m_sample_rate == kPipelineRate)
        code = instance.m_bit_depth == 16 ? direct_path(request, mask) : convert_path(request, mask);
    else
        code = resample_path(request, mask);
    if (code != 0) return code;
    silence_missing(buffer.samples, buffer.frames, instance.m_channels, instance.m_bit_depth, mask);
    return 0;
}

// ---- Capture -------------------------------------------------------------------------------------------------

uint32_t SoundDeviceManagerInfo::deliverCaptureData(I_Capture_Devices& pipeline, const std::string& mode_id,
                                                    const std::string& device_id, const BackendAudioBuffer& capture,
                                                    const BackendAudioBuffer* echo, const Capture_States& states)
{
    if (!states.state || !states.instance || capture.stream_id != states.instance->m_open_id)
        return ERROR_sound_internal_capture;
    const ModeInfoInstance& instance = *states.instance;
    Capture_State& state = *states.state;
    // A negative frame count is treated as an empty period, so the size calculations below cannot
    // wrap around.
    const int32_t frames = std::max(capture.frames, 0);
    const int32_t ch = instance.m_channels;
    const int32_t out_ch = std::min(ch, 2);

    const Echo_State* echo_state = states.echo.get();
    // Echo frames from a stream other than the associated one are ignored, as their format could
    // differ. The capture itself is still delivered. The raw pointer stays valid because `states`
    // holds the owner for the whole call.
    if (echo_state && (!echo || echo->stream_id != echo_state->echo_stream_id)) echo_state = nullptr;

    auto block = std::make_unique<Captured_Block>();
    block->mode_id = mode_id;
    block->device_id = device_id;
    block->frames = frames;
    const size_t in_samples = static_cast<size_t>(frames) * ch;
    const auto* in = static_cast<const int16_t*>(capture.samples);
    // 16-bit mono or stereo needs a single copy. With null samples the block is still queued,
    // carrying its frame count but no samples.
    if (!state.converter && !state.to_stereo) {
        if (in) block->samples.assign(in, in + in_samples);
    } else if (capture.samples && frames > 0) {
        const int16_t* source = in;
        if (state.converter) {
            // `scratch` belongs to the stream and keeps its capacity between periods, so
            // equal-sized periods do not allocate again.
            state.scratch.resize(in_samples);
            state.converter->convert(capture.samples, state.scratch.data(), frames);
            source = state.scratch.data();
        }
        if (state.to_stereo) {
            // Sized before converting, as the converter writes into it. 480 frames of 6 channels
            // are 2880 samples in and 960 out.
            block->samples.resize(static_cast<size_t>(frames) * out_ch);
            uint32_t written = 0;
            // A failed reduction is logged only; the block is still queued, so the pipeline does
            // not lose the period.
            if (!state.to_stereo->convert(in_samples, source, block->samples.size(), block->samples.data(), &written))
                log_error("Error up- or downmixing channels");
        } else {
            block->samples.assign(source, source + in_samples);
        }
    }

    // The loopback keeps its own frame count, rate and channel number, because the echo stream is
    // neither resampled nor reduced to stereo here. Only its depth is brought to 16 bits.
    if (echo_state && echo->samples && echo->frames > 0 && echo_state->channels > 0) {
        const size_t echo_samples = static_cast<size_t>(echo->frames) * echo_state->channels;
        block->loopback_samples.resize(echo_samples);
        if (echo_state->converter)
            echo_state->converter->convert(echo->samples, block->loopback_samples.data(), echo->frames);
        else
            std::memcpy(block->loopback_samples.data(), echo->samples, echo_samples * sizeof(int16_t));
        block->has_loopback = true;
        block->loopback_frames = echo->frames;
        block->loopback_rate = echo_state->sample_rate;
        block->loopback_channels = echo_state->channels;
    }
    // Ownership passes to the pipeline, so the block must not be used after this call.
    pipeline.enqueue_block(std::move(block));
    return 0;
}

}  // namespace com::velmora::audio
