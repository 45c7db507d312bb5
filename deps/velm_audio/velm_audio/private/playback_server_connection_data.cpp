/*
 * Runs everything one connection plays, from attaching a new sound to destroying it. A sender
 * enters m_senders through start_sender, mix moves it to m_stopped once its channel is inactive,
 * and collect_finished detaches it and hands it out for destruction; stop_all takes senders out
 * without waiting for that path. Wave sounds leave m_waves in two steps: they are retired under
 * the playback mutex and disposed of after it is dropped. That mutex is recursive because locked
 * methods here call others that lock it again, while the media streams and the release queue have
 * locks of their own. stop_all has to run before destruction, since the destructor asserts that no
 * talking sender is left.
 */
#include "velm_audio/velm_audio/private/playback_server_connection_data.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <system_error>

#include "velm_audio/velm_audio/private/audio_helpers.h"
#include "velm_audio/velm_audio/private/playback.h"
#include "velm_audio/velm_audio_common/decode_manager.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_common_lib/src/strings/number.h"

namespace com::velmora::audio::playback {

namespace {

// The match is exact and case-sensitive: "TRUE", "yes" and an empty text all count as false rather
// than as an error.
bool boolean_text(std::string_view value) { return value == "1" || value == "true"; }

// Scales a direction to length 1: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). The fallback
// covers both a null pointer and a zero vector, which would otherwise lead to a division by zero.
Vector_3D normalised(const Vector_3D* v, Vector_3D fallback)
{
    if (!v) return fallback;
    const float length = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
    if (length == 0.0f) return fallback;
    return {v->x / length, v->y / length, v->z / length};
}

// Drops the sign of a sender key, so that 7 and -7 both give client 7. Widening to 64 bits before
// negating keeps the smallest int32_t from overflowing.
uint16_t magnitude(int32_t key) { return static_cast<uint16_t>(key < 0 ? -static_cast<int64_t>(key) : key); }

}  // namespace

Server_Connection_Data::Server_Connection_Data(I_Connection_Audio* connection, Playback* device, int32_t output_rate,
                                               Mix_Hook mix_hook)
    : m_normal(output_rate, 500, true, MIXER_NORMAL_SENDERS),
      m_priority(output_rate, 500, true, MIXER_PRIORITY_SPEAKERS),
      m_voice(output_rate, 500, true, MIXER_VOICE),
      m_wave(output_rate, 500, true, MIXER_WAVE),
      m_media(output_rate, 500, true, MIXER_MEDIA),
      m_top(output_rate, 500, false, MIXER_CONNECTION_TOP),
      m_connection(connection),
      m_connection_id(connection->getServerConnectionHandlerID()),
      m_device(device)
{
    m_voice.add_channel(&m_normal);
    m_voice.add_channel(&m_priority);
    m_top.add_channel(&m_voice);
    m_top.add_channel(&m_wave);
    m_top.add_channel(&m_media);
    // Installed only when a hook was given. The lambda holds its own copies of the hook and the
    // connection id, and leaves out the one int32_t argument that Mix_Hook does not take.
    if (mix_hook)
        m_top.set_post_position_hook([hook = std::move(mix_hook), id = m_connection_id](
                                         int16_t* s, int32_t frames, int32_t ch, const uint32_t* speakers, int32_t,
                                         uint32_t* mask) { hook(id, s, frames, ch, speakers, mask); });
}

Server_Connection_Data::~Server_Connection_Data()
{
    for (auto& [raw, sender] : m_stopped) m_senders.erase(raw);
    m_stopped.clear();
    // stop_all empties m_senders, so an entry here means that it was not called or that a sender
    // was started after it.
    VL_ASSERT(m_senders.empty(), "Playback");
    m_client_modules.clear();
    m_client_gains.clear();
    m_media_streams.clear();
    // The device stops every sound first; one left over is closed here, before the tree it plays in goes.
    close_all_waves();
    // Undoes the constructor's add_channel calls before the mixers themselves are destroyed as
    // members.
    m_top.remove_channel(&m_voice);
    m_top.remove_channel(&m_wave);
    m_top.remove_channel(&m_media);
    m_voice.remove_channel(&m_normal);
    m_voice.remove_channel(&m_priority);
}

// Settings by ident:
//   volume_modifier         dB (at most 30)   the voice mixer's volume
//   echo_reduction_ducking  dB (at most 30)   an extra voice-mixer factor while the own client talks
//   volume_factor_wave      dB (at most 30)   the wave mixer's volume (read back as dB, -200 for 0)
//   mono_speaker_destination "0", "1", "2"    where mono voice goes on multichannel devices
//   agc, agc_experimental_mode               boolean texts, write only
//   comfort_noise_enabled, comfort_noise_volume_db   write only; read by the device's comfort noise
uint32_t Server_Connection_Data::get_value(const char* ident, size_t ident_length, float* out)
{
    const std::string_view id(ident, ident_length);
    std::lock_guard lock(m_mutex);
    if (id == "volume_modifier") {
        *out = m_volume_modifier_db;
    } else if (id == "echo_reduction_ducking") {
        *out = m_echo_reduction_ducking_db;
    } else if (id == "volume_factor_wave") {
        *out = volume_to_decibel(m_wave.get_volume());
    } else if (id == "mono_speaker_destination") {
        *out = static_cast<float>(m_normal.get_mono_speaker_destination());
    } else {
        logging::logMessage("Tried to get value with an invalid ident", logging::LogLevel_ERROR, "Playback", 0);
        return ERROR_parameter_invalid;
    }
    return 0;
}

// Handles the idents in groups: atomics that need no mutex, the speaker destination, then the
// numeric settings. Parsing and conversion finish before anything is stored, so a rejected value
// leaves the old setting in force.
uint32_t Server_Connection_Data::set_value(const char* ident, size_t ident_length, const char* value,
                                           size_t value_length)
{
    const std::string_view id(ident, ident_length);
    const std::string_view text(value, value_length);
    if (id == "agc") {
        m_agc.exchange(boolean_text(text));
        return 0;
    }
    if (id == "agc_experimental_mode") {
        m_agc_experimental_mode.exchange(boolean_text(text));
        return 0;
    }
    if (id == "comfort_noise_enabled") {
        m_comfort_noise_enabled.exchange(boolean_text(text));
        return 0;
    }
    if (id == "mono_speaker_destination") {
        // Exactly one character from '0' to '2' passes; "10", "-1" and an empty text are refused.
        // Checking the size first keeps text[0] from being read when there is none.
        if (text.size() != 1 || text[0] < '0' || text[0] > '2') return ERROR_parameter_invalid;
        const int32_t destination = text[0] - '0';
        std::lock_guard lock(m_mutex);
        // The three mixers are changed together under one lock, which is why get_value can read
        // the destination from m_normal alone.
        m_normal.set_mono_speaker_destination(destination);
        m_priority.set_mono_speaker_destination(destination);
        m_wave.set_mono_speaker_destination(destination);
        return 0;
    }
    const bool decibels = id == "volume_modifier" || id == "echo_reduction_ducking" || id == "volume_factor_wave";
    if (!decibels && id != "comfort_noise_volume_db") {
        logging::logMessage("Tried to set value with an invalid ident", logging::LogLevel_ERROR, "Playback", 0);
        return ERROR_parameter_invalid;
    }
    std::error_code error;
    const float number = strings::parse_number<float>(value, value_length, error, 10);
    if (error) return ERROR_parameter_convert;
    // This level is stored as the dB number itself and returns before decibel_to_volume, so the
    // upper limit on the other levels does not apply to it.
    if (id == "comfort_noise_volume_db") {
        m_comfort_noise_volume.exchange(number);
        return 0;
    }
    float factor = 0.0f;
    // A level that cannot be converted ends the call here, before the mutex is taken or a member
    // is touched.
    if (const uint32_t e = decibel_to_volume(&factor, number)) return e;
    std::lock_guard lock(m_mutex);
    if (id == "volume_factor_wave") {
        // Sounds that play glide to the new level; with none it applies at once.
        m_wave.set_volume(true, factor);
        return 0;
    }
    if (id == "volume_modifier") {
        // The dB number is kept for get_value and the factor for the mixer; the two must change
        // together.
        m_volume_modifier_db = number;
        m_volume_modifier = factor;
    } else {
        m_echo_reduction_ducking_db = number;
        m_echo_reduction_ducking = factor;
    }
    update_voice_volume();
    return 0;
}

// Recomputes the voice volume from both factors, so it has to run after either factor or the
// ducking switch changes. With a modifier of 0.5 and ducking of 0.5 the result is 0.25 while
// ducking is active and 0.5 otherwise.
void Server_Connection_Data::update_voice_volume()
{
    std::lock_guard lock(m_mutex);
    const float factor = m_volume_modifier * (m_echo_reduction_active ? m_echo_reduction_ducking : 1.0f);
    m_voice.set_volume(m_senders.empty(), factor);
}

void Server_Connection_Data::set_echo_reduction_active(bool active)
{
    std::lock_guard lock(m_mutex);
    m_echo_reduction_active = active;
    update_voice_volume();
}

// Counts one more priority sender and dims the normal mixer only on the step from 0 to 1; a second
// one finds the dimming already in place. Each call needs a matching stop_priority_speaker, or the
// normal senders stay dimmed.
void Server_Connection_Data::begin_priority_speaker()
{
    if (m_number_sending_priority_speakers++ == 0) m_normal.set_volume(false, m_priority_dimming);
}

void Server_Connection_Data::attach_to_mixer(Sender_Data& sender, bool is_priority)
{
    if (is_priority) {
        begin_priority_speaker();
        m_priority.add_channel(&sender.channel());
    } else {
        m_normal.add_channel(&sender.channel());
    }
}

// The whole set-up runs under the mutex, so a mix sees the sender either not at all or complete.
// The processing module and the gain object are looked up by key and created only if absent, so a
// client that stops and talks again under the same key gets the same ones until release_clients
// drops them.
void Server_Connection_Data::start_sender(std::unique_ptr<Sender_Data> sender, bool is_priority)
{
    std::lock_guard lock(m_mutex);
    attach_to_mixer(*sender, is_priority);
    const int32_t key = sender->key();
    auto module = m_client_modules.find(key);
    if (module == m_client_modules.end()) {
        module = m_client_modules.emplace(key, create_apm_shared()).first;
        // The configuration is applied just once, when the module is created; later senders with
        // this key take the module as it is.
        Apm_Config config;
        config.gain_controller1.enabled = true;
        config.gain_controller1.mode = Apm_Config::Gain_Controller1::kAdaptiveDigital;
        config.gain_controller1.target_level_dbfs = 12;
        config.gain_controller1.compression_gain_db = 3;
        config.gain_controller1.enable_limiter = false;
        config.pipeline.maximum_internal_processing_rate = 48000;
        module->second->get_module()->ApplyConfig(config);
    }
    sender->set_apm(module->second);
    auto gain = m_client_gains.find(key);
    if (gain == m_client_gains.end()) gain = m_client_gains.emplace(key, std::make_shared<Agc>()).first;
    sender->set_agc(gain->second);
    // The raw pointer is taken before the move because it serves as the map key and is still
    // needed afterwards, when `sender` is empty.
    Sender_Data* raw = sender.get();
    m_senders.emplace(raw, std::move(sender));
    // mix retires any sender in m_senders whose channel is inactive, so the channel has to be
    // switched on before the mutex is released.
    raw->channel().set_channel_active(true);
}

// Moves the client's current senders between the normal and the priority mixer. A client can have
// several senders, and each one is counted separately.
void Server_Connection_Data::set_priority_speaker(uint16_t client_id, bool is_priority)
{
    std::lock_guard lock(m_mutex);
    for (auto& [raw, sender] : m_senders) {
        // Skipping senders already in the wanted state keeps the priority count right: repeating
        // the same call neither counts a sender twice nor attaches its channel twice.
        if (sender->client_id() != client_id || sender->is_priority() == is_priority) continue;
        sender->set_priority(is_priority);
        if (is_priority) {
            m_normal.remove_channel(&sender->channel());
            begin_priority_speaker();
            m_priority.add_channel(&sender->channel());
        } else {
            stop_priority_speaker(&sender->channel());
            m_normal.add_channel(&sender->channel());
        }
    }
}

// The counterpart of begin_priority_speaker. The normal mixer returns to full volume only when the
// count reaches 0: with two priority senders, the first stop takes it from 2 to 1 and the dimming
// stays.
void Server_Connection_Data::stop_priority_speaker(Sound_Channel_Base* channel)
{
    std::lock_guard lock(m_mutex);
    VL_ASSERT(m_number_sending_priority_speakers > 0, "Playback");
    if (--m_number_sending_priority_speakers == 0) m_normal.set_volume(false, 1.0f);
    m_priority.remove_channel(channel);
}

void Server_Connection_Data::set_priority_dimming(float factor)
{
    std::lock_guard lock(m_mutex);
    m_priority_dimming = factor;
    // With no priority sender the factor is only stored, and begin_priority_speaker applies it
    // when the first one starts.
    if (m_number_sending_priority_speakers > 0) m_normal.set_volume(false, factor);
}

// Reaches only the senders present now. The factor is not remembered here, so a sender the client
// starts later does not get it from this call.
void Server_Connection_Data::set_client_volume(uint16_t client_id, float factor)
{
    std::lock_guard lock(m_mutex);
    for (auto& [raw, sender] : m_senders)
        if (sender->client_id() == client_id) sender->channel().set_volume(false, factor);
}

void Server_Connection_Data::set_client_position(uint16_t client_id, const Vector_3D& position)
{
    std::lock_guard lock(m_mutex);
    for (auto& [raw, sender] : m_senders)
        if (sender->client_id() == client_id) sender->channel().set_3d_position(position);
}

void Server_Connection_Data::set_listener(const Vector_3D* position, const Vector_3D* forward, const Vector_3D* up)
{
    std::lock_guard lock(m_mutex);
    m_listener.position = position ? *position : Vector_3D{};
    // A null direction gets the same default axis as a zero-length one, so the listener is never
    // left with a zero forward or up vector.
    m_listener.forward_vector = normalised(forward, {0.0f, 0.0f, 1.0f});
    m_listener.up_vector = normalised(up, {0.0f, 1.0f, 0.0f});
}

void Server_Connection_Data::set_3d_settings(float distance_factor, float rolloff_scale)
{
    std::lock_guard lock(m_mutex);
    m_listener.distance_factor = distance_factor;
    m_listener.rolloff_scale = rolloff_scale;
}

// Fills the tree from the top mixer and then sweeps out the senders that ended. The lock object is
// handed down so that it can be released around host callbacks, which means other threads may
// change the maps in the middle of a mix.
void Server_Connection_Data::mix(int16_t* output, int32_t frames, const SpeakerChannelInfo& layout, uint32_t* fill_mask)
{
    Held_Lock lock(m_mutex);
    // While this count is above zero, owning the mutex does not prove that no mix is running;
    // stop_all and collect_finished therefore test it before they let a sender be destroyed.
    ++m_mixing;
    m_top.fill_sound_channel(output, frames, &m_listener, layout, fill_mask, false, &lock);
    --m_mixing;
    m_top.commit_deactivation();
    // Moving map nodes allocates and frees nothing, so retiring is safe on the device thread.
    for (auto it = m_senders.begin(); it != m_senders.end();) {
        if (it->second->channel().is_active()) {
            ++it;
            continue;
        }
        // The post-increment moves the iterator on before the node leaves the map, so the loop
        // continues from a valid position.
        auto node = m_senders.extract(it++);
        Sender_Data* raw = node.key();
        m_stopped.insert(std::move(node));
        // Called after the sender has been filed in m_stopped, so by the time the stop is
        // announced it no longer counts as talking.
        raw->notify_stopped_talking();
    }
}

// Looks at the three groups of state one after the other and drops each lock before taking the
// next. Holding the playback mutex while waiting for the media lock would reverse the lock order.
bool Server_Connection_Data::needs_no_housekeeping()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_senders.empty() || !m_stopped.empty() || !m_waves.empty()) return false;
    }
    {
        std::shared_lock media(m_media_lock);
        if (!m_media_streams.empty()) return false;
    }
    std::lock_guard release(m_release_mutex);
    return m_release_queue.empty();
}

