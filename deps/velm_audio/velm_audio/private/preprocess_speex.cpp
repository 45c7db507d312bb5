/*
 * Takes captured voice in 10 ms frames through echo cancelling, noise suppression and gain
 * control, decides whether it is speech, and hands it to the encoder and the connection. process
 * drives it: module_process cleans the frame and brings it to 48 kHz, measure_band_level meters
 * it, the voice gate and the hook settle the decision, and encode_and_send gathers chunks into
 * encoder frames. While the gate is closed, frames wait in a pre-roll, so that the start of speech
 * is sent too. Settings are stored without the lock and picked up by the next frame; the lock
 * guards encoder, module and buffers.
 */
#include "velm_audio/velm_audio/private/preprocess_speex.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "velm_audio/velm_audio/private/encode_base.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_common_lib/src/strings/number.h"

namespace com::velmora::audio {

namespace {

// The level that counts as 0 dB in both conversions below.
constexpr float kLevelReference = 0.0095f;
// A silence count at this value means that no speech is being held over; process also sets it
// directly to end the hold at once.
constexpr uint64_t kHangoverFrames = 64;  // 640 ms after the last voice frame
constexpr size_t kFrames48k = 480;
// The speech detector and the band meter look at chunks above 16 kHz decimated to no less than this rate,
// which keeps the speech band and the meter's 300 to 2000 Hz.
constexpr int32_t kAnalysisLowestRate = 8000;

// A whole decimal text of an integer type; false when it is not one (or out of the type's range).
template <typename T>
bool parse_integer(std::string_view text, T& out)
{
    std::error_code error;
    const T value = strings::parse_number<T>(text.data(), text.size(), error, 10);
    if (error) return false;
    out = value;
    return true;
}

// A whole decimal text of a finite float ("-40", "0.25", "1e-3"); false otherwise.
bool parse_float(std::string_view text, float& out)
{
    float value = 0.0f;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // Text left over makes it fail, so "-40dB" stops at the d and is refused. "inf" parses but is
    // not finite, and out is written only on success.
    if (error != std::errc() || at != end || !std::isfinite(value)) return false;
    out = value;
    return true;
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

// The processing library's resamplers stop the process for frames of a few samples; device rates lie well
// inside these bounds.
bool module_takes_rate(int32_t rate) { return rate >= 8000 && rate <= 192000; }

}  // namespace

float level_to_decibel(float level)
{
    // Written as a negation so that NaN is caught along with zero and negative levels. The result
    // is the lowest finite float and not minus infinity.
    if (!(level > 0.0f)) return std::numeric_limits<float>::lowest();
    // A level of 0.95 is 100 times the reference and gives 20 dB.
    return 10.0f * std::log10(level / kLevelReference);
}

float decibel_to_level(float decibels)
{
    // The inverse of the above: -40 dB gives 0.0095 / 10000 = 0.00000095.
    return kLevelReference * std::pow(10.0f, decibels / 10.0f);
}

PreProcessSpeex::PreProcessSpeex(Encode_Base* encoder, I_Connection_Audio* connection, Preprocessed_Voice_Callback hook,
                                 uint32_t sample_rate, int32_t channels)
    : PreProcessBase(connection, sample_rate),
      m_encoder(encoder),
      m_resampler(create_sample_rate_converter()),
      m_hook(std::move(hook)),
      m_capture_channels(channels),
      m_vad_level(decibel_to_level(-40.0f)),
      m_module(create_apm()),
      m_detector_rate(static_cast<int32_t>(sample_rate)),
      m_detector(std::make_unique<Voice_Activity_Detector>(static_cast<int32_t>(sample_rate)))
{
    if (m_encoder) m_encoder_input.reserve(static_cast<size_t>(m_encoder->get_frame_size() * m_encoder->get_channels()));
    ensure_stereo_converter(channels);

    I_Apm_Module& module = *m_module->get_module();
    Apm_Config config = module.GetConfig();
    config.pipeline.maximum_internal_processing_rate = 48000;
    config.high_pass_filter.enabled = false;
    config.echo_canceller.enabled = m_echo_canceling;
    config.echo_canceller.mobile_mode = false;
    config.noise_suppression.enabled = m_denoise;
    config.noise_suppression.level = static_cast<Apm_Config::Noise_Suppression::Level>(m_denoiser_level.load());
    config.gain_controller1.enabled = m_agc;
    config.gain_controller1.mode = Apm_Config::Gain_Controller1::kAdaptiveDigital;
    config.gain_controller1.target_level_dbfs = 9;
    config.gain_controller1.compression_gain_db = 20;
    config.gain_controller1.enable_limiter = true;
    config.gain_controller1.analog_gain_controller.enabled = false;
    module.ApplyConfig(config);
    // Brings in typing suppression, which the block above leaves out; later changes to the
    // switches go the same way.
    update_module_config();
}

PreProcessSpeex::~PreProcessSpeex()
{
    std::lock_guard lock(m_lock);
    // Frames still waiting pass through the encoder's buffer marked as not to be sent, so the
    // encoder and the connection must outlive this object.
    flush_pending(0);
}

uint64_t PreProcessSpeex::connection_id() const
{
    return m_connection ? m_connection->getServerConnectionHandlerID() : 0;
}

void PreProcessSpeex::set_talk_state(Talk_State state)
{
    // Stored before it is reported. Changes of state go through here, so that the connection hears
    // of each one.
    m_talk_state = state;
    if (m_connection) m_connection->setOwnTalkStatus(static_cast<uint32_t>(state));
}

int32_t PreProcessSpeex::get_encoder_channels()
{
    std::lock_guard lock(m_lock);
    return m_encoder ? m_encoder->get_channels() : 1;
}

// ---- Settings --------------------------------------------------------------------------------------------------

uint32_t PreProcessSpeex::get_info_value(std::string_view key, float& value)
{
    if (key != "decibel_last_period") return ERROR_sound_internal_preprocessor;
    // After a frame that could not be measured the stored level is 0, and this gives the lowest
    // float.
    value = level_to_decibel(m_last_level);
    return 0;
}

uint32_t PreProcessSpeex::get_config_value(std::string_view key, std::string& value)
{
    if (key == "aec" || key == "echo_canceling") {
        value = bool_text(m_echo_canceling);
    } else if (key == "agc") {
        value = bool_text(m_agc);
    } else if (key == "vad") {
        value = bool_text(m_vad);
    } else if (key == "vad_mode") {
        value = std::to_string(m_vad_mode.load());
    } else if (key == "voiceactivation_level") {
        // The threshold is kept as a level and turned back into decibels here, so the text may
        // differ in its last digits from the one that was set.
        value = strings::to_string(level_to_decibel(m_vad_level));
    } else if (key == "vad_likelihood") {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(m_vad_likelihood.load()));
        value = text;
    } else if (key == "denoise") {
        value = bool_text(m_denoise);
    } else if (key == "denoiser_level") {
        value = std::to_string(m_denoiser_level.load());
    } else if (key == "typing_suppression") {
        value = bool_text(m_typing_suppression);
    } else if (key == "vad_extrabuffersize") {
        value = std::to_string(m_extra_buffers.load());
    } else if (key == "name") {
        value = "Velmora Audio Capture Preprocessor";
    } else {
        return ERROR_sound_internal_preprocessor;
    }
    return 0;
}

uint32_t PreProcessSpeex::set_config_value(std::string_view key, std::string_view value)
{
    // Just the exact text "true" switches something on; "True" or "1" switches it off, without an
    // error.
    const bool on = value == "true";
    if (key == "aec" || key == "echo_canceling") {
        m_echo_canceling = on;
    } else if (key == "agc") {
        m_agc = on;
    } else if (key == "vad") {
        m_vad = on;
    } else if (key == "denoise") {
        m_denoise = on;
    } else if (key == "typing_suppression") {
        m_typing_suppression = on;
    } else if (key == "vad_mode") {
        int32_t mode = 0;
        // Text that is not an integer and a number outside 0 to 3 give different errors, and both
        // leave the old mode in place.
        if (!parse_integer(value, mode)) return ERROR_sound_internal_preprocessor;
        if (mode < 0 || mode > 3) return ERROR_parameter_invalid;
        m_vad_mode = mode;
    } else if (key == "voiceactivation_level") {
        float decibels = 0.0f;
        if (!parse_float(value, decibels)) return ERROR_sound_internal_preprocessor;
        m_vad_level = decibel_to_level(decibels);
    } else if (key == "vad_likelihood") {
        float likelihood = 0.0f;
        if (!parse_float(value, likelihood)) return ERROR_sound_internal_preprocessor;
        if (likelihood < 0.0f || likelihood > 1.0f) return ERROR_parameter_invalid;
        m_vad_likelihood = likelihood;
    } else if (key == "denoiser_level") {
        uint8_t level = 0;
        if (!parse_integer(value, level) || level > 3) return ERROR_sound_internal_preprocessor;
        m_denoiser_level = level;
    } else if (key == "vad_extrabuffersize") {
        uint8_t size = 0;
        if (!parse_integer(value, size)) return ERROR_sound_internal_preprocessor;
        // 0 is raised to 1 and also reads back as 1. From 2 on, the pre-roll gets one more slot
        // than the number says: a size of 1 keeps one frame, a size of 2 keeps three.
        m_extra_buffers = std::max<uint8_t>(size, 1);
        m_extra_slot = size >= 2;
    } else {
        return ERROR_sound_internal_preprocessor;
    }
    return 0;
}

// ---- Encoder ---------------------------------------------------------------------------------------------------

void PreProcessSpeex::set_encoder(uint32_t sample_rate, Encode_Base* encoder)
{
    std::lock_guard lock(m_lock);
    m_sample_rate = sample_rate;
    m_encoder = encoder;
    // Samples gathered for the old encoder have its rate and channel count, so they are dropped
    // along with the pre-roll. The converter is checked last, because it depends on the new
    // encoder.
    m_encoder_input.clear();
    if (m_encoder) m_encoder_input.reserve(static_cast<size_t>(m_encoder->get_frame_size() * m_encoder->get_channels()));
    m_send_pending = false;
    m_pre_roll.clear();
    ensure_stereo_converter(m_capture_channels);
}

void PreProcessSpeex::ensure_stereo_converter(int64_t channels)
{
    // Needed only when mono capture meets a stereo encoder; in any other case converter and
    // scratch are let go.
    if (channels == 1 && m_encoder && m_encoder->get_channels() == 2) {
        if (!m_stereo_converter)
            m_stereo_converter = create_channel_converter(LAYOUT_MONO, LAYOUT_SPEAKER_STEREO, MONO_DESTINATION_NONE);
        // Ten milliseconds of two channels: 960 samples for the hook's 48 kHz frame, or 0.02 times
        // the encoder's rate, which is 320 at 16000 Hz.
        const size_t target =
            m_hook ? 2 * kFrames48k : static_cast<size_t>(static_cast<double>(m_encoder->get_sample_rate()) * 0.02);
        if (m_stereo_scratch.size() != target) m_stereo_scratch.assign(target, 0);
    } else {
        m_stereo_converter.reset();
        m_stereo_scratch.clear();
    }
}

void PreProcessSpeex::encode_and_send(Audio_Buffer& frame, bool send)
{
    if (!m_encoder) return;
    const int32_t encoder_channels = m_encoder->get_channels();
    const size_t chunk = static_cast<size_t>(m_encoder->get_sample_rate() / 100);
    const size_t n = chunk * static_cast<size_t>(encoder_channels);
    // One encoder frame may span several chunks, and one chunk marked for sending is enough to
    // send them all. With 20 ms frames, a chunk to send followed by one not to send still goes out
    // as a packet.
    m_send_pending = m_send_pending || send;

    const size_t tail = m_encoder_input.size();
    // The new part starts as zeros, so a chunk that cannot be converted below is silence of the
    // right length.
    m_encoder_input.resize(tail + n, 0);
    const size_t channels = frame.channel_count();
    // Anything but a whole 10 ms frame at 48 kHz stands in as 10 ms of silence, so the encoder's stream
    // stays continuous.
    if (frame.frame_count() == kFrames48k && channels >= 1) {
        m_resampler->configure(kFrames48k, chunk, channels);
        m_resampler->process(frame);
        if (frame.frame_count() == chunk) {
            if (channels == 1 && encoder_channels == 2) {
                m_chunk_samples.resize(chunk);
                frame.get_as_int16(chunk, m_chunk_samples.data(), true, false);
                ensure_stereo_converter(1);
                uint32_t written = 0;
                if (m_stereo_converter)
                    m_stereo_converter->convert(chunk, m_chunk_samples.data(), n, m_encoder_input.data() + tail, &written);
            } else if (channels == static_cast<size_t>(encoder_channels)) {
                frame.get_as_int16(n, m_encoder_input.data() + tail, true, false);
            }
        }
    }

    const size_t need = static_cast<size_t>(m_encoder->get_frame_size() * encoder_channels);
    // An encoder frame of 960 samples in stereo needs 1920 values; at 48000 Hz a chunk brings 960,
    // so every second call goes past this point.
    if (m_encoder_input.size() < need) return;
    if (m_send_pending) {
        const std::vector<uint8_t> packet = m_encoder->encode(m_encoder_input.data());
        if (m_connection)
            m_connection->sendVoice(static_cast<uint32_t>(packet.size()), packet.empty() ? nullptr : packet.data(),
                                    m_encoder->codec);
    } else if (m_connection) {
        // With nothing to send the encoder is not run, and the connection is told with an empty
        // packet.
        m_connection->sendVoice(0, nullptr, m_encoder->codec);
    }
    m_send_pending = false;
    // Only what was used is removed; a remainder becomes the start of the next encoder frame.
    m_encoder_input.erase(m_encoder_input.begin(), m_encoder_input.begin() + static_cast<std::ptrdiff_t>(need));
}

void PreProcessSpeex::flush_pending(size_t keep)
{
    while (m_pre_roll.size() > keep) {
        // The oldest frame goes first, marked as not to be sent, so that the encoder's buffer
        // still advances by 10 ms for each frame.
        encode_and_send(*m_pre_roll.front(), false);
        m_pre_roll.pop_front();
    }
}

// ---- The frame -------------------------------------------------------------------------------------------------

bool PreProcessSpeex::process(Audio_Buffer* frame, int32_t rate, bool may_send, bool restart, bool muted_only,
                              int32_t local_test_mode)
{
    const Talk_State state = m_talk_state.load();
    // A transmission ends when sending is no longer allowed or a restart is asked for; the
    // suppressed state ends when sending is allowed again or muted_only no longer holds. The full
    // silence count keeps old speech from holding the gate open.
    if ((state == Talk_State::transmitting && (!may_send || restart)) ||
        (state == Talk_State::suppressed && (may_send || !muted_only))) {
        m_silence_count = kHangoverFrames;
        set_talk_state(Talk_State::silent);
        m_start_count = 0;
    }

    // Read once, so that a change from another thread cannot split the handling of one frame.
    const bool vad = m_vad;
    const uint8_t extra = m_extra_buffers;
    const bool extra_slot = m_extra_slot;
    std::unique_lock lock(m_lock);
    if (m_sample_rate == 0) return false;

    bool decision = false;
    bool consumed = false;
    if (!frame) {
        // No audio came: the decision stays false, the talk state falls back to silent below, and
        // nothing is encoded.
        m_silence_count = kHangoverFrames;
    } else {
        if (static_cast<int64_t>(frame->channel_count()) != m_capture_channels) {
            m_capture_channels = frame->channel_count();
            // Frames queued with the old channel count are passed on unsent and do not mix with
            // the new ones.
            flush_pending(0);
        }
        // The module and the meter work on whole 10 ms frames at rates the module converts; anything else
        // counts as silence.
        const bool whole = module_takes_rate(rate) && frame->frame_count() == static_cast<uint64_t>(rate / 100) &&
                           frame->channel_count() <= 2;
        const int32_t mode = m_vad_mode;
        bool probable = false;
        float level = 0.0f;
        // At 44100 Hz a whole frame has 441 samples per channel. For any other length the level
        // stays 0 and no voice is found, though with the detector off the frame still counts as
        // one to send.
        if (whole) {
            probable = module_process(*frame, rate, vad, mode);
            level = measure_band_level(*frame);
        }
        m_last_level = level;
        // Taken after module_process, which may have turned two channels into one.
        size_t channels = frame->channel_count();

        // Without voice detection every frame that arrives is wanted.
        decision = true;
        if (vad) {
            const bool loud = whole && level >= m_vad_level.load();
            bool voice = false;
            // Mode 0 trusts the detector alone, mode 2 wants detector and loudness together, and
            // the others, 1 and 3, go by loudness alone.
            switch (mode) {
            case 0: voice = whole && probable; break;
            case 2: voice = probable && loud; break;
            default: voice = loud; break;
            }
            if (voice) {
                // Voice starts the hold again. The next 64 frames without voice still count as
                // speech, and the 65th closes the gate and clears the count of starting frames.
                m_silence_count = 0;
            } else if (m_silence_count >= kHangoverFrames) {
                m_start_count = 0;
                decision = false;
            } else {
                ++m_silence_count;
            }
        }

        // Until transmission begins, frames are queued and not encoded at once, because it is not
        // yet known whether they belong to speech.
        const bool queue = state != Talk_State::transmitting && vad;
        if (queue || m_hook) {
            const size_t frames = frame->frame_count();
            m_frame_samples.resize(frames * channels);
            frame->get_as_int16(m_frame_samples.size(), m_frame_samples.data(), true, false);
            int16_t* samples = m_frame_samples.data();
            if (m_hook) {
                if (channels == 1 && m_encoder && m_encoder->get_channels() == 2) {
                    ensure_stereo_converter(1);
                    uint32_t written = 0;
                    if (m_stereo_converter && m_stereo_scratch.size() >= 2 * frames &&
                        m_stereo_converter->convert(frames, samples, m_stereo_scratch.size(), m_stereo_scratch.data(),
                                                    &written)) {
                        samples = m_stereo_scratch.data();
                        channels = 2;
                    }
                }
                int32_t flags = may_send && decision ? 2 : 0;
                // The hook runs without the lock, so it may call methods that take it, such as
                // get_encoder_channels. The encoder can change meanwhile, and encode_and_send
                // therefore looks at it afresh.
                lock.unlock();
                m_hook(connection_id(), samples, static_cast<int32_t>(frames), static_cast<int32_t>(channels), &flags);
                lock.lock();
                // Bit 2 carries the answer both ways: the hook can hold back a frame or let one
                // through that the gate refused. While sending is not allowed its answer is
                // ignored.
                if (may_send) decision = (flags & 2) != 0;
            }
            // The hook may have changed the samples, or the frame may have become stereo for it,
            // so they are written back.
            frame->set_from_int16(frames * channels, samples, static_cast<uint16_t>(channels), true,
                                  channels == 2 ? LAYOUT_SPEAKER_STEREO : LAYOUT_MONO);
            if (queue) {
                // The queue keeps its own copy, since the frame belongs to the caller.
                auto copy = create_audio_buffer(false);
                copy->set_from_int16(frames * channels, samples, static_cast<uint16_t>(channels), true, LAYOUT_MONO);
                m_pre_roll.push_back(std::move(copy));
                flush_pending(extra_slot ? static_cast<size_t>(extra) + 1 : extra);
                // The queue will encode this frame later; the last step must not encode it a
                // second time.
                consumed = true;
            }
        }
    }

    if (!decision && m_talk_state.load() != Talk_State::silent) set_talk_state(Talk_State::silent);
    if (state != Talk_State::transmitting && decision) {
        // Speech has to last before it opens the gate: with extra at 2, two voice frames are only
        // counted and the third starts the transmission. The full silence count gives these frames
        // no hold, so one frame without voice sets the count back to 0.
        if (vad && m_start_count < extra) {
            ++m_start_count;
            m_silence_count = kHangoverFrames;
            decision = false;
        } else if (may_send) {
            // The queued frames go out in order, this one last, so the packet stream begins with
            // the frames that were only counted. If detection was switched off with frames still
            // waiting, only the last of them is marked for sending.
            while (!m_pre_roll.empty()) {
                std::unique_ptr<Audio_Buffer> queued = std::move(m_pre_roll.front());
                m_pre_roll.pop_front();
                const bool last = m_pre_roll.empty();
                encode_and_send(*queued, (vad || last) && local_test_mode != 3);
            }
            m_start_count = 0;
            set_talk_state(Talk_State::transmitting);
        } else if (muted_only && state != Talk_State::suppressed) {
            // Speech was noticed while muted; only the state is reported, and the queued frames
            // stay unsent.
            set_talk_state(Talk_State::suppressed);
        }
    }

    // Runs for unwanted frames too, so that the encoder's buffer keeps step with the capture.
    // Local test mode 3 does all the work but marks nothing for sending.
    if (frame && !consumed) encode_and_send(*frame, may_send && local_test_mode != 3 && decision);
    return decision;
}

// ---- The module ------------------------------------------------------------------------------------------------

float PreProcessSpeex::measure_band_level(const Audio_Buffer& frame)
{
    const size_t n = frame.frame_count(), channels = frame.channel_count();
    const int32_t factor = Analysis_Decimator::factor_for(n, 48000, kAnalysisLowestRate);
    // module_process has left the frame at 48 kHz, hence the fixed rate, whatever rate the device
    // has.
    if (factor == 1 || channels == 0) return m_band_meter.measure(frame, 48000);
    m_meter_decimator.set_factor(factor);
    // The channels' mean as the meter takes it, then the decimated copy rounded back to 16 bits.
    const std::vector<int16_t>& mean = m_band_meter.channel_mean(frame);
    // With a factor of 6, for example, 480 samples become 80 at 8000 Hz.
    const size_t analysed = n / static_cast<size_t>(factor);
    m_meter_analysis.resize(analysed);
    m_meter_decimator.process(mean.data(), n, 1, m_meter_analysis.data());
    m_meter_mono.resize(analysed);
    // The clamp keeps a filtered value beyond the 16-bit range from wrapping when it is narrowed.
    for (size_t i = 0; i < analysed; ++i)
        m_meter_mono[i] = static_cast<int16_t>(std::lrint(std::clamp(m_meter_analysis[i], -32768.0f, 32767.0f)));
    return m_band_meter.measure_mono(m_meter_mono.data(), analysed, 48000 / factor);
}

void PreProcessSpeex::update_module_config()
{
    I_Apm_Module& module = *m_module->get_module();
    Apm_Config config = module.GetConfig();
    const bool echo = m_echo_canceling, denoise = m_denoise, agc = m_agc, typing = m_typing_suppression;
    const auto level = static_cast<Apm_Config::Noise_Suppression::Level>(m_denoiser_level.load());
    // This runs for every frame, so the configuration is applied only when one of the switches has
    // really changed.
    if (config.echo_canceller.enabled == echo && config.noise_suppression.enabled == denoise &&
        config.noise_suppression.level == level && config.gain_controller1.enabled == agc &&
        config.transient_suppression.enabled == typing)
        return;
    config.echo_canceller.enabled = echo;
    config.noise_suppression.enabled = denoise;
    config.noise_suppression.level = level;
    config.gain_controller1.enabled = agc;
    config.transient_suppression.enabled = typing;
    config.high_pass_filter.enabled = false;
    module.ApplyConfig(config);
}

bool PreProcessSpeex::module_process(Audio_Buffer& frame, int32_t rate, bool vad, int32_t vad_mode)
{
    update_module_config();
    size_t channels = frame.channel_count();
    const size_t n = frame.frame_count();
    // The detector looks at the speech band, so above 16 kHz it hears a decimated copy: its spectral analysis
    // at the full rate would cost about as much as the whole module.
    const int32_t factor = Analysis_Decimator::factor_for(n, rate, kAnalysisLowestRate);
    // The detector is bound to its rate, so a new device rate or another factor calls for a new
    // one, which starts without history.
    if (m_detector_rate != rate || m_detector->sample_rate() != rate / factor) {
        m_detector = std::make_unique<Voice_Activity_Detector>(rate / factor);
        m_detector_rate = rate;
    }
    m_detector_decimator.set_factor(factor);
    m_planar.resize(channels * n);
    // The channels lie one after the other: sample i of channel c is at c * n + i.
    frame.get_as_float(m_planar.size(), m_planar.data(), false, false);

    // Modes that go by loudness alone skip the costly analysis; process does not look at this
    // value in those modes.
    bool probable = true;
    if (vad && (vad_mode == 0 || vad_mode == 2)) {
        // The detector hears the signal as captured, before suppression and gain control change
        // it, scaled to the 16-bit range.
        float probability = 0.0f;
        if (factor == 1) {
            m_detector_input.resize(m_planar.size());
            for (size_t i = 0; i < m_planar.size(); ++i)
                m_detector_input[i] = std::clamp(m_planar[i], -1.0f, 1.0f) * 32768.0f;
            probability = m_detector->analyze(Deinterleaved_View<const float>(m_detector_input.data(), n, channels));
        } else {
            // The mean of the channels, as the detector would take it, decimated.
            m_detector_input.resize(n);
            for (size_t i = 0; i < n; ++i) {
                float sum = 0.0f;
                for (size_t c = 0; c < channels; ++c) sum += std::clamp(m_planar[c * n + i], -1.0f, 1.0f) * 32768.0f;
                m_detector_input[i] = sum / static_cast<float>(channels);
            }
            const size_t analysed = n / static_cast<size_t>(factor);
            m_detector_analysis.resize(analysed);
            m_detector_decimator.process(m_detector_input.data(), n, 1, m_detector_analysis.data());
            probability = m_detector->analyze(Deinterleaved_View<const float>(m_detector_analysis.data(), analysed, 1));
        }
        probable = probability >= m_vad_likelihood.load();
    }

    // For echo cancelling stereo is averaged into the first channel's place, so 0.2 and 0.6 give
    // 0.4, and the module is given one channel.
    if (m_echo_canceling && channels == 2) {
        for (size_t i = 0; i < n; ++i) m_planar[i] = (m_planar[i] + m_planar[n + i]) * 0.5f;
        channels = 1;
    }
    // The exchange reads and clears in one step, so a key press is reported to one frame and one
    // arriving meanwhile is kept for the next.
    m_module->get_module()->set_stream_key_pressed(m_key_pressed.exchange(false));
    const size_t out_channels = m_encoder && m_encoder->get_channels() == 1 ? 1 : channels;

    const Apm_Stream_Config input{rate, channels};
    const Apm_Stream_Config output{48000, out_channels};
    // With one channel the second pointer is just past the samples; the stream's channel count
    // keeps it from being used.
    const float* sources[2] = {m_planar.data(), m_planar.data() + n};
    if (rate == 48000) {
        float* destinations[2] = {m_planar.data(), m_planar.data() + n};
        const int32_t result = m_module->get_module()->ProcessStream(sources, input, output, destinations);
        if (result != 0)
            logging::logMessage("Audio Processing error:" + std::to_string(result), logging::LogLevel_ERROR,
                                "PreProcessor", connection_id());
        // Channel i of the result begins at i * n, and n is 480 here.
        m_planar.resize(out_channels * kFrames48k);
    } else {
        // The output has 480 samples per channel whatever the input has, such as 441 at 44100 Hz,
        // so it cannot be made in place. The swap below then hands it over without a copy.
        m_module_output.assign(out_channels * kFrames48k, 0.0f);
        float* destinations[2] = {m_module_output.data(), m_module_output.data() + kFrames48k};
        m_module->get_module()->ProcessStream(sources, input, output, destinations);
        m_planar.swap(m_module_output);
    }
    // From here on the frame holds 10 ms at 48 kHz, which is what the meter, the hook and the
    // encoder step expect.
    frame.set_from_float(m_planar.size(), m_planar.data(), static_cast<uint16_t>(out_channels), false, LAYOUT_MONO);
    return probable;
}

int32_t PreProcessSpeex::module_process_render(Audio_Buffer& frame, int32_t rate)
{
    // The capture side uses the same module and the same scratch buffer, so the two must not run
    // at once.
    std::lock_guard lock(m_lock);
    const size_t channels = frame.channel_count();
    const size_t n = frame.frame_count();
    // Refused before the module or the scratch is touched: it must be 10 ms of one or two channels
    // at a rate the module takes.
    if (!module_takes_rate(rate) || channels == 0 || channels > 2 || n != static_cast<size_t>(rate / 100)) return -8;
    std::vector<float>& samples = m_module_output;
    samples.resize(channels * n);
    frame.get_as_float(samples.size(), samples.data(), false, false);
    float* channel_pointers[2] = {samples.data(), samples.data() + n};
    const Apm_Stream_Config config{rate, channels};
    // The module's output goes back into the scratch only; the played frame is left as it was.
    return m_module->get_module()->ProcessReverseStream(channel_pointers, config, config, channel_pointers);
}

}  // namespace com::velmora::audio
