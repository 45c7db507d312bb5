/*
 * Finds a connection by its id and runs one operation on its playback state, mostly through
 * forward(), which keeps the shared connection lock until the operation returns. Adding a talker
 * and registering or removing a connection take that lock exclusively, so they wait for running
 * operations and mixes to end. Beside these calls runs the playback thread, whose idle wait is
 * ended by wake() when work arrives. Its cycle collects finished senders and connections due for
 * shutdown under the shared lock, then acts on them after releasing it.
 */
#include "velm_audio/velm_audio/private/playback.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "velm_audio/velm_audio/private/audio_helpers.h"
#include "velm_audio/velm_audio/private/release_pool.h"
#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"
#include "velmora_client_lib/src/client_error_codes.h"

namespace com::velmora::audio {

using playback::Sender_Data;
using playback::Server_Connection_Data;

Playback::Playback(const Playback_Hooks& hooks, Device_Option_Callback option_result, Playback_Timing timing)
    : m_hooks(hooks), m_option_result(std::move(option_result)), m_timing(std::move(timing))
{
    if (!m_timing.clock) m_timing.clock = Steady_Audio_Clock::shared();
    if (!m_timing.sleep)
        m_timing.sleep = [](int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    // Started last, because the thread reads the clock and sleep function as soon as it runs; the
    // defaults must be in place by then.
    m_thread.start(0x100000, [this] { playback_thread_main(); });
}

Playback::~Playback()
{
    // The flag is set before wake(), so a thread leaving its idle wait sees it. The map is checked
    // only after the join, when the thread can no longer be using it.
    m_stop.exchange(true);
    wake();
    m_thread.join();
    VL_ASSERT(m_sender_context_map.empty(), "Playback");
}

// The lock is held while `work` runs, which keeps the connection's state from being erased under
// it. `work` must therefore not call back into a method that takes the connection lock:
// std::shared_mutex may not be locked again by a thread that already holds it.
template <typename Work>
uint32_t Playback::forward(uint64_t connection_id, Work&& work)
{
    std::shared_lock lock(m_connection_lock);
    auto it = m_sender_context_map.find(connection_id);
    if (it == m_sender_context_map.end()) return ERROR_invalid_server_connection_handler_id;
    return work(*it->second);
}

bool Playback::with_connection(uint64_t connection_id, const std::function<void(Server_Connection_Data&)>& work)
{
    // The wrapped work answers 0, so a nonzero result can only mean that the id was not found.
    return forward(connection_id, [&](Server_Connection_Data& data) {
               work(data);
               return 0u;
           }) == 0;
}

bool Playback::add_sender(uint64_t connection_id, int32_t sender_key, bool is_priority,
                          const std::shared_ptr<DecodeBase>& decoder, float volume_db, int32_t prebuffer_ms)
{
    float factor = 0.0f;
    // Converted before the lock is taken, so a refused volume neither blocks other threads nor
    // touches the connection.
    if (decibel_to_volume(&factor, volume_db) != 0) return false;
    std::unique_lock lock(m_connection_lock);
    auto it = m_sender_context_map.find(connection_id);
    if (it == m_sender_context_map.end() || it->second->is_stopping()) return false;
    Server_Connection_Data& data = *it->second;
    // A negative key carries its client id as the magnitude, so -7 and 7 both give client 7.
    // Widening to 64 bits first keeps the negation defined for the smallest 32-bit value, whose
    // magnitude does not fit in 32 bits.
    const auto client_id = static_cast<uint16_t>(sender_key < 0 ? -static_cast<int64_t>(sender_key) : sender_key);
    const Vector_3D position = data.connection()->get3DClientPosition(client_id);

    // The sender receives the address of the connection's state. The map holds that state through
    // a unique_ptr, so adding or erasing other connections does not move it.
    auto sender = std::make_unique<Sender_Data>(&data, decoder, sender_key, is_priority, kOutputRate, factor, prebuffer_ms);
    // Each hook is copied into its callback together with the ids, so the callbacks hold no
    // reference to this engine. Null hooks install nothing. All of them, and the position, are set
    // before start_sender() takes the sender over.
    if (auto hook = m_hooks.sender_voice)
        sender->set_decoded_voice_callback([hook, connection_id, client_id](int16_t* s, uint32_t frames, uint32_t ch) {
            hook(connection_id, client_id, s, static_cast<int32_t>(frames), static_cast<int32_t>(ch));
        });
    if (auto hook = m_hooks.sender_output)
        sender->channel().set_post_position_hook([hook, connection_id, client_id](int16_t* s, int32_t frames,
                                                                                  int32_t ch, const uint32_t* speakers,
                                                                                  int32_t, uint32_t* mask) {
            hook(connection_id, client_id, s, frames, ch, speakers, mask);
        });
    // The host's hook takes the distance before the gain and changes the gain through a pointer,
    // so the two arguments swap places here.
    if (auto hook = m_hooks.client_rolloff)
        sender->channel().set_attenuation_callback([hook, connection_id, client_id](float& gain, float distance) {
            hook(connection_id, client_id, distance, &gain);
        });
    sender->channel().set_3d_position(position);
    data.start_sender(std::move(sender), is_priority);
    wake();
    return true;
}

// The flag remembers a wake that arrives while the thread is still busy or between its idle() test
// and its wait; a bare notification would be lost there. Some callers hold the connection lock at
// this point, so m_wake_mutex must stay innermost: take no other lock while holding it.
void Playback::wake()
{
    {
        std::lock_guard lock(m_wake_mutex);
        m_woken = true;
    }
    m_wake.notify_one();
}

// The pending-query lock is released before the connection lock is requested, which keeps the two
// from ever being nested. A connection with a close request counts as work even when silent,
// because the thread must keep cycling to notice a stop that has gone stale.
bool Playback::idle()
{
    {
        std::lock_guard lock(m_pending_mutex);
        if (!m_pending_queries.empty()) return false;
    }
    if (Release_Pool::instance().pending() != 0) return false;
    std::shared_lock lock(m_connection_lock);
    for (auto& [id, data] : m_sender_context_map) {
        if (data->connection()->getPlaybackCloseRequestTime() != 0 || !data->needs_no_housekeeping()) return false;
    }
    return true;
}

uint32_t Playback::release_client(uint64_t connection_id, uint16_t client_id)
{
    const uint32_t error = forward(connection_id, [&](Server_Connection_Data& d) {
        d.queue_client_release(client_id);
        return 0u;
    });
    // Called after forward() has released the connection lock, so the woken thread can take up the
    // queued release at once. An unknown id costs just one extra cycle.
    wake();
    return error;
}

uint32_t Playback::get_connection_value(uint64_t connection_id, const std::string& ident, float* out)
{
    return forward(connection_id, [&](Server_Connection_Data& d) { return d.get_value(ident.data(), ident.size(), out); });
}

void Playback::queue_device_option(const Device_Ident& ident, const char* name, size_t name_length)
{
    {
        std::lock_guard lock(m_pending_mutex);
        // The length is passed along because the name need not be null-terminated. emplace()
        // leaves an existing entry alone, and the entry must be in the map before wake(), or the
        // thread could look, find nothing and sleep again.
        m_pending_queries.emplace(std::string(name, name_length), ident);
    }
    wake();
}

uint32_t Playback::set_connection_value(uint64_t connection_id, const std::string& ident, const std::string& value)
{
    return forward(connection_id, [&](Server_Connection_Data& d) {
        return d.set_value(ident.data(), ident.size(), value.data(), value.size());
    });
}

uint32_t Playback::set_client_priority_speaker(uint64_t connection_id, uint16_t client_id, bool is_priority)
{
    return forward(connection_id, [&](Server_Connection_Data& d) {
        d.set_priority_speaker(client_id, is_priority);
        return 0u;
    });
}

uint32_t Playback::set_client_volume_db(uint64_t connection_id, uint16_t client_id, float volume_db)
{
    float factor = 0.0f;
    // A conversion error is returned as it is, and the connection keeps its former volume.
    if (const uint32_t error = decibel_to_volume(&factor, volume_db)) return error;
    return forward(connection_id, [&](Server_Connection_Data& d) {
        d.set_client_volume(client_id, factor);
        return 0u;
    });
}

uint32_t Playback::set_priority_dimming_db(uint64_t connection_id, float dimming_db)
{
    float factor = 0.0f;
    if (const uint32_t error = decibel_to_volume(&factor, dimming_db)) return error;
    return forward(connection_id, [&](Server_Connection_Data& d) {
        d.set_priority_dimming(factor);
        return 0u;
    });
}

uint32_t Playback::registerDevice(I_Connection_Audio* connection)
{
    Server_Connection_Data::Mix_Hook mix_hook;
    if (auto hook = m_hooks.connection_mix)
        mix_hook = [hook](uint64_t id, int16_t* s, int32_t frames, int32_t ch, const uint32_t* speakers, uint32_t* mask) {
            hook(id, s, frames, ch, speakers, mask);
        };
    // Built before the exclusive lock is taken, so registration holds up the mixing of other
    // connections only for the lookup and insertion. `connection` is used without a null check and
    // must outlive its registration.
    auto data = std::make_unique<Server_Connection_Data>(connection, this, kOutputRate, std::move(mix_hook));
    const uint64_t id = connection->getServerConnectionHandlerID();
    std::unique_lock lock(m_connection_lock);
    if (m_sender_context_map.count(id)) {
        logging::logMessage("registerDevice() ServerConnection already registered", logging::LogLevel_ERROR,
                            "Playback", 0);
        // Releasing the lock here means the rejected state object is destroyed at return without
        // blocking other threads.
        lock.unlock();
        return ERROR_sound_could_not_open_playback_device;
    }
    m_sender_context_map.emplace(id, std::move(data));
    return 0;
}

// Works in two steps: everything is stopped under the shared lock, then the entry is taken out
// under the exclusive one. The lock is free in between, so the second lookup can fail if another
// thread removed the same id.
uint32_t Playback::unregister_device(uint64_t connection_id)
{
    if (const uint32_t error = suspend_connection(connection_id)) return error;
    std::unique_ptr<Server_Connection_Data> removed;
    {
        std::unique_lock lock(m_connection_lock);
        auto it = m_sender_context_map.find(connection_id);
        if (it == m_sender_context_map.end()) return ERROR_invalid_server_connection_handler_id;
        removed = std::move(it->second);
        m_sender_context_map.erase(it);
    }
    // Once the exclusive lock was held, no forwarded operation or mix could still be using this
    // state, so it can be destroyed here with no lock held.
    removed.reset();
    return 0;
}

uint32_t Playback::suspend_connection(uint64_t connection_id)
{
    return forward(connection_id, [&](Server_Connection_Data& d) {
        d.stop_all();
        return 0u;
    });
}

// Counterpart of suspend_connection(): add_sender() refuses new talkers for as long as the
// connection reports that it is stopping.
uint32_t Playback::resume_connection(uint64_t connection_id)
{
    return forward(connection_id, [&](Server_Connection_Data& d) {
        d.clear_stopping();
        return 0u;
    });
}

uint32_t Playback::set_connection_echo_reduction(uint64_t connection_id, bool active)
{
    return forward(connection_id, [&](Server_Connection_Data& d) {
        d.set_echo_reduction_active(active);
        return 0u;
    });
}

uint32_t Playback::fill_connection(uint64_t connection_id, int16_t* samples, int32_t frames, int32_t, const uint32_t*,
                                   uint32_t* fill_mask, const SpeakerChannelInfo& layout)
{
    // The shared lock is held for the whole mix. Anything slow done under the exclusive lock
    // elsewhere therefore delays the device threads, and an exclusive caller waits until running
    // mixes finish.
    return forward(connection_id, [&](Server_Connection_Data& d) {
        d.mix(samples, frames, layout, fill_mask);
        return 0u;
    });
}

// Does its own lookup instead of using forward(), since an unknown id must count as idle here
// rather than as an error.
bool Playback::is_connection_idle(uint64_t connection_id)
{
    std::shared_lock lock(m_connection_lock);
    auto it = m_sender_context_map.find(connection_id);
    return it == m_sender_context_map.end() || it->second->is_idle();
}

uint32_t Playback::set_client_position_3d(uint64_t connection_id, uint16_t client_id, const Vector_3D& position)
{
    return forward(connection_id, [&](Server_Connection_Data& d) {
        d.set_client_position(client_id, position);
        return 0u;
    });
}

uint32_t Playback::set_listener_3d(uint64_t connection_id, const Vector_3D* position, const Vector_3D* forward_vector,
                                   const Vector_3D* up)
{
    return forward(connection_id, [&](Server_Connection_Data& d) {
        d.set_listener(position, forward_vector, up);
        return 0u;
    });
}

uint32_t Playback::set_connection_3d_settings(uint64_t connection_id, float distance_factor, float rolloff_scale)
{
    return forward(connection_id, [&](Server_Connection_Data& d) {
        d.set_3d_settings(distance_factor, rolloff_scale);
        return 0u;
    });
}

uint32_t Playback::start_wave(uint64_t connection_id, const char* path, bool loop, uint64_t* handle, bool with_rolloff)
{
    if (!handle || !path) return ERROR_parameter_invalid;
    std::error_code error;
    // The error_code overload turns a filesystem failure into false instead of an exception. The
    // check runs before the connection lock is taken, so slow storage does not hold it.
    if (!std::filesystem::is_regular_file(path, error)) return ERROR_file_not_found;
    return forward(connection_id, [&](Server_Connection_Data& d) -> uint32_t {
        if (d.connection()->getPlaybackCloseRequestTime() != 0) return ERROR_sound_internal_playback;
        const std::optional<uint64_t> granted = d.next_wave_handle(loop);
        // `*handle` is written only once a handle is granted; every earlier refusal leaves the
        // caller's value untouched. From then on the caller has the handle even if the start below
        // fails.
        if (!granted) return ERROR_ok_no_update;
        *handle = *granted;
        playback::Wave_Play_Data::Rolloff rolloff;
        if (auto hook = m_hooks.wave_rolloff; hook && with_rolloff)
            rolloff = [hook, connection_id, id = *granted](float& gain, float distance) {
                hook(connection_id, id, distance, &gain);
            };
        auto wave = std::make_shared<playback::Wave_Play_Data>(path, &d, *granted, std::move(rolloff), loop);
        // The wave joins the connection only after a successful start. On failure the shared
        // pointer is the last owner visible here and drops the object on return.
        if (const int32_t result = wave->start()) return static_cast<uint32_t>(result);
        d.add_wave(*granted, std::move(wave));
        wake();
        return 0u;
    });
}

uint32_t Playback::play_wave(uint64_t connection_id, const char* path)
{
    // Satisfies the null check in start_wave(). The caller never learns the handle, so a sound
    // started this way cannot be paused, moved or closed individually.
    uint64_t discarded = 0;
    return start_wave(connection_id, path, false, &discarded, false);
}

uint32_t Playback::play_wave_with_handle(uint64_t connection_id, const char* path, bool loop, uint64_t* handle)
{
    return start_wave(connection_id, path, loop, handle, true);
}

uint32_t Playback::pause_wave_handle(uint64_t connection_id, uint64_t handle, bool paused)
{
    return forward(connection_id, [&](Server_Connection_Data& d) {
        // Answers 0 whatever happens to the handle, so a caller cannot tell from the result
        // whether it named a playing sound.
        d.pause_wave(handle, paused);
        return 0u;
    });
}

uint32_t Playback::close_wave_handle(uint64_t connection_id, uint64_t handle)
{
    return forward(connection_id, [&](Server_Connection_Data& d) {
        d.close_wave(handle);
        return 0u;
    });
}

uint32_t Playback::set_wave_position_3d(uint64_t connection_id, uint64_t handle, const Vector_3D* position)
{
    if (!position) return ERROR_parameter_invalid;
    return forward(connection_id, [&](Server_Connection_Data& d) {
        d.set_wave_position(handle, position);
        return 0u;
    });
}

uint32_t Playback::open_media_stream(uint64_t connection_id, uint16_t* media_id)
{
    if (!media_id) return ERROR_parameter_invalid;
    // The hook is handed over as it is, possibly null, unlike the wave path, which binds it with
    // the ids first.
    const uint32_t error =
        forward(connection_id, [&](Server_Connection_Data& d) { return d.add_media(m_hooks.wave_rolloff, media_id); });
    wake();
    return error;
}

uint32_t Playback::pause_media_stream(uint64_t connection_id, uint16_t media_id, bool paused)
{
    return forward(connection_id, [&](Server_Connection_Data& d) {
        d.pause_media(media_id, paused);
        return 0u;
    });
}

uint32_t Playback::close_media_stream(uint64_t connection_id, uint16_t media_id)
{
    return forward(connection_id, [&](Server_Connection_Data& d) {
        d.remove_media(media_id);
        return 0u;
    });
}

uint32_t Playback::push_media_stream_audio(uint64_t connection_id, uint16_t media_id, uint64_t count,
                                           const float* samples)
{
    // No wake() is needed: an open stream already counts as work and keeps the thread cycling.
    return forward(connection_id, [&](Server_Connection_Data& d) {
        d.push_media_audio(media_id, count, samples);
        return 0u;
    });
}

void Playback::answer_device_option(const Device_Ident& ident, const std::string& name)
{
    // Stays empty for an unknown name, and then the callback is not called. The answer leaves the
    // locked block as a copy, so the callback runs without the connection lock and may call back
    // into the engine.
    std::optional<Device_Option_Value> answer;
    {
        std::shared_lock lock(m_connection_lock);
        if (name == "comfort_noise_volume_db") {
            // Reports the loudest level among connections whose status is at least 2. Levels -40
            // and -25 with status 2, beside -10 with status 1, give -25. If none qualifies there
            // is no answer, whereas the enabled query below then answers false.
            float level = -200.0f;
            bool counted = false;
            for (auto& [id, data] : m_sender_context_map) {
                if (data->connection()->getConnectStatus() < 2) continue;
                level = std::max(level, data->comfort_noise_volume_db());
                counted = true;
            }
            if (counted) answer = level;
        } else if (name == "comfort_noise_enabled") {
            bool enabled = false;
            for (auto& [id, data] : m_sender_context_map)
                if (data->connection()->getConnectStatus() >= 2 && data->comfort_noise_enabled()) enabled = true;
            answer = enabled;
        }
    }
    if (answer && m_option_result) m_option_result(ident, name, *answer);
}

void Playback::playback_thread_main()
{
    set_current_thread_name("vl-playback");
    if (m_stop.load()) return;
    for (uint64_t cycle = 0;; ++cycle) {
        std::map<std::string, Device_Ident> queries;
        {
            std::lock_guard lock(m_pending_mutex);
            // Swapping empties the shared queue in one short step, so callers can queue new
            // queries while these are being answered; those wait for the next cycle.
            queries.swap(m_pending_queries);
        }
        for (const auto& [name, ident] : queries) answer_device_option(ident, name);
        queries.clear();

        // These three collections carry work out of the locked block. Senders are moved into
        // `retired` so that their destructors run at the clear() below, after the lock is
        // released.
        std::vector<std::unique_ptr<Sender_Data>> retired;
        std::set<I_Connection_Audio*> winding_down;
        std::set<I_Connection_Audio*> stale;
        {
            std::shared_lock lock(m_connection_lock);
            for (auto& [id, data] : m_sender_context_map) {
                auto finished = data->collect_finished(winding_down);
                // A finished sender may have been the last one a closing connection was waiting
                // for, so the connection is noted here and tested for idleness later.
                if (!finished.empty() && data->connection()->getPlaybackCloseRequestTime() != 0)
                    winding_down.insert(data->connection());
                for (auto& sender : finished) retired.push_back(std::move(sender));
            }
            // Runs on cycle 0 and every 100th after it, about once a second at 10 ms a cycle. A
            // forced stop can therefore come up to about a second after the limit.
            if (cycle % 100 == 0) {
                for (auto& [id, data] : m_sender_context_map) {
                    const int64_t started = data->connection()->getPlaybackCloseRequestTime();
                    if (started == 0) continue;
                    const int64_t now = m_timing.clock->now_ms();
                    // A stop requested at 1000 is stale from 6000 on. A clock reading earlier than
                    // the request also counts as stale, since the limit might otherwise not be
                    // reached for a long time.
                    if (now >= started + kStaleAfterMs || now < started) stale.insert(data->connection());
                }
                Release_Pool::instance().drain();
            }
        }
        retired.clear();
        for (I_Connection_Audio* connection : stale) {
            logging::logMessage("Stale graceful playback detected, terminating forcefully", logging::LogLevel_ERROR,
                                "Playback", 0);
            connection->completePlaybackShutdown();
            // Removed so that the loop below does not complete the same shutdown a second time in
            // this cycle.
            winding_down.erase(connection);
        }
        // is_connection_idle() takes the connection lock itself, so this loop must stay outside
        // the locked block above. A connection that still plays something is left for a later
        // cycle.
        for (I_Connection_Audio* connection : winding_down)
            if (is_connection_idle(connection->getServerConnectionHandlerID())) connection->completePlaybackShutdown();

        m_cycles.fetch_add(1);
        if (m_stop.load()) return;
        if (idle()) {
            // Nothing plays or waits: sleep until work comes instead of cycling 100 times a second.
            {
                std::unique_lock lock(m_wake_mutex);
                // The predicate is tested before sleeping, so a wake or stop that came after
                // idle() returned ends the wait at once.
                m_wake.wait_for(lock, std::chrono::milliseconds(kPlaybackIdleCheckMs),
                                [&] { return m_woken || m_stop.load(); });
                // The only place the flag is cleared. A wake received during busy cycles stays set
                // until the first idle wait, which then returns immediately and costs one extra
                // cycle.
                m_woken = false;
            }
            if (m_stop.load()) return;
        }
        // A cycle's length in every case, so that what arrives together (queries of one moment) still lands
        // in one cycle after an idle wait, as it does in a busy engine.
        m_timing.sleep(10);
        // wake() does not shorten the sleep above, so a stop requested during it is noticed here,
        // before another cycle begins.
        if (m_stop.load()) return;
    }
}

}  // namespace com::velmora::audio