bool Server_Connection_Data::is_idle()
{
    std::lock_guard lock(m_mutex);
    // all_of is true for an empty map, so a connection with neither senders nor wave sounds is
    // idle too.
    return m_senders.empty() &&
           std::all_of(m_waves.begin(), m_waves.end(), [](const auto& entry) { return entry.second->looping(); });
}

// Takes out one sender per pass and drops the mutex between passes, so the map is checked afresh
// each time. Wave sounds are closed after the last sender has gone.
void Server_Connection_Data::stop_all()
{
    m_stopping.exchange(true);
    DecodeManager* manager = m_device ? m_device->decode_manager() : nullptr;
    for (;;) {
        std::unique_ptr<Sender_Data> sender;
        {
            std::lock_guard lock(m_mutex);
            if (m_senders.empty()) break;
            // Once extracted, the sender belongs to this function alone, and a mix on another
            // thread can no longer find it in m_senders and retire it a second time.
            auto node = m_senders.extract(m_senders.begin());
            sender = std::move(node.mapped());
        }
        // The connection is told with no playback mutex held by this function, so its handler does
        // not run inside the lock.
        m_connection->clientStoppedTalking(sender->client_id(), sender->key() < 0);
        {
            std::lock_guard lock(m_mutex);
            sender->detach_channel();
            const int32_t key = sender->key();
            // A mix waiting in a host callback may still be about to fill this sender. It is then
            // parked in m_stopped, where collect_finished picks it up, and the reset below finds
            // an empty pointer; otherwise the reset destroys it at once.
            if (m_mixing > 0) {
                Sender_Data* raw = sender.get();
                m_stopped.emplace(raw, std::move(sender));
            }
            sender.reset();
            if (manager) manager->remove_sender(m_connection_id, key, true);
        }
    }
    close_all_waves();
}

// Retires the sounds and moves them to a local vector under the mutex, then disposes of them after
// the inner scope has released it.
void Server_Connection_Data::close_all_waves()
{
    std::vector<std::shared_ptr<Wave_Play_Data>> waves;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [handle, wave] : m_waves) {
            wave->retire();
            waves.push_back(std::move(wave));
        }
        m_waves.clear();
    }
    dispose(waves);
}

void Server_Connection_Data::dispose(std::vector<std::shared_ptr<Wave_Play_Data>>& waves)
{
    // The reader is released explicitly because wave() may have handed out another reference, in
    // which case clearing the vector does not destroy the sound.
    for (auto& wave : waves) wave->release_reader();
    waves.clear();
}

// The limit applies only to a sound that does not loop, but looping sounds count towards it: with
// ten loops playing, a one-time sound gets no handle while an eleventh loop does. The increment
// comes first, so 0 is never handed out.
std::optional<uint64_t> Server_Connection_Data::next_wave_handle(bool looping)
{
    std::lock_guard lock(m_mutex);
    if (!looping && m_waves.size() >= kMaxOnceWaves) return std::nullopt;
    return ++m_last_wave_handle;
}

void Server_Connection_Data::add_wave(uint64_t handle, std::shared_ptr<Wave_Play_Data> wave)
{
    std::lock_guard lock(m_mutex);
    m_waves[handle] = std::move(wave);
}

void Server_Connection_Data::pause_wave(uint64_t handle, bool paused)
{
    std::lock_guard lock(m_mutex);
    auto it = m_waves.find(handle);
    if (it != m_waves.end()) it->second->set_paused(paused);
}

// Follows the same two steps as close_all_waves for a single sound. An unknown handle returns
// early, so closing twice does no harm.
void Server_Connection_Data::close_wave(uint64_t handle)
{
    std::vector<std::shared_ptr<Wave_Play_Data>> waves;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_waves.find(handle);
        if (it == m_waves.end()) return;
        it->second->retire();
        waves.push_back(std::move(it->second));
        m_waves.erase(it);
    }
    dispose(waves);
}

void Server_Connection_Data::set_wave_position(uint64_t handle, const Vector_3D* position)
{
    if (!position) return;
    std::lock_guard lock(m_mutex);
    auto it = m_waves.find(handle);
    if (it != m_waves.end()) it->second->set_position(*position);
}

// The returned reference keeps the object alive even if the sound is closed meanwhile; it has then
// been retired and its reader released.
std::shared_ptr<Wave_Play_Data> Server_Connection_Data::wave(uint64_t handle)
{
    std::lock_guard lock(m_mutex);
    auto it = m_waves.find(handle);
    return it == m_waves.end() ? nullptr : it->second;
}

size_t Server_Connection_Data::wave_count()
{
    std::lock_guard lock(m_mutex);
    return m_waves.size();
}

// Holds the media lock exclusively, because the search for a free id and the insertion must be one
// step. `*id` is written only on success.
uint32_t Server_Connection_Data::add_media(Sound_Rolloff_Hook rolloff, uint16_t* id)
{
    std::unique_lock lock(m_media_lock);
    const std::optional<uint16_t> free = free_media_id(m_media_streams, m_next_media_id);
    if (!free) return ERROR_parameter_invalid;
    // The id just given is stored, not the one after it, so the next search starts there and steps
    // over it if still in use: the first stream gets 1 and the second gets 2. If 2 is removed
    // before the next call, 2 is given again.
    m_next_media_id = *free;
    m_media_streams.emplace(*free, std::make_unique<Playback_Media_Data>(this, *free, rolloff));
    *id = *free;
    return 0;
}

void Server_Connection_Data::pause_media(uint16_t id, bool paused)
{
    std::shared_lock lock(m_media_lock);
    auto it = m_media_streams.find(id);
    if (it != m_media_streams.end()) it->second->set_paused(paused);
}

// The exclusive lock waits for calls that are still using a stream under the shared lock, so none
// is destroyed in the middle of push_media_audio.
void Server_Connection_Data::remove_media(uint16_t id)
{
    std::unique_lock lock(m_media_lock);
    m_media_streams.erase(id);
}

// A shared lock is enough because the map itself does not change; different streams can be fed at
// the same time.
void Server_Connection_Data::push_media_audio(uint16_t id, uint64_t count, const float* samples)
{
    std::shared_lock lock(m_media_lock);
    auto it = m_media_streams.find(id);
    if (it != m_media_streams.end()) it->second->push_audio(count, samples);
}

uint64_t Server_Connection_Data::media_available(uint16_t id)
{
    std::shared_lock lock(m_media_lock);
    auto it = m_media_streams.find(id);
    return it == m_media_streams.end() ? 0 : it->second->available();
}

void Server_Connection_Data::clear_stopping() { m_stopping.exchange(false); }

// Only notes the id; release_clients does the work later. The separate mutex spares the caller
// from waiting for a mix, and the set absorbs an id queued twice.
void Server_Connection_Data::queue_client_release(uint16_t client_id)
{
    std::lock_guard lock(m_release_mutex);
    m_release_queue.insert(client_id);
}

std::vector<std::unique_ptr<Sender_Data>> Server_Connection_Data::collect_finished(std::set<I_Connection_Audio*>& notify)
{
    std::vector<std::unique_ptr<Sender_Data>> result;
    std::vector<std::shared_ptr<Wave_Play_Data>> finished;
    {
        std::lock_guard lock(m_mutex);
        // The mutex can be free while a mix is in a host callback, so the count decides. Returning
        // here leaves retired senders, waves and queued releases untouched for a later call.
        if (m_mixing > 0) return result;
        for (auto& [raw, sender] : m_stopped) {
            m_senders.erase(raw);
            // The channel leaves the mixer tree while the mutex is still held; after that the
            // caller can destroy the sender without any lock.
            sender->detach_channel();
            result.push_back(std::move(sender));
        }
        m_stopped.clear();
        for (auto it = m_waves.begin(); it != m_waves.end();) {
            if (!it->second->finished()) {
                it->second->continue_reading();
                ++it;
                continue;
            }
            it->second->retire();
            finished.push_back(std::move(it->second));
            it = m_waves.erase(it);
            if (m_connection->getPlaybackCloseRequestTime() != 0) notify.insert(m_connection);
        }
        release_clients();
    }
    // Runs after the scope above has closed, because releasing a reader under the playback mutex
    // could block against an answer that needs it.
    dispose(finished);
    return result;
}

// Takes the release mutex while the caller holds the playback mutex, so code holding the release
// mutex must not ask for the playback mutex.
void Server_Connection_Data::release_clients()
{
    std::lock_guard release(m_release_mutex);
    for (auto it = m_release_queue.begin(); it != m_release_queue.end();) {
        const uint16_t id = *it;
        // A sender under either sign of the key holds back both: while key -7 talks, client 7
        // stays queued and the entries for 7 and -7 remain.
        const bool talking = std::any_of(m_senders.begin(), m_senders.end(),
                                         [id](const auto& entry) { return magnitude(entry.first->key()) == id; });
        if (talking) {
            ++it;
            continue;
        }
        for (int32_t key : {static_cast<int32_t>(id), -static_cast<int32_t>(id)}) {
            m_client_modules.erase(key);
            m_client_gains.erase(key);
        }
        it = m_release_queue.erase(it);
    }
}

size_t Server_Connection_Data::talking_senders()
{
    std::lock_guard lock(m_mutex);
    return m_senders.size();
}

size_t Server_Connection_Data::retired_senders()
{
    std::lock_guard lock(m_mutex);
    return m_stopped.size();
}

// The pointers are borrowed: the maps keep ownership, and a sender can be destroyed once the mutex
// is released.
std::vector<Sender_Data*> Server_Connection_Data::senders()
{
    std::lock_guard lock(m_mutex);
    std::vector<Sender_Data*> out;
    for (auto& [raw, sender] : m_senders) out.push_back(raw);
    return out;
}

bool Server_Connection_Data::has_client_gain(int32_t key)
{
    std::lock_guard lock(m_mutex);
    return m_client_gains.count(key) != 0;
}

}  // namespace com::velmora::audio::playback
